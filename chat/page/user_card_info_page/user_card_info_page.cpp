#include "page/user_card_info_page/user_card_info_page.h"

#include "generated/l10n.h"
#include "main/app_navigator.h"
#include "manager/im_database_manager.h"
#include "manager/im_http_manager.h"
#include "models/client_config_data.h"
#include "models/client_config_result.h"
#include "models/zorvi_base_info.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"
#include "utils/common_dialog.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "views/common_appbar.h"
#include "views/full_with_button.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using UciState = UserCardInfoState;
using UciCtx = platform::pages::Context<UserCardInfoState>;

namespace {

QString uciStickSubkey(const QString& userId) {
  return stickTopSubkey(userId, userId);
}

ClientConfigData uciChange(const char* key, const QString& subkey, bool add, std::string value) {
  const auto& info = ZorviBaseInfo::_instance();
  ClientConfigData d;
  d.username = info.userName.toStdString();
  d.host = info.domain.toStdString();
  d.key = key;
  d.operatePlat = "Mac";
  d.subkey = subkey.toStdString();
  d.resource = info.jidModel.resource.value_or(QString()).toStdString();
  d.type = add ? 1 : 2;
  d.value = std::move(value);
  return d;
}

// Sends the change; the state in force afterwards is `wanted` on success and
// the old one on failure. The conversation list reloads either way.
QCoro::Task<bool> uciSend(ClientConfigData change, bool wanted) {
  auto send = ImHttpManager::setClientConfig(std::move(change));
  std::optional<ClientConfigResult> result = co_await std::move(send);
  EventBus::instance().commit(QStringLiteral("RELOAD_CONVERSATION_LIST"), QString());
  co_return result ? wanted : !wanted;
}

QCoro::Task<void> uciReadMute(UciCtx ctx) {
  const QString id = ctx.state().userId;
  auto read = IMDbManager::instance().selectUserConfigByKey("kNoticeStickJidDic", id.toStdString());
  std::vector<ClientConfigData> rows = co_await std::move(read);
  if (!rows.empty())
    ctx.dispatch(UserCardInfoActionCreator::updateNotificationOpen(false));
}

QCoro::Task<void> uciReadStick(UciCtx ctx) {
  const QString id = ctx.state().userId;
  auto read = IMDbManager::instance().selectUserConfigByKey("kStickJidDic",
                                                            uciStickSubkey(id).toStdString());
  std::vector<ClientConfigData> rows = co_await std::move(read);
  ctx.dispatch(UserCardInfoActionCreator::updateStickTop(!rows.empty()));
}

void uciStart(const Action&, const UciCtx& ctx) {
  platform::async::spawn(uciReadMute(ctx));
  platform::async::spawn(uciReadStick(ctx));
}

QCoro::Task<void> uciSetNotification(Action a, UciCtx ctx) {
  const bool wanted = a.as<bool>();
  const QString id = ctx.state().userId;
  // Notifications on removes the mute row, off adds it.
  auto send = uciSend(uciChange("kNoticeStickJidDic", id, !wanted, wanted ? "0" : "1"), wanted);
  const bool now = co_await std::move(send);
  ctx.dispatch(UserCardInfoActionCreator::updateNotificationOpen(now));
}

QCoro::Task<void> uciSetStick(Action a, UciCtx ctx) {
  const bool wanted = a.as<bool>();
  const QString id = ctx.state().userId;
  TopInfo top;
  top.topType = wanted ? "1" : "0";
  top.chatType = "0";
  auto send =
      uciSend(uciChange("kStickJidDic", uciStickSubkey(id), wanted, top.toJson().dump()), wanted);
  const bool now = co_await std::move(send);
  ctx.dispatch(UserCardInfoActionCreator::updateStickTop(now));
}

// Closes the dialog route holding `w` with `result`.
void uciCloseDialog(QWidget* w, const QVariant& result) {
  auto* nav = w ? platform::navigator::Navigator::of(w) : nullptr;
  if (!nav)
    return;
  QWidget* route = w;
  while (route->parentWidget() && route->parentWidget() != nav)
    route = route->parentWidget();
  nav->popRoute(route, result);
}

QCoro::Task<void> uciClear(UciCtx ctx) {
  QWidget* view = ctx.widget();
  if (!view)
    co_return;
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("clearHistoryOk"));
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setObjectName(QStringLiteral("clearHistoryCancel"));
  QWidget* dialog = CommonDialog::showCommonDialog(QStringLiteral("提示"),
                                                   QStringLiteral("确定清空吗？"), {cancel, ok});
  dialog->setObjectName(QStringLiteral("clearHistoryDialog"));
  QPointer<QWidget> guard(dialog);
  QObject::connect(ok, &QPushButton::clicked, dialog, [guard] { uciCloseDialog(guard, true); });
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [guard] { uciCloseDialog(guard, QVariant()); });
  auto shown = showAppDialog(view, dialog);
  const QVariant chosen = co_await std::move(shown);
  if (chosen.typeId() != QMetaType::Bool || !chosen.toBool())
    co_return;
  const QString id = ctx.state().userId;
  auto remove = IMDbManager::instance().deleteChatRecordByXmppid(id.toStdString());
  co_await std::move(remove);
  EventBus::instance().commit(QStringLiteral("clear_chat_record_by_xmppid"), true);
}

