#include "page/collection_message_detail_page/collection_message_detail_page.h"

#include "manager/collection_message_processor/collection_message_processor.h"
#include "manager/collection_message_processor/collection_message_taps.h"
#include "models/transpond_message/transpond_extendInfo_entity.h"
#include "module/message_list/bubble_text_object.h"
#include "page/conversation_transpond_page/conversation_transpond_page.h"
#include "routers_config/route_config.h"
#include "tools/time_utils.h"
#include "utils/log.h"
#include "utils/multiple_windows.h"
#include "widgets/load_image.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWindow>

#include <nlohmann/json.hpp>

using platform::pages::Action;
using platform::pages::makeAction;
using CmdState = CollectionMessageDetailPageState;
using CmdCtx = platform::pages::Context<CollectionMessageDetailPageState>;
namespace CmdA = CollectionMessageDetailPageAction;
using CmdAC = CollectionMessageDetailPageActionCreator;

Action CmdAC::setExtendMessages(CollectionRecords list) {
  return makeAction(CmdA::setExtendMessages, std::move(list));
}
Action CmdAC::openAvatarViewWindow() {
  return makeAction(CmdA::openAvatarViewWindow);
}
Action CmdAC::changeExtendMessage(std::shared_ptr<CollectionMessage> record) {
  return makeAction(CmdA::changeExtendMessage, std::move(record));
}

namespace {

QString cmdQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

std::function<void(QWidget*)>& cmdCloser() {
  static std::function<void(QWidget*)> close;
  return close;
}

void cmdCloseWindow(QWidget* view) {
  if (cmdCloser()) {
    cmdCloser()(view);
    return;
  }
  if (view && view->window())
    view->window()->close();
}

const CollectionMessageBaseProcessor& cmdRenderer(const CollectionMessage& m) {
  static thread_local std::shared_ptr<const CollectionMessageBaseProcessor> held;
  held = CollentionCollectionMessageProcessor::_ins().getCollectionMessageProcessor(
      m.type.value_or(1));
  return *held;
}

// The window has no title bar: a drag that starts anywhere on the page moves
// it, through the window system's move, else (no window manager to ask) by
// following the pointer. A press and release without moving stays a tap.
class CmdWindowDrag : public QObject {
 public:
  using QObject::QObject;
  void watch(QWidget* area) { area->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* area = static_cast<QWidget*>(o);
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        const auto* me = static_cast<QMouseEvent*>(e);
        // A system move may end without a release reaching the page.
        dragging_ = following_ = false;
        if (me->button() == Qt::LeftButton) {
          pressed_ = me->globalPosition().toPoint();
          grab_ = pressed_ - area->window()->pos();
          armed_ = true;
        }
        return false;
      }
      case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(e);
        const QPoint at = me->globalPosition().toPoint();
        if (following_) {
          area->window()->move(at - grab_);
          return true;
        }
        if (!armed_ || !(me->buttons() & Qt::LeftButton) ||
            (at - pressed_).manhattanLength() < QApplication::startDragDistance())
          return false;
        armed_ = false;
        dragging_ = true;
        QWindow* handle = area->window()->windowHandle();
        following_ = !handle || !handle->startSystemMove();
        if (following_)
          area->window()->move(at - grab_);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        armed_ = false;
        following_ = false;
        // The end of a drag is no tap.
        const bool dragged = dragging_;
        dragging_ = false;
        return dragged;
      }
      default:
        return false;
    }
  }

 private:
  QPoint pressed_;
  QPoint grab_;
  bool armed_ = false;
  bool dragging_ = false;
  bool following_ = false;
};

constexpr int kCmdMargin = 10;
constexpr int kCmdLine = 20;  // the name and time line of a record's message
constexpr int kCmdGap = 6;

