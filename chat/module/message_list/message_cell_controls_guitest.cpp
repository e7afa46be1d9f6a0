// The message cell's own controls, driven with the mouse on the list's
// viewport: select mode's check boxes and row taps, the failure icon's resend,
// the todo flag, the sender's avatar and its menu, and the long press's menu.
#include "module/message_list/message_list_view.h"
#include "page/user_card_page/user_card_page.h"
#include "routers_config/route_config.h"

#include "generated/l10n.h"
#include "models/conversation.h"
#include "module/message_list/bubble_selection.h"
#include "module/message_list/bubble_text_object.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/processors/message_menu_actions.h"
#include "res/theme_manager.h"
#include "testing/rest_widget_fixture.h"
#include "testing/widget_app.h"
#include "testing/window_recorder.h"
#include "views/custom_popup_menu.h"
#include "views/painted_icons.h"
#include "window/desktop_window.h"

#include "platform/navigator/navigator.h"
#include "platform/pages/page.h"
#include "platform/windows/window_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolTip>

namespace {

using platform::navigator::Navigator;
using MlcState = MessageListComponentState;
namespace MlcA = MessageListComponentAction;

constexpr const char* kMlcComplete =
    "/package/newapi/workplatform/daily_todo/client/complete.belmo";

class MessageCellControls : public testing_support::RestCallsWidgetTest {
 protected:
  void SetUp() override {
    RestCallsWidgetTest::SetUp();
    BubblePictures::instance().clear();
    nav_ = std::make_unique<Navigator>();
    nav_->resize(760, 700);
    // The list's reducers; the actions the cell sends are recorded.
    page_ = std::make_shared<platform::pages::Page<MlcState>>();
    page_->initState = [this](const QVariantMap&) { return initial_; };
    for (const char* type : {MlcA::setMessages, MlcA::updateSelectMode, MlcA::updateSelectedMsgs})
      page_->reducers.on(type, [](const MlcState& s, const platform::pages::Action& a) {
        return *MessageListRules::reduce(s, a);
      });
    for (const char* type : {MlcA::updateSelectedMsgs, MlcA::resendMessage, MlcA::revokeMessage})
      page_->effects.on(
          type, [this](const platform::pages::Action& a,
                       const platform::pages::Context<MlcState>&) { actions_.push_back(a); });
    page_->view = platform::pages::viewOf<MlcState, MessageListView>();
  }
  void TearDown() override {
    nav_.reset();
    pump();
    BubblePictures::instance().clear();
    RestCallsWidgetTest::TearDown();
  }
  static void pump() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  DialoguePtr row(const std::string& id, std::int64_t direction, std::int64_t type = 1) {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->type = type;
    r->direction = direction;
    r->mFrom = direction == 1 ? "alice@test.zorvi" : "bob@test.zorvi";
    r->name = direction == 1 ? "Alice" : "Bob";
    r->content = "text of " + id;
    r->status = 2;
    r->readFlag = 0;
    r->showTime = false;
    r->lastUpdateTime = clock_.wallMs() - 1000;
    return r;
  }
  // The list of `rows` on the navigator's page.
  void open(DialogueRows rows) {
    initial_.isMessagesLoaded = true;
    initial_.conversation = std::make_shared<Conversation>();
    initial_.messages = std::move(rows);
    QWidget* root = page_->build();
    view_ = dynamic_cast<MessageListView*>(root);
    ASSERT_NE(view_, nullptr);
    route_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(root));
    nav_->show();
    pump();
    view_->list()->doItemsLayout();
  }
  QWidget* viewport() const { return view_->list()->viewport(); }
  int indexOf(const DialoguePtr& r) const {
    for (int i = 0; i < view_->model()->rowCount(); ++i)
      if (view_->model()->at(i) == r)
        return i;
    return -1;
  }
  QRect cellOf(const DialoguePtr& r) const {
    return view_->list()->visualRect(view_->model()->index(indexOf(r)));
  }
  // The row's cell as the delegate lays it out now, in viewport coordinates.
  MessageCellLayout layoutOf(const DialoguePtr& r) const {
    const QRect cell = cellOf(r);
    MessageCellLayout L = view_->delegate()->layout(*r, cell.width());
    for (QRect* part :
         {&L.timeLine, &L.avatar, &L.name, &L.bubble, &L.text, &L.status, &L.selectBox, &L.todo})
      if (!part->isNull())
        part->translate(cell.topLeft());
    return L;
  }
  void tap(QPoint at) {
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, at);
    pump();
  }
  QRgb pixel(QPoint at) const { return viewport()->grab().toImage().pixel(at); }
  std::vector<platform::pages::Action> sentOf(const char* type) const {
    std::vector<platform::pages::Action> out;
    for (const auto& a : actions_)
      if (a.type == type)
        out.push_back(a);
    return out;
  }
  std::vector<PopupCustomMenuItem*> menuEntries() const {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav_->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }
  std::vector<QString> menuTexts() const {
    std::vector<QString> out;
    for (auto* item : menuEntries()) {
      auto* label = item->findChild<QLabel*>("menuEntryText");
      out.push_back(label ? label->text() : QString());
    }
    return out;
  }
  void choose(const QString& text) {
    for (auto* item : menuEntries()) {
      auto* label = item->findChild<QLabel*>("menuEntryText");
      if (label && label->text() == text) {
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        pump();
        return;
      }
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
  }
  static bool near(QRgb a, QColor b, int tolerance = 8) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
  }

  std::unique_ptr<Navigator> nav_;
  std::shared_ptr<platform::pages::Page<MlcState>> page_;
  std::unique_ptr<QCoro::Task<QVariant>> route_;
  MlcState initial_;
  MessageListView* view_ = nullptr;
  std::vector<platform::pages::Action> actions_;
};

