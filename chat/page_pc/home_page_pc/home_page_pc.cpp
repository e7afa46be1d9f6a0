#include "page_pc/home_page_pc/home_page_pc.h"

#include "manager/group_manager.h"

#include "generated/l10n.h"
#include "main/my_app.h"
#include "manager/global_store.h"
#include "manager/stuff_struct_manager.h"
#include "manager/web_socket_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "models/stuff_struct_info.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_component.h"
#include "module/message_list/message_list_view.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "page/search_page/search_page.h"
#include "page/splash_page/splash_page.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "page_pc/pc_login_page/pc_login_page.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "views/escape_key.h"
#include "widgets/load_image.h"
#include "window/desktop_window.h"

#include "manager/todo_manager.h"
#include "platform/async/spawn.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

using platform::pages::Action;
using platform::pages::makeAction;
using HState = HomePagePcState;
using HCtx = platform::pages::Context<HState>;

QString HomePagePc::bannerText(const HState& s, bool connecting) {
  if (!s.networkStatus || s.loginStatus == "disconnected")
    return QStringLiteral("当前无网络连接，请检查网络后点击重试");
  if (s.loginStatus == "updating")
    return S::current().common_synchronizing();
  if (s.reconnectTimes >= 1 && connecting)
    return QStringLiteral("网络重连 第") + QString::number(s.reconnectTimes) +
           QStringLiteral("次...");
  return QString();
}

QString HomePagePc::shownTitle(const HState& s) {
  const int index = s.statusBarState.index;
  if (index == 0) {
    const bool open = s.currentDesktopConversation && !s.currentDesktopConversation->id.isEmpty();
    return open ? TopTitleBarComponent::titleOf(s.topTitleBarState) : QString();
  }
  struct Tab {
    int index;
    const char* zh;
    const char* en;
  };
  static const Tab tabs[] = {{1, "待办", "To-dos"},           {2, "通讯录", "Contacts"},
                             {3, "收藏", "Favourites"},       {4, "日历", "Calendar"},
                             {5, "组织架构", "Organisation"}, {6, "工作台", "Workbench"},
                             {7, "朋友圈", "Moments"},        {8, "系统设置", "Settings"}};
  const bool chinese = MyApp::locale().languageCode == QLatin1String("zh");
  for (const Tab& t : tabs)
    if (t.index == index)
      return QString::fromUtf8(chinese ? t.zh : t.en);
  return QString();
}

bool HomePagePc::acceptListPosition(int pos) {
  return pos > kListMin && pos < kListMax;
}

bool HomePagePc::acceptEditorPosition(int pos, int height) {
  return pos > kMessagesMin && pos < kMessagesMax && pos < height - kBottomEnd;
}

std::pair<int, int> HomePagePc::savedDividers() {
  StorageUtil& prefs = StorageUtil::_ins();
  auto read = [&prefs](const char* key, int fallback) {
    try {
      return int(prefs.getInt(QString::fromLatin1(key)).value_or(fallback));
    } catch (const PreferenceTypeError&) {
      return fallback;
    }
  };
  return {read(kListWeightKey, kListMin), read(kEditorWeightKey, 0)};
}

void HomePagePc::saveDividers(int listPosition, int editorPosition) {
  StorageUtil::_ins().putInt(QString::fromLatin1(kListWeightKey), listPosition);
  StorageUtil::_ins().putInt(QString::fromLatin1(kEditorWeightKey), editorPosition);
}

void HomePagePc::bannerTapped(const HomePagePcState& s) {
  // Only the no-network line acts on a tap.
  if (s.networkStatus && s.loginStatus != "disconnected")
    return;
  Log::d(QStringLiteral("### 手动点击触发重连"));
  WebSocketManager& socket = WebSocketManager::instance();
  if (socket.isSocketConnected == SocketConnectStatus::ing)
    return;
  platform::async::spawn(socket.reconnectScocket(true, true));
}

namespace {

// The chat area's empty state: a drawn welcome picture.
class WelcomePane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ZVColors::isDark(this);
    p.fillRect(rect(), ThemeExtension::backgroundColor(this));
    const QRectF pic(width() / 2.0 - 123.5, height() / 2.0 - 97.5, 247, 195);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? QColor(0x2C, 0x3E, 0x5C) : QColor(0xDD, 0xE8, 0xFB));
    p.drawRoundedRect(pic.adjusted(40, 30, -40, -50), 18, 18);
    p.setBrush(dark ? QColor(0x3D, 0x5A, 0x8A) : QColor(0xB7, 0xCD, 0xF6));
    p.drawEllipse(QPointF(pic.center().x() - 30, pic.center().y() - 10), 10, 10);
    p.drawEllipse(QPointF(pic.center().x(), pic.center().y() - 10), 10, 10);
    p.drawEllipse(QPointF(pic.center().x() + 30, pic.center().y() - 10), 10, 10);
    p.setPen(ZVColors::getConvListLastmsgColor(this));
    p.drawText(QRectF(pic.left(), pic.bottom() - 40, pic.width(), 30), Qt::AlignCenter,
               QStringLiteral("Zorvi"));
  }
};

// A banner line of the list column (36 high) that acts on a tap: the pale
// orange line of the next calendar entries and the network banner.
class ScheduleTip : public QLabel {
 public:
  explicit ScheduleTip(QWidget* parent) : QLabel(parent) {
    setFixedHeight(36);
    setContentsMargins(12, 0, 12, 0);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("background:#FFF4E5;color:#FF8A00;font-size:14px"));
  }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