void uciPush(QString name, QVariantMap args) {
  platform::async::spawn([name, args]() -> QCoro::Task<void> {
    auto push = AppNavigator::pushNamed(name, args);
    co_await std::move(push);
  });
}

// The row switch: shows a state it is given; a tap asks for the other one and
// leaves the drawing to the answer.
class UciSwitch : public QAbstractButton {
 public:
  UciSwitch() {
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
  }
  void setOn(bool on) {
    on_ = on;
    setProperty("on", on);
    update();
  }
  bool isOn() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(on_ ? ZVColors::getPrimaryColor(false) : QColor(0xDD, 0xDD, 0xDD));
    p.drawRoundedRect(rect(), 12, 12);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(on_ ? 22 : 2, 2, 20, 20));
  }

 private:
  bool on_ = false;
};

// The person: avatar, name and the forward arrow; a tap opens the card.
class UciPersonRow : public QWidget {
 public:
  UciPersonRow(const QString& imageUrl, const QString& name, QWidget* parent) : QWidget(parent) {
    setFixedHeight(72);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    LoadImage::Options o;
    o.url = imageUrl;
    o.width = 48;
    o.height = 48;
    o.fit = BoxFit::cover;
    o.rounded = true;
    o.defaultImage = QStringLiteral("singleHeaderDefault");
    auto* avatar = new LoadImage(o, this);
    avatar->setFixedSize(48, 48);
    row->addWidget(avatar);
    auto* label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("userCardInfoName"));
    label->setStyleSheet(QStringLiteral("font-size:16px"));
    row->addWidget(label, 1);
    auto* arrow = new QLabel(QStringLiteral("›"), this);
    arrow->setStyleSheet(QStringLiteral("font-size:20px;color:#BBBBBB"));
    row->addWidget(arrow);
  }
  std::function<void()> onTap;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap)
      onTap();
  }
};

class UciView : public platform::pages::View<UciState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("userCardInfoPage"));
    const S s = S::current();
    const UciState st = context().state();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(getCommonAppBar(this, s.commonchat_information()));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("userCardInfoBody"));
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* person = new UciPersonRow(st.imageUrl, st.userName, body);
    person->setObjectName(QStringLiteral("userCardInfoPerson"));
    person->onTap = [this] { dispatch(UserCardInfoActionCreator::jumpToPersonalInfo()); };
    rows->addWidget(person);
    FullWithTextButtonOptions join;
    join.onPressed = [this] { dispatch(UserCardInfoActionCreator::jumpToGroupMemberManage()); };
    join.showRightArrow = false;
    auto* joinRow = new FullWithTextButton(s.user_card_join_group(), join, body);
    joinRow->setObjectName(QStringLiteral("userCardInfoJoinGroup"));
    rows->addWidget(joinRow);
    rows->addSpacing(10);

    const auto switchRow = [&](const QString& title, const char* name, UciSwitch*& out) {
      out = new UciSwitch();
      out->setObjectName(QString::fromLatin1(name));
      FullWithTextButtonOptions o;
      o.rightIconWidget = out;
      o.showRightArrow = false;
      // A row without a tap handler is disabled, and its switch with it: only the
      // switch reacts here.
      o.onPressed = [] {};
      auto* row = new FullWithTextButton(title, o, body);
      rows->addWidget(row);
    };
    switchRow(s.messages_notification(), "userCardInfoNotification", notification_);
    switchRow(s.commonchat_sticky_on_top(), "userCardInfoStick", stick_);
    connect(notification_, &QAbstractButton::clicked, this, [this] {
      dispatch(UserCardInfoActionCreator::setNotificationOpen(!notification_->isOn()));
    });
    connect(stick_, &QAbstractButton::clicked, this,
            [this] { dispatch(UserCardInfoActionCreator::setStickTop(!stick_->isOn())); });
    rows->addSpacing(10);

    FullWithTextButtonOptions search;
    search.onPressed = [this] { dispatch(UserCardInfoActionCreator::jumpToSearchHistory()); };
    auto* searchRow = new FullWithTextButton(s.comonchat_search_History(), search, body);
    searchRow->setObjectName(QStringLiteral("userCardInfoSearch"));
    rows->addWidget(searchRow);
    FullWithTextButtonOptions clear;
    clear.onPressed = [this] { dispatch(UserCardInfoActionCreator::clearChatRecord()); };
    auto* clearRow = new FullWithTextButton(s.commonchat_clear_History(), clear, body);
    clearRow->setObjectName(QStringLiteral("userCardInfoClear"));
    rows->addWidget(clearRow);
    rows->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
  }

  void render(const UciState& s) override {
    notification_->setOn(s.notificationOpen);
    stick_->setOn(s.stickTop);
  }

 private:
  UciSwitch* notification_ = nullptr;
  UciSwitch* stick_ = nullptr;
};

