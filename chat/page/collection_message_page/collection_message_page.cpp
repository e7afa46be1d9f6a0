#include "page/collection_message_page/collection_message_page.h"

#include "manager/collection_message_processor/collection_message_processor.h"
#include "manager/collection_message_processor/collection_message_taps.h"
#include "manager/im_http_manager.h"
#include "models/dbmodel/message_file_model.h"
#include "module/message_list/bubble_text_object.h"
#include "page/collection_message_detail_page/collection_message_detail_page.h"
#include "page/forward_select_page/forward_select_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "provider/dialogue_provider.h"
#include "routers_config/route_config.h"
#include "tools/data_utils.h"
#include "tools/file_util.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/local_file_policy.h"
#include "utils/log.h"
#include "utils/toast_utils.h"
#include "window/desktop_window.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using CmState = CollectionMessagePageState;
using CmCtx = platform::pages::Context<CollectionMessagePageState>;
namespace CmA = CollectionMessagePageAction;
using CmAC = CollectionMessagePageActionCreator;

Action CmAC::searchMessage() {
  return makeAction(CmA::searchMessage);
}
Action CmAC::loadMore() {
  return makeAction(CmA::loadMore);
}
Action CmAC::setMessageList(CollectionRecords list) {
  return makeAction(CmA::setMessageList, std::move(list));
}
Action CmAC::setIsSelectMode(bool on) {
  return makeAction(CmA::setIsSelectMode, on);
}
Action CmAC::setSelectedMsgs(CollectionRecords list) {
  return makeAction(CmA::setSelectedMsgs, std::move(list));
}
Action CmAC::setIsHashMore(bool more) {
  return makeAction(CmA::setIsHashMore, more);
}
Action CmAC::updateSelectMsg(std::shared_ptr<CollectionMessage> record) {
  return makeAction(CmA::updateSelectMsg, std::move(record));
}
Action CmAC::forwardMsgs(CollectionRecords list) {
  return makeAction(CmA::forwardMsgs, std::move(list));
}
Action CmAC::delectSelectMsgs(CollectionRecords list) {
  return makeAction(CmA::delectSelectMsgs, std::move(list));
}
Action CmAC::resetStatus() {
  return makeAction(CmA::resetStatus);
}
Action CmAC::changeFileMessageStatus(std::shared_ptr<CollectionMessage> record) {
  return makeAction(CmA::changeFileMessageStatus, std::move(record));
}

QCoro::Task<CollectionRecords> CollectionMessagePage::fetchPage(
    std::optional<std::int64_t> lastId) {
  auto call =
      ImHttpManager::getCollectionMessageList(lastId ? Json(std::to_string(*lastId)) : Json());
  std::vector<CollectionMessage> items = co_await std::move(call);
  CollectionRecords out;
  out.reserve(items.size());
  for (CollectionMessage& item : items)
    out.push_back(std::make_shared<CollectionMessage>(std::move(item)));
  co_return out;
}

void CollectionMessagePage::checkLocalFile(CollectionMessage& record) {
  std::optional<MessageFileModel> model = record.fileModel;
  if (!model) {
    const std::string ext = record.extendInfo.value_or(std::string());
    const Json json =
        Json::parse(ext.empty() ? record.content.value_or(std::string()) : ext, nullptr, false);
    if (json.is_object()) {
      try {
        model = MessageFileModel().fromJson(json);
      } catch (const std::exception&) {
      }
    }
  }
  if (!model) {
    // No file description to check: shown without one.
    record.progress = 0.0;
    record.fileModel.reset();
    return;
  }
  const QString there = FileUtil::downloadFilePathWithName(
      QString::fromStdString(model->fileName.value_or(std::string())));
  if (!there.isEmpty() && QFileInfo(there).isFile()) {
    model->localFilePath = there.toStdString();
    record.progress = 100.0;
    record.extendInfo = model->toJson().dump();
    record.fileModel = model;
    return;
  }
  // A recorded path counts only inside the client's own folders.
  const QString recorded = QString::fromStdString(model->localFilePath.value_or(std::string()));
  if (!recorded.isEmpty() && LocalFilePolicy::usableLocalFile(recorded, 0, std::string())) {
    record.progress = 100.0;
    return;
  }
  record.progress = 0.0;
  record.fileModel.reset();
}