// The icons of the select-mode bar, drawn in `color` at 28 pixels.
QIcon hpBarIcon(const QString& kind, const QColor& color) {
  QPixmap pm(56, 56);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (kind == QLatin1String("forward")) {
    QPainterPath arrow;
    arrow.moveTo(10, 44);
    arrow.cubicTo(12, 28, 22, 22, 40, 22);
    p.drawPath(arrow);
    p.drawLine(QPointF(32, 12), QPointF(44, 22));
    p.drawLine(QPointF(32, 32), QPointF(44, 22));
  } else if (kind == QLatin1String("delete")) {
    p.drawLine(QPointF(10, 14), QPointF(46, 14));
    p.drawLine(QPointF(22, 14), QPointF(24, 8));
    p.drawLine(QPointF(24, 8), QPointF(32, 8));
    p.drawLine(QPointF(32, 8), QPointF(34, 14));
    p.drawRoundedRect(QRectF(15, 14, 26, 34), 3, 3);
    p.drawLine(QPointF(24, 22), QPointF(24, 40));
    p.drawLine(QPointF(32, 22), QPointF(32, 40));
  } else if (kind == QLatin1String("goBack") || kind == QLatin1String("goFront")) {
    const bool back = kind == QLatin1String("goBack");
    const double tip = back ? 16 : 40, tail = back ? 36 : 20;
    p.drawLine(QPointF(tail, 10), QPointF(tip, 28));
    p.drawLine(QPointF(tip, 28), QPointF(tail, 46));
  } else if (kind == QLatin1String("refresh")) {
    p.drawArc(QRectF(12, 12, 32, 32), 60 * 16, 300 * 16);
    p.drawLine(QPointF(36, 14), QPointF(44, 14));
    p.drawLine(QPointF(44, 14), QPointF(44, 6));
  } else {
    p.drawLine(QPointF(14, 14), QPointF(42, 42));
    p.drawLine(QPointF(42, 14), QPointF(14, 42));
  }
  p.end();
  return QIcon(pm);
}

// The navigation bar under a native web page: back, forward and reload of
// the page shown, over the web-view channel.
class WebNavBar : public QWidget {
 public:
  WebNavBar(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(40);
    row->addStretch();
    using Call = QCoro::Task<void> (*)();
    const std::pair<const char*, Call> buttons[] = {{"goBack", &WebviewMac::webGoBack},
                                                    {"goFront", &WebviewMac::webGoForward},
                                                    {"refresh", &WebviewMac::webReload}};
    for (const auto& [kind, call] : buttons) {
      auto* b = new QToolButton(this);
      b->setObjectName(QString::fromLatin1(kind));
      b->setFixedSize(25, 25);
      b->setIconSize(QSize(25, 25));
      b->setAutoRaise(true);
      b->setCursor(Qt::PointingHandCursor);
      b->setIcon(hpBarIcon(QString::fromLatin1(kind), QColor(0x66, 0x66, 0x66)));
      connect(b, &QToolButton::clicked, this, [call] { platform::async::spawn(call()); });
      row->addWidget(b);
    }
    row->addStretch();
  }
};

}  // namespace

namespace {

// The bar that replaces the composer while the message list is in select
// mode: Forward, Delete and Cancel, acting on the selected messages.
class SelectModeBar : public QWidget {
 public:
  explicit SelectModeBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("selectModeBar"));
    setFixedHeight(48);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(32);
    row->addStretch();
    const S s = S::current();
    forward_ = addButton(row, QStringLiteral("forward"), s.forward());
    delete_ = addButton(row, QStringLiteral("delete"), s.delete_());
    cancel_ = addButton(row, QStringLiteral("cancel"), s.common_cancel());
    row->addStretch();
    // Escape leaves select mode as 取消 does, wherever the focus is in the window.
    qApp->installEventFilter(this);
  }
  ~SelectModeBar() override { qApp->removeEventFilter(this); }
  std::function<void(const QString&)> onPressed;

  void show(const DialogueRows& selected) {
    const bool any = !selected.empty();
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    const QColor ink = any ? QColor(Qt::black) : QColor(0xC8, 0xC8, 0xC8);
    for (QToolButton* b : {forward_, delete_, cancel_}) {
      b->setIcon(hpBarIcon(b->objectName().mid(int(qstrlen("selectBar_"))), ink));
      QPalette bp = b->palette();
      bp.setColor(QPalette::ButtonText, ink);
      b->setPalette(bp);
    }
    forward_->setEnabled(any);
    delete_->setEnabled(any);
    // Leaving select mode never needs a selection: a user who unticked every
    // message still gets out.
    cancel_->setIcon(hpBarIcon(QStringLiteral("cancel"), Qt::black));
    cancel_->setEnabled(true);
  }

 private:
  QToolButton* addButton(QHBoxLayout* row, const QString& kind, const QString& label) {
    auto* b = new QToolButton(this);
    b->setObjectName(QStringLiteral("selectBar_") + kind);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(28, 28));
    b->setAutoRaise(true);
    b->setText(label);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QToolButton::clicked, this, [this, kind] {
      if (onPressed)
        onPressed(kind);
    });
    row->addWidget(b);
    return b;
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    bool pressed = false;
    if (!isVisible() || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != window() || !escape_key::takes(event, &pressed))
      return false;
    if (pressed && onPressed)
      onPressed(QStringLiteral("cancel"));
    return true;
  }
  QToolButton* forward_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* cancel_ = nullptr;
};