platform::pages::ReducerTable<UciState>::Reducer uciSet(bool UciState::*field) {
  return [field](const UciState& s, const Action& a) {
    UciState n = s.clone();
    n.*field = a.as<bool>();
    return n;
  };
}

}  // namespace

Action UserCardInfoActionCreator::updateNotificationOpen(bool on) {
  return makeAction(UserCardInfoAction::updateNotificationOpen, on);
}
Action UserCardInfoActionCreator::updateStickTop(bool on) {
  return makeAction(UserCardInfoAction::updateStickTop, on);
}
Action UserCardInfoActionCreator::setNotificationOpen(bool wanted) {
  return makeAction(UserCardInfoAction::setNotificationOpen, wanted);
}
Action UserCardInfoActionCreator::setStickTop(bool wanted) {
  return makeAction(UserCardInfoAction::setStickTop, wanted);
}
Action UserCardInfoActionCreator::jumpToPersonalInfo() {
  return makeAction(UserCardInfoAction::jumpToPersonalInfo);
}
Action UserCardInfoActionCreator::jumpToGroupMemberManage() {
  return makeAction(UserCardInfoAction::jumpToGroupMemberManage);
}
Action UserCardInfoActionCreator::jumpToSearchHistory() {
  return makeAction(UserCardInfoAction::jumpToSearchHistory);
}
Action UserCardInfoActionCreator::clearChatRecord() {
  return makeAction(UserCardInfoAction::clearChatRecord);
}

std::shared_ptr<platform::pages::Page<UciState>> UserCardInfoPage::create() {
  auto page = std::make_shared<platform::pages::Page<UciState>>();
  page->initState = [](const QVariantMap& args) {
    UciState s;
    s.userId = args.value(QStringLiteral("userId")).toString();
    s.imageUrl = args.value(QStringLiteral("imageUrl")).toString();
    s.userName = args.value(QStringLiteral("userName")).toString();
    return s;
  };
  page->reducers.on(UserCardInfoAction::updateNotificationOpen, uciSet(&UciState::notificationOpen))
      .on(UserCardInfoAction::updateStickTop, uciSet(&UciState::stickTop));
  page->effects.on(platform::pages::Lifecycle::initState, uciStart)
      .on(UserCardInfoAction::setNotificationOpen,
          [](const Action& a, const UciCtx& ctx) { return uciSetNotification(a, ctx); })
      .on(UserCardInfoAction::setStickTop,
          [](const Action& a, const UciCtx& ctx) { return uciSetStick(a, ctx); })
      .on(UserCardInfoAction::jumpToPersonalInfo,
          [](const Action&, const UciCtx& ctx) {
            uciPush(QStringLiteral("page/userCardPage"), {{"userIdDomain", ctx.state().userId}});
          })
      .on(UserCardInfoAction::jumpToGroupMemberManage,
          [](const Action&, const UciCtx& ctx) {
            uciPush(QStringLiteral("page/groupMember"),
                    {{"memberOperationType", "create_group"}, {"userId", ctx.state().userId}});
          })
      .on(UserCardInfoAction::jumpToSearchHistory,
          [](const Action&, const UciCtx& ctx) {
            const UciState s = ctx.state();
            uciPush(QStringLiteral("page/conversationRecordPage"),
                    {{"convId", s.userId}, {"chatType", 0}, {"chatName", s.userName}});
          })
      .on(UserCardInfoAction::clearChatRecord,
          [](const Action&, const UciCtx& ctx) { return uciClear(ctx); });
  page->view = platform::pages::viewOf<UciState, UciView>();
  return page;
}

void registerUserCardInfoPage() {
  RouteConfig::attach(QString::fromLatin1(UserCardInfoPage::kRoute), UserCardInfoPage::create());
}