QString CollectionMessagePage::keepingDate(std::int64_t ms, std::int64_t nowMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
  if (ms != 0 && at.date() == QDateTime::fromMSecsSinceEpoch(nowMs).date())
    return at.toString(QStringLiteral("HH:mm"));
  return at.toString(QStringLiteral("yyyy年M月d日"));
}

std::shared_ptr<DialogueProvider> CollectionMessagePage::rowOf(const CollectionMessage& r) {
  auto row = std::make_shared<DialogueProvider>();
  row->type = r.type.value_or(1);
  row->msgid = r.msgid.value_or(std::string());
  row->xmppid = r.xmppid.value_or(std::string());
  row->mFrom = r.mFrom.value_or(std::string());
  row->name = r.name.value_or(std::string());
  row->headsrc = r.headsrc.value_or(std::string());
  row->content = r.content.value_or(std::string());
  row->extendInfo = r.extendInfo.value_or(std::string());
  row->lastUpdateTime = r.lastUpdateTime.value_or(0);
  row->platform = r.platform.value_or(0);
  row->direction = 0;
  row->status = 1;
  row->readFlag = 0;
  row->backupInfo = std::string();
  return row;
}

namespace {

constexpr int kCmGap = 10;     // between cards
constexpr int kCmPad = 12;     // inside a card
constexpr int kCmFooter = 22;  // the name and date line
constexpr int kCmCheck = 28;   // the check box column

class CmModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const CollectionRecords& rows, bool select, const CollectionRecords& chosen) {
    if (rows == rows_ && select == select_ && chosen == chosen_ && !dirty_) {
      return;
    }
    beginResetModel();
    rows_ = rows;
    select_ = select;
    chosen_ = chosen;
    dirty_ = false;
    endResetModel();
  }
  // A record changed in place: redraw all.
  void touch() { dirty_ = true; }
  const std::shared_ptr<CollectionMessage>& at(int i) const { return rows_.at(std::size_t(i)); }
  bool selectMode() const { return select_; }
  bool chosen(const std::shared_ptr<CollectionMessage>& r) const {
    return std::find(chosen_.begin(), chosen_.end(), r) != chosen_.end();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The extra last row is empty.
    return parent.isValid() || rows_.empty() ? 0 : int(rows_.size()) + 1;
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role == Qt::DisplayRole && i.isValid() && i.row() < int(rows_.size()))
      return QString::fromStdString(rows_[std::size_t(i.row())]->name.value_or(std::string()));
    return {};
  }

 private:
  CollectionRecords rows_;
  CollectionRecords chosen_;
  bool select_ = false;
  bool dirty_ = false;
};

const CollectionMessageBaseProcessor& cmRenderer(const CollectionMessage& m) {
  static thread_local std::shared_ptr<const CollectionMessageBaseProcessor> held;
  held = CollentionCollectionMessageProcessor::_ins().getCollectionMessageProcessor(
      m.type.value_or(1));
  return *held;
}

class CmDelegate : public QStyledItemDelegate {
 public:
  CmDelegate(CmModel* model, QWidget* view)
      : QStyledItemDelegate(view), model_(model), view_(view) {}