// Runs `shown` once the watched widget has been shown and laid out (after
// each show); between shows the split keeps its own sizes.
class HpOnShow : public QObject {
 public:
  HpOnShow(QWidget* watched, std::function<void()> shown)
      : QObject(watched), shown_(std::move(shown)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show)
      QTimer::singleShot(0, this, [this] { shown_(); });
    return false;
  }

 private:
  std::function<void()> shown_;
};

// The chat area as a drop target: files are sent as the composer sends
// picked files (a folder is refused and ends the drop), text goes into the
// editor as text.
class ChatDropTarget : public QObject {
 public:
  ChatDropTarget(QWidget* area, std::function<void(const QMimeData&)> dropped)
      : QObject(area), dropped_(std::move(dropped)) {
    area->setAcceptDrops(true);
    area->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* d = static_cast<QDropEvent*>(e);
        const Qt::DropActions allowed = d->possibleActions();
        const Qt::DropAction effect = allowed & Qt::CopyAction   ? Qt::CopyAction
                                      : allowed & Qt::LinkAction ? Qt::LinkAction
                                                                 : d->proposedAction();
        if (e->type() == QEvent::DragEnter)
          Log::d(QStringLiteral("onDragEntered"));
        d->setDropAction(effect);
        d->accept();
        return true;
      }
      case QEvent::DragLeave:
        Log::d(QStringLiteral("onDragExited"));
        return true;
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        d->acceptProposedAction();
        if (dropped_ && d->mimeData())
          dropped_(*d->mimeData());
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::function<void(const QMimeData&)> dropped_;
};