TEST_F(MessageCellControls, SelectModeShowsCheckBoxesAndATapOnARowTogglesIt) {
  auto received = row("r1", 0);
  auto own = row("o1", 1);
  auto recall = row("l1", 2, -1);
  recall->content = "Bob 撤回了一条消息";
  auto boundary = MessageListRules::unreadBoundaryRow();
  open({received, own, recall, boundary});
  for (const auto& r : {received, own, recall, boundary})
    EXPECT_TRUE(layoutOf(r).selectBox.isEmpty());
  const QRect avatarBefore = layoutOf(received).avatar;

  // The menus' "Multiple" entry on the received message.
  MessageMenuActions::changeSelectMode(
      {view_, [this](platform::pages::Action a) { view_->dispatch(a); }}, received);
  pump();
  const QColor primary = ZVColors::getPrimaryColor();
  {
    const MessageCellLayout r = layoutOf(received), o = layoutOf(own);
    ASSERT_FALSE(r.selectBox.isEmpty());
    ASSERT_FALSE(o.selectBox.isEmpty());
    EXPECT_TRUE(layoutOf(recall).selectBox.isEmpty()) << "no box on a middle line";
    EXPECT_TRUE(layoutOf(boundary).selectBox.isEmpty());
    // A received cell starts with its box; an own one has it before its bubble.
    EXPECT_LT(r.selectBox.right(), r.avatar.left());
    EXPECT_GT(r.avatar.left(), avatarBefore.left());
    EXPECT_LT(o.selectBox.right(), std::min(o.bubble.left(), o.status.left()));
    EXPECT_TRUE(near(pixel(r.selectBox.center()), primary)) << "checked: the one chosen";
    EXPECT_FALSE(near(pixel(o.selectBox.center()), primary));
  }

  struct Step {
    const char* name;
    std::function<QPoint()> where;
    std::vector<DialoguePtr> selected;  // afterwards
    bool sends;                         // a new selection is sent
  };
  const std::vector<Step> steps = {
      {"the own bubble", [&] { return layoutOf(own).bubble.center(); }, {received, own}, true},
      {"the received box", [&] { return layoutOf(received).selectBox.center(); }, {own}, true},
      {"the received avatar",
       [&] { return layoutOf(received).avatar.center(); },
       {own, received},
       true},
      {"a middle line",
       [&] { return layoutOf(recall).bubble.center(); },
       {own, received, recall},
       true},
      {"the unread line",
       [&] { return layoutOf(boundary).bubble.center(); },
       {own, received, recall},
       false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    const std::size_t before = sentOf(MlcA::updateSelectedMsgs).size();
    tap(st.where());
    const auto sent = sentOf(MlcA::updateSelectedMsgs);
    ASSERT_EQ(sent.size(), before + (st.sends ? 1 : 0));
    EXPECT_EQ(nav_->depth(), 1) << "the row's layer takes the tap: no menu";
    if (st.sends) {
      EXPECT_EQ(sent.back().as<DialogueRows>(), st.selected);
    }
    EXPECT_EQ(view_->context().state().selectedMsgs, st.selected);
    for (const auto& r : {received, own}) {
      const bool chosen = std::find(st.selected.begin(), st.selected.end(), r) != st.selected.end();
      EXPECT_EQ(near(pixel(layoutOf(r).selectBox.center()), primary), chosen) << *r->msgid;
    }
  }

  // A drag over the text is no tap, and selects no text in select mode.
  const QRect text = layoutOf(received).text;
  QTest::mousePress(viewport(), Qt::LeftButton, {}, text.topLeft() + QPoint(1, 4));
  QTest::mouseMove(viewport(), text.topRight() + QPoint(-1, 4));
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, text.topRight() + QPoint(-1, 4));
  pump();
  EXPECT_EQ(sentOf(MlcA::updateSelectedMsgs).size(), 4u);
  EXPECT_FALSE(view_->selection()->hasSelection());

  // Leaving select mode empties the selection and takes the boxes away.
  view_->dispatch(
      platform::pages::makeAction(MlcA::updateSelectMode, std::pair<bool, DialoguePtr>{false, {}}));
  pump();
  EXPECT_TRUE(layoutOf(received).selectBox.isEmpty());
  EXPECT_EQ(layoutOf(received).avatar, avatarBefore);
  EXPECT_TRUE(view_->context().state().selectedMsgs.empty());
}

