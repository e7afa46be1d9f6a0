// Chat traffic through the message store against the local IM server: sent
// messages stored before they leave and marked by their acknowledgement,
// received one-to-one and group messages stored in arrival order, read marks
// and revokes.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "manager/im_database_manager.h"
#include "network/pb_message_parser.h"

#include "platform/async/test_support.h"

#include <set>

using namespace testing_support;
using platform::async::testing::wait;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kBob = "bob@zorvi.local";
constexpr const char* kGroup = "g1@conference.zorvi.local";

class ChatStoreTest : public StoredImPeerTest<ChatStoreTest> {
 protected:
  void SetUp() override {
    StoredImPeerTest::SetUp();
    AutoReplySettings::current() = AutoReplySettings{};
  }
  Json message(const std::string& id, const char* column) {
    const auto rows =
        query(std::string("select ") + column + " from IM_Message where msgid = ?", {id});
    return rows.empty() ? Json() : rows.front()[column];
  }
  Json session(const std::string& conv, const char* column) {
    const auto rows = query(
        std::string("select ") + column + " from IM_SessionList where conversationid = ?", {conv});
    return rows.empty() ? Json() : rows.front()[column];
  }
  std::int64_t countRows(const std::string& sql, platform::sql::Args args = {}) {
    return query(sql, std::move(args)).front()["n"].get<std::int64_t>();
  }

  static nlohmann::json chat(const std::string& id, const std::string& text, std::int64_t time) {
    return {{"messageId", id},
            {"messageType", 1},
            {"clientType", 3},
            {"receivedTime", time},
            {"body", {{"value", text}}}};
  }
  static ZVMessageModel outgoing(const std::string& id) {
    return outgoingText(id, "alice@zorvi.local", kBob, 1000);
  }
  // Each message is handled by a task of its own, so the two kinds of event
  // interleave: each kind keeps the arrival order, and a message's
  // after-database event follows its first one.
  void expectArrivalOrder(const QString& kind, const QStringList& ids) {
    EXPECT_EQ(texts(kind), ids);
    EXPECT_EQ(texts(kind + "_after_db"), ids);
    for (const QString& id : ids) {
      int first = -1, after = -1;
      for (int i = 0; i < int(events.size()); ++i) {
        if (events[i].text() != id)
          continue;
        if (events[i].name == kind && first < 0)
          first = i;
        if (events[i].name == kind + "_after_db" && after < 0)
          after = i;
      }
      EXPECT_LT(first, after) << id.toStdString();
    }
  }
};

TEST_F(ChatStoreTest, ASentChatIsStoredThenSentAndItsAcknowledgementMarksIt) {
  login();
  peer().set({{"ack", false}});
  wait(ImMessageManager::sendMessage(outgoing("s1")));
  // Stored (sending) and its session row written before the frame went out.
  EXPECT_EQ(message("s1", "status"), 1);
  EXPECT_EQ(session(kBob, "last_message_id"), "s1");
  ASSERT_TRUE(waitFor([&] { return !fresh(im_signal::chat).empty(); }));
  EXPECT_EQ(fresh(im_signal::chat).front()["inner"].value("messageId", ""), "s1");
  EXPECT_EQ(message("s1", "status"), 1);
  EXPECT_EQ(count("message_ack"), 0);

  // The server's acknowledgement: status set first, then the event.
  push(im_signal::messageAck, chat("s1", "text s1", 5000), kBob);
  ASSERT_TRUE(waitFor([&] { return count("message_ack") == 1; }));
  EXPECT_EQ(texts("message_ack"), QStringList({"s1"}));
  EXPECT_EQ(message("s1", "status"), 2);
  EXPECT_EQ(message("s1", "last_update_time"), 5000);

  // With the server acknowledging by itself, a second one goes the same way.
  peer().set({{"ack", true}});
  wait(ImMessageManager::sendMessage(outgoing("s2")));
  ASSERT_TRUE(waitFor([&] { return count("message_ack") == 2; }));
  EXPECT_EQ(message("s2", "status"), 2);
  EXPECT_EQ(countRows("select count(*) as n from IM_Message"), 2);
}

