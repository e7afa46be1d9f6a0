#include "page/large_avatar_page/large_avatar_page.h"

#include "manager/im_file_net_manager.h"
#include "manager/im_http_manager.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/user_profile/user_profile.h"
#include "models/zorvi_base_info.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using LapState = LargeAvatarState;
using LapCtx = platform::pages::Context<LargeAvatarState>;

namespace {

std::function<std::optional<ZVFile>()>& lapImagePicker() {
  static std::function<std::optional<ZVFile>()> picker;
  return picker;
}

// Closes the dialog route that holds `w` with `result`.
void lapClose(QWidget* w, const QString& result) {
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (!nav)
    return;
  QWidget* route = w;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  nav->popRoute(route, result);
}

QCoro::Task<void> lapAfterUpload(QString url, bool showToast) {
  std::vector<UserProfile> profiles;
  try {
    profiles = co_await ImHttpManager::updateUserAvatar(url);
  } catch (const std::exception& e) {
    // A failed change: no message; the avatar stays the old one.
    Log::w(QStringLiteral("avatar address not set: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  // An empty list: the server refused the new address; nothing changes.
  if (profiles.empty())
    co_return;
  const CardInfo card = co_await ImUsercardManager::instance().getUserInfoByUserId(
      ZorviBaseInfo::_instance().getFullJid(), true);
  EventBus::instance().commit(QStringLiteral("REFRESH_PERSONAL_INFO"), card);
  if (showToast)
    ToastUtils::show(QStringLiteral("更新头像成功"));
}

// The 400 x 400 picture, scaled to cover, on white.
class LapImage : public QWidget {
 public:
  LapImage() { setFixedSize(LargeAvatarPage::kImageSide, LargeAvatarPage::kImageSide); }

  // `local` wins over `url`; the same source twice loads nothing again.
  void show(const QString& local, const QString& url) {
    const QString source = local.isEmpty() ? url : local;
    if (source == source_)
      return;
    source_ = source;
    image_ = QImage();
    setProperty("source", source);
    update();
    if (!local.isEmpty() || !url.startsWith(QLatin1String("http"))) {
      image_.load(source);
      return;
    }
    QPointer<LapImage> self(this);
    platform::async::spawn([self, url]() -> QCoro::Task<void> {
      const QString file = co_await ImageCacheManager::defaultManager().getFile(url, {});
      if (self && self->source_ == url && !file.isEmpty()) {
        self->image_.load(file);
        self->update();
      }
    });
  }
  bool hasImage() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (image_.isNull())
      return;
    const QSize scaled = image_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                       scaled);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    p.drawImage(target, image_);
  }

 private:
  QString source_;
  QImage image_;
};

// The close cross at the top left, in the theme's red.
class LapCloseIcon : public QWidget {
 public:
  LapCloseIcon() {
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ZVColors::getConvListRedColor(this), 2));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
  }
};

void lapPick(const LapCtx& ctx) {
  const auto& picker = lapImagePicker();
  const std::optional<ZVFile> file = picker ? picker() : FileUtil::selectImage();
  // The size is read from the disk: a file that is gone counts as empty.
  const QFileInfo info(file ? file->path : QString());
  if (!file || !info.isFile() || info.size() == 0) {
    ToastUtils::show(QStringLiteral("无效的空文件"));
    return;
  }
  ctx.dispatch(LargeAvatarActionCreator::setSelectAvatarUrl(file->path));
}

QCoro::Task<void> lapDone(LapCtx ctx) {
  const std::optional<QString> picked = ctx.state().selectAvatarUrl;
  QPointer<QWidget> view = ctx.widget();
  if (picked && !picked->isEmpty()) {
    auto upload = uploadAvatarFile(picked, true);
    co_await std::move(upload);
  }
  if (view)
    lapClose(view, QStringLiteral("cancel"));
}

QPushButton* lapButton(const QString& text, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton{font-size:14px;color:%1;background:transparent;"
                                  "border:1px solid %1;border-radius:4px;padding:5px 14px}")
                       .arg(ZVColors::getPrimaryColor(false).name()));
  return b;
}

class LapView : public platform::pages::View<LapState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("largeAvatarPage"));
    const LapState s = context().state();
    const bool own = LargeAvatarPage::isOwn(s.userId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);

    auto* top = new QWidget(this);
    top->setFixedHeight(40);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    auto* close = new LapCloseIcon();
    close->setObjectName(QStringLiteral("largeAvatarClose"));
    close->onTap = [this] { lapClose(this, QStringLiteral("cancel")); };
    topRow->addWidget(close);
    auto* title = new QLabel(own ? QStringLiteral("修改头像") : QStringLiteral("查看头像"), top);
    title->setObjectName(QStringLiteral("largeAvatarTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size:16px"));
    topRow->addWidget(title, 1);
    topRow->addSpacing(20);
    column->addWidget(top);

    column->addSpacing(20);
    image_ = new LapImage();
    image_->setObjectName(QStringLiteral("largeAvatarImage"));
    image_->setParent(this);
    column->addWidget(image_, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    if (own) {
      auto* row = new QHBoxLayout();
      row->setSpacing(10);
      row->addStretch(1);
      auto* pick = lapButton(QStringLiteral("选取头像"), QStringLiteral("largeAvatarPick"), this);
      auto* done = lapButton(QStringLiteral("完成"), QStringLiteral("largeAvatarDone"), this);
      row->addWidget(pick);
      row->addWidget(done);
      column->addLayout(row);
      connect(pick, &QPushButton::clicked, this, [this] { lapPick(context()); });
      connect(done, &QPushButton::clicked, this,
              [this] { platform::async::spawn(lapDone(context())); });
    }
  }

  void render(const LapState& s) override {
    image_->show(s.selectAvatarUrl.value_or(QString()), s.avatarUrl);
  }

 private:
  LapImage* image_ = nullptr;
};

}  // namespace

