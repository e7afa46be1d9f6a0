// The message list's opening, paging and read marks against the local IM and
// REST servers and the user's real database, on a hand-driven clock: the
// unread boundary and tip, an empty history filled from the server, paging to
// the start, the read mark 800 ms after the application comes back, and a
// server that never answers a history page.
#include "manager/home_peers_fixture.h"

#include "manager/group_manager.h"
#include "models/conversation.h"
#include "models/result/group_member.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_list_component.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "testing/list_background.h"
#include "testing/message_list_harness.h"
#include "testing/store_fixture.h"

#include <set>

namespace {

namespace MlpA = MessageListComponentAction;
using platform::pages::makeAction;

constexpr const char* kMlpMe = "demo@zorvi.local";

class MessageListPeersTest : public home_test::HomePeersTest {
 protected:
  void SetUp() override {
    HomePeersTest::SetUp();
    loginDemo();
    testing_support::routeListCards(rest(), "zorvi.local", {{"bob", "Bob"}});
  }
  void TearDown() override {
    quiet();
    for (auto& l : lists_)
      l->dispatch(makeAction(platform::pages::Lifecycle::dispose));
    lists_.clear();
    quiet();
    GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(true));
    HomePeersTest::TearDown();
  }
  void quiet() {
    testing_support::quietList([this] { rows("select 1"); });
  }
  // Stores received messages "<prefix><i>" at the given times, the last
  // `unread` of them not read yet.
  void store(const std::string& peer,
             const std::string& prefix,
             const std::vector<std::int64_t>& times,
             std::size_t unread) {
    for (std::size_t i = 0; i < times.size(); ++i) {
      const bool isUnread = i + unread >= times.size();
      const ZVMessageModel m = store_test::receivedMessage(prefix + std::to_string(i), peer, kMlpMe,
                                                           times[i], isUnread ? 1 : 2);
      platform::async::testing::wait(IMDbManager::instance().insertChatMessage(m, true));
      platform::async::testing::wait(IMDbManager::instance().insertSessionList(m));
    }
  }
  static std::shared_ptr<Conversation> conversation(const QString& peer, std::int64_t unread) {
    auto c = std::make_shared<Conversation>();
    c->id = peer;
    c->realJid = peer;
    c->title = QStringLiteral("Peer");  // known: no card lookup for the title
    c->chatType = 0;
    c->unreadCount = unread;
    return c;
  }
  // A new list showing `c`, opened as the home page opens a conversation.
  testing_support::MessageListHarness& open(std::shared_ptr<Conversation> c) {
    lists_.push_back(std::make_unique<testing_support::MessageListHarness>());
    auto& list = *lists_.back();
    list.show(c);
    // Mounted: the listeners and the first page.
    list.dispatch(makeAction(platform::pages::Lifecycle::initState));
    return list;
  }
  // The home page moves `list` to `c` and opens it.
  static void switchTo(testing_support::MessageListHarness& list, std::shared_ptr<Conversation> c) {
    list.state.currentDesktopConversation = c;
    list.dispatch(MessageListActions::updateConversation(c));
    list.dispatch(makeAction(HomePagePcAction::setDialogueDataInitSource));
  }
  // msgids of the rows; the synthetic rows as "<unread>" and "<none older>".
  static std::vector<std::string> shown(const DialogueRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      const std::int64_t t = r->type.value_or(1);
      out.push_back(t == -100 ? "<unread>" : t == -99 ? "<none older>" : r->msgid.value_or(""));
    }
    return out;
  }
  static std::vector<std::string> named(const std::string& prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
      out.push_back(prefix + std::to_string(i));
    return out;
  }
  // Ids marked read in the read frames the IM server received for `peer`.
  std::multiset<std::string> readMarked(const std::string& peer) {
    std::multiset<std::string> ids;
    for (const auto& frame : fresh(13)) {
      if (frame.value("to", "").rfind(peer, 0) != 0)
        continue;
      const auto list =
          nlohmann::json::parse(frame["inner"]["body"].value("value", "[]"), nullptr, false);
      for (const auto& e : list)
        ids.insert(e.value("id", ""));
    }
    return ids;
  }
  int unreadStored(const std::string& peer) {
    return int(rows("select msgid from IM_Message where xmppid = ? and read_flag <> 2 and "
                    "direction = 0",
                    {peer})
                   .size());
  }
  // Pull-down history requests the server has seen (it serves the whole suite).
  std::size_t historyAsked() const { return rest().requestsTo("/zvapi/getmsgs.belmo").size(); }
  bool until(const std::function<bool()>& done) { return advanceUntil(done, 3000, 100); }
  // Moves the clock on by seconds while a request hangs (which the fixture's
  // steps would wait for), until `done`.
  bool past(const std::function<bool()>& done, std::int64_t maxMs) {
    for (std::int64_t t = 0; t <= maxMs; t += 1000) {
      if (testing_support::pumpUntil(done, 50))
        return true;
      clock.advance(1000);
    }
    return testing_support::pumpUntil(done, 1000);
  }

  std::vector<std::unique_ptr<testing_support::MessageListHarness>> lists_;
};