// The favourite drawn in full by its renderer; a tap goes to the renderer's
// routine.
class CmdBody : public QWidget {
 public:
  explicit CmdBody(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("collectionDetailBody"));
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
  }
  // The favourite and the tap's point in its drawn body of that width.
  std::function<void(std::shared_ptr<CollectionMessage>, QPoint, int)> onTap;
  void show(std::shared_ptr<CollectionMessage> m) {
    m_ = std::move(m);
    updateGeometry();
    setMinimumHeight(heightFor(std::max(width(), 200)));
    update();
  }
  int heightFor(int w) const {
    return m_ ? cmdRenderer(*m_).detailSize(*m_, w - 2 * kCmdMargin).height() + 2 * kCmdMargin : 0;
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return heightFor(w); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    setMinimumHeight(heightFor(width()));
  }
  void paintEvent(QPaintEvent*) override {
    if (!m_)
      return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width() - 2 * kCmdMargin;
    const QSize s = cmdRenderer(*m_).detailSize(*m_, w);
    cmdRenderer(*m_).buildDetailView(&p, *m_, QRect(QPoint(kCmdMargin, kCmdMargin), s), this);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && m_ && onTap)
      onTap(m_, e->position().toPoint() - QPoint(kCmdMargin, kCmdMargin), width() - 2 * kCmdMargin);
  }

 private:
  std::shared_ptr<CollectionMessage> m_;
};

class CmdModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(const CollectionRecords& rows) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  const std::shared_ptr<CollectionMessage>& at(int i) const { return rows_.at(std::size_t(i)); }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role == Qt::DisplayRole && i.isValid())
      return cmdQ(rows_[std::size_t(i.row())]->name);
    return {};
  }

 private:
  CollectionRecords rows_;
};

// A record's message: its sender and time over its body.
class CmdItemDelegate : public QStyledItemDelegate {
 public:
  CmdItemDelegate(CmdModel* model, QListView* view)
      : QStyledItemDelegate(view), model_(model), view_(view) {}
  int innerWidth(int w) const { return std::max(40, w - 2 * kCmdMargin); }
  QRect bodyRect(const CollectionMessage& m, int w) const {
    const QSize s = cmdRenderer(m).detailSize(m, innerWidth(w));
    return QRect(kCmdMargin, kCmdMargin + kCmdLine + kCmdGap, std::min(s.width(), innerWidth(w)),
                 s.height());
  }
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const int w = view_->viewport()->width() > 0 ? view_->viewport()->width() : o.rect.width();
    return QSize(w, bodyRect(*model_->at(i.row()), w).bottom() + 1 + kCmdMargin);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    const CollectionMessage& m = *model_->at(i.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(o.rect.topLeft());
    const int w = o.rect.width();
    QFont f = view_->font();
    f.setPixelSize(14);
    p->setFont(f);
    const QFontMetrics fm(f);
    const QString name = cmdQ(m.name);
    const std::int64_t time = m.lastUpdateTime.value_or(0);
    const QString when = m.lastUpdateTime ? TimeUtils::formatTimestamp(time) : QString();
    const int whenW = fm.horizontalAdvance(when);
    const int nameW = std::max(0, std::min(fm.horizontalAdvance(name), innerWidth(w) - whenW - 5));
    p->setPen(QColor(0x66, 0x66, 0x66));
    p->drawText(QRect(kCmdMargin, kCmdMargin, nameW, kCmdLine), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(name, Qt::ElideRight, nameW));
    p->setPen(QColor(0x99, 0x99, 0x99));
    p->drawText(QRect(kCmdMargin + nameW + 5, kCmdMargin, whenW + 1, kCmdLine),
                Qt::AlignLeft | Qt::AlignVCenter, when);
    cmdRenderer(m).buildDetailView(p, m, bodyRect(m, w), view_);
    p->setPen(QPen(QColor(0xE5, 0xE5, 0xE5), 0.5));
    p->drawLine(QPointF(0, o.rect.height() - 0.5), QPointF(w, o.rect.height() - 0.5));
    p->restore();
  }

 private:
  CmdModel* model_;
  QListView* view_;
};