class HomePagePcView : public platform::pages::View<HState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("homePagePc"));
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    if (QWidget* rail = slot("statusBar"))
      row->addWidget(rail);
    auto* listColumn = new QWidget(this);
    listColumn->setObjectName(QStringLiteral("conversationColumn"));
    listColumn->setMinimumWidth(HomePagePc::kListMin);
    listColumn->setMaximumWidth(HomePagePc::kListMax);
    auto* lv = new QVBoxLayout(listColumn);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    if (QWidget* search = slot("searchBar")) {
      search->setParent(listColumn);
      lv->addWidget(search);
    }
    banner_ = new ScheduleTip(listColumn);
    banner_->setObjectName(QStringLiteral("statusTip"));
    banner_->setStyleSheet(QStringLiteral("background:#FDECEC;color:#757575"));
    banner_->onTap = [this] { HomePagePc::bannerTapped(context().state()); };
    lv->addWidget(banner_);
    schedule_ = new ScheduleTip(listColumn);
    schedule_->setObjectName(QStringLiteral("scheduleTip"));
    schedule_->onTap = [this] { dispatch(StatusBarActionCreator::toCalendarTab()); };
    lv->addWidget(schedule_);
    todayTodo_ = slot("todayTodo");
    if (todayTodo_) {
      todayTodo_->setParent(listColumn);
      lv->addWidget(todayTodo_);
    }
    if (QWidget* tabbar = slot("conversationTabbar"))
      lv->addWidget(tabbar, 1);
    // The list column and the chat area share a draggable divider.
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("conversationSplit"));
    split_->setHandleWidth(2);
    split_->setChildrenCollapsible(false);
    split_->addWidget(listColumn);
    row->addWidget(split_, 1);

    auto* chat = new QWidget(this);
    chat->setObjectName(QStringLiteral("chatArea"));
    auto* cv = new QVBoxLayout(chat);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    title_ = slot("topTitleBar");
    if (!title_) {
      title_ = new QWidget(chat);
      title_->setObjectName(QStringLiteral("topTitleBar"));
    }
    title_->setParent(chat);
    cv->addWidget(title_);
    welcome_ = new WelcomePane(chat);
    welcome_->setObjectName(QStringLiteral("welcome"));
    desktop_window::dragsWindow(welcome_);
    cv->addWidget(welcome_, 1);
    // The message list and the composer of the open conversation.
    messages_ = slot("messageList");
    if (!messages_) {
      messages_ = new QWidget(chat);
      messages_->setObjectName(QStringLiteral("messageList"));
    }
    // The message area over the composer (or the select-mode bar), with a
    // draggable divider between them.
    messageSplit_ = new QSplitter(Qt::Vertical, chat);
    messageSplit_->setObjectName(QStringLiteral("messageSplit"));
    messageSplit_->setHandleWidth(2);
    messageSplit_->setChildrenCollapsible(false);
    messages_->setParent(messageSplit_);
    messages_->setMinimumHeight(HomePagePc::kMessagesMin);
    messageSplit_->addWidget(messages_);
    // Over the message area the home's own copy and select-all keys come
    // first: they act on the selection the message list reported.
    auto* copy = new QShortcut(QKeySequence::Copy, messages_);
    copy->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QShortcut::activated, this, [this] {
      const QString text = context().state().messageListSelectionText;
      if (!text.isEmpty())
        MessageListView::copyRich(text);
    });
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, messages_);
    selectAll->setContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAll, &QShortcut::activated, this, [this] {
      if (const auto region = context().state().selectableRegionState)
        region->selectAll();
    });
    auto* bottom = new QWidget(messageSplit_);
    bottom->setObjectName(QStringLiteral("bottomPane"));
    bottom->setMinimumHeight(HomePagePc::kBottomEnd);
    auto* bv = new QVBoxLayout(bottom);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(0);
    editor_ = slot("pcBottomEditor");
    if (!editor_) {
      editor_ = new QWidget(bottom);
      editor_->setObjectName(QStringLiteral("pcBottomEditor"));
    }
    editor_->setParent(bottom);
    editor_->setAutoFillBackground(true);
    bv->addWidget(editor_, 1);
    selectBar_ = new SelectModeBar(bottom);
    selectBar_->onPressed = [this](const QString& kind) { selectBarPressed(kind); };
    bv->addWidget(selectBar_);
    bv->addStretch();
    messageSplit_->addWidget(bottom);
    messageSplit_->setStretchFactor(0, 1);
    messageSplit_->setStretchFactor(1, 0);
    // The open group's member column beside the messages and the composer.
    auto* beside = new QHBoxLayout();
    beside->setContentsMargins(0, 0, 0, 0);
    beside->setSpacing(0);
    beside->addWidget(messageSplit_, 1);
    // The open group's member column; a group plug-in shown in its place
    // gets the web navigation bar at its foot.
    memberColumn_ = new QWidget(chat);
    memberColumn_->setObjectName(QStringLiteral("memberColumn"));
    auto* mv = new QVBoxLayout(memberColumn_);
    mv->setContentsMargins(0, 0, 0, 0);
    mv->setSpacing(0);
    members_ = slot("groupMembersList");
    if (members_) {
      members_->setParent(memberColumn_);
      mv->addWidget(members_, 1);
    } else {
      mv->addStretch();
    }
    pluginNav_ = new WebNavBar(memberColumn_, QStringLiteral("pluginWebNavBar"));
    mv->addWidget(pluginNav_);
    beside->addWidget(memberColumn_);
    // The records slot and the placeholder slot are built but placed by no view.
    for (const char* unplaced : {"conversationRecord", "pcPage/chatHistoryPcPage"})
      if (QWidget* w = slot(unplaced))
        w->hide();
    // The record-search column beside the member column.
    history_ = slot("messageHistory");
    if (history_) {
      history_->setParent(chat);
      beside->addWidget(history_);
    }
    cv->addLayout(beside, 1);
    split_->addWidget(chat);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    connect(split_, &QSplitter::splitterMoved, this, [this](int pos, int) {
      if (!HomePagePc::acceptListPosition(pos)) {
        placeSplits();
        return;
      }
      listPos_ = pos;
      HomePagePc::saveDividers(listPos_, editorPos_);
    });
    connect(messageSplit_, &QSplitter::splitterMoved, this, [this](int pos, int) {
      if (!HomePagePc::acceptEditorPosition(pos, messageSplit_->height())) {
        placeSplits();
        return;
      }
      editorPos_ = pos;
      HomePagePc::saveDividers(listPos_, editorPos_);
    });
    // Each split shows with its divider where the user left it.
    new HpOnShow(split_, [this] { placeSplits(); });
    new HpOnShow(messageSplit_, [this] { placeSplits(); });
    const auto saved = HomePagePc::savedDividers();
    listPos_ = saved.first;
    editorPos_ = saved.second;
    chat_ = chat;
    new ChatDropTarget(chat, [this](const QMimeData& data) { dropped(data); });
    // The contact panel of the rail's contacts entry.
    contacts_ = slot("contackListPage");
    if (contacts_)
      row->addWidget(contacts_, 1);
    // The organisation tree of the rail's structure entry.
    structure_ = slot("SLOT_STUFF_STRUCTURE_COMPONENT");
    if (structure_)
      row->addWidget(structure_, 1);
    // The favourites of the rail's favourites entry.
    collection_ = slot("collectionMessage");
    if (collection_)
      row->addWidget(collection_, 1);
    // The settings panel of the rail's settings entry.
    setting_ = slot("setting");
    if (setting_)
      row->addWidget(setting_, 1);
    // The workbench of the rail's workbench entry.
    workbench_ = slot("SLOT_WORK_BENCH_COMPONENT");
    if (workbench_)
      row->addWidget(workbench_, 1);
    // Tab 7 (no rail entry; reached by the route's "index"): the moments page,
    // built from its route the first time the tab shows, then kept.
    moments_ = new QWidget(this);
    moments_->setObjectName(QStringLiteral("momentsLayer"));
    auto* ml = new QHBoxLayout(moments_);
    ml->setContentsMargins(0, 0, 0, 0);
    row->addWidget(moments_, 1);
    // The other rail panes come with their own components.
    pane_ = new QWidget(this);
    pane_->setObjectName(QStringLiteral("railPane"));
    auto* pv = new QVBoxLayout(pane_);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(0);
    // The to-do tab's strip over its web page: the window's handle there.
    dragStrip_ = new QWidget(pane_);
    dragStrip_->setObjectName(QStringLiteral("dragStrip"));
    dragStrip_->setFixedHeight(25);
    desktop_window::dragsWindow(dragStrip_);
    pv->addWidget(dragStrip_);
    pv->addStretch();
    // The to-do and calendar tabs show a native web page over the pane, with
    // its navigation bar at the pane's foot.
    webNav_ = new WebNavBar(pane_, QStringLiteral("webNavBar"));
    pv->addWidget(webNav_);
    row->addWidget(pane_, 1);
  }

  void render(const HState& s) override {
    const bool dark = ZVColors::isDark(this);
    const AppTheme theme = ThemeManager::getTheme(dark);
    QPalette p = palette();
    p.setColor(QPalette::Window, theme.scaffoldBackground);
    setPalette(p);
    QPalette ep = editor_->palette();
    ep.setColor(QPalette::Window, ThemeExtension::backgroundColor(this));
    editor_->setPalette(ep);
    const bool sessions = s.statusBarState.index == 0;
    split_->setVisible(sessions);
    // Both grips in the divider colour (a palette, so the panes keep the theme's).
    const QColor grip = dark ? QColor(0x33, 0x33, 0x33) : QColor(0xE5, 0xE5, 0xE5);
    for (QSplitter* split : {split_, messageSplit_}) {
      QSplitterHandle* handle = split->handle(1);
      if (!handle)
        continue;
      QPalette hp = handle->palette();
      hp.setColor(QPalette::Window, grip);
      handle->setPalette(hp);
      handle->setAutoFillBackground(true);
    }
    const bool contacts = s.statusBarState.index == 2 && contacts_;
    if (contacts_)
      contacts_->setVisible(contacts);
    // While the structure is hidden from this user its tab is an empty box.
    const bool structure = s.statusBarState.index == 5 && s.structureVisible && structure_;
    if (structure_)
      structure_->setVisible(structure);
    const bool collection = s.statusBarState.index == 3 && collection_;
    if (collection_)
      collection_->setVisible(collection);
    const bool setting = s.statusBarState.index == 8 && setting_;
    if (setting_)
      setting_->setVisible(setting);
    const bool workbench = s.statusBarState.index == 6 && workbench_;
    if (workbench_)
      workbench_->setVisible(workbench);
    const bool moments = s.statusBarState.index == 7;
    if (moments && !momentsPage_) {
      momentsPage_ = RouteConfig::buildPage(QStringLiteral("page/momentBelmoCirclePage"), {});
      if (momentsPage_)
        moments_->layout()->addWidget(momentsPage_);
    }
    moments_->setVisible(moments && momentsPage_);
    pane_->setVisible(!sessions && !contacts && !structure && !collection && !setting &&
                      !workbench && !(moments && momentsPage_));
    dragStrip_->setVisible(s.statusBarState.index == 1);
    webNav_->setVisible(s.statusBarState.index == 1 || s.statusBarState.index == 4);
    const QString banner = HomePagePc::bannerText(
        s, WebSocketManager::instance().isSocketConnected == SocketConnectStatus::ing);
    banner_->setText(QStringLiteral("⚠  ") + banner);
    banner_->setVisible(!banner.isEmpty());
    schedule_->setText(S::current().schedule_comming(int(s.scheduleCount), int(s.scheduleTime)));
    schedule_->setVisible(s.scheduleTime >= 1 && s.scheduleTime <= 60);
    if (todayTodo_)
      todayTodo_->setVisible(s.todayTodoState.todayTodoCount != 0);
    const bool open = s.currentDesktopConversation && !s.currentDesktopConversation->id.isEmpty();
    title_->setVisible(open);
    const int memberWidth = HomePagePc::memberColumnWidth(s);
    memberColumn_->setFixedWidth(memberWidth);
    memberColumn_->setVisible(memberWidth > 0);
    pluginNav_->setVisible(HomePagePc::pluginShown(s));
    if (history_) {
      const bool pane = s.needShowRecordSearch;
      history_->setFixedWidth(pane ? MessageHistoryComponent::kPanelWidth : 0);
      history_->setVisible(pane);
      history_->setStyleSheet(
          pane ? QStringLiteral("#messageHistory{border-left:1px solid %1}")
                     .arg(dark ? QStringLiteral("#333333") : QStringLiteral("#E5E5E5"))
               : QString());
    }
    welcome_->setVisible(!open);
    messageSplit_->setVisible(open);
    if (!isWindow())
      window()->setWindowTitle(MyApp::mainWindowTitle(HomePagePc::shownTitle(s)));
    const MessageListComponentState& list = s.messageListComponentState;
    const bool selecting = open && list.isSelectMode;
    editor_->setVisible(open && !selecting);
    selectBar_->setVisible(selecting);
    if (selecting)
      selectBar_->show(list.selectedMsgs);
  }

 private:
  // Both dividers where the user last left them.
  void placeSplits() {
    const int w = split_->width();
    if (w > 0) {
      const int list = std::clamp(listPos_, HomePagePc::kListMin, HomePagePc::kListMax);
      split_->setSizes({list, std::max(0, w - list - split_->handleWidth())});
    }
    const int h = messageSplit_->height();
    if (h > 0) {
      int top = editorPos_ > 0 ? editorPos_ : h - HomePagePc::kEditorHeight;
      top = std::clamp(top, HomePagePc::kMessagesMin,
                       std::max(HomePagePc::kMessagesMin, h - HomePagePc::kBottomEnd));
      messageSplit_->setSizes({top, std::max(0, h - top - messageSplit_->handleWidth())});
    }
  }

  void dropped(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls())
      if (url.isLocalFile())
        paths << url.toLocalFile();
    if (paths.isEmpty()) {
      // Text goes into the editor at its selection, as typed text.
      const auto editor = context().state().pcBottomEditorComponentState.quillController;
      if (editor && data.hasText() && !data.text().isEmpty()) {
        const int start = std::min(editor->baseOffset(), editor->extentOffset());
        const int end = std::max(editor->baseOffset(), editor->extentOffset());
        editor->replaceText(start, end, data.text());
        editor->setCursor(start + int(data.text().size()));
      }
      return;
    }
    for (const QString& path : paths) {
      const QFileInfo info(path);
      if (!info.isFile() && info.isDir()) {
        ToastUtils::show(QStringLiteral("不支持发送文件夹"));
        return;
      }
      if (!info.isFile()) {
        Log::w(QStringLiteral("dropped file cannot be read: ") + info.fileName());
        return;
      }
      dispatch(PcBottomEditorComponentActionCreator::sendFileAt(path));
    }
  }

  // Forward and Delete act only while a message is selected.
  void selectBarPressed(const QString& kind) {
    const DialogueRows selected = context().state().messageListComponentState.selectedMsgs;
    namespace A = MessageListComponentAction;
    if (kind != QLatin1String("cancel") && selected.empty())
      return;
    if (kind == QLatin1String("forward")) {
      // The forwarding picker, for the chosen messages as one combined record.
      dispatch(makeAction(A::combineForwardMsgs, selected));
    } else if (kind == QLatin1String("delete")) {
      dispatch(makeAction(A::deleteSelectedMsgs, selected));
    } else {
      dispatch(makeAction(A::updateSelectMode, std::pair<bool, DialoguePtr>{false, nullptr}));
    }
  }

  SelectModeBar* selectBar_ = nullptr;
  WebNavBar* webNav_ = nullptr;
  QWidget* dragStrip_ = nullptr;
  WebNavBar* pluginNav_ = nullptr;
  QWidget* memberColumn_ = nullptr;
  QSplitter* split_ = nullptr;
  QSplitter* messageSplit_ = nullptr;
  int listPos_ = HomePagePc::kListMin;
  int editorPos_ = 0;  // 0: the composer's own height above the bottom
  QWidget* chat_ = nullptr;
  QWidget* pane_ = nullptr;
  QWidget* moments_ = nullptr;
  QPointer<QWidget> momentsPage_;
  QWidget* members_ = nullptr;
  QWidget* history_ = nullptr;
  QWidget* contacts_ = nullptr;
  QWidget* structure_ = nullptr;
  QWidget* collection_ = nullptr;
  QWidget* setting_ = nullptr;
  QWidget* workbench_ = nullptr;
  QWidget* todayTodo_ = nullptr;
  ScheduleTip* banner_ = nullptr;
  ScheduleTip* schedule_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* welcome_ = nullptr;
  QWidget* messages_ = nullptr;
  QWidget* editor_ = nullptr;
};