TEST_F(MessageCellControls, ATapOnTheFailureIconResendsThatMessage) {
  auto failed = row("f1", 1);
  failed->status = 0;
  auto sending = row("s1", 1);
  sending->status = 1;
  open({failed, sending});
  const MessageCellLayout f = layoutOf(failed), s = layoutOf(sending);
  ASSERT_EQ(f.state, MessageCellLayout::State::failed);
  ASSERT_EQ(s.state, MessageCellLayout::State::sending);
  EXPECT_TRUE(near(pixel(f.status.center() + QPoint(0, -6)), QColor(0xFFEB524A)));

  tap(s.status.center());  // a spinner is no button
  EXPECT_TRUE(sentOf(MlcA::resendMessage).empty());
  // Pressed on the icon and let go beside it: no tap.
  QTest::mousePress(viewport(), Qt::LeftButton, {}, f.status.center());
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, f.status.center() + QPoint(0, -30));
  pump();
  EXPECT_TRUE(sentOf(MlcA::resendMessage).empty());

  tap(f.status.center());
  const auto sent = sentOf(MlcA::resendMessage);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].as<DialoguePtr>(), failed) << "the row itself, under its msgid";
}

TEST_F(MessageCellControls, AnOpenTodoShowsItsFlagWhosePressCompletesTheTodo) {
  auto todoOf = [](std::optional<std::string> msgid, std::int64_t complete, std::int64_t deleted,
                   std::optional<std::int64_t> source) {
    TodoStatus t;
    t.msgid = std::move(msgid);
    t.completeStatus = complete;
    t.deleteStatus = deleted;
    t.source = source;
    return t;
  };
  struct Case {
    const char* name;
    std::int64_t direction;
    std::optional<TodoStatus> todo;
    bool flag;
    bool completes;  // a press asks the server to complete it
  };
  const std::vector<Case> cases = {
      {"received, open", 0, todoOf("todo-r", 0, 0, 1), true, true},
      {"own, open", 1, todoOf("todo-o", 0, 0, 2), true, true},
      {"open, no msgid", 0, todoOf(std::nullopt, 0, 0, 1), true, false},
      {"completed", 0, todoOf("todo-c", 1, 0, 1), false, false},
      {"deleted", 0, todoOf("todo-d", 0, 1, 1), false, false},
      {"from source 0", 0, todoOf("todo-z", 0, 0, 0), false, false},
      {"no todo", 0, std::nullopt, false, false},
  };
  DialogueRows rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rows.push_back(row("t" + std::to_string(i), cases[i].direction));
    rows.back()->todoStatus = cases[i].todo;
  }
  open(rows);
  const QString tip = S::current().complete_todo();
  std::size_t completed = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const MessageCellLayout L = layoutOf(rows[i]);
    ASSERT_EQ(!L.todo.isEmpty(), c.flag);
    if (!c.flag)
      continue;
    if (c.direction == 0) {
      EXPECT_GT(L.todo.left(), L.bubble.right());
      EXPECT_LE(std::abs(L.todo.center().y() - L.bubble.center().y()), 1);
    } else {
      EXPECT_LT(L.todo.right(), L.bubble.left());
      EXPECT_EQ(L.todo.top(), L.bubble.top());
      EXPECT_LT(L.status.right(), L.todo.left()) << "the read mark comes before the flag";
    }
    // Resting on the flag shows its tip.
    QHelpEvent help(QEvent::ToolTip, L.todo.center(), viewport()->mapToGlobal(L.todo.center()));
    QApplication::sendEvent(viewport(), &help);
    EXPECT_EQ(QToolTip::text(), tip);
    QToolTip::hideText();
    // A secondary press on the flag completes nothing; a primary one does.
    QTest::mouseClick(viewport(), Qt::RightButton, {}, L.todo.center());
    pump();
    if (nav_->depth() > 1)
      nav_->pop();  // the message's own menu
    pump();
    tap(L.todo.center());
    if (c.completes) {
      ++completed;
      ASSERT_TRUE(testing_support::pumpUntil(
          [&] { return peer_->requestsTo(kMlcComplete).size() >= completed; }));
      const J sent = body(peer_->requestsTo(kMlcComplete).back());
      EXPECT_EQ(sent["msgIds"], J::array({*c.todo->msgid}));
      EXPECT_EQ(sent["completeStatus"], 1);
    }
    EXPECT_EQ(sent(kMlcComplete).size(), completed);
  }
  // Beside the flag the tip goes.
  const QPoint beside = layoutOf(rows[0]).bubble.center();
  QHelpEvent help(QEvent::ToolTip, beside, viewport()->mapToGlobal(beside));
  QApplication::sendEvent(viewport(), &help);
  EXPECT_TRUE(QToolTip::text().isEmpty());
}