Action LargeAvatarActionCreator::action() {
  return makeAction(LargeAvatarAction::action);
}
Action LargeAvatarActionCreator::setSelectAvatarUrl(std::optional<QString> path) {
  return makeAction(LargeAvatarAction::setSelectAvatarUrl, std::move(path));
}

bool LargeAvatarPage::isOwn(const QString& userId) {
  return JidParseUtil::parseId(userId) == ZorviBaseInfo::_instance().userName;
}

void LargeAvatarPage::setImagePicker(std::function<std::optional<ZVFile>()> picker) {
  lapImagePicker() = std::move(picker);
}

std::shared_ptr<platform::pages::Page<LargeAvatarState>> LargeAvatarPage::create() {
  auto page = std::make_shared<platform::pages::Page<LargeAvatarState>>();
  page->initState = [](const QVariantMap& args) {
    LapState s;
    s.avatarUrl = args.value(QStringLiteral("AVATAR_URL")).toString();
    s.userId = args.value(QStringLiteral("userId")).toString();
    return s;
  };
  page->reducers
      .on(LargeAvatarAction::action, [](const LapState& s, const Action&) { return s.clone(); })
      .on(LargeAvatarAction::setSelectAvatarUrl, [](const LapState& s, const Action& a) {
        LapState n = s.clone();
        n.selectAvatarUrl = a.as<std::optional<QString>>();
        return n;
      });
  page->view = platform::pages::viewOf<LapState, LapView>();
  return page;
}

QCoro::Task<QString> getAssetImagePath(QString assetPath) {
  QFile in(QStringLiteral(":/") + assetPath);
  if (!in.open(QIODevice::ReadOnly)) {
    Log::w(QStringLiteral("asset not found: ") + assetPath);
    co_return QString();
  }
  const QByteArray bytes = in.readAll();
  const QString target = FileUtil::getTempImagePath() + QFileInfo(assetPath).fileName();
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
    Log::w(QStringLiteral("asset not copied: ") + target);
    co_return QString();
  }
  co_return target;
}

QCoro::Task<void> uploadAvatarFile(std::optional<QString> path, bool showToast) {
  if (!path || path->isEmpty())
    co_return;
  QString file = *path;
  if (file.startsWith(QLatin1String("assets/"))) {
    auto copied = getAssetImagePath(file);
    file = co_await std::move(copied);
    if (file.isEmpty())
      co_return;
  }
  const QString suffix = QFileInfo(file).suffix();
  const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
  try {
    FileNetManager::uploadFile(
        file, extension,
        [showToast](const QString& url) {
          if (!url.isEmpty())
            platform::async::spawn(lapAfterUpload(url, showToast));
        },
        [](int, const QString&) {});
  } catch (const std::exception& e) {
    // An unreadable file: no request; the avatar stays the old one.
    Log::w(QStringLiteral("avatar not uploaded: ") + QString::fromUtf8(e.what()));
  }
}

void showAvatarDialog(QWidget* context, const QVariantMap& arguments) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav)
    return;
  const QVariantMap args{
      {QStringLiteral("userId"), arguments.value(QStringLiteral("userId")).toString()},
      {QStringLiteral("AVATAR_URL"), arguments.value(QStringLiteral("AVATAR_URL")).toString()}};
  QWidget* page = RouteConfig::buildPage(QString::fromLatin1(LargeAvatarPage::kRoute), args);
  if (!page)
    return;
  auto* frame = new QWidget(nav);
  frame->setObjectName(QStringLiteral("largeAvatarDialog"));
  frame->setAttribute(Qt::WA_StyledBackground, true);
  frame->setStyleSheet(
      QStringLiteral("#largeAvatarDialog{background:%1;border-radius:10px}")
          .arg(ZVColors::isDark(context) ? QStringLiteral("#2B2B2B") : QStringLiteral("white")));
  auto* l = new QVBoxLayout(frame);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(page);
  frame->adjustSize();
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("dialog");
  options.popup = true;
  options.barrierDismissible = true;
  options.barrierColor = Qt::transparent;
  platform::async::spawn(nav->push(frame, options));
}

void registerLargeAvatarPage() {
  RouteConfig::attach(QString::fromLatin1(LargeAvatarPage::kRoute), LargeAvatarPage::create());
}
