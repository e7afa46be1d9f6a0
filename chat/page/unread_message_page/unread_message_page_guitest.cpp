// The unread messages page by its route against the demo user's database: the
// title bar, the list filled by the rebuild its start asks for, and the list's
// listeners gone once the page is left.
#include "page/unread_message_page/unread_message_page.h"

#include "generated/l10n.h"
#include "models/conversation.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "widgets/elided_text.h"

#include <QListView>

namespace {

class UnreadMessagePageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerMobileHomePages();
  }
  void storeSessions() {
    const char* sessions[][3] = {{"bob@zorvi.local", "m-bob", "0"},
                                 {"team@conference.zorvi.local", "m-team", "1"}};
    std::int64_t t = 1700000000000;
    for (const auto& s : sessions) {
      exec(
          "insert or replace into IM_SessionList (conversationid, realjid, last_message_id, "
          "chat_type, last_update_time) values (?, ?, ?, ?, ?)",
          {std::string(s[0]), std::string(s[0]), std::string(s[1]), std::stoll(s[2]), t});
      exec(
          "insert or replace into IM_Message (msgid, xmppid, m_from, content, type, status, "
          "direction, last_update_time, realjid) values (?, ?, ?, 'hello', 1, 2, 0, ?, ?)",
          {std::string(s[1]), std::string(s[0]), std::string(s[0]), t, std::string(s[0])});
      t += 1000;
    }
  }
};

TEST_F(UnreadMessagePageTest, ItFillsFromARebuildAndUnregistersOnLeaving) {
  storeSessions();
  const std::size_t listening = EventBus::instance().listenerCount("CONVERSATION_UPDATED");
  open(UnreadMessagePage::kRoute);
  ASSERT_NE(part<QWidget>("commonAppBar"), nullptr);
  auto* title = dynamic_cast<ElidedText*>(part<QWidget>("appBarTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), S::current().unread_message());
  EXPECT_EQ(EventBus::instance().listenerCount("CONVERSATION_UPDATED"), listening + 1);
  // The rebuild announces its rows; the list shows every conversation, newest first.
  ASSERT_TRUE(waitFor(
      [&] { return state<UnreadMessageState>().conversationList.conversationList.size() == 2; }));
  const auto& rows = state<UnreadMessageState>().conversationList.conversationList;
  EXPECT_EQ(rows[0]->id, "team@conference.zorvi.local");
  EXPECT_EQ(rows[1]->id, "bob@zorvi.local");
  EXPECT_EQ(state<UnreadMessageState>().conversationList.listType, ConversationListType::all);
  auto* list = nav->currentWidget()->findChild<QListView*>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->model()->rowCount(), 2);
  nav->pop();
  testing_support::settle(20);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(EventBus::instance().listenerCount("CONVERSATION_UPDATED"), listening);
}

}  // namespace