  // The card's rectangle inside row `row`'s cell of `width` (cell
  // coordinates): the middle six eighths, the check box left of it in select
  // mode. The first card keeps a separator's gap from the header above the
  // list; every card has one below it.
  QRect cardRect(int row, int width, int bodyHeight) const {
    const int w = width * 6 / 8;
    const int x = (width - w) / 2;
    return QRect(x, row == 0 ? kCmGap : 0, w, bodyHeight + 2 * kCmPad + kCmFooter);
  }
  // Row `row`'s card where its cell `cell` lies (view coordinates).
  QRect cardIn(const QRect& cell, int row) const {
    return cardRect(row, cell.width(), bodyHeight(*model_->at(row), cell.width()))
        .translated(cell.topLeft());
  }
  QRect checkRect(const QRect& card) const {
    return QRect(card.left() - kCmCheck, card.top() + card.height() / 2 - 9, 18, 18);
  }
  int bodyHeight(const CollectionMessage& m, int width) const {
    const int inner = width * 6 / 8 - 2 * kCmPad;
    return cmRenderer(m).listSize(m, inner).height();
  }

  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const int width = view_->width() > 0 ? view_->width() : o.rect.width();
    if (i.row() >= model_->rowCount() - 1)
      return QSize(width, 1);
    const int h = bodyHeight(*model_->at(i.row()), width);
    return QSize(width, cardRect(i.row(), width, h).bottom() + 1 + kCmGap);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    if (i.row() >= model_->rowCount() - 1)
      return;
    const auto& rec = model_->at(i.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(o.rect.topLeft());
    const int width = o.rect.width();
    const int h = bodyHeight(*rec, width);
    const QRect card = cardRect(i.row(), width, h);
    p->setPen(Qt::NoPen);
    p->setBrush(Qt::white);
    p->drawRoundedRect(card, 6, 6);
    if (model_->selectMode()) {
      const QRect box = checkRect(card);
      const bool on = model_->chosen(rec);
      p->setPen(QPen(on ? QColor(0x1E, 0x90, 0xFF) : QColor(0xBB, 0xBB, 0xBB), 1.5));
      p->setBrush(on ? QColor(0x1E, 0x90, 0xFF) : QColor(Qt::transparent));
      p->drawEllipse(box);
      if (on) {
        p->setPen(QPen(Qt::white, 2));
        p->drawLine(box.left() + 4, box.center().y(), box.center().x() - 1, box.bottom() - 4);
        p->drawLine(box.center().x() - 1, box.bottom() - 4, box.right() - 3, box.top() + 5);
      }
    }
    const QRect body(card.left() + kCmPad, card.top() + kCmPad, card.width() - 2 * kCmPad, h);
    cmRenderer(*rec).buildView(p, *rec, body, view_);
    QFont f = view_->font();
    f.setPixelSize(12);
    p->setFont(f);
    const QFontMetrics fm(f);
    const QString date = CollectionMessagePage::keepingDate(rec->collectionDate.value_or(0),
                                                            QDateTime::currentMSecsSinceEpoch());
    const int dateW = fm.horizontalAdvance(date);
    const QRect line(body.left(), body.bottom() + 1 + 6, body.width(), kCmFooter - 6);
    p->setPen(QColor(0x99, 0x99, 0x99));
    const QString name = QString::fromStdString(rec->name.value_or(std::string()));
    p->drawText(QRect(line.left(), line.top(), line.width() - dateW - 10, line.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(name, Qt::ElideRight, line.width() - dateW - 10));
    p->drawText(line, Qt::AlignRight | Qt::AlignVCenter, date);
    p->restore();
  }

 private:
  CmModel* model_;
  QWidget* view_;
};

QPushButton* cmBarButton(const QString& glyph,
                         const QString& text,
                         const char* name,
                         QWidget* parent) {
  auto* b = new QPushButton(glyph + QLatin1Char('\n') + text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFlat(true);
  b->setFixedSize(64, 52);
  return b;
}

class CollectionMessageView : public platform::pages::View<CmState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("collectionMessage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#collectionMessage{background:#F5F5F5}"));
    // A drag on the screen's background (the header, the empty view) moves the window.
    desktop_window::dragsWindow(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QLabel(QStringLiteral("收藏"), this);
    header->setObjectName(QStringLiteral("collectionHeader"));
    header->setFixedHeight(50);
    header->setContentsMargins(20, 0, 0, 0);
    header->setStyleSheet(
        QStringLiteral("font-size:16px;border-bottom:1px solid #E5E5E5;background:#F5F5F5"));
    col->addWidget(header);
    empty_ = new QLabel(QStringLiteral("🔍\n暂无收藏"), this);
    empty_->setObjectName(QStringLiteral("collectionEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color:#999999;font-size:14px"));
    col->addWidget(empty_, 1);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("collectionList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setStyleSheet(QStringLiteral("QListView{background:#F5F5F5}"));
    list_->setMouseTracking(true);
    model_ = new CmModel(list_);
    list_->setModel(model_);
    delegate_ = new CmDelegate(model_, list_);
    list_->setItemDelegate(delegate_);
    list_->viewport()->installEventFilter(this);
    col->addWidget(list_, 1);
    // Pictures drawn in the cards come in later.
    QObject::connect(&BubblePictures::instance(), &BubblePictures::loaded, list_->viewport(),
                     [this] { list_->viewport()->update(); });
    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("collectionSelectBar"));
    auto* br = new QHBoxLayout(bar_);
    br->addStretch();
    auto* fwd = cmBarButton(QStringLiteral("↪"), QStringLiteral("转发"), "collectionForward", bar_);
    auto* del =
        cmBarButton(QStringLiteral("🗑"), QStringLiteral("删除"), "collectionDelete", bar_);
    auto* cancel =
        cmBarButton(QStringLiteral("✕"), QStringLiteral("取消"), "collectionCancel", bar_);
    for (auto* b : {fwd, del, cancel}) {
      br->addWidget(b);
      br->addSpacing(40);
    }
    br->addStretch();
    col->addWidget(bar_);
    QObject::connect(fwd, &QPushButton::clicked, this,
                     [this] { dispatch(CmAC::forwardMsgs(context().state().selectedMsgs)); });
    QObject::connect(del, &QPushButton::clicked, this,
                     [this] { dispatch(CmAC::delectSelectMsgs(context().state().selectedMsgs)); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] {
      dispatch(CmAC::setSelectedMsgs({}));
      dispatch(CmAC::setIsSelectMode(false));
    });
    // Paging: each arrival at the very end asks for the next page.
    QObject::connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
      if (v == list_->verticalScrollBar()->maximum() && context().state().isHashMore)
        dispatch(CmAC::loadMore());
    });
  }

  void render(const CmState& s) override {
    model_->touch();
    model_->setRows(s.messageList, s.isSelectMode, s.selectedMsgs);
    const bool empty = s.messageList.empty();
    empty_->setVisible(empty);
    list_->setVisible(!empty);
    bar_->setVisible(s.isSelectMode);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == list_->viewport()) {
      if (e->type() == QEvent::MouseButtonRelease)
        return click(static_cast<QMouseEvent*>(e));
      if (e->type() == QEvent::MouseButtonPress &&
          static_cast<QMouseEvent*>(e)->button() == Qt::RightButton)
        return menu(static_cast<QMouseEvent*>(e));
      if (e->type() == QEvent::MouseMove) {
        const auto* me = static_cast<QMouseEvent*>(e);
        list_->viewport()->setCursor(hit(me->position().toPoint()) >= 0 ? Qt::PointingHandCursor
                                                                        : Qt::ArrowCursor);
      }
    }
    return platform::pages::View<CmState>::eventFilter(o, e);
  }

 private:
  // The favourite whose card (or, in select mode, check box) is under `at`.
  int hit(const QPoint& at, bool* onCheck = nullptr) const {
    const QModelIndex i = list_->indexAt(at);
    if (!i.isValid() || i.row() >= int(context().state().messageList.size()))
      return -1;
    const QRect cell = list_->visualRect(i);
    const QRect card = delegate_->cardIn(cell, i.row());
    if (card.contains(at))
      return i.row();
    if (model_->selectMode() && delegate_->checkRect(card.translated(-cell.topLeft()))
                                    .translated(cell.topLeft())
                                    .adjusted(-4, -4, 4, 4)
                                    .contains(at)) {
      if (onCheck)
        *onCheck = true;
      return i.row();
    }
    return -1;
  }
  bool click(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
      return false;
    bool onCheck = false;
    const int row = hit(e->position().toPoint(), &onCheck);
    if (row < 0)
      return false;
    const auto rec = model_->at(row);
    if (context().state().isSelectMode) {
      dispatch(CmAC::updateSelectMsg(rec));
      return true;
    }
    const std::int64_t type = rec->type.value_or(1);
    if (type == 5 && openButtonHit(row, e->position().toPoint())) {
      CollectionMessageTaps::openInFolder(*rec);
      return true;
    }
    QPointer<CollectionMessageView> self(this);
    CollectionMessageTaps::tap(this, rec, CollectionMessagePageType::LIST,
                               [self](std::shared_ptr<CollectionMessage> changed) {
                                 if (self)
                                   self->dispatch(CmAC::changeFileMessageStatus(changed));
                               });
    return true;
  }
  // Whether `at` is on the open button of a downloaded file's right area.
  bool openButtonHit(int row, const QPoint& at) const {
    const auto& rec = model_->at(row);
    const auto file = CollectionMessageTaps::fileDescription(*rec);
    if (!file)
      return false;
    const auto local = file->find("LocalFilePath");
    const QString path = local != file->end() && local->is_string()
                             ? QString::fromStdString(local->get<std::string>())
                             : QString();
    if (FileCollectionMessageProcessor::rightArea(rec->progress.value_or(0.0), path) !=
        FileCollectionMessageProcessor::RightArea::Open)
      return false;
    const QRect card = delegate_->cardIn(list_->visualRect(model_->index(row)), row);
    const int bodyRight =
        card.left() + kCmPad +
        std::min(card.width() - 2 * kCmPad, CollectionMessageBaseProcessor::kListWidth);
    return at.x() > bodyRight - 50 && at.x() <= bodyRight;
  }
  bool menu(QMouseEvent* e) {
    if (context().state().isSelectMode)
      return true;
    const int row = hit(e->position().toPoint());
    if (row < 0)
      return false;
    const auto rec = model_->at(row);
    auto* m = new QMenu(this);
    m->setObjectName(QStringLiteral("collectionMenu"));
    m->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(m->addAction(QStringLiteral("转发")), &QAction::triggered, this,
                     [this, rec] { dispatch(CmAC::forwardMsgs({rec})); });
    QObject::connect(m->addAction(QStringLiteral("多选")), &QAction::triggered, this, [this, rec] {
      dispatch(CmAC::setSelectedMsgs({rec}));
      dispatch(CmAC::setIsSelectMode(true));
    });
    QObject::connect(m->addAction(QStringLiteral("移除")), &QAction::triggered, this,
                     [this, rec] { dispatch(CmAC::delectSelectMsgs({rec})); });
    m->popup(list_->viewport()->mapToGlobal(e->position().toPoint()));
    return true;
  }

  QLabel* empty_ = nullptr;
  QListView* list_ = nullptr;
  CmModel* model_ = nullptr;
  CmDelegate* delegate_ = nullptr;
  QWidget* bar_ = nullptr;
};