TEST_F(MessageCellControls, TheAvatarShowsTheSendersPictureAndItsMenuOpensTheCard) {
  const QString red = servedPicture(QStringLiteral("bob-%1.png").arg(clock_.wallMs()), Qt::red);
  auto pictured = row("a1", 0);
  pictured->headsrc = red.toStdString();
  pictured->chatType = 1;
  pictured->conversationType = 1;
  auto group = row("a2", 0);
  group->headsrc = "";
  group->chatType = 1;
  auto single = row("a3", 0);
  single->headsrc = "";
  single->chatType = 0;
  bool loaded = false;
  auto c = QObject::connect(&BubblePictures::instance(), &BubblePictures::loaded,
                            [&](const QString& source) { loaded = loaded || source == red; });
  open({pictured, group, single});

  // While it loads, and without an address: the placeholders of a group and a person.
  const QImage groupPlaceholder = painted_icons::avatarPlaceholder(36, true, false).toImage();
  const QPoint edge(2, 18);  // on the ground beside the figures
  for (const auto& r : {pictured, group}) {
    const QRect a = layoutOf(r).avatar;
    EXPECT_EQ(pixel(a.topLeft() + edge), groupPlaceholder.pixel(edge)) << *r->msgid;
  }
  const QRect singleAvatar = layoutOf(single).avatar;
  EXPECT_NE(pixel(singleAvatar.topLeft() + edge), groupPlaceholder.pixel(edge));
  EXPECT_NE(pixel(singleAvatar.center()), pixel(singleAvatar.topLeft() + QPoint(-4, 18)))
      << "a person's placeholder is drawn";

  // Fetched through the image cache, the picture replaces the placeholder.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return loaded; }));
  pump();
  EXPECT_TRUE(near(pixel(layoutOf(pictured).avatar.center()), Qt::red));
  EXPECT_TRUE(near(pixel(layoutOf(pictured).avatar.topLeft() + edge), Qt::red));
  EXPECT_FALSE(near(pixel(layoutOf(group).avatar.center()), Qt::red));
  QObject::disconnect(c);

  // A tap on a group member's avatar opens the avatar menu; "information" opens the card.
  testing_support::WindowRecorder windows;
  ASSERT_TRUE(windows.listening()) << windows.error().toStdString();
  platform::windows::WidgetWindowShell shell(nav_.get());
  desktop_window::setShellForTest(&shell);
  // The card window shows the user card page.
  if (!RouteConfig::isBuilt(QString::fromLatin1(UserCardPage::kRoute)))
    registerUserCardPage();
  const S s = S::current();
  tap(layoutOf(pictured).avatar.center());
  ASSERT_EQ(nav_->depth(), 2);
  EXPECT_EQ(menuTexts(),
            (std::vector<QString>{s.pc_avatar_menu_send_message(), s.pc_avatar_menu_at_user(),
                                  s.pc_avatar_menu_info()}));
  choose(s.pc_avatar_menu_info());
  const QList<QJsonObject> opened = windows.windows(1);
  desktop_window::setShellForTest(nullptr);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].value("class").toString(), "UserCardInfoWindow");
  EXPECT_EQ(opened[0].value("userIdDomain").toString(), "bob@test.zorvi");
  ASSERT_TRUE(shell.screen());
  QRectF frame(0, 0, 400, 600);
  frame.moveCenter(shell.screen()->workArea.center());
  EXPECT_EQ(opened[0].value("newWindowOriginX").toDouble(), frame.left());
  EXPECT_EQ(opened[0].value("newWindowOriginY").toDouble(), frame.top());
  EXPECT_EQ(opened[0].value("newWindowWidth").toDouble(), 400);
  EXPECT_EQ(opened[0].value("newWindowHeight").toDouble(), 600);
  EXPECT_EQ(
      MultipleWindowUtils::windowsOf(QStringLiteral("UserCardInfoWindow-bob@test.zorvi")).size(),
      1);
  EXPECT_EQ(nav_->depth(), 1);
}