TEST_F(ChatStoreTest, ReceivedChatsAreStoredInArrivalOrder) {
  login();
  const std::string from = std::string(kBob) + "/phone";
  for (int i = 1; i <= 3; ++i)
    push(im_signal::chat, chat("r" + std::to_string(i), "hi " + std::to_string(i), 1000 * i), from);
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 3; }));
  expectArrivalOrder("chat_message_rec", {"r1", "r2", "r3"});
  EXPECT_EQ(message("r2", "content"), "hi 2");
  EXPECT_EQ(message("r2", "direction"), 0);
  EXPECT_EQ(message("r2", "read_flag"), 1);
  EXPECT_EQ(message("r2", "m_from"), kBob);
  EXPECT_EQ(session(kBob, "last_message_id"), "r3");
  EXPECT_EQ(session(kBob, "unread_count"), 3);

  // The same message again (another device's copy, changed text): the stored
  // row stays and nothing is counted twice.
  push(im_signal::chat, chat("r2", "changed", 2000), from);
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 4; }));
  EXPECT_EQ(message("r2", "content"), "hi 2");
  EXPECT_EQ(countRows("select count(*) as n from IM_Message where xmppid = ?", {kBob}), 3);
  EXPECT_EQ(session(kBob, "unread_count"), 3);
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

