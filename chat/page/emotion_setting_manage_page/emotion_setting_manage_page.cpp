#include "page/emotion_setting_manage_page/emotion_setting_manage_page.h"

#include "generated/l10n.h"
#include "manager/im_database_manager.h"
#include "manager/im_file_net_manager.h"
#include "manager/im_http_manager.h"
#include "models/client_config_result.h"
#include "models/zorvi_base_info.h"
#include "routers_config/route_config.h"
#include "tools/file_util.h"
#include "utils/common_dialog.h"
#include "utils/emotion/emotion_archive.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "views/custom_popup_menu.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <cmath>

using platform::pages::Action;
using platform::pages::makeAction;
using EsmState = EmotionSettingManageState;
using LocCtx = platform::pages::Context<LocalEmotionState>;
using SvcCtx = platform::pages::Context<ServiceEmotionState>;

void EmotionTabController::animateTo(int index) {
  if (index < 0 || index >= length_ || index == index_)
    return;
  index_ = index;
  if (onChanged)
    onChanged(index);
}

EmotionSettingManageState EmotionSettingManageState::initial() {
  EmotionSettingManageState s;
  s.tabTitles = {S::current().emotion_local(), S::current().emotion_service()};
  return s;
}

Action EmotionSettingManageActionCreator::updateTabCtrl(std::shared_ptr<EmotionTabController> c) {
  return makeAction(EmotionSettingManageAction::updateTabCtrl, std::move(c));
}
Action ServiceEmotionActionCreator::updateServiceEmotions(std::vector<ServiceEmotionPtr> list) {
  return makeAction(ServiceEmotionAction::updateServiceEmotions, std::move(list));
}
Action ServiceEmotionActionCreator::updateCurrentEmotion(ServiceEmotionPtr entity) {
  return makeAction(ServiceEmotionAction::updateCurrentEmotion, std::move(entity));
}
Action ServiceEmotionActionCreator::downloadEmotion(ServiceEmotionPtr entity) {
  return makeAction(ServiceEmotionAction::downloadEmotion, std::move(entity));
}
Action ServiceEmotionActionCreator::updateEmotion(ServiceEmotionPtr entity) {
  return makeAction(ServiceEmotionAction::updateEmotion, std::move(entity));
}
Action LocalEmotionActionCreator::updateLocalEmotions(std::vector<std::shared_ptr<EmotionMap>> l) {
  return makeAction(LocalEmotionAction::updateLocalEmotions, std::move(l));
}
Action LocalEmotionActionCreator::updateCurrentEmotion(std::shared_ptr<EmotionMap> package) {
  return makeAction(LocalEmotionAction::updateCurrentEmotion, std::move(package));
}
Action LocalEmotionActionCreator::updatedeleteEmotion(QString shortcut) {
  return makeAction(LocalEmotionAction::updatedeleteEmotion, std::move(shortcut));
}
Action LocalEmotionActionCreator::deleteEmotionsFromService() {
  return makeAction(LocalEmotionAction::deleteEmotionsFromService, true);
}
Action LocalEmotionActionCreator::deleteEmotionFromLocal(std::shared_ptr<EmotionMap> package) {
  return makeAction(LocalEmotionAction::deleteEmotionFromLocal, std::move(package));
}

platform::pages::Connector<EsmState, LocalEmotionState> LocalEmotionConnector() {
  return {[](const EsmState& s) { return s.localEmotionState; },
          [](EsmState& s, const LocalEmotionState& l) { s.localEmotionState = l; }};
}
platform::pages::Connector<EsmState, ServiceEmotionState> ServiceEmotionConnector() {
  return {[](const EsmState& s) { return s.serviceEmotionState; },
          [](EsmState& s, const ServiceEmotionState& l) { s.serviceEmotionState = l; }};
}

std::optional<std::int64_t> EmotionSettingManagePage::progressStep(std::int64_t received,
                                                                   std::int64_t total,
                                                                   std::int64_t shown) {
  if (total <= 0)
    return std::nullopt;
  const auto percent = std::int64_t(std::llround(double(received) / double(total) * 100.0));
  if (percent - shown > 5)
    return percent;
  return std::nullopt;
}