template <class T>
T cmPayload(const Action& a) {
  return a.hasPayload() ? a.as<T>() : T{};
}

QCoro::Task<void> cmSearch(CmCtx ctx) {
  CollectionRecords list = co_await CollectionMessagePage::fetchPage(std::nullopt);
  if (!ctx.isAlive())
    co_return;
  for (auto& r : list)
    if (r->type.value_or(1) == 5)
      CollectionMessagePage::checkLocalFile(*r);
  ctx.dispatch(CmAC::resetStatus());
  ctx.dispatch(CmAC::setMessageList(std::move(list)));
  ctx.dispatch(CmAC::setIsHashMore(true));
}

QCoro::Task<void> cmLoadMore(CmCtx ctx) {
  const CollectionRecords& shown = ctx.state().messageList;
  const std::int64_t last = shown.empty() ? 0 : shown.back()->id.value_or(0);
  CollectionRecords page = co_await CollectionMessagePage::fetchPage(last);
  if (!ctx.isAlive())
    co_return;
  if (page.empty()) {
    ctx.dispatch(CmAC::setIsHashMore(false));
    co_return;
  }
  for (auto& r : page)
    if (r->type.value_or(1) == 5)
      CollectionMessagePage::checkLocalFile(*r);
  CollectionRecords list = ctx.state().messageList;
  list.insert(list.end(), page.begin(), page.end());
  ctx.dispatch(CmAC::setMessageList(std::move(list)));
}

