#include "page/conversation_page/conversation_page.h"

#include "main/app_navigator.h"
#include "manager/im_usercard_manager.h"
#include "models/card_model.h"
#include "models/conversation.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_component.h"
#include "routers_config/route_config.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"
#include "views/common_appbar.h"
#include "widgets/elided_text.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/keyboard/keyboard_visibility.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using CpState = ConversationPageState;
using CpCtx = platform::pages::Context<CpState>;
namespace CA = ConversationAction;

namespace ConversationActionCreator {
Action jumpToConversationInfo() {
  return makeAction(CA::jumpToConversationInfo);
}
Action updateConversation(std::shared_ptr<Conversation> c) {
  return makeAction(CA::updateConversation, std::move(c));
}
Action updateKeyboardListenerId(int id) {
  return makeAction(CA::updateKeyboardListenerId, id);
}
}  // namespace ConversationActionCreator

platform::pages::Connector<CpState, MessageListComponentState> MessageListConnector() {
  return {[](const CpState& p) {
            MessageListComponentState s = p.messageListComponentState;
            s.currentDesktopConversation =
                s.conversation ? s.conversation : std::make_shared<Conversation>();
            return s;
          },
          [](CpState& p, const MessageListComponentState& s) { p.messageListComponentState = s; }};
}

platform::pages::Connector<CpState, BottomEditorComponentState> BottomEditorConnector() {
  return {[](const CpState& p) { return p.bottomEditorState; },
          [](CpState& p, const BottomEditorComponentState& s) { p.bottomEditorState = s; }};
}

