// The conversation list after the demo user's synchronisation: the sticky
// row first, muted rows out of the total, two quick events published once,
// temporary conversations, mentions of me and of all, and a live chat moving
// its row to the top.
#include "manager/home_peers_fixture.h"

#include "manager/conversation_list_data_manager.h"
#include "models/conversation.h"
#include "module/recent_conversation_list.h"

namespace {

using home_test::HomePeersTest;

class HomeListTest : public HomePeersTest {
 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    Log::setLogLevel(0);
    listener_ = Log::addRecordListener([this](const LogRecord& r) { logs_ << r.message; });
    for (const char* n : {"CONVERSATION_UPDATED", "update_unread_total", "login_sync_done"}) {
      const QString name = QString::fromLatin1(n);
      listHandles_.emplace_back(
          name, EventBus::instance().addEvent(
                    name, [this](const QString& e, const std::any& p, const std::any&) {
                      if (const int* i = std::any_cast<int>(&p))
                        published_.push_back({e, *i});
                      else
                        published_.push_back({e, -1});
                    }));
    }
    ConversationListDataManager::instance().resetForTest();
  }
  void TearDown() override {
    for (auto& [n, h] : listHandles_)
      EventBus::instance().removeEvent(n, h);
    Log::removeRecordListener(listener_);
    Log::setLogLevel(800);
    ConversationListDataManager::instance().resetForTest();
    HomePeersTest::TearDown();
  }
  void syncDemo() {
    loginDemo();
    bool done = false;
    platform::async::spawn([&done]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      done = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
    // The organisation (names of the senders) arrives in the background.
    ASSERT_TRUE(
        advanceUntil([&] { return rows("select xmppid from IM_User").size() >= 21; }, 5000, 500));
    // The synchronisation ends by applying the server's log level; the
    // publications are counted on the list's own timing lines.
    Log::setLogLevel(0);
  }
  int publications() const {  // the rebuilds that published their list
    int n = 0;
    for (const QString& l : logs_)
      n += l.contains("会话列表组件 会话列表遍历总耗时:") ? 1 : 0;
    return n;
  }
  int lastTotal() const {
    for (auto it = published_.rbegin(); it != published_.rend(); ++it)
      if (it->first == "update_unread_total")
        return it->second;
    return -1;
  }
  static ConversationListDataManager& m() { return ConversationListDataManager::instance(); }
  static QStringList ids(const ConversationListDataManager::List& list) {
    QStringList out;
    for (const auto& c : list)
      out << c->id;
    return out;
  }
  bool rebuilt(int before) {
    return advanceUntil([&] { return publications() > before; }, 3000, 100);
  }

  QStringList logs_;
  std::vector<std::pair<QString, int>> published_;
  int listener_ = 0;
  std::vector<std::pair<QString, EventBus::Handle>> listHandles_;
};

TEST_F(HomeListTest, TheDemoListAfterTheSynchronisation) {
  syncDemo();
  const int before = publications();
  // Two quick events: the first rebuild stops at its next wait, one list is published.
  EventBus::instance().commit("update_session", QString());
  EventBus::instance().commit("update_session", QString());
  ASSERT_TRUE(rebuilt(before));
  testing_support::settle(50);
  advance(500, 100);
  EXPECT_EQ(publications(), before + 1);
  ASSERT_EQ(m().conversationList.size(), 9u);
  const auto& first = *m().conversationList.front();
  EXPECT_EQ(first.id, "lin.xiaoyu@zorvi.local");
  EXPECT_TRUE(first.isTop);
  EXPECT_EQ(first.title, "林晓雨");
  // The muted group is in its own list and out of the total.
  EXPECT_EQ(ids(m().conversationListUndisturb),
            QStringList({"design-review@conference.zorvi.local"}));
  EXPECT_TRUE(ids(m().conversationListUnreadIncludeUndisturb)
                  .contains("design-review@conference.zorvi.local"));
  EXPECT_FALSE(ids(m().conversationListUnread).contains("design-review@conference.zorvi.local"));
  int expectedTotal = 0;
  for (const auto& c : m().conversationList)
    if (!c->isUndisturb)
      expectedTotal += int(c->unreadCount.value_or(0));
  EXPECT_GT(expectedTotal, 0);
  EXPECT_EQ(lastTotal(), expectedTotal);
  // A group row names its last sender before the preview, after the unread prefix.
  for (const auto& c : m().conversationList) {
    if (c->id == "aurora@conference.zorvi.local") {
      EXPECT_EQ(c->lastMsg, "[3条] 黄磊: 测试环境已更新，大家可以开始验证");
    }
  }
}

TEST_F(HomeListTest, ALiveChatAndMentionsReachTheList) {
  syncDemo();
  peer().command({{"cmd", "chat"},
                  {"user", "demo@zorvi.local"},
                  {"from", "zhou.min@zorvi.local"},
                  {"text", "海报已经改好了"}});
  ASSERT_TRUE(advanceUntil(
      [&] {
        return !m().conversationList.empty() &&
               m().conversationList[1]->id == "zhou.min@zorvi.local";
      },
      3000, 100));
  const auto& zhou = *m().conversationList[1];
  EXPECT_EQ(zhou.lastMsg, "[1条] 海报已经改好了");
  EXPECT_EQ(m().conversationList[0]->id, "lin.xiaoyu@zorvi.local") << "the sticky row stays first";

  // A mention of everyone in one group.
  peer().command({{"cmd", "chat"},
                  {"user", "demo@zorvi.local"},
                  {"group", "all-hands@conference.zorvi.local"},
                  {"from", "li.na@zorvi.local"},
                  {"text", "@all 下午三点开会"}});
  ASSERT_TRUE(advanceUntil([&] { return !m().conversationListAt.empty(); }, 3000, 100));
  EXPECT_EQ(ids(m().conversationListAt), QStringList({"all-hands@conference.zorvi.local"}));
  EXPECT_EQ(m().conversationListAt.front()->atAllMsgIds.size(), 1u);
  EXPECT_TRUE(m().conversationListAt.front()->atMeMsgIds.empty());
  EXPECT_EQ(m().conversationListAt.front()->atMeTipText(), "[@all]");
}

TEST_F(HomeListTest, TemporaryConversationsSortByTheirOwnTime) {
  syncDemo();
  // The demo's messages carry times of the peer's day, not the test clock's.
  const auto newest = rows("select max(last_update_time) as t from IM_SessionList").front()["t"];
  const std::int64_t now =
      newest.is_string() ? std::stoll(newest.get<std::string>()) : newest.get<std::int64_t>();
  ASSERT_GT(now, 0);
  const auto temp = [](const std::string& id, std::int64_t time) {
    auto r = std::make_shared<RecentConversation>();
    r->conversationid = id;
    r->realjid = id;
    r->chat_type = 0;
    r->time = time;
    return r;
  };
  auto& cache = CacheData::tempConversationCache;
  cache.clear();
  int before = publications();
  platform::async::spawn(m().updateConversationList());
  ASSERT_TRUE(rebuilt(before));
  const QStringList stored = ids(m().conversationList);
  ASSERT_GE(stored.indexOf("zhou.min@zorvi.local"), 3);
  cache["song.kai@zorvi.local"] = temp("song.kai@zorvi.local", now + 60000);
  // An older conversation opened from elsewhere keeps its place among the
  // sessions, although its entry is the newest of all; the entry goes.
  cache["zhou.min@zorvi.local"] = temp("zhou.min@zorvi.local", now + 120000);
  // An entry for a conversation that has a newer session row is dropped.
  cache["li.na@zorvi.local"] = temp("li.na@zorvi.local", 1);
  before = publications();
  platform::async::spawn(m().updateConversationList());
  ASSERT_TRUE(rebuilt(before));
  QStringList order = ids(m().conversationList);
  EXPECT_EQ(order.indexOf("zhou.min@zorvi.local"), stored.indexOf("zhou.min@zorvi.local") + 1)
      << order.join(',').toStdString() << "\n(one row more above it: song.kai's)";
  EXPECT_EQ(cache.count("zhou.min@zorvi.local"), 0u);
  EXPECT_EQ(order.size(), 10);
  EXPECT_EQ(order.count("li.na@zorvi.local"), 1) << "not added twice";
  EXPECT_EQ(order.indexOf("song.kai@zorvi.local"), 1) << "after the sticky row, at its own time";
  EXPECT_EQ(cache.count("li.na@zorvi.local"), 0u);
  EXPECT_EQ(cache.count("song.kai@zorvi.local"), 1u);
  // "remove_session" takes it out again.
  before = publications();
  EventBus::instance().commit("remove_session", QString("song.kai@zorvi.local"));
  ASSERT_TRUE(rebuilt(before));
  EXPECT_EQ(m().conversationList.size(), 9u);
}

}  // namespace