TEST_F(MessageListPeersTest, OpeningShowsTheNewestPageWithItsUnreadBoundaryAndMarksItRead) {
  struct Case {
    const char* peer;
    std::size_t unread;
    std::vector<std::string> rows;  // rows expected after the older stored ones
    bool tip;
  };
  // 40 stored each: the newest max(unread + 1, 20); the boundary above the
  // unread ones when there are more than 5.
  std::vector<std::string> r25 = {"p0_14", "<unread>"};
  for (const auto& id : named("p0_", 15, 40))
    r25.push_back(id);
  std::vector<std::string> r6 = named("p1_", 20, 34);
  r6.push_back("<unread>");
  for (const auto& id : named("p1_", 34, 40))
    r6.push_back(id);
  const std::vector<Case> cases = {
      {"p25@zorvi.local", 25, r25, true},
      {"p6@zorvi.local", 6, r6, true},
      {"p5@zorvi.local", 5, named("p2_", 20, 40), false},
  };
  int prefix = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    std::vector<std::int64_t> times;
    for (int i = 0; i < 40; ++i)
      times.push_back(1000 + 1000 * i);
    store(c.peer, "p" + std::to_string(prefix++) + "_", times, c.unread);
    ASSERT_EQ(unreadStored(c.peer), int(c.unread));
    auto& list = open(conversation(c.peer, std::int64_t(c.unread)));
    ASSERT_TRUE(until([&] { return !list.state.messages.empty(); }));
    EXPECT_EQ(shown(list.state.messages), c.rows);
    EXPECT_EQ(list.state.isShowUnreadTips, c.tip);
    // The newest page is shown: the conversation is read, and the server told.
    ASSERT_TRUE(until([&] { return readMarked(c.peer).size() >= c.unread; }));
    EXPECT_EQ(readMarked(c.peer).size(), c.unread);
    EXPECT_EQ(unreadStored(c.peer), 0);
    quiet();
  }
}

TEST_F(MessageListPeersTest, AnEmptyHistoryAsksTheServerAndEndsWithTheNoMoreRow) {
  // The server has three older messages, then nothing.
  rest().data("single", {{"count", 3}, {"from", 5000}, {"step", 100}});
  auto& list = open(conversation("bob@zorvi.local", 0));
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 3; }))
      << testing::PrintToString(shown(list.state.messages));
  EXPECT_EQ(shown(list.state.messages), (std::vector<std::string>{"m5100", "m5200", "m5300"}));
  EXPECT_FALSE(list.state.isLoading);
  // Paging on: the store has nothing older, nor has the server.
  list.dispatch(MessageListActions::onLoading(true));
  list.dispatch(MessageListActions::loadMoreHistory());
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 4; }));
  EXPECT_EQ(shown(list.state.messages),
            (std::vector<std::string>{"<none older>", "m5100", "m5200", "m5300"}));
  EXPECT_FALSE(list.state.isLoading);
  quiet();

  // A conversation the server has nothing of shows the no-more row alone.
  rest().data("single", {{"count", 0}});
  auto& empty = open(conversation("carol@zorvi.local", 0));
  ASSERT_TRUE(until([&] { return !empty.state.messages.empty(); }));
  EXPECT_EQ(shown(empty.state.messages), (std::vector<std::string>{"<none older>"}));
  EXPECT_FALSE(empty.state.isLoading);
}