QString EmotionSettingManagePage::deleteConfirmText(int count) {
  return QStringLiteral("确认要删除") + QString::number(count) + QStringLiteral("个收藏的表情吗？");
}

QString EmotionSettingManagePage::deleteButtonText(int count) {
  if (count == 0)
    return S::current().delete_();
  return S::current().delete_() + QLatin1Char('(') + QString::number(count) + QLatin1Char(')');
}

QCoro::Task<ClientConfigData> EmotionSettingManagePage::favouritesDeletion(QStringList subkeys) {
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.key = "kCollectionCacheKey";
  d.operatePlat = "Mac";
  d.type = 2;
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  d.version = co_await IMDbManager::instance().selectUserConfigVersion();
  std::vector<BatchProcess> batch;
  for (const QString& k : subkeys) {
    BatchProcess b;
    b.key = "kCollectionCacheKey";
    b.subkey = k.toStdString();
    batch.push_back(std::move(b));
  }
  d.batchProcess = std::move(batch);
  co_return d;
}

namespace {

QString esmStr(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

// The listeners of the tabs while they are shown, by the page's widget.
std::map<std::pair<const void*, QString>, EventBus::Handle>& esmHandles() {
  static std::map<std::pair<const void*, QString>, EventBus::Handle> m;
  return m;
}

void esmListen(const void* key, const QString& name, EventBus::Callback cb) {
  esmHandles()[{key, name}] = EventBus::instance().addEvent(name, std::move(cb));
}

void esmUnlisten(const void* key, const QString& name) {
  auto it = esmHandles().find({key, name});
  if (it == esmHandles().end())
    return;
  EventBus::instance().removeEvent(name, it->second);
  esmHandles().erase(it);
}

// ---- Service tab ----

QCoro::Task<void> esmInitService(SvcCtx ctx) {
  std::vector<ServiceEmotionEntity> offered = co_await ImHttpManager::getServiceEmotions();
  const auto installed = EmotionUtil::getEmotions();
  auto def = co_await EmotionUtil::getDefaultEmotion();
  auto newDef = co_await EmotionUtil::getDefaultNewIPEmotion();
  std::vector<ServiceEmotionPtr> list;
  for (auto& e : offered) {
    const QString id = esmStr(e.pkgid);
    if ((def && def->pkgId == id) || (newDef && newDef->pkgId == id))
      continue;
    for (const auto& row : installed) {
      auto it = row.find(QStringLiteral("pkgid"));
      if (EmotionUtil::idMatches(it == row.end() ? QString() : it->second, id))
        e.exist = true;
    }
    list.push_back(std::make_shared<ServiceEmotionEntity>(std::move(e)));
  }
  const ServiceEmotionPtr first = list.empty() ? nullptr : list.front();
  ctx.dispatch(ServiceEmotionActionCreator::updateServiceEmotions(std::move(list)));
  if (first)
    ctx.dispatch(ServiceEmotionActionCreator::updateCurrentEmotion(first));
}

// The argument is a copy held by the coroutine frame.
QCoro::Task<void> esmReloadService(SvcCtx ctx) {
  co_await EmotionUtil::getFavorEmotion(true);
  co_await esmInitService(ctx);
}

void esmServiceStart(const Action&, const SvcCtx& ctx) {
  esmListen(ctx.widget(), QStringLiteral("ext_emo_update"),
            [ctx](const QString&, const std::any&, const std::any&) {
              if (!ctx.isAlive())
                return;
              platform::async::spawn(esmReloadService(ctx));
            });
  platform::async::spawn(esmInitService(ctx));
}

void esmServiceEnd(const Action&, const SvcCtx& ctx) {
  esmUnlisten(ctx.widget(), QStringLiteral("ext_emo_update"));
}

void esmUpdateEmotion(const Action& a, const SvcCtx& ctx) {
  const auto entity = a.as<ServiceEmotionPtr>();
  std::vector<ServiceEmotionPtr> copy = ctx.state().serviceEmotions;
  for (auto& e : copy)
    if (entity && esmStr(e->pkgid) == esmStr(entity->pkgid)) {
      e = entity;
      break;
    }
  ctx.dispatch(ServiceEmotionActionCreator::updateServiceEmotions(std::move(copy)));
}

void esmDownloadFailed(const ServiceEmotionPtr& e, const SvcCtx& ctx) {
  ToastUtils::show(esmStr(e->name) + QStringLiteral(" 表情下载失败"));
  e->progress = 0;
  ctx.dispatch(ServiceEmotionActionCreator::updateEmotion(e));
}

void esmInstall(const ServiceEmotionPtr& e, const SvcCtx& ctx, const QString& path) {
  if (!QFileInfo(path).isFile()) {
    e->progress = 0;
    ctx.dispatch(ServiceEmotionActionCreator::updateEmotion(e));
    return;
  }
  // An archive that is not the one the server announced is not installed.
  const QString md5 = esmStr(e->md5);
  if (!md5.isEmpty() && FileUtil::fileToMd5(path).compare(md5, Qt::CaseInsensitive) != 0) {
    Log::w(QStringLiteral("sticker archive does not match its md5: ") + esmStr(e->pkgid));
    QFile::remove(path);
    esmDownloadFailed(e, ctx);
    return;
  }
  const QString id = esmStr(e->pkgid);
  const QString folder = QFileInfo(path).absolutePath();
  const EmotionArchive::Result r = EmotionArchive::unpack(path, folder, id);
  QFile::remove(path);
  if (!r.ok) {
    Log::w(QStringLiteral("sticker archive refused: ") + r.error);
    esmDownloadFailed(e, ctx);
    return;
  }
  e->progress = 0;
  e->exist = true;
  ctx.dispatch(ServiceEmotionActionCreator::updateEmotion(e));
  platform::async::spawn(EmotionUtil::loadSpecialExtEmot(
      esmStr(e->name), id, QDir::cleanPath(folder) + QLatin1Char('/') + r.packageFolder));
  ToastUtils::show(esmStr(e->name) + QStringLiteral(" 表情下载完成"));
}

void esmDownload(const Action& a, const SvcCtx& ctx) {
  const auto e = a.as<ServiceEmotionPtr>();
  if (!e || esmStr(e->file).isEmpty())
    return;
  const QString folder = EmotionUtil::emotionFolder();
  // The archive's name is a plain name inside the emoticon folder.
  const QString name = FileUtil::safeFileName(esmStr(e->pkgid) + QStringLiteral(".zip"));
  QFile::remove(QDir(folder).filePath(name));
  FileNetManager::downloadFile(
      esmStr(e->file), [e, ctx](int, const QString&) { esmDownloadFailed(e, ctx); },
      [e, ctx](const QString& path) { esmInstall(e, ctx, path); }, nullptr,
      [e, ctx](std::int64_t got, std::int64_t total) {
        if (auto p = EmotionSettingManagePage::progressStep(got, total, e->progress.value_or(0))) {
          e->progress = *p;
          ctx.dispatch(ServiceEmotionActionCreator::updateEmotion(e));
        }
      },
      name, folder);
}

// ---- Local tab ----

QCoro::Task<void> esmInitLocal(LocCtx ctx) {
  auto list = co_await EmotionUtil::getLocalEmotions();
  const auto first = list.empty() ? nullptr : list.front();
  ctx.dispatch(LocalEmotionActionCreator::updateLocalEmotions(std::move(list)));
  if (first)
    ctx.dispatch(LocalEmotionActionCreator::updateCurrentEmotion(first));
}

QCoro::Task<void> esmReloadLocal(LocCtx ctx) {
  co_await EmotionUtil::getFavorEmotion(true);
  co_await esmInitLocal(ctx);
}

void esmLocalStart(const Action&, const LocCtx& ctx) {
  esmListen(ctx.widget(), QStringLiteral("favor_emo_update"),
            [ctx](const QString&, const std::any&, const std::any&) {
              if (!ctx.isAlive())
                return;
              platform::async::spawn(esmReloadLocal(ctx));
            });
  platform::async::spawn(esmInitLocal(ctx));
}

void esmLocalEnd(const Action&, const LocCtx& ctx) {
  esmUnlisten(ctx.widget(), QStringLiteral("favor_emo_update"));
}

QCoro::Task<void> esmDeleteLocal(Action a, LocCtx ctx) {
  const auto package = a.as<std::shared_ptr<EmotionMap>>();
  if (!package)
    co_return;
  co_await EmotionUtil::removeEmotions(package->pkgId);
  co_await EmotionUtil::getExtEmotionsMap(true);
  co_await esmInitLocal(ctx);
  EventBus::instance().commit(QStringLiteral("ext_emo_update"), QString());
}

QCoro::Task<void> esmDeleteFromService(Action, LocCtx ctx) {
  ClientConfigData change =
      co_await EmotionSettingManagePage::favouritesDeletion(ctx.state().deleteEmotions);
  auto result = co_await ImHttpManager::setClientConfig(std::move(change));
  if (!result) {
    ToastUtils::show(QStringLiteral("删除表情失败"));
    co_return;
  }
  EventBus::instance().commit(QStringLiteral("favor_emo_update"), true);
  ctx.dispatch(makeAction("LocalEmotionAction.clearDeleteEmotions", true));
  ToastUtils::show(QStringLiteral("表情已删除"));
}

// ---- Views ----

QWidget* esmRow(QWidget* icon, const QString& text, bool selected, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setFixedHeight(50);
  row->setAutoFillBackground(true);
  row->setStyleSheet(selected ? QStringLiteral("background:#E6F0FF")
                              : QStringLiteral("background:transparent"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(10, 0, 6, 0);
  h->setSpacing(8);
  if (icon) {
    icon->setParent(row);
    icon->setFixedSize(32, 32);
    h->addWidget(icon);
  }
  auto* label = new QLabel(text, row);
  label->setObjectName(QStringLiteral("emotionRowName"));
  label->setTextFormat(Qt::PlainText);
  h->addWidget(label, 1);
  return row;
}

// Empties a preview before it is built again; what is built after shows at once.
void esmClear(QWidget* preview) {
  delete preview->layout();
  for (QWidget* w : preview->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    delete w;
}

void esmShowChildren(QWidget* preview) {
  for (QWidget* w : preview->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    w->show();
}

// A list whose rows report primary and secondary taps.
class EsmList : public QListWidget {
 public:
  explicit EsmList(QWidget* parent) : QListWidget(parent) {
    setFixedWidth(150);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QListWidget::item{border-bottom:0.5px solid #E5E5E5}"));
  }
  std::function<void(int)> onTap;
  std::function<void(int, QPoint)> onSecondaryTap;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    const int row = indexAt(e->position().toPoint()).row();
    if (row < 0)
      return;
    if (e->button() == Qt::RightButton) {
      if (onSecondaryTap)
        onSecondaryTap(row, e->globalPosition().toPoint());
    } else if (e->button() == Qt::LeftButton && onTap) {
      onTap(row);
    }
  }
};

void esmSetRows(QListWidget* list, const std::vector<QWidget*>& rows) {
  list->clear();
  for (QWidget* w : rows) {
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(QSize(150, 50));
    list->setItemWidget(item, w);
  }
}

LoadImage* esmImage(const QString& url, int side, bool local, QWidget* parent) {
  LoadImage::Options o;
  o.url = url;
  o.width = side;
  o.height = side;
  o.fit = BoxFit::contain;
  o.defaultImage = QStringLiteral("link_default");
  o.isLocalFile = local;
  auto* image = new LoadImage(o, parent);
  image->setFixedSize(side, side);
  return image;
}

class ServiceTabView : public platform::pages::View<ServiceEmotionState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("serviceEmotionTab"));
    stack_ = new QStackedLayout(this);
    auto* empty = new QLabel(QStringLiteral("暂无数据"), this);
    empty->setObjectName(QStringLiteral("serviceEmotionEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    stack_->addWidget(empty);
    auto* body = new QWidget(this);
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    list_ = new EsmList(body);
    list_->setObjectName(QStringLiteral("serviceEmotionList"));
    h->addWidget(list_);
    preview_ = new QWidget(body);
    preview_->setObjectName(QStringLiteral("serviceEmotionPreview"));
    h->addWidget(preview_, 1);
    stack_->addWidget(body);
    list_->onTap = [this](int row) {
      if (row < int(shown_.size()))
        dispatch(ServiceEmotionActionCreator::updateCurrentEmotion(shown_[std::size_t(row)]));
    };
  }

  void render(const ServiceEmotionState& s) override {
    shown_ = s.serviceEmotions;
    stack_->setCurrentIndex(s.serviceEmotions.empty() ? 0 : 1);
    const QString current = s.currentEmotion ? esmStr(s.currentEmotion->pkgid) : QString();
    std::vector<QWidget*> rows;
    for (const auto& e : s.serviceEmotions) {
      const QString name = e->name ? esmStr(e->name) : esmStr(e->pkgid);
      rows.push_back(esmRow(esmImage(esmStr(e->thumb), 32, false, nullptr), name,
                            esmStr(e->pkgid) == current, list_));
    }
    esmSetRows(list_, rows);
    renderPreview(s.currentEmotion);
  }

 private:
  void renderPreview(const ServiceEmotionPtr& e) {
    esmClear(preview_);
    if (!e)
      return;
    auto* col = new QVBoxLayout(preview_);
    col->setAlignment(Qt::AlignCenter);
    col->addWidget(esmImage(esmStr(e->thumb), 128, false, preview_), 0, Qt::AlignHCenter);
    auto* name = new QLabel(e->name ? esmStr(e->name) : esmStr(e->pkgid), preview_);
    name->setObjectName(QStringLiteral("serviceEmotionName"));
    col->addWidget(name, 0, Qt::AlignHCenter);
    if (e->fileSize) {
      auto* size = new QLabel(FileUtil::getFileSizeString(*e->fileSize), preview_);
      size->setObjectName(QStringLiteral("serviceEmotionSize"));
      col->addWidget(size, 0, Qt::AlignHCenter);
    }
    const std::int64_t progress = e->progress.value_or(0);
    if (e->exist.value_or(false)) {
      auto* done = new QPushButton(QStringLiteral("已下载"), preview_);
      done->setObjectName(QStringLiteral("serviceEmotionButton"));
      done->setStyleSheet(QStringLiteral("color:grey"));
      col->addWidget(done, 0, Qt::AlignHCenter);
    } else if (progress >= 1 && progress <= 99) {
      auto* bar = new QProgressBar(preview_);
      bar->setObjectName(QStringLiteral("serviceEmotionProgress"));
      bar->setRange(0, 100);
      bar->setValue(int(progress));
      bar->setTextVisible(false);
      bar->setFixedWidth(200);
      col->addWidget(bar, 0, Qt::AlignHCenter);
    } else {
      auto* get = new QPushButton(QStringLiteral("文件下载"), preview_);
      get->setObjectName(QStringLiteral("serviceEmotionButton"));
      get->setStyleSheet(QStringLiteral("color:#1F7CF5"));
      connect(get, &QPushButton::clicked, this,
              [this, e] { dispatch(ServiceEmotionActionCreator::downloadEmotion(e)); });
      col->addWidget(get, 0, Qt::AlignHCenter);
    }
    esmShowChildren(preview_);
  }

  QStackedLayout* stack_ = nullptr;
  EsmList* list_ = nullptr;
  QWidget* preview_ = nullptr;
  std::vector<ServiceEmotionPtr> shown_;
};

class LocalTabView : public platform::pages::View<LocalEmotionState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("localEmotionTab"));
    stack_ = new QStackedLayout(this);
    auto* empty = new QLabel(QStringLiteral("暂无数据"), this);
    empty->setObjectName(QStringLiteral("localEmotionEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    stack_->addWidget(empty);
    auto* body = new QWidget(this);
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    list_ = new EsmList(body);
    list_->setObjectName(QStringLiteral("localEmotionList"));
    h->addWidget(list_);
    auto* scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    preview_ = new QWidget(scroll);
    preview_->setObjectName(QStringLiteral("localEmotionPreview"));
    scroll->setWidget(preview_);
    h->addWidget(scroll, 1);
    stack_->addWidget(body);
    list_->onTap = [this](int row) {
      if (row < int(shown_.size()))
        dispatch(LocalEmotionActionCreator::updateCurrentEmotion(shown_[std::size_t(row)]));
    };
    list_->onSecondaryTap = [this](int row, QPoint global) {
      if (row < int(shown_.size()))
        platform::async::spawn(showMenu(shown_[std::size_t(row)], global));
    };
  }

  // Shown again (the user comes back from the Service tab): a package downloaded there meanwhile
  // shows here, so the list is read anew.
  void showEvent(QShowEvent* e) override {
    platform::pages::View<LocalEmotionState>::showEvent(e);
    if (shownBefore_)
      platform::async::spawn(esmInitLocal(context()));
    shownBefore_ = true;
  }

  void render(const LocalEmotionState& s) override {
    shown_ = s.localEmotions;
    stack_->setCurrentIndex(s.localEmotions.empty() ? 0 : 1);
    const QString current = s.currentEmotion ? s.currentEmotion->pkgId : QString();
    std::vector<QWidget*> rows;
    for (const auto& p : s.localEmotions) {
      QWidget* icon = nullptr;
      if (EmotionUtil::isFavoriteEmotion(p->pkgId)) {
        // The favourites glyph of the icon font; a heart where the font is not installed.
        const bool font = QFontDatabase::hasFamily(QStringLiteral("zorvi"));
        auto* glyph = new QLabel(font ? QString(QChar(0xE425)) : QStringLiteral("\u2665"));
        glyph->setObjectName(QStringLiteral("localEmotionFavourites"));
        glyph->setAlignment(Qt::AlignCenter);
        if (font)
          glyph->setFont(QFont(QStringLiteral("zorvi"), 24));
        else
          glyph->setStyleSheet(QStringLiteral("color:#F04848;font-size:24px"));
        icon = glyph;
      } else if (auto first = p->getEntityByIndex(0)) {
        icon = esmImage(first->fileFixed, 32, QFileInfo(first->fileFixed).isFile(), nullptr);
      }
      rows.push_back(esmRow(icon, p->name, p->pkgId == current, list_));
    }
    esmSetRows(list_, rows);
    renderPreview(s);
  }

 private:
  QCoro::Task<void> showMenu(std::shared_ptr<EmotionMap> package, QPoint global) {
    QPointer<LocalTabView> self(this);
    const LocCtx ctx = context();
    auto* label = new QLabel(QStringLiteral("移除表情"));
    label->setContentsMargins(16, 0, 16, 0);
    std::vector<PopupCustomMenuEntry*> items{
        new PopupCustomMenuItem(QStringLiteral("remove_emotion"), label)};
    QWidget* win = window();
    const QPoint at = win ? win->mapFromGlobal(global) : global;
    const RelativeRect rect{double(at.x()), double(at.y()), double(win ? win->width() - at.x() : 0),
                            double(win ? win->height() - at.y() : 0)};
    const QVariant chosen = co_await showCustomMenu(this, std::move(items), rect, MenuShape{6});
    if (!self || chosen.toString() != QLatin1String("remove_emotion"))
      co_return;
    ctx.dispatch(LocalEmotionActionCreator::deleteEmotionFromLocal(package));
  }

  void renderPreview(const LocalEmotionState& s) {
    esmClear(preview_);
    const auto& p = s.currentEmotion;
    if (!p)
      return;
    const bool favourites = EmotionUtil::isFavoriteEmotion(p->pkgId);
    auto* col = new QVBoxLayout(preview_);
    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    for (int i = 0; i < p->count; ++i) {
      auto* cell = new QWidget(preview_);
      cell->setFixedSize(56, 56);
      grid->addWidget(cell, i / 6, i % 6);
      const auto entity = p->getEntityByIndex(i);
      if (!entity)
        continue;
      cell->setObjectName(QStringLiteral("localEmotionCell"));
      cell->setProperty("shortcut", entity->shortcut);
      auto* image = esmImage(entity->fileFixed, 48,
                             !favourites && QFileInfo(entity->fileFixed).isFile(), cell);
      image->move(4, 4);
      if (!favourites)
        continue;
      auto* tick = new QCheckBox(cell);
      tick->setObjectName(QStringLiteral("localEmotionTick"));
      tick->setChecked(s.deleteEmotions.contains(entity->shortcut));
      tick->move(38, 0);
      const QString key = entity->shortcut;
      connect(tick, &QCheckBox::clicked, this,
              [this, key] { dispatch(LocalEmotionActionCreator::updatedeleteEmotion(key)); });
    }
    col->addLayout(grid);
    if (favourites) {
      const int ticked = int(s.deleteEmotions.size());
      auto* del = new QPushButton(EmotionSettingManagePage::deleteButtonText(ticked), preview_);
      del->setObjectName(QStringLiteral("localEmotionDelete"));
      del->setEnabled(ticked > 0);
      connect(del, &QPushButton::clicked, this, [this, ticked] { confirmDelete(ticked); });
      col->addWidget(del, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    esmShowChildren(preview_);
  }

  void confirmDelete(int ticked) {
    auto* cancel = new QPushButton(S::current().common_cancel());
    auto* ok = new QPushButton(S::current().common_ok());
    cancel->setObjectName(QStringLiteral("emotionDeleteCancel"));
    ok->setObjectName(QStringLiteral("emotionDeleteOk"));
    QWidget* alert = CommonDialog::showCommonDialog(
        S::current().common_prompt(), EmotionSettingManagePage::deleteConfirmText(ticked),
        {cancel, ok});
    alert->setObjectName(QStringLiteral("emotionDeleteDialog"));
    QPointer<QWidget> guard(alert);
    auto close = [guard] {
      if (guard)
        if (auto* nav = platform::navigator::Navigator::of(guard))
          nav->popRoute(guard);
    };
    connect(cancel, &QPushButton::clicked, alert, close);
    const LocCtx ctx = context();
    connect(ok, &QPushButton::clicked, alert, [ctx, close] {
      ctx.dispatch(LocalEmotionActionCreator::deleteEmotionsFromService());
      close();
    });
    platform::async::spawn(showAppDialog(this, alert));
  }

  QStackedLayout* stack_ = nullptr;
  EsmList* list_ = nullptr;
  QWidget* preview_ = nullptr;
  std::vector<std::shared_ptr<EmotionMap>> shown_;
  bool shownBefore_ = false;
};

class EsmPageView : public platform::pages::View<EsmState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("emotionSettingManagePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#emotionSettingManagePage{background:white}"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* title = new QLabel(S::current().emotion_manager(), this);
    title->setObjectName(QStringLiteral("emotionSettingManageTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(44);
    title->setStyleSheet(QStringLiteral("font-size:16px"));
    col->addWidget(title);
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("emotionSettingManageTabs"));
    tabs_->setDrawBase(false);
    tabs_->hide();
    col->addWidget(tabs_, 0, Qt::AlignHCenter);
    body_ = new QStackedWidget(this);
    for (const char* name : {"local", "service"})
      if (QWidget* w = slot(name))
        body_->addWidget(w);
    body_->hide();
    col->addWidget(body_, 1);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
      if (controller_)
        controller_->animateTo(i);
    });
  }

  // The dialog of the emoticon panel centres the page by its size.
  QSize sizeHint() const override { return {540, 540}; }

  void render(const EsmState& s) override {
    if (!s.tabController || s.tabController == controller_)
      return;
    controller_ = s.tabController;
    for (const QString& t : s.tabTitles)
      tabs_->addTab(t);
    QPointer<EsmPageView> self(this);
    controller_->onChanged = [self](int i) {
      if (!self)
        return;
      self->tabs_->setCurrentIndex(i);
      self->body_->setCurrentIndex(i);
    };
    tabs_->show();
    body_->show();
  }

 private:
  QTabBar* tabs_ = nullptr;
  QStackedWidget* body_ = nullptr;
  std::shared_ptr<EmotionTabController> controller_;
};

}  // namespace

std::shared_ptr<const platform::pages::Component<LocalEmotionState>>
EmotionSettingManagePage::localTab() {
  auto c = std::make_shared<platform::pages::Component<LocalEmotionState>>();
  using L = LocalEmotionState;
  c->reducers.on(LocalEmotionAction::action, [](const L& s, const Action&) { return s; })
      .on(LocalEmotionAction::updateLocalEmotions,
          [](const L& s, const Action& a) {
            L n = s;
            n.localEmotions = a.as<std::vector<std::shared_ptr<EmotionMap>>>();
            return n;
          })
      .on(LocalEmotionAction::updateCurrentEmotion,
          [](const L& s, const Action& a) {
            L n = s;
            n.currentEmotion = a.as<std::shared_ptr<EmotionMap>>();
            return n;
          })
      .on(LocalEmotionAction::updatedeleteEmotion,
          [](const L& s, const Action& a) {
            L n = s;
            const QString key = a.as<QString>();
            if (n.deleteEmotions.contains(key))
              n.deleteEmotions.removeAll(key);
            else
              n.deleteEmotions << key;
            return n;
          })
      .on("LocalEmotionAction.clearDeleteEmotions", [](const L& s, const Action&) {
        L n = s;
        n.deleteEmotions = QStringList();
        return n;
      });
  c->effects.on(platform::pages::Lifecycle::initState, esmLocalStart)
      .on(platform::pages::Lifecycle::dispose, esmLocalEnd)
      .on(LocalEmotionAction::deleteEmotionFromLocal, esmDeleteLocal)
      .on(LocalEmotionAction::deleteEmotionsFromService, esmDeleteFromService);
  c->view = [] { return new LocalTabView(); };
  return c;
}

std::shared_ptr<const platform::pages::Component<ServiceEmotionState>>
EmotionSettingManagePage::serviceTab() {
  auto c = std::make_shared<platform::pages::Component<ServiceEmotionState>>();
  using V = ServiceEmotionState;
  c->reducers.on(ServiceEmotionAction::action, [](const V& s, const Action&) { return s; })
      .on(ServiceEmotionAction::updateServiceEmotions,
          [](const V& s, const Action& a) {
            V n = s;
            n.serviceEmotions = a.as<std::vector<ServiceEmotionPtr>>();
            return n;
          })
      .on(ServiceEmotionAction::updateCurrentEmotion, [](const V& s, const Action& a) {
        V n = s;
        n.currentEmotion = a.as<ServiceEmotionPtr>();
        return n;
      });
  c->effects.on(platform::pages::Lifecycle::initState, esmServiceStart)
      .on(platform::pages::Lifecycle::dispose, esmServiceEnd)
      .on(ServiceEmotionAction::downloadEmotion, esmDownload)
      .on(ServiceEmotionAction::updateEmotion, esmUpdateEmotion);
  c->view = [] { return new ServiceTabView(); };
  return c;
}

namespace {
void esmPageReducers(platform::pages::ReducerTable<EsmState>& r) {
  r.on(EmotionSettingManageAction::action, [](const EsmState& s, const Action&) { return s; });
  r.on(EmotionSettingManageAction::updateTabCtrl, [](const EsmState& s, const Action& a) {
    EsmState n = s;
    n.tabController = a.as<std::shared_ptr<EmotionTabController>>();
    return n;
  });
}
}  // namespace

std::shared_ptr<const platform::pages::Component<EsmState>> EmotionSettingManagePage::stateOnly() {
  auto c = std::make_shared<platform::pages::Component<EsmState>>();
  esmPageReducers(c->reducers);
  auto local = std::make_shared<platform::pages::Component<LocalEmotionState>>();
  local->reducers = localTab()->reducers;
  auto service = std::make_shared<platform::pages::Component<ServiceEmotionState>>();
  service->reducers = serviceTab()->reducers;
  c->addSlot<LocalEmotionState>("local", local, LocalEmotionConnector());
  c->addSlot<ServiceEmotionState>("service", service, ServiceEmotionConnector());
  return c;
}

std::shared_ptr<platform::pages::Page<EsmState>> EmotionSettingManagePage::create() {
  auto page = std::make_shared<platform::pages::Page<EsmState>>();
  page->initState = [](const QVariantMap&) { return EsmState::initial(); };
  esmPageReducers(page->reducers);
  page->effects.on(platform::pages::Lifecycle::initState, [](const Action&, const auto& ctx) {
    ctx.dispatch(EmotionSettingManageActionCreator::updateTabCtrl(
        std::make_shared<EmotionTabController>(int(ctx.state().tabTitles.size()))));
  });
  page->addSlot<LocalEmotionState>("local", localTab(), LocalEmotionConnector());
  page->addSlot<ServiceEmotionState>("service", serviceTab(), ServiceEmotionConnector());
  page->view = platform::pages::viewOf<EsmState, EsmPageView>();
  return page;
}

void registerEmotionSettingManagePage() {
  RouteConfig::attach(QString::fromLatin1(EmotionSettingManagePage::kRoute),
                      EmotionSettingManagePage::create());
}