void hpInit(const Action&, const HCtx& ctx) {
  platform::async::spawn(NotificationService::instance().init());
  HomePagePcEvents::start(ctx);
  platform::async::spawn(HomePagePcEvents::updateSchedule(ctx));
}

void hpDispose(const Action&, const HCtx& ctx) {
  HomePagePcEvents::end(ctx);
}

// After an organisation synchronisation: the structure's visibility from the stored preference
// (true shows it), then a new tree with its root open, unless the structure is hidden.
QCoro::Task<void> hpRefreshStuffStructure(Action, HCtx ctx) {
  StorageUtil& prefs = StorageUtil::_ins();
  if (prefs.containsKey(QStringLiteral("str_invisible"))) {
    bool visible = false;
    try {
      visible = prefs.getBool(QStringLiteral("str_invisible")).value_or(false);
    } catch (const PreferenceTypeError&) {
      visible = false;
    }
    ctx.dispatch(StatusBarActionCreator::setStructureVisible(visible));
    ctx.dispatch(makeAction(HomePagePcAction::setStructureVisible, visible));
    if (!visible)
      co_return;
  }
  std::shared_ptr<StuffStructInfo> root = co_await StuffStructureComponent::openRoot();
  if (root && ctx.isAlive())
    ctx.dispatch(StuffStructureActionCreator::setRootStruct(root));
}