TEST_F(MessageListPeersTest, PagingToTheStartListsEveryMessageOnce) {
  rest().data("single", {{"count", 0}});
  // 47 messages, four at each instant, the newest 25 unread: the pages cut
  // through equal times and the boundary row sits among them.
  std::vector<std::int64_t> times;
  for (int i = 0; i < 47; ++i)
    times.push_back(1000 + 1000 * (i / 4));
  store("eve@zorvi.local", "e", times, 25);
  auto& list = open(conversation("eve@zorvi.local", 25));
  ASSERT_TRUE(until([&] { return !list.state.messages.empty(); }));
  ASSERT_EQ(list.state.messages.size(), 27u);
  for (int page = 0; page < 5 && list.state.messages.front()->type.value_or(1) != -99; ++page) {
    const std::size_t before = list.state.messages.size();
    list.dispatch(MessageListActions::onLoading(true));
    list.dispatch(MessageListActions::loadMoreHistory());
    ASSERT_TRUE(until([&] { return !list.state.isLoading && list.state.messages.size() > before; }))
        << "page " << page;
  }
  std::vector<std::string> ids = shown(list.state.messages);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "<none older>");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "<unread>"), 1);
  std::vector<std::string> messages;
  for (const auto& id : ids)
    if (id[0] != '<')
      messages.push_back(id);
  std::multiset<std::string> once(messages.begin(), messages.end());
  const auto all = named("e", 0, 47);
  EXPECT_EQ(once, std::multiset<std::string>(all.begin(), all.end()));
  // Oldest first across the pages.
  EXPECT_TRUE(std::is_sorted(list.state.messages.begin() + 1, list.state.messages.end(),
                             [](const DialoguePtr& a, const DialoguePtr& b) {
                               return a->type.value_or(1) != -100 && b->type.value_or(1) != -100 &&
                                      a->lastUpdateTime.value_or(0) < b->lastUpdateTime.value_or(0);
                             }));
}

TEST_F(MessageListPeersTest, AnInactiveWindowMarksReadOnly800MsAfterTheApplicationResumes) {
  store("bob@zorvi.local", "b", {1000, 2000}, 0);
  auto& list = open(conversation("bob@zorvi.local", 0));
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 2; }));
  quiet();
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(false));
  peer().command({{"cmd", "chat"},
                  {"user", kMlpMe},
                  {"from", "bob@zorvi.local"},
                  {"id", "live1"},
                  {"text", "are you there?"}});
  // Shown, stored, not read.
  ASSERT_TRUE(waitFor(
      [&] { return list.state.messages.size() == 3 && unreadStored("bob@zorvi.local") == 1; }));
  EXPECT_EQ(list.state.messages.back()->msgid.value_or(""), "live1");
  quiet();
  EXPECT_TRUE(readMarked("bob@zorvi.local").empty());

  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(true));
  EventBus::instance().commit(QStringLiteral("ON_APPLICATION_RESUME"), QString());
  clock.advance(799);
  quiet();
  EXPECT_TRUE(readMarked("bob@zorvi.local").empty()) << "marked read before 800 ms";
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return !readMarked("bob@zorvi.local").empty(); }));
  EXPECT_EQ(readMarked("bob@zorvi.local"), std::multiset<std::string>{"live1"});
  EXPECT_EQ(unreadStored("bob@zorvi.local"), 0);

  // A list gone before the 800 ms sends nothing.
  store("bob@zorvi.local", "late", {9000}, 1);
  EventBus::instance().commit(QStringLiteral("ON_APPLICATION_RESUME"), QString());
  list.dispatch(makeAction(platform::pages::Lifecycle::dispose));
  lists_.clear();
  clock.advance(800);
  quiet();
  EXPECT_EQ(readMarked("bob@zorvi.local").size(), 1u);
  EXPECT_EQ(unreadStored("bob@zorvi.local"), 1);
}

TEST_F(MessageListPeersTest, AHangingServerLeavesTheListUsable) {
  rest().route("/zvapi/getmsgs.belmo", {{"mode", "hang"}});
  const std::size_t asked = historyAsked();
  auto& list = open(conversation("bob@zorvi.local", 0));
  // The store is empty: the list asks the server, which never answers.
  ASSERT_TRUE(waitFor([&] { return historyAsked() > asked; }));
  EXPECT_TRUE(list.state.isLoading);
  // Messages still arrive meanwhile.
  peer().command({{"cmd", "chat"},
                  {"user", kMlpMe},
                  {"from", "bob@zorvi.local"},
                  {"id", "live1"},
                  {"text", "hello"}});
  ASSERT_TRUE(waitFor([&] { return list.state.messages.size() == 1; }));
  // The request times out: the page is not known to be the start, so no
  // no-more row, the loading ends and the arrived message stays.
  ASSERT_TRUE(past([&] { return !list.state.isLoading; }, 40000));
  EXPECT_EQ(shown(list.state.messages), (std::vector<std::string>{"live1"}));
  quiet();

  // The next pull asks again, and now the server answers.
  rest().clearRoutes();
  testing_support::routeListCards(rest(), "zorvi.local", {{"bob", "Bob"}});
  rest().data("single", {{"count", 2}, {"from", 500}, {"step", 100}});
  list.dispatch(MessageListActions::onLoading(true));
  list.dispatch(MessageListActions::loadMoreHistory());
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 3; }))
      << testing::PrintToString(shown(list.state.messages));
  EXPECT_EQ(shown(list.state.messages), (std::vector<std::string>{"m600", "m700", "live1"}));
  EXPECT_FALSE(list.state.isLoading);
}