class CollectionMessageDetailView : public platform::pages::View<CmdState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("collectionMessageDetail"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#collectionMessageDetail{background:white}"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("collectionDetailHeader"));
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setStyleSheet(QStringLiteral("#collectionDetailHeader{background:#F2F2F2}"));
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(16, 10, 16, 12);
    auto* title = new QLabel(QStringLiteral("详情"), header);
    title->setObjectName(QStringLiteral("collectionDetailTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#333333"));
    hv->addWidget(title);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    avatarBox_ = new QWidget(header);
    avatarBox_->setObjectName(QStringLiteral("collectionDetailAvatar"));
    avatarBox_->setFixedSize(60, 60);
    avatarBox_->setCursor(Qt::PointingHandCursor);
    avatarBox_->installEventFilter(this);
    new QVBoxLayout(avatarBox_);
    avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(avatarBox_);
    auto* names = new QVBoxLayout();
    name_ = new QLabel(header);
    name_->setObjectName(QStringLiteral("collectionDetailName"));
    name_->setWordWrap(true);
    name_->setMaximumHeight(40);
    name_->setStyleSheet(QStringLiteral("font-size:14px;color:#333333"));
    date_ = new QLabel(header);
    date_->setObjectName(QStringLiteral("collectionDetailDate"));
    date_->setStyleSheet(QStringLiteral("font-size:12px;color:#999999"));
    names->addStretch();
    names->addWidget(name_);
    names->addWidget(date_);
    names->addStretch();
    row->addLayout(names, 1);
    hv->addLayout(row);
    col->addWidget(header);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("collectionDetailScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's white ground goes on under the body.
    scroll_->setStyleSheet(QStringLiteral(
        "#collectionDetailScroll,#qt_scrollarea_viewport,#collectionDetailBody{background:white}"));
    body_ = new CmdBody(scroll_);
    body_->onTap = [this](std::shared_ptr<CollectionMessage> m, QPoint at, int width) {
      tap(std::move(m), at, width);
    };
    // Pictures drawn in the bodies come in later.
    QObject::connect(&BubblePictures::instance(), &BubblePictures::loaded, this, [this] {
      body_->update();
      list_->viewport()->update();
    });
    scroll_->setWidget(body_);
    col->addWidget(scroll_, 1);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("collectionDetailRecords"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows' heights follow the width: laid out again when it changes
    // (the window gets its size after the rows came).
    list_->setResizeMode(QListView::Adjust);
    model_ = new CmdModel(list_);
    list_->setModel(model_);
    delegate_ = new CmdItemDelegate(model_, list_);
    list_->setItemDelegate(delegate_);
    list_->viewport()->installEventFilter(this);
    col->addWidget(list_, 1);

    // Last, so that a drag is seen before the taps.
    auto* drag = new CmdWindowDrag(this);
    for (QWidget* area :
         {static_cast<QWidget*>(this), avatarBox_, static_cast<QWidget*>(body_), list_->viewport()})
      drag->watch(area);
  }

  void render(const CmdState& s) override {
    const CollectionMessage& m = *s.message;
    const QString avatar = cmdQ(m.headsrc);
    if (!avatarImage_ || avatar != avatarShown_) {
      delete avatarImage_;
      LoadImage::Options o;
      o.url = avatar;
      o.width = 60;
      o.height = 60;
      o.radius = 4;
      avatarImage_ = new LoadImage(o, avatarBox_);
      avatarImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
      avatarBox_->layout()->addWidget(avatarImage_);
      avatarShown_ = avatar;
    }
    name_->setText(cmdQ(m.name));
    date_->setText(CollectionMessagePage::keepingDate(m.collectionDate.value_or(0),
                                                      platform::async::Clock::current().wallMs()));
    const bool record = m.type.value_or(1) == 666;
    scroll_->setVisible(!record);
    list_->setVisible(record);
    if (record) {
      model_->setRows(s.transpondContent);
    } else {
      body_->show(s.message);
    }
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      if (o == avatarBox_) {
        dispatch(CmdAC::openAvatarViewWindow());
        return true;
      }
      if (o == list_->viewport()) {
        const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
        const QModelIndex i = list_->indexAt(at);
        if (!i.isValid())
          return false;
        const QRect cell = list_->visualRect(i);
        const auto rec = model_->at(i.row());
        const QRect body = delegate_->bodyRect(*rec, cell.width()).translated(cell.topLeft());
        if (body.contains(at))
          tap(rec, at - body.topLeft(), body.width());
        return true;
      }
    }
    return platform::pages::View<CmdState>::eventFilter(o, e);
  }

 private:
  void tap(std::shared_ptr<CollectionMessage> m, QPoint at, int width) {
    QPointer<CollectionMessageDetailView> self(this);
    CollectionMessageTaps::tap(
        this, std::move(m), CollectionMessagePageType::DETAIL,
        [self](std::shared_ptr<CollectionMessage> changed) {
          if (self)
            self->dispatch(CmdAC::changeExtendMessage(std::move(changed)));
        },
        CollectionMessageTaps::Where{at, width});
  }

  QWidget* avatarBox_ = nullptr;
  LoadImage* avatarImage_ = nullptr;
  QString avatarShown_;
  QLabel* name_ = nullptr;
  QLabel* date_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  CmdBody* body_ = nullptr;
  QListView* list_ = nullptr;
  CmdModel* model_ = nullptr;
  CmdItemDelegate* delegate_ = nullptr;
};

