// The desktop home's layout against both peers and the demo user's database:
// the select-mode bar and every way out of select mode.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/login_complete_manager.h"
#include "models/conversation.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_state.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "provider/dialogue_provider.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"

#include "platform/pages/page.h"

#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <QTest>
#include <QToolButton>

namespace {

class HomeLayoutTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    widget.reset();
    testing_support::settle(10);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  // Signs the demo user in and opens the home, its rows listed.
  void openSignedInHome() {
    loginDemo();
    bool done = false;
    platform::async::spawn([&done]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      done = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
    widget.reset(HomePagePc::create()->build());
    widget->resize(1200, 700);
    widget->show();
    ASSERT_TRUE(advanceUntil(
        [&] { return ConversationListDataManager::instance().conversationList.size() >= 2; },
        3000, 100));
  }
  platform::pages::View<HomePagePcState>* view() {
    return static_cast<platform::pages::View<HomePagePcState>*>(widget.get());
  }
  HomePagePcState state() { return view()->context().state(); }
  const MessageListComponentState& list() {
    shown_ = state();
    return shown_.messageListComponentState;
  }
  // Opens the `n`th listed conversation that has at least `minRows` stored messages.
  ConversationPtr openConversation(int minRows, int skip = 0) {
    for (const ConversationPtr& c : ConversationListDataManager::instance().conversationList) {
      const auto stored = rows("select msgid from IM_Message where xmppid=?",
                               {c->id.toStdString()});
      if (int(stored.size()) < minRows || skip-- > 0)
        continue;
      EventBus::instance().commit("create_temp_and_scrollto_session", c);
      const bool loaded = advanceUntil(
          [&] {
            return state().currentDesktopConversation &&
                   state().currentDesktopConversation->id == c->id &&
                   MessageListRules::storedRowCount(list().messages) >= minRows;
          },
          3000, 50);
      return loaded ? c : nullptr;
    }
    return nullptr;
  }
  void select(const DialogueRows& rows) {
    view()->dispatch(platform::pages::makeAction(MessageListComponentAction::updateSelectMode,
                                                 std::pair<bool, DialoguePtr>{true, nullptr}));
    view()->dispatch(
        platform::pages::makeAction(MessageListComponentAction::updateSelectedMsgs, rows));
    testing_support::settle(10);
  }
  QWidget* bar() { return widget->findChild<QWidget*>("selectModeBar"); }
  QWidget* editor() { return widget->findChild<QWidget*>("pcBottomEditor"); }
  QToolButton* button(const char* kind) {
    return widget->findChild<QToolButton*>(QStringLiteral("selectBar_") + kind);
  }
  DialogueRows storedRows() {
    DialogueRows out;
    for (const auto& r : list().messages)
      if (!MessageListRules::isSynthetic(*r))
        out.push_back(r);
    return out;
  }

  std::unique_ptr<QWidget> widget;
  HomePagePcState shown_;
};

TEST_F(HomeLayoutTest, TheSelectModeBarReplacesTheComposerAndCancelLeavesIt) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  ASSERT_NE(bar(), nullptr);
  EXPECT_FALSE(bar()->isVisible());
  ASSERT_TRUE(editor() && editor()->isVisible());

  select({storedRows().front()});
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_FALSE(editor()->isVisible());
  EXPECT_EQ(button("forward")->text(), S::current().forward());
  EXPECT_EQ(button("delete")->text(), S::current().delete_());
  EXPECT_EQ(button("cancel")->text(), S::current().common_cancel());
  // Forward waits for the forwarding picker: disabled, never a silent no-op.
  EXPECT_EQ(button("forward")->isEnabled(), HomePagePc::forwardPickerBuilt);
  EXPECT_TRUE(button("delete")->isEnabled());

  // With nothing ticked, Delete does nothing but Cancel still leaves.
  select({});
  EXPECT_FALSE(button("delete")->isEnabled());
  ASSERT_TRUE(button("cancel")->isEnabled());
  QTest::mouseClick(button("cancel"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return !list().isSelectMode; }, 1000, 20));
  testing_support::settle(10);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_TRUE(editor()->isVisible());
}

TEST_F(HomeLayoutTest, AConversationSwitchLeavesSelectMode) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  select({storedRows().front()});
  ASSERT_TRUE(list().isSelectMode);
  ASSERT_NE(openConversation(1, 1), nullptr);
  EXPECT_FALSE(list().isSelectMode);
  EXPECT_TRUE(list().selectedMsgs.empty());
  testing_support::settle(10);
  EXPECT_FALSE(bar()->isVisible());
}

TEST_F(HomeLayoutTest, DeleteRemovesTheTwoChosenRowsAndLeavesSelectMode) {
  openSignedInHome();
  const ConversationPtr c = openConversation(3);
  ASSERT_NE(c, nullptr);
  const DialogueRows shown = storedRows();
  const DialogueRows chosen{shown[shown.size() - 1], shown[shown.size() - 2]};
  select(chosen);
  QTest::mouseClick(button("delete"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return !list().isSelectMode; }, 3000, 20));
  for (const auto& r : chosen) {
    const std::string id = r->msgid.value_or("");
    EXPECT_TRUE(rows("select msgid from IM_Message where msgid=?", {id}).empty()) << id;
    EXPECT_TRUE(advanceUntil(
        [&] {
          const DialogueRows now = storedRows();
          return std::none_of(now.begin(), now.end(),
                              [&](const DialoguePtr& x) { return x->msgid == r->msgid; });
        },
        1000, 20))
        << id;
  }
  EXPECT_EQ(storedRows().size(), shown.size() - 2);
}

}  // namespace