TEST_F(MessageListPeersTest, ASwitchWhileTheServerHangsLeavesTheNewListAlone) {
  rest().route("/zvapi/getmsgs.belmo", {{"mode", "hang"}});
  const std::size_t asked = historyAsked();
  store("carol@zorvi.local", "c", {1000, 2000, 3000}, 0);
  auto& list = open(conversation("bob@zorvi.local", 0));
  ASSERT_TRUE(waitFor([&] { return historyAsked() > asked; }));
  switchTo(list, conversation("carol@zorvi.local", 0));
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 3; }));
  EXPECT_FALSE(list.state.isLoading);
  const std::vector<std::string> carol = shown(list.state.messages);
  EXPECT_EQ(carol, (std::vector<std::string>{"c0", "c1", "c2"}));
  // The old request ends (timed out) and changes nothing of the new list.
  const std::size_t actions = list.actions.size();
  ASSERT_TRUE(past([] { return DioManager::instance().pendingRequests() == 0; }, 40000));
  quiet();
  EXPECT_EQ(shown(list.state.messages), carol);
  EXPECT_FALSE(list.state.isLoading);
  // Only the senders' cards refresh rows now; the old page neither loads nor scrolls.
  for (std::size_t i = actions; i < list.actions.size(); ++i) {
    EXPECT_NE(list.actions[i].type, std::string(MlpA::onLoading));
    EXPECT_NE(list.actions[i].type, std::string(MlpA::scrollToIndex));
  }
}