void cmCloseDialog(QWidget* w, const QVariant& result) {
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (!nav)
    return;
  QWidget* route = w;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  nav->popRoute(route, result);
}

QCoro::Task<void> cmDelete(CollectionRecords records, CmCtx ctx) {
  QWidget* view = ctx.widget();
  if (!view)
    co_return;
  Json ids = Json::array();
  for (const auto& r : records)
    ids.push_back(r ? r->id.value_or(0) : 0);
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setObjectName(QStringLiteral("collectionRemoveCancel"));
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("collectionRemoveOk"));
  QWidget* dialog = CommonDialog::showCommonDialog(QStringLiteral("从收藏中移除？"),
                                                   QStringLiteral("从收藏中移除？"), {cancel, ok});
  dialog->setObjectName(QStringLiteral("collectionRemoveDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard] { cmCloseDialog(guard, true); });
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [guard] { cmCloseDialog(guard, QVariant()); });
  auto shown = showAppDialog(view, dialog);
  const QVariant chosen = co_await std::move(shown);
  if (chosen.typeId() != QMetaType::Bool || !chosen.toBool())
    co_return;
  auto call = ImHttpManager::deleteCollectionMessage(ids);
  const bool removed = co_await std::move(call);
  if (!ctx.isAlive())
    co_return;
  if (!removed) {
    ToastUtils::show(QStringLiteral("删除失败，请重试"));
    co_return;
  }
  ToastUtils::show(QStringLiteral("已删除成功"));
  ctx.dispatch(CmAC::searchMessage());
  ctx.dispatch(CmAC::resetStatus());
}