namespace {

// One callback for the whole program, so that leaving removes that same one.
struct CpGroupInfoCallback {
  EventBus::Handle handle = 0;
  CpCtx ctx;
};
CpGroupInfoCallback& cpGroupInfo() {
  static CpGroupInfoCallback callback;
  return callback;
}

QCoro::Task<void> cpUpdateTitleFromNet(CpCtx ctx) {
  const std::shared_ptr<Conversation> c = ctx.state().messageListComponentState.conversation;
  if (!c || !c->title.isEmpty())
    co_return;
  Log::d(QStringLiteral("没有名片，异步网络获取"));
  CardInfo card;
  if (c->chatType.value_or(0) == 1)
    card = co_await ImUsercardManager::instance().getGroupInfoByGroupId(c->id, true);
  else
    card = co_await ImUsercardManager::instance().getUserInfoByUserId(c->id, true);
  const QString name = QString::fromStdString(card.name.value_or(""));
  if (name.isEmpty() || !ctx.isAlive())
    co_return;
  c->headsrc = QString::fromStdString(card.headsrc.value_or(""));
  c->title = name;
  Log::d(QStringLiteral("没有名片，异步网络获取成功 title:") + name);
  ctx.dispatch(ConversationActionCreator::updateConversation(c));
  EventBus::instance().commit(QStringLiteral("CONVERSATION_UPDATED"), QString());
}

// The keyboard opened with `height`: once it has settled, a new height is
// kept for the next openings and handed to the composer.
QCoro::Task<void> cpKeyboardShown(CpCtx ctx, double height) {
  co_await platform::async::sleepFor(200);
  if (!ctx.isAlive() || ctx.state().bottomEditorState.bottomEditState != BottomEditState::keyboard)
    co_return;
  const double stored = ctx.state().bottomEditorState.keyBoardHeight;
  // The part of the root view the keyboard covers; a desktop window has none.
  const double inset = 0.0;
  const double next = inset > 0 ? std::max(inset, height) : std::max(stored, height);
  if (next != stored) {
    Log::d(QStringLiteral("最终键盘高度") + QString::number(next));
    EventBus::instance().commit(QStringLiteral("set_keyboard_height"), next);
    StorageUtil::_ins().putString(QStringLiteral("keyboardHeight"), QString::number(next));
  }
  if (ctx.isAlive() && ctx.state().bottomEditorState.bottomEditState == BottomEditState::hide)
    ctx.dispatch(BottomEditorComponentActionCreator::addListState(BottomEditState::keyboard));
}

void cpStartKeyboardListener(const CpCtx& ctx) {
  Log::d(QStringLiteral("初始化键盘监听"));
  const int id = platform::keyboard::KeyboardVisibility::instance().subscribe(
      [ctx](bool visible, double height) {
        if (!ctx.isAlive())
          return;
        if (!visible) {
          if (ctx.state().bottomEditorState.bottomEditState == BottomEditState::keyboard)
            ctx.dispatch(BottomEditorComponentActionCreator::addListState(BottomEditState::hide));
          return;
        }
        platform::async::spawn(cpKeyboardShown(ctx, height));
      });
  ctx.dispatch(ConversationActionCreator::updateKeyboardListenerId(id));
}

void cpInit(const CpCtx& ctx) {
  cpStartKeyboardListener(ctx);
  platform::async::spawn(cpUpdateTitleFromNet(ctx));
  CpGroupInfoCallback& cb = cpGroupInfo();
  cb.ctx = ctx;
  if (cb.handle)
    return;
  cb.handle = EventBus::instance().addEvent(
      QStringLiteral("update_group_info"),
      [](const QString&, const std::any& payload, const std::any&) {
        const CpCtx& c = cpGroupInfo().ctx;
        const auto* card = std::any_cast<CardInfo>(&payload);
        if (!card || !c.isAlive() || card->name.value_or("").empty())
          return;
        const auto conv = c.state().messageListComponentState.conversation;
        if (conv && QString::fromStdString(card->groupId.value_or("")) == conv->id)
          c.dispatch(makeAction(MessageListComponentAction::setTitle,
                                QString::fromStdString(*card->name)));
      });
}

void cpDispose(const CpCtx& ctx) {
  CpGroupInfoCallback& cb = cpGroupInfo();
  if (cb.handle)
    EventBus::instance().removeEvent(QStringLiteral("update_group_info"), cb.handle);
  cb = CpGroupInfoCallback{};
  auto& keyboard = platform::keyboard::KeyboardVisibility::instance();
  keyboard.unsubscribe(ctx.state().keyboardListenerId);
  if (!keyboard.hasListeners())
    keyboard.dispose();
}

void cpJumpToConversationInfo(const CpCtx& ctx) {
  const std::shared_ptr<Conversation> c = ctx.state().messageListComponentState.conversation;
  if (c && c->chatType.value_or(0) == 1) {
    platform::async::spawn(
        AppNavigator::pushNamed(QStringLiteral("page/groupCardInfoPage"), {{"groupId", c->id}}));
    return;
  }
  if (!c || c->chatType.value_or(0) != 0) {
    ToastUtils::show(QStringLiteral("暂不支持"));
    return;
  }
  Log::d(c->toString());
  platform::async::spawn(AppNavigator::pushNamed(
      QStringLiteral("page/userCardInfoPage"),
      {{"userId", c->id}, {"imageUrl", c->headsrc}, {"userName", c->title}}));
}

class ConversationPageView : public platform::pages::View<CpState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationPage"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    empty_ = new QLabel(QStringLiteral("抖擞精神开始一天工作吧"), this);
    empty_->setObjectName(QStringLiteral("conversationPageEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_);
    more_ = new QToolButton();
    more_->setObjectName(QStringLiteral("conversationPageMore"));
    more_->setText(QStringLiteral("⋯"));
    connect(more_, &QToolButton::clicked, this, [this] {
      if (QWidget* f = focusWidget())
        f->clearFocus();
      dispatch(ConversationActionCreator::jumpToConversationInfo());
    });
    CommonAppBarOptions bar;
    bar.actions = {more_};
    bar_ = getCommonAppBar(this, QString(), bar);
    bar_->setObjectName(QStringLiteral("conversationPageBar"));
    column->addWidget(bar_);
    if (QWidget* list = slot("messageList")) {
      column->addWidget(list, 1);
      // The user starting to scroll the list hides the composer's panels.
      if (auto* rows = list->findChild<QAbstractScrollArea*>(QStringLiteral("messageListRows"))) {
        rows->viewport()->installEventFilter(this);
        connect(rows->verticalScrollBar(), &QScrollBar::sliderPressed, this,
                [this] { hidePanels(); });
      }
    }
    editor_ = slot("bottomEditor");
    if (editor_)
      column->addWidget(editor_);
    selectBar_ = new QWidget(this);
    selectBar_->setObjectName(QStringLiteral("conversationPageSelectBar"));
    selectBar_->setFixedHeight(48);
    selectBar_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(selectBar_);
    forward_ = selectButton("conversationPageForward", QStringLiteral("转发"));
    delete_ = selectButton("conversationPageDelete", QStringLiteral("删除"));
    row->addStretch(1);
    row->addWidget(forward_);
    row->addStretch(1);
    row->addWidget(delete_);
    row->addStretch(1);
    column->addWidget(selectBar_);
    connect(forward_, &QToolButton::clicked, this, [this] { forward(); });
    connect(delete_, &QToolButton::clicked, this, [this] {
      dispatch(makeAction(MessageListComponentAction::deleteSelectedMsgs,
                          context().state().messageListComponentState.selectedMsgs));
    });
  }

  void render(const CpState& s) override {
    const auto& list = s.messageListComponentState;
    const bool has = list.conversation != nullptr;
    empty_->setVisible(!has);
    bar_->setVisible(has);
    if (auto* title = dynamic_cast<ElidedText*>(bar_->titleView()))
      title->setText(has ? list.conversation->title : QString());
    if (QWidget* l = slot("messageList"))
      l->setVisible(has);
    more_->setVisible(!list.isSelectMode);
    if (editor_)
      editor_->setVisible(has && !list.isSelectMode);
    selectBar_->setVisible(has && list.isSelectMode);
    const QString colour =
        list.selectedMsgs.empty() ? QStringLiteral("#CCCCCC") : QStringLiteral("#000000");
    for (QToolButton* b : {forward_, delete_})
      b->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Wheel)
      hidePanels();
    return QWidget::eventFilter(o, e);
  }