TEST_F(MessageCellControls, ALongPressOpensTheRowsMenuAtThePress) {
  auto older = row("p0", 0);
  older->lastUpdateTime = clock_.wallMs() - 200000;
  auto recent = row("p1", 1);
  open({older, recent});
  const QPoint at = layoutOf(recent).bubble.center();

  // A press that moves is neither a long press nor a tap.
  QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
  QTest::mouseMove(viewport(), at + QPoint(6, 0));
  clock_.advance(600);
  pump();
  EXPECT_EQ(nav_->depth(), 1);
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at + QPoint(6, 0));

  QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
  clock_.advance(499);
  pump();
  EXPECT_EQ(nav_->depth(), 1);
  clock_.advance(1);
  pump();
  ASSERT_EQ(nav_->depth(), 2);
  EXPECT_EQ(menuTexts(),
            (std::vector<QString>{QStringLiteral("撤销"), QStringLiteral("转发"),
                                  QStringLiteral("批量转发"), QStringLiteral("删除")}));
  // Its panel lies at the press.
  QWidget* panel = menuEntries().front()->parentWidget();
  const QPoint pressed = viewport()->mapTo(nav_.get(), at);
  const QRect placed(panel->mapTo(nav_.get(), QPoint(0, 0)), panel->size());
  // (It opens to the left of the press when it does not fit to the right.)
  EXPECT_EQ(placed.top(), pressed.y());
  EXPECT_TRUE(placed.left() == pressed.x() || placed.right() + 1 == pressed.x())
      << placed.left() << ".." << placed.right() << " for " << pressed.x();
  choose(QStringLiteral("撤销"));
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
  pump();
  const auto revoked = sentOf(MlcA::revokeMessage);
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].as<DialoguePtr>(), recent);
  EXPECT_EQ(nav_->depth(), 1);

  // More than two minutes old: no revoke entry.
  const QPoint old = layoutOf(older).bubble.center();
  QTest::mousePress(viewport(), Qt::LeftButton, {}, old);
  clock_.advance(500);
  pump();
  ASSERT_EQ(nav_->depth(), 2);
  EXPECT_EQ(menuTexts().size(), 3u);
  nav_->pop();
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, old);
  pump();
  EXPECT_EQ(nav_->depth(), 1);
}

TEST_F(MessageCellControls, APictureThatLoadsAfterItsListIsGoneIsDropped) {
  const QString late = servedPicture(QStringLiteral("late-%1.png").arg(clock_.wallMs()), Qt::blue);
  auto r = row("g1", 0);
  r->headsrc = late.toStdString();
  auto inText = row("g2", 0);
  inText->mixContent = std::make_shared<const TextParts>(TextParts{TextPart("image", late)});
  inText->content = "a picture";
  open({r, inText});
  viewport()->grab();  // drawn once: both loads start
  ASSERT_TRUE(BubblePictures::instance().image(late).isNull()) << "still loading";
  int arrived = 0;
  auto c = QObject::connect(&BubblePictures::instance(), &BubblePictures::loaded,
                            [&](const QString& source) { arrived += source == late; });
  // The list goes before the picture arrives.
  nav_.reset();
  view_ = nullptr;
  ASSERT_TRUE(testing_support::pumpUntil([&] { return arrived > 0; }));
  pump();
  QObject::disconnect(c);
  EXPECT_EQ(arrived, 1) << "one load for the avatar and the bubble";
  // Kept for the next list, which draws it at once.
  EXPECT_FALSE(BubblePictures::instance().image(late).isNull());
  nav_ = std::make_unique<Navigator>();
  nav_->resize(760, 700);
  open({r});
  EXPECT_TRUE(near(pixel(layoutOf(r).avatar.center()), Qt::blue));
}

}  // namespace