QString hpId(const ConversationPtr& c) {
  return c ? c->id : QString();
}

QString hpWhat(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

// The three steps of a switch, in the order the list gives them.
void hpSwitchSteps(const HCtx& ctx, const ConversationPtr& c) {
  ctx.dispatch(HomePagePcActionCreator::refreshConversation(c));
  ctx.dispatch(makeAction(ConversationListAction::setConversation, c));
  ctx.dispatch(HomePagePcActionCreator::setDialogueDataInitSource());
  // A step whose error its own task took (an effect's coroutine) ends the
  // switch as a throw would.
  const QStringList behind = HomePagePc::partsNotOn(ctx.state(), hpId(c));
  if (!behind.isEmpty())
    throw std::runtime_error("parts left on another conversation: " +
                             behind.join(QLatin1Char(',')).toStdString());
}

// A step that fails half way would leave the header of one conversation over
// the messages of another, and the composer writing to either: the switch
// goes back to the conversation that was open (its pane open again with its
// search) and says so.
void hpOpenConversation(const Action& a, const HCtx& ctx) {
  const ConversationPtr to = a.as<ConversationPtr>();
  const HState before = ctx.state();
  std::exception_ptr failed;
  try {
    hpSwitchSteps(ctx, to);
    return;
  } catch (...) {
    failed = std::current_exception();
  }
  const ConversationPtr from = before.currentDesktopConversation ? before.currentDesktopConversation
                                                                 : std::make_shared<Conversation>();
  Log::error(QStringLiteral("切换会话失败 conversationid:") + hpId(to) + QStringLiteral(", e:") +
             hpWhat(failed) + QStringLiteral(", 回到会话:") + from->id);
  try {
    hpSwitchSteps(ctx, from);
    if (before.needShowRecordSearch && !from->id.isEmpty()) {
      const MessageHistoryPageState& pane = before.messageHistoryState;
      ctx.dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
      ctx.dispatch(MessageHistoryPageActionCreator::setActiveIndex(pane.activeIndex));
      ctx.dispatch(MessageHistoryPageActionCreator::keywordChanged(pane.tabs.keyword));
    }
  } catch (...) {
    Log::error(QStringLiteral("回到会话失败 conversationid:") + from->id + QStringLiteral(", e:") +
               hpWhat(std::current_exception()));
  }
  ToastUtils::show(QStringLiteral("会话打开失败，请重试"));
}

template <class T>
platform::pages::ReducerTable<HState>::Reducer hpSet(T HState::*field) {
  return [field](const HState& s, const Action& a) {
    HState n = s;
    n.*field = a.as<T>();
    return n;
  };
}

}  // namespace