 private:
  void hidePanels() {
    if (context().state().bottomEditorState.bottomEditState != BottomEditState::hide)
      dispatch(BottomEditorComponentActionCreator::addListState(BottomEditState::hide));
  }

  QToolButton* selectButton(const char* name, const QString& text) {
    auto* b = new QToolButton(selectBar_);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    return b;
  }

  void forward() {
    const DialogueRows selected = context().state().messageListComponentState.selectedMsgs;
    if (selected.empty())
      return;
    auto* sheet = new QMenu(this);
    sheet->setObjectName(QStringLiteral("conversationPageForwardSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addAction(QStringLiteral("逐条转发"), this, [this, selected] {
      dispatch(makeAction(MessageListComponentAction::forwardMsgs, selected));
    });
    sheet->addAction(QStringLiteral("合并转发"), this, [this, selected] {
      dispatch(makeAction(MessageListComponentAction::combineForwardMsgs, selected));
    });
    sheet->popup(forward_->mapToGlobal(QPoint(0, -sheet->sizeHint().height())));
  }

  QLabel* empty_ = nullptr;
  CommonAppBar* bar_ = nullptr;
  QToolButton* more_ = nullptr;
  QWidget* editor_ = nullptr;
  QWidget* selectBar_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* delete_ = nullptr;
};

}  // namespace

std::shared_ptr<platform::pages::Page<CpState>> ConversationPage::create() {
  auto page = std::make_shared<platform::pages::Page<CpState>>();
  page->initState = [](const QVariantMap& args) {
    CpState s;
    QStringList shared;
    for (const QVariant& item : args.value(QStringLiteral("sharemessage")).toList())
      shared << item.toString();
    s.messageListComponentState.sharemessage = shared;
    const QVariant arg = args.value(QStringLiteral("conversation"));
    std::shared_ptr<Conversation> c;
    if (arg.canConvert<Conversation>())
      c = std::make_shared<Conversation>(arg.value<Conversation>());
    s.messageListComponentState.conversation = c;
    s.bottomEditorState.conversation = c;
    s.bottomEditorState.toolListState->conversation = c;
    s.messageListComponentState.isSelectRecoder = c && c->isSelectRecoder;
    double height =
        StorageUtil::_ins().getString(QStringLiteral("keyboardHeight")).value_or("0.0").toDouble();
    if (height <= 0)
      height = kDefaultKeyboardHeight;
    const int inset = static_cast<int>(
        StorageUtil::_ins().getInt(QStringLiteral("bottom_safe_inset"), true).value_or(0));
    s.bottomEditorState.keyBoardHeight = height;
    s.bottomEditorState.bottomHeightInset = inset;
    s.bottomEditorState.toolListState->keyBoardHeight = height;
    s.bottomEditorState.toolListState->bottomHeightInset = inset;
    s.bottomEditorState.emotionState->height = height;
    s.bottomEditorState.emotionState->bottomSafeInset = inset;
    return s;
  };
  page->addSlot<MessageListComponentState>("messageList", MessageListComponent::create(),
                                           MessageListConnector());
  page->addSlot<BottomEditorComponentState>("bottomEditor", BottomEditorComponent::create(),
                                            BottomEditorConnector());
  page->reducers.on(CA::action, [](const CpState& s, const Action&) { return s.clone(); })
      .on(CA::updateKeyboardListenerId,
          [](const CpState& s, const Action& a) {
            CpState n = s.clone();
            n.keyboardListenerId = a.as<int>();
            return n;
          })
      .on(CA::updateConversation, [](const CpState& s, const Action& a) {
        CpState n = s.clone();
        const auto c = a.as<std::shared_ptr<Conversation>>();
        n.messageListComponentState.conversation = c;
        n.bottomEditorState.conversation = c;
        n.bottomEditorState.toolListState->conversation = c;
        return n;
      });
  page->effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const CpCtx& ctx) { cpInit(ctx); })
      .on(platform::pages::Lifecycle::dispose,
          [](const Action&, const CpCtx& ctx) { cpDispose(ctx); })
      .on(CA::jumpToConversationInfo,
          [](const Action&, const CpCtx& ctx) { cpJumpToConversationInfo(ctx); })
      .on(CA::action, [](const Action&, const CpCtx&) {});
  page->view = platform::pages::viewOf<CpState, ConversationPageView>();
  return page;
}

void registerConversationPage() {
  RouteConfig::attach(QString::fromLatin1(ConversationPage::kRoute), ConversationPage::create());
}