// A burst arrives faster than it is stored: the messages that wait are stored
// together, still in arrival order, each counted once on the new conversation.
TEST_F(ChatStoreTest, ABurstOfReceivedChatsIsStoredInArrivalOrderAndCountedOnce) {
  login();
  const std::string from = "carol@zorvi.local/phone";
  QStringList ids;
  for (int i = 1; i <= 150; ++i) {
    const std::string id = "b" + std::to_string(1000 + i);
    ids << QString::fromStdString(id);
    push(im_signal::chat, chat(id, "burst " + std::to_string(i), 1000 + i), from);
    // A group message now and then, stored on its own conversation in the same runs.
    if (i % 50 == 0)
      push(im_signal::groupChat, chat("gb" + std::to_string(i), "group", 1000 + i), kGroup,
           {{"sendjid", kBob}});
  }
  ASSERT_TRUE(waitFor([&] {
    return count("chat_message_rec_after_db") == 150 && count("group_message_rec_after_db") == 3;
  }));
  expectArrivalOrder("chat_message_rec", ids);
  expectArrivalOrder("group_message_rec", {"gb50", "gb100", "gb150"});
  EXPECT_EQ(countRows("select count(*) as n from IM_Message where xmppid = ?",
                      {std::string("carol@zorvi.local")}),
            150);
  EXPECT_EQ(session("carol@zorvi.local", "unread_count"), 150);
  EXPECT_EQ(session("carol@zorvi.local", "last_message_id"), "b1150");
  EXPECT_EQ(session(kGroup, "unread_count"), 3);
  EXPECT_EQ(message("b1075", "content"), "burst 75");
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(ChatStoreTest, ReceivedGroupChatsAreStoredUnderTheGroup) {
  login();
  push(im_signal::groupChat, chat("g-1", "hello group", 1000), kGroup, {{"sendjid", kBob}});
  push(im_signal::groupChat, chat("g-2", "again", 2000), kGroup, {{"sendjid", kBob}});
  ASSERT_TRUE(waitFor([&] { return count("group_message_rec_after_db") == 2; }));
  expectArrivalOrder("group_message_rec", {"g-1", "g-2"});
  EXPECT_EQ(message("g-1", "xmppid"), kGroup);
  EXPECT_EQ(message("g-1", "m_from"), kBob);
  EXPECT_EQ(message("g-1", "direction"), 0);
  EXPECT_EQ(session(kGroup, "last_message_id"), "g-2");
  EXPECT_EQ(session(kGroup, "unread_count"), 2);
}

TEST_F(ChatStoreTest, MarkingAConversationReadGoesInBatchesOf500) {
  login();
  for (int i = 0; i < 1001; ++i) {
    ZVMessageModel m = outgoing("u" + std::to_string(i));
    m.mFrom = kBob;
    m.mTo = "alice@zorvi.local";
    m.direction = 0;
    m.status = 2;
    m.readFlag = 1;
    m.time = 1000 + i;
    wait(db().insertChatMessage(m, true));
  }
  // One own message, which is never part of a read mark.
  wait(db().insertChatMessage(outgoing("mine"), false));
  wait(ImMessageManager::sendSingleChatAllRead(QString::fromUtf8(kBob), "4"));
  ASSERT_TRUE(waitFor([&] { return fresh(im_signal::readMark).size() == 3; }));
  std::set<std::string> ids;
  std::vector<std::size_t> sizes;
  for (auto& frame : fresh(im_signal::readMark)) {
    const auto list = nlohmann::json::parse(frame["inner"]["body"].value("value", "[]"));
    sizes.push_back(list.size());
    for (auto& e : list)
      ids.insert(e.value("id", ""));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_EQ(ids.size(), 1001u);
  EXPECT_EQ(ids.count("mine"), 0u);
  EXPECT_EQ(countRows("select count(*) as n from IM_Message where read_flag <> 2"), 1);
  EXPECT_GE(count("unread_count_changed"), 1);
}

TEST_F(ChatStoreTest, ReadMarksFromThePeerMarkStoredMessages) {
  login();
  peer().set({{"ack", false}});
  wait(ImMessageManager::sendMessage(outgoing("s1")));
  wait(ImMessageManager::sendMessage(outgoing("s2")));
  nlohmann::json mark = chat("mark-1", R"([{"id":"s1"}])", 3000);
  mark["body"]["headers"] = {{{"definedKey", "StringHeaderTypeReadType"}, {"value", "4"}}};
  push(im_signal::readMark, mark, kBob);
  ASSERT_TRUE(waitFor([&] { return count("read_flag_changed") == 1; }));
  EXPECT_EQ(message("s1", "read_flag"), 2);
  EXPECT_NE(message("s2", "read_flag"), 2);

  // A read mark whose body is not a list of ids ends with an error; the
  // connection stays.
  nlohmann::json bad = chat("mark-2", "not json", 3000);
  bad["body"]["headers"] = mark["body"]["headers"];
  push(im_signal::readMark, bad, kBob);
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(zoneErrors.back().rfind("other: ", 0), 0u) << zoneErrors.back();
  EXPECT_EQ(count("read_flag_changed"), 1);
  EXPECT_TRUE(WebSocketManager::instance().connected());
}

TEST_F(ChatStoreTest, ARevokeReplacesTheStoredMessage) {
  login();
  push(im_signal::chat, chat("r1", "oops", 1000), kBob);
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 1; }));
  const std::string record = Json{{"messageId", "r1"}, {"fromId", kBob}}.dump();
  nlohmann::json revoke = chat("rv-1", record, 2000);
  revoke["messageType"] = -1;
  push(im_signal::revoke, revoke, kBob);
  ASSERT_TRUE(waitFor([&] { return count("message_revoke") == 1; }));
  EXPECT_EQ(texts("message_revoke"), QStringList({"r1"}));
  // Without a card the notice names the user id.
  const std::string notice = std::string(kBob) + " 撤回了一条消息";
  ASSERT_TRUE(waitFor([&] { return message("r1", "content") == notice; }));
  EXPECT_EQ(message("r1", "direction"), 2);
  EXPECT_EQ(message("r1", "type"), -1);
}