bool HomePagePc::pluginShown(const HomePagePcState& s) {
  const ConversationPtr& c = s.currentDesktopConversation;
  return c && !c->id.isEmpty() && c->chatType.value_or(0) == 1 &&
         s.topTitleBarState.currentMucPlugin && !TopTitleBarStore::instance().pluginPanelClosed;
}

QStringList HomePagePc::partsNotOn(const HomePagePcState& s, const QString& id) {
  QStringList out;
  const auto on = [&id](const ConversationPtr& c) { return hpId(c) == id; };
  if (!on(s.tabbarState.allListState.selectedConversation))
    out << QStringLiteral("list");
  if (!on(s.currentDesktopConversation))
    out << QStringLiteral("home");
  if (!on(s.messageListComponentState.conversation))
    out << QStringLiteral("messages");
  if (!on(s.pcBottomEditorComponentState.conversation))
    out << QStringLiteral("composer");
  if (QString::fromStdString(s.messageHistoryState.loadedConvId) != id)
    out << QStringLiteral("pane");
  return out;
}

int HomePagePc::memberColumnWidth(const HomePagePcState& s) {
  const ConversationPtr& c = s.currentDesktopConversation;
  if (!c || c->id.isEmpty() || c->chatType.value_or(0) != 1)
    return 0;
  // An open group plug-in takes the column's place, wider.
  if (pluginShown(s))
    return 370;
  // The member column gives way to the record search while it is open.
  if (s.needShowRecordSearch)
    return 0;
  return GroupManager::instance().hideGroupBarInfo ? 0 : 260;
}

platform::pages::Connector<HState, WorkbenchPcState> WorkBenchConnector() {
  return {[](const HState& s) { return s.workbenchState; },
          [](HState& s, const WorkbenchPcState& w) { s.workbenchState = w; }};
}

platform::pages::Connector<HState, TodayTodoState> PcTodayTodoComponentConnector() {
  return {[](const HState& s) { return s.todayTodoState; },
          [](HState& s, const TodayTodoState& t) { s.todayTodoState = t; }};
}