// The forward-success registrations of the screen's live instances.
struct CmEventHold {
  std::vector<std::pair<EventBus::Handle, CmCtx>> entries;
};

void cmInit(const std::shared_ptr<CmEventHold>& hold, const CmCtx& ctx) {
  const EventBus::Handle h = EventBus::instance().addEvent(
      QStringLiteral("collection_message_forward_success"),
      [ctx](const QString&, const std::any& payload, const std::any&) {
        if (!ctx.isAlive())
          return;
        if (const auto* text = std::any_cast<QString>(&payload))
          ToastUtils::show(*text);
        ctx.dispatch(CmAC::resetStatus());
      });
  hold->entries.emplace_back(h, ctx);
}

// `loadFirst`: the standalone page loads its first page as it opens.
void cmTables(platform::pages::Component<CmState>& c, bool loadFirst) {
  const auto set = [](auto member) {
    return [member](const CmState& s, const Action& a) {
      CmState n = s.clone();
      using T = std::decay_t<decltype(n.*member)>;
      n.*member = cmPayload<T>(a);
      return n;
    };
  };
  c.reducers.on(CmA::setMessageList, set(&CmState::messageList))
      .on(CmA::setIsSelectMode, set(&CmState::isSelectMode))
      .on(CmA::setSelectedMsgs, set(&CmState::selectedMsgs))
      .on(CmA::setIsHashMore, set(&CmState::isHashMore));
  auto hold = std::make_shared<CmEventHold>();
  c.effects
      .on(platform::pages::Lifecycle::initState,
          [hold, loadFirst](const Action&, const CmCtx& ctx) {
            cmInit(hold, ctx);
            if (loadFirst)
              ctx.dispatch(CmAC::searchMessage());
          })
      .on(platform::pages::Lifecycle::dispose,
          [hold](const Action&, const CmCtx& ctx) {
            auto& e = hold->entries;
            for (auto it = e.begin(); it != e.end();) {
              if (!it->second.isAlive() || it->second.widget() == ctx.widget()) {
                EventBus::instance().removeEvent(
                    QStringLiteral("collection_message_forward_success"), it->first);
                it = e.erase(it);
              } else {
                ++it;
              }
            }
          })
      .on(CmA::searchMessage,
          [](const Action&, const CmCtx& ctx) { platform::async::spawn(cmSearch(ctx)); })
      .on(CmA::loadMore,
          [](const Action&, const CmCtx& ctx) { platform::async::spawn(cmLoadMore(ctx)); })
      .on(CmA::resetStatus,
          [](const Action&, const CmCtx& ctx) {
            ctx.dispatch(CmAC::setIsSelectMode(false));
            ctx.dispatch(CmAC::setSelectedMsgs({}));
          })
      .on(CmA::updateSelectMsg,
          [](const Action& a, const CmCtx& ctx) {
            const auto rec = cmPayload<std::shared_ptr<CollectionMessage>>(a);
            CollectionRecords chosen = ctx.state().selectedMsgs;
            const auto it = std::find(chosen.begin(), chosen.end(), rec);
            if (it != chosen.end())
              chosen.erase(it);
            else
              chosen.push_back(rec);
            ctx.dispatch(CmAC::setSelectedMsgs(std::move(chosen)));
          })
      .on(CmA::changeFileMessageStatus,
          [](const Action& a, const CmCtx& ctx) {
            const auto rec = cmPayload<std::shared_ptr<CollectionMessage>>(a);
            CollectionRecords list = ctx.state().messageList;
            for (auto& r : list)
              if (rec && r && r->id == rec->id) {
                r = rec;
                break;
              }
            ctx.dispatch(CmAC::setMessageList(std::move(list)));
          })
      .on(CmA::forwardMsgs,
          [](const Action& a, const CmCtx&) {
            // Nothing chosen forwards nothing.
            const auto records = cmPayload<CollectionRecords>(a);
            if (records.empty())
              return;
            ForwardRequest request;
            for (const auto& r : records)
              if (r)
                request.msgs.push_back(CollectionMessagePage::rowOf(*r));
            request.isCombine = false;
            request.isCollectionForward = true;
            platform::async::spawn([request]() -> QCoro::Task<void> {
              auto shown = ForwardUtil::showForwardDialog(request);
              co_await std::move(shown);
            });
          })
      .on(CmA::delectSelectMsgs, [](const Action& a, const CmCtx& ctx) {
        const auto records = cmPayload<CollectionRecords>(a);
        if (records.empty())
          return;
        platform::async::spawn(cmDelete(records, ctx));
      });
}

}  // namespace