// What the IM server tells about listed messages reaches their rows: the acknowledgement of an
// own message, the peer's read mark, and a revoke by the message's sender; a read mark of another
// conversation, an acknowledgement of a message not listed and a revoke claimed by someone else
// leave the rows as they are.
TEST_F(MessageListPeersTest, AcknowledgementsReadMarksAndRevokesReachTheListedRows) {
  const std::string bob = "bob@zorvi.local";
  const std::string carol = "carol@zorvi.local";
  store(bob, "b", {1000, 2000}, 0);
  for (const std::string id : {"s1", "s2"}) {
    ZVMessageModel m = store_test::receivedMessage(id, bob, kMlpMe, id == "s1" ? 3000 : 4000, 0);
    m.mFrom = kMlpMe;
    m.mTo = bob;
    m.direction = 1;
    m.status = 1;  // still sending
    platform::async::testing::wait(IMDbManager::instance().insertChatMessage(m, false));
  }
  auto& list = open(conversation(QString::fromStdString(bob), 0));
  ASSERT_TRUE(until([&] { return list.state.messages.size() == 4; }));
  EXPECT_EQ(shown(list.state.messages), (std::vector<std::string>{"b0", "b1", "s1", "s2"}));
  quiet();
  auto row = [&](const std::string& id) -> DialoguePtr {
    for (const auto& r : list.state.messages)
      if (r->msgid.value_or("") == id)
        return r;
    return nullptr;
  };
  auto pushFrom = [&](int signal, const std::string& id, const std::string& body,
                      const std::string& from, std::int64_t type, const char* readType) {
    nlohmann::json inner = {{"messageId", id},
                            {"messageType", type},
                            {"clientType", 3},
                            {"receivedTime", 5000},
                            {"body", {{"value", body}}}};
    if (readType)
      inner["body"]["headers"] = {
          {{"definedKey", "StringHeaderTypeReadType"}, {"value", readType}}};
    peer().command({{"cmd", "push"},
                    {"user", kMlpMe},
                    {"signal", signal},
                    {"inner", inner},
                    {"from", from + "/pc"}});
  };
  auto state = [&](const std::string& id) {
    const DialoguePtr r = row(id);
    return r ? std::make_pair(r->readFlag.value_or(-1), r->status.value_or(-1))
             : std::make_pair(std::int64_t{-9}, std::int64_t{-9});
  };

  // The server acknowledges s1: delivered, s2 still sending.
  pushFrom(16, "s1", "text s1", bob, 1, nullptr);
  ASSERT_TRUE(until([&] { return state("s1").second == 2; }));
  EXPECT_EQ(state("s2"), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  // An acknowledgement of a message that is not listed dispatches nothing.
  const std::size_t sets = list.of(MlpA::setMessages).size();
  const int acks = count("message_ack");
  pushFrom(16, "elsewhere", "text", bob, 1, nullptr);
  ASSERT_TRUE(until([&] { return count("message_ack") > acks; }));
  quiet();
  EXPECT_EQ(list.of(MlpA::setMessages).size(), sets);

  // Bob has read s1; carol's mark of the same id is another conversation's.
  const int marks = count("read_flag_changed");
  pushFrom(13, "mark-1", R"([{"id":"s1"}])", bob, 1, "4");
  ASSERT_TRUE(until([&] { return state("s1").first == 2; }));
  EXPECT_EQ(state("s1"), std::make_pair(std::int64_t{2}, std::int64_t{2}));
  pushFrom(13, "mark-2", R"([{"id":"s2"}])", carol, 1, "4");
  ASSERT_TRUE(until([&] { return count("read_flag_changed") == marks + 2; }));
  quiet();
  EXPECT_EQ(state("s2"), std::make_pair(std::int64_t{0}, std::int64_t{1}));

  // Carol claims to revoke b0, bob revokes b1: only b1 turns into the recall line.
  const auto revokeBody = [](const std::string& id, const std::string& from) {
    return nlohmann::json{{"messageId", id}, {"fromId", from}}.dump();
  };
  pushFrom(14, "rv-1", revokeBody("b0", carol), carol, -1, nullptr);
  pushFrom(14, "rv-2", revokeBody("b1", bob), bob, -1, nullptr);
  ASSERT_TRUE(until([&] { return row("b1") && row("b1")->type.value_or(0) == -1; }));
  quiet();
  ASSERT_TRUE(row("b0"));
  EXPECT_EQ(row("b0")->type.value_or(0), 1);
  EXPECT_EQ(row("b0")->content.value_or(""), "hello b0");
  EXPECT_EQ(shown(list.state.messages), (std::vector<std::string>{"b0", "b1", "s1", "s2"}));
}

TEST_F(MessageListPeersTest, AGroupsMembersAreFetchedOncePerLoginWhenItOpens) {
  GroupManager::instance().resetForTest();
  const QString group = QStringLiteral("aurora@conference.zorvi.local");
  std::vector<QVariantMap> updates;
  const auto h =
      EventBus::instance().addEvent(QStringLiteral("group_members_id_update"),
                                    [&](const QString&, const std::any& p, const std::any&) {
                                      if (const auto* m = std::any_cast<QVariantMap>(&p))
                                        updates.push_back(*m);
                                    });
  auto asked = [&] { return rest().requestsTo("/package/newapi/muc/get_muc_users.belmo").size(); };
  const std::size_t before = asked();
  auto groupConversation = [&] {
    auto c = std::make_shared<Conversation>();
    c->id = c->realJid = group;
    c->title = QStringLiteral("Aurora");
    c->chatType = 1;
    return c;
  };
  auto& list = open(groupConversation());
  ASSERT_TRUE(until([&] { return !updates.empty(); }));
  EXPECT_EQ(asked(), before + 1);
  EXPECT_EQ(updates[0].value(QStringLiteral("groupId")).toString(), group);
  const auto members =
      updates[0].value(QStringLiteral("groupMembers")).value<std::vector<GroupMember>>();
  EXPECT_EQ(members.size(), 6u);
  EXPECT_TRUE(GroupManager::instance().checkGroupMemberIsSync(group));
  // Stored for the member lists that read them.
  ASSERT_TRUE(until([&] {
    return platform::async::testing::wait(
               IMDbManager::instance().selectGroupMemberByGroupId(group.toStdString()))
               .size() == 6u;
  }));
  quiet();

  // Opened again in the same login: not fetched again.
  switchTo(list, groupConversation());
  quiet();
  EXPECT_EQ(asked(), before + 1);
  EXPECT_EQ(updates.size(), 1u);

  // After the next login's synchronisation the next opening fetches them.
  EventBus::instance().commit(QStringLiteral("login_sync_done"));
  ASSERT_TRUE(until([&] { return updates.size() == 2u; }));
  EXPECT_EQ(asked(), before + 2);
  quiet();
  EventBus::instance().removeEvent(QStringLiteral("group_members_id_update"), h);
  GroupManager::instance().resetForTest();
}

}  // namespace