// A revoke changes a message only when its sender sent that message in that
// conversation; any other is ignored: nothing stored changes, nothing is announced.
TEST_F(ChatStoreTest, ARevokeOfAnotherSendersMessageIsIgnored) {
  login();
  push(im_signal::chat, chat("k1", "bob's", 1000), kBob);
  push(im_signal::groupChat, chat("k2", "carol's in the group", 1100), kGroup,
       {{"sendjid", "carol@zorvi.local"}});
  ASSERT_TRUE(waitFor([&] {
    return count("chat_message_rec_after_db") == 1 && count("group_message_rec_after_db") == 1;
  }));
  auto revokeOf = [](const std::string& id, const std::string& rv) {
    nlohmann::json r = chat(rv, Json{{"messageId", id}, {"fromId", kBob}}.dump(), 2000);
    r["messageType"] = -1;
    return r;
  };
  push(im_signal::revoke, revokeOf("k1", "rv-a"), "carol@zorvi.local/r");  // not carol's message
  push(im_signal::revoke, revokeOf("k2", "rv-b"), kBob);    // carol's, and not in bob's chat
  push(im_signal::revoke, revokeOf("gone", "rv-c"), kBob);  // nothing stored
  push(im_signal::revoke, revokeOf("k1", "rv-d"), kGroup,
       {{"sendjid", "carol@zorvi.local"}});  // not the group's
  // The revoke that applies comes last: once it is through, the others have been handled.
  push(im_signal::revoke, revokeOf("k2", "rv-e"), kGroup, {{"sendjid", "carol@zorvi.local"}});
  ASSERT_TRUE(waitFor([&] { return count("message_revoke") == 1; }));
  EXPECT_EQ(texts("message_revoke"), QStringList({"k2"}));
  ASSERT_TRUE(waitFor([&] { return message("k2", "type") == -1; }));
  EXPECT_EQ(message("k1", "content"), "bob's");
  EXPECT_EQ(message("k1", "type"), 1);
  EXPECT_EQ(message("k1", "direction"), 0);
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

// The automatic reply goes out through the connection only while the user is
// away: a chat while the main window is active gets none, one after the window
// was left long enough gets the reply text, sent to the chat's sender.
TEST_F(ChatStoreTest, AChatWhileTheUserIsAwayIsAnsweredWithTheAutomaticReply) {
  login();
  clock.setWallMs(1'800'000'000'000);
  AutoReplySettings& settings = AutoReplySettings::current();
  settings.enabled = true;
  settings.mode = "0";  // timed, all day
  settings.fromHour = 0;
  settings.toHour = 24;
  settings.minutesAway = 5;
  settings.leaveTime = clock.wallMs() - 10 * 60000;
  auto replies = [&](const std::string& text) {
    int n = 0;
    for (const auto& frame : fresh(im_signal::chat))
      n += frame["inner"]["body"].value("value", "") == "[自动回复]:" + text;
    return n;
  };

  settings.text = "window active";
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(true));
  push(im_signal::chat, chat("w1", "are you there?", 1000), std::string(kBob) + "/phone");
  ASSERT_TRUE(waitFor([&] { return count("chat_message_rec_after_db") == 1; }));

  settings.text = "away";
  GlobalStore::dispatch(GlobalActionCreator::updateWindowActiveState(false));
  push(im_signal::chat, chat("w2", "and now?", 2000), std::string(kBob) + "/phone");
  ASSERT_TRUE(waitFor([&] { return replies("away") == 1; }));
  // A reply to the first chat would have left before the second chat came in.
  EXPECT_EQ(replies("window active"), 0);
  const auto sent = fresh(im_signal::chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(QString::fromStdString(sent.front().value("to", "")).section('/', 0, 0), kBob);
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

// The automatic reply's rule, table-driven (the window state and clock are inputs).
TEST(AutoReplyRule, DecidesFromSettingsWindowAndTime) {
  ZVMessageModel plain;
  ZVMessageModel carbon;
  carbon.isCarbon = true;
  ZVMessageModel autoReply;
  autoReply.isAutoReply = true;
  AutoReplySettings timed;
  timed.enabled = true;
  timed.fromHour = 9;
  timed.toHour = 18;
  timed.minutesAway = 5;
  timed.leaveTime = 1'000'000;
  AutoReplySettings always = timed;
  always.mode = "1";
  AutoReplySettings off = always;
  off.enabled = false;
  const std::int64_t later = 1'000'000 + 6 * 60000;
  struct Case {
    const char* what;
    const ZVMessageModel& m;
    const AutoReplySettings& s;
    bool active;
    std::int64_t now;
    int hour;
    bool reply;
  } cases[] = {
      {"away long enough, in hours", plain, timed, false, later, 10, true},
      {"window active", plain, timed, true, later, 10, false},
      {"away only 5 minutes", plain, timed, false, 1'000'000 + 5 * 60000, 10, false},
      {"before the hours", plain, timed, false, later, 8, false},
      {"at the end hour", plain, timed, false, later, 18, false},
      {"always", plain, always, true, 0, 3, true},
      {"off", plain, off, false, later, 10, false},
      {"carbon", carbon, always, false, later, 10, false},
      {"an automatic reply", autoReply, always, false, later, 10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PBProtpMessageParser::shouldAutoReply(c.m, c.s, c.active, c.now, c.hour), c.reply)
        << c.what;
}

}  // namespace