template <class T>
T cmdPayload(const Action& a) {
  return a.hasPayload() ? a.as<T>() : T{};
}

QCoro::Task<void> cmdOpenAvatar(CmdCtx ctx) {
  const CollectionMessage& m = *ctx.state().message;
  const QVariantMap args{{"userId", cmdQ(m.xmppid)}, {"AVATAR_URL", cmdQ(m.headsrc)}};
  QPointer<QWidget> view(ctx.widget());
  try {
    QCoro::Task<QVariant> asking =
        MultipleWindowUtils::callWindowMethod(QStringLiteral("OPEN_AVATAR_WINDOW"), args);
    co_await std::move(asking);
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("OPEN_AVATAR_WINDOW: ") + QString::fromUtf8(e.what()));
  }
  // The window closes whatever the main window answered.
  if (view)
    cmdCloseWindow(view);
}

}  // namespace

CollectionRecords CollectionMessageDetailPagePage::recordItems(const CollectionMessage& m) {
  CollectionRecords out;
  if (m.type.value_or(1) != 666)
    return out;
  const std::string ext = m.extendInfo.value_or(std::string());
  const Json card =
      Json::parse(ext.empty() ? m.content.value_or(std::string()) : ext, nullptr, false);
  if (!card.is_object())
    return out;
  const auto items = card.find("extendInfo");
  if (items == card.end())
    return out;
  for (const auto& row : ConversationTranspondPage::rowsOf(*items)) {
    auto r = std::make_shared<CollectionMessage>();
    r->id.reset();
    r->collectionDate.reset();
    r->type = row->type.value_or(1);
    r->msgid = row->msgid;
    r->mFrom = row->mFrom;
    r->name = row->name;
    r->headsrc = row->headsrc;
    r->lastUpdateTime = row->lastUpdateTime;
    r->content = row->content;
    r->extendInfo = row->extendInfo;
    r->platform = row->platform;
    r->conversationType = row->conversationType;
    r->progress.reset();
    r->derive();
    out.push_back(std::move(r));
  }
  return out;
}

CmdState CollectionMessageDetailPagePage::initState(const QVariantMap& arguments) {
  CmdState s;
  const Json j = Json::parse(arguments.value(QStringLiteral("message")).toString().toStdString(),
                             nullptr, false);
  s.message = std::make_shared<CollectionMessage>(j.is_object() ? CollectionMessage::fromJson(j)
                                                                : CollectionMessage());
  if (!j.is_object())
    Log::w(QStringLiteral("收藏详情: message 不是收藏的 JSON"));
  return s;
}

void CollectionMessageDetailPagePage::setCloseWindowForTest(std::function<void(QWidget*)> close) {
  cmdCloser() = std::move(close);
}

std::shared_ptr<platform::pages::Page<CmdState>> CollectionMessageDetailPagePage::create() {
  auto page = std::make_shared<platform::pages::Page<CmdState>>();
  page->initState = &CollectionMessageDetailPagePage::initState;
  page->reducers.on(CmdA::setExtendMessages, [](const CmdState& s, const Action& a) {
    CmdState n = s.clone();
    n.transpondContent = cmdPayload<CollectionRecords>(a);
    return n;
  });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const CmdCtx& ctx) {
            const CollectionMessage& m = *ctx.state().message;
            if (m.type.value_or(1) != 666)
              return;
            ctx.dispatch(CmdAC::setExtendMessages(recordItems(m)));
          })
      .on(CmdA::openAvatarViewWindow,
          [](const Action&, const CmdCtx& ctx) { platform::async::spawn(cmdOpenAvatar(ctx)); })
      .on(CmdA::changeExtendMessage, [](const Action& a, const CmdCtx& ctx) {
        const auto rec = cmdPayload<std::shared_ptr<CollectionMessage>>(a);
        CollectionRecords list = ctx.state().transpondContent;
        for (auto& r : list)
          if (rec && r && r->msgid == rec->msgid) {
            r = rec;
            break;
          }
        // Also for the favourite itself: a new state draws it again.
        ctx.dispatch(CmdAC::setExtendMessages(std::move(list)));
      });
  page->view = platform::pages::viewOf<CmdState, CollectionMessageDetailView>();
  return page;
}

void registerCollectionMessageDetailPage() {
  RouteConfig::attach(QString::fromLatin1(CollectionMessageDetailPagePage::kRoute),
                      CollectionMessageDetailPagePage::create());
}