std::shared_ptr<platform::pages::Page<HState>> HomePagePc::create() {
  auto page = std::make_shared<platform::pages::Page<HState>>();
  page->initState = [](const QVariantMap& args) {
    HState s;
    // The rail tab of the route's "index" (0 without one).
    s.statusBarState.index = args.value(QStringLiteral("index")).toInt();
    s.themeMode = GlobalStore::state().themeMode;
    s.loginStatus = GlobalStore::state().loginStatus;
    return s;
  };
  page->addSlot<PcConversationTabbarState>(
      "conversationTabbar", PcConversationTabbarComponent::create(),
      {[](const HState& s) { return s.tabbarState; },
       [](HState& s, const PcConversationTabbarState& t) { s.tabbarState = t; }});
  page->addSlot<MessageListComponentState>("messageList", MessageListComponent::create(),
                                           MessageListPcConnector());
  page->addSlot<PcBottomEditorComponentState>("pcBottomEditor", PcBottomEditorComponent::create(),
                                              PcBottomEditorConnector());
  page->addSlot<SearchBarState>("searchBar", SearchBarComponent::create(),
                                {[](const HState& s) { return s.searchBarState; },
                                 [](HState& s, const SearchBarState& b) { s.searchBarState = b; }});
  page->addSlot<StatusBarState>("statusBar", StatusBarComponent::create(),
                                {[](const HState& s) { return s.statusBarState; },
                                 [](HState& s, const StatusBarState& b) { s.statusBarState = b; }});
  page->addSlot<TopTitleBarComponentState>(
      "topTitleBar", TopTitleBarComponent::create(),
      {[](const HState& s) {
         TopTitleBarComponentState t = s.topTitleBarState;
         t.currentDesktopConversation = s.currentDesktopConversation
                                            ? s.currentDesktopConversation
                                            : std::make_shared<Conversation>();
         return t;
       },
       [](HState& s, const TopTitleBarComponentState& t) { s.topTitleBarState = t; }});
  page->addSlot<ContackListPageState>(
      "contackListPage", ContackListPageComponent::create(),
      {[](const HState& s) { return s.contackListPageState; },
       [](HState& s, const ContackListPageState& c) { s.contackListPageState = c; }});
  page->addSlot<StuffStructureState>(
      "SLOT_STUFF_STRUCTURE_COMPONENT", StuffStructureComponent::create(),
      {[](const HState& s) {
         StuffStructureState t = s.stuffStructureState;
         t.shown = s.structureVisible;
         return t;
       },
       [](HState& s, const StuffStructureState& t) { s.stuffStructureState = t; }});
  page->addSlot<GroupMembersComponentState>(
      "groupMembersList", GroupMembersComponent::create(),
      {[](const HState& s) { return s.groupMembersState; },
       [](HState& s, const GroupMembersComponentState& m) { s.groupMembersState = m; }});
  page->addSlot<TodayTodoState>("todayTodo", TodayTodoComponent::create(),
                                PcTodayTodoComponentConnector());
  page->addSlot<SettingComponentState>(
      "setting", SettingComponent::create(),
      {[](const HState& s) { return s.settingState; },
       [](HState& s, const SettingComponentState& t) { s.settingState = t; }});
  page->addSlot<WorkbenchPcState>("SLOT_WORK_BENCH_COMPONENT", WorkBenchComponent::create(),
                                  WorkBenchConnector());
  ConversationTranspondComponent::installOnHome(*page);
  CollectionMessagePageComponent::installOnHome(*page);
  MessageHistoryComponent::installOnHome(*page);
  page->reducers.on(HomePagePcAction::setNetworkStatus, hpSet(&HState::networkStatus))
      .on(HomePagePcAction::setReconnectTimes, hpSet(&HState::reconnectTimes))
      .on(HomePagePcAction::updateConnectStatus, hpSet(&HState::loginStatus))
      .on(HomePagePcAction::updateScheduleCount, hpSet(&HState::scheduleCount))
      .on(HomePagePcAction::updateScheduleTime, hpSet(&HState::scheduleTime))
      .on(HomePagePcAction::updateTodayTodoCount,
          [](const HState& s, const Action& a) {
            HState n = s;
            n.todayTodoState.todayTodoCount = a.as<std::int64_t>();
            return n;
          })
      .on(HomePagePcAction::setStructureVisible, hpSet(&HState::structureVisible))
      .on(HomePagePcAction::setMessageListSelectionText, hpSet(&HState::messageListSelectionText))
      .on(HomePagePcAction::setSelectableRegionState, hpSet(&HState::selectableRegionState))
      .on(HomePagePcAction::setIsMax, [](const HState& s, const Action&) { return s; })
      .on(HomePagePcAction::refreshConversation, [](const HState& s, const Action& a) {
        HState n = s;
        n.currentDesktopConversation = a.as<ConversationPtr>();
        // A conversation opened from another tab brings "All" back.
        n.tabbarState.tabIndex = s.tabbarState.tabIndex;
        return n;
      });
  page->effects.on(platform::pages::Lifecycle::initState, hpInit)
      .on(platform::pages::Lifecycle::dispose, hpDispose)
      .on(HomePagePcAction::openConversation, hpOpenConversation)
      .on(HomePagePcAction::refreshStuffStructure, hpRefreshStuffStructure)
      .on(HomePagePcAction::refreshConversation, [](const Action& a, const HCtx& ctx) {
        // The list takes the conversation the home now shows; its effect table
        // loads the history on the next setDialogueDataInitSource.
        ctx.dispatch(MessageListActions::updateConversation(a.as<ConversationPtr>()));
        ctx.dispatch(
            PcBottomEditorComponentActionCreator::updateConversation(a.as<ConversationPtr>()));
        ctx.dispatch(
            TopTitleBarComponentActionCreator::updateConversation(a.as<ConversationPtr>()));
        // Records opened from the previous conversation close with it.
        ctx.dispatch(HomePagePcActionCreator::reduceTranspondViewContent("ALL"));
        // The member column follows the open conversation (empty: not a group).
        const ConversationPtr c = a.as<ConversationPtr>();
        // The to-do creator belongs to the conversation it was opened in.
        platform::async::spawn(TodoManager::closeTodoCreator(c ? c->id : QString()));
        const bool group = c && c->chatType.value_or(0) == 1;
        ctx.dispatch(GroupMembersComponentActionCreator::pcUpdateMembersByGroupId(
            group ? c->id : QString()));
        // The record search closes, and the list leaves the history mode.
        ctx.dispatch(HomePagePcActionCreator::changeRecordSearchShow(false));
        namespace MLA = MessageListComponentAction;
        ctx.dispatch(makeAction(MLA::setUnreadCount, std::int64_t{0}));
        ctx.dispatch(makeAction(MLA::setCurrentHistoryMsgId, QString()));
        ctx.dispatch(makeAction(MLA::setIsMessageHistoryState, false));
        ctx.dispatch(makeAction(MessageHistoryPageAction::conversationChanged));
      });
  page->view = platform::pages::viewOf<HState, HomePagePcView>();
  return page;
}

void registerHomePages() {
  RouteConfig::attach(QStringLiteral("page/spalshPage"), SplashPage::create());
  RouteConfig::attach(QStringLiteral("pcPage/pcLoginPage"), PcLoginPage::create());
  RouteConfig::attach(QStringLiteral("page/homePagePc"), HomePagePc::create());
  RouteConfig::attach(QStringLiteral("page/searchPage"), SearchPage::create());
}