std::shared_ptr<platform::pages::Page<CmState>> CollectionMessagePage::create() {
  auto page = std::make_shared<platform::pages::Page<CmState>>();
  page->initState = [](const QVariantMap&) { return CmState{}; };
  cmTables(*page, true);
  page->view = platform::pages::viewOf<CmState, CollectionMessageView>();
  return page;
}

std::shared_ptr<const platform::pages::Component<CmState>>
CollectionMessagePageComponent::create() {
  auto c = std::make_shared<platform::pages::Component<CmState>>();
  cmTables(*c, false);
  c->view = platform::pages::viewOf<CmState, CollectionMessageView>();
  return c;
}

platform::pages::Connector<HomePagePcState, CmState> CollectionMessagePageConnector() {
  return {[](const HomePagePcState& h) { return h.collectionMessagePageState; },
          [](HomePagePcState& h, const CmState& s) { h.collectionMessagePageState = s; }};
}

void CollectionMessagePageComponent::installOnHome(platform::pages::Page<HomePagePcState>& home) {
  home.addSlot<CmState>("collectionMessage", create(), CollectionMessagePageConnector());
  // The rail's favourites tab loads the first page on each switch to it.
  home.effects.on("collection/searchMessage",
                  [](const Action&, const platform::pages::Context<HomePagePcState>& ctx) {
                    ctx.dispatch(CmAC::searchMessage());
                  });
}

void registerCollectionPages() {
  RouteConfig::attach(QString::fromLatin1(CollectionMessagePage::kRoute),
                      CollectionMessagePage::create());
  registerCollectionMessageDetailPage();
}
