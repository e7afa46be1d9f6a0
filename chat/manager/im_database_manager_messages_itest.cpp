// The message store's writes, the session rows and the read marks on a real
// encrypted file, with the unread triggers doing their part.
#include "testing/store_fixture.h"

#include "models/result/chat_message_entity.h"
#include "models/result/group_message_entity.h"
#include "testing/recording_services.h"

namespace {

using namespace store_test;
using Json = nlohmann::ordered_json;

class MessageStoreTest : public StoreTest {};

// A received chat through a conversation's life: the receiver's two writes, a
// duplicate, read marks, an own message with its acknowledgement and a revoke.
TEST_F(MessageStoreTest, ConversationScenario) {
  const std::string peer = "bob@d1";
  // New session: the row starts at 1 from the message's unread flag.
  receive(received("m1", peer, 1000));
  EXPECT_EQ(session(peer, "unread_count"), 1);
  EXPECT_EQ(session(peer, "last_message_id"), "m1");
  EXPECT_EQ(message("m1", "read_flag"), 1);
  EXPECT_EQ(message("m1", "realjid"), peer);

  // Existing session: the insert trigger counts, insertSessionList does not.
  receive(received("m2", peer, 2000));
  EXPECT_EQ(session(peer, "unread_count"), 2);
  EXPECT_EQ(session(peer, "last_message_id"), "m2");

  // Received again (already read elsewhere, new text): the stored row stays.
  ZVMessageModel again = received("m2", peer, 2000, 2);
  again.content = "changed";
  receive(again);
  EXPECT_EQ(message("m2", "content"), "hello m2");
  EXPECT_EQ(message("m2", "read_flag"), 1);
  EXPECT_EQ(session(peer, "unread_count"), 2);

  // A read mark of type "4" for m1.
  ZVMessageModel mark;
  mark.readFlag = 2;
  mark.readMarkList = Json::parse(R"([{"id":"m1"}])");
  wait(db().updateChatMessageReadFlag(mark));
  EXPECT_EQ(message("m1", "read_flag"), 2);
  EXPECT_EQ(session(peer, "unread_count"), 1);

  // A "received" mark (flag 1) afterwards does not make it unread again.
  mark.readFlag = 1;
  wait(db().updateChatMessageReadFlag(mark));
  EXPECT_EQ(message("m1", "read_flag"), 2);
  EXPECT_EQ(session(peer, "unread_count"), 1);

  // Own message: stored sending, counted nowhere, last message of the row.
  send(own("m3", peer, 3000));
  EXPECT_EQ(message("m3", "status"), 1);
  EXPECT_EQ(session(peer, "unread_count"), 1);
  EXPECT_EQ(session(peer, "last_message_id"), "m3");

  // The peer reads it before the server's acknowledgement arrives: the late
  // acknowledgement raises the status and time and keeps the read flag.
  mark.readFlag = 6;
  mark.readMarkList = Json::parse(R"([{"id":"m3"}])");
  wait(db().updateChatMessageReadFlag(mark));
  EXPECT_EQ(message("m3", "read_flag"), 2);
  ZVMessageModel ack;
  ack.msgid = "m3";
  ack.status = 2;
  ack.readFlag = 0;
  ack.time = 3005;
  wait(db().updateMessageStatus(ack));
  settle();
  EXPECT_EQ(message("m3", "status"), 2);
  EXPECT_EQ(message("m3", "read_flag"), 2);
  EXPECT_EQ(message("m3", "last_update_time"), 3005);
  EXPECT_EQ(wait(db().getLastMessageTime()), 3005);

  // A failed upload's status 0 leaves "sending" for the next login's sweep.
  send(own("m4", peer, 4000));
  ZVMessageModel failed = own("m4", peer, 4000);
  failed.status = 0;
  wait(db().updateMessageStatus(failed));
  settle();
  EXPECT_EQ(message("m4", "status"), 1);
  wait(db().updateMessageStateFailed());
  EXPECT_EQ(message("m4", "status"), 0);
  EXPECT_EQ(message("m3", "status"), 2);

  // Revoke: the row becomes the notice.
  ZVMessageModel revoke;
  revoke.msgid = "m2";
  revoke.content = "bob revoked a message";
  revoke.type = -1;
  revoke.extendInfo = R"({"messageId":"m2"})";
  wait(db().updateRevokeMessage(revoke));
  settle();
  EXPECT_EQ(message("m2", "type"), -1);
  EXPECT_EQ(message("m2", "direction"), 2);
  EXPECT_EQ(message("m2", "content"), "bob revoked a message");
  EXPECT_EQ(message("m2", "extend_info"), R"({"messageId":"m2"})");
  EXPECT_TRUE(unhandled_.empty());
}

TEST_F(MessageStoreTest, SenderModeReplacesAndFlagsAreCapped) {
  send(own("o1", "bob@d1", 10));
  ZVMessageModel again = own("o1", "bob@d1", 20);
  again.content = "second";
  again.readFlag.reset();
  wait(db().insertChatMessage(again, false));
  EXPECT_EQ(message("o1", "content"), "second");
  EXPECT_EQ(message("o1", "read_flag"), 1);  // absent: 1
  EXPECT_EQ(query("select count(*) as n from IM_Message")[0]["n"], 1);

  wait(db().insertChatMessage(received("r6", "bob@d1", 30, 6), true));
  EXPECT_EQ(message("r6", "read_flag"), 2);

  // An auto-reply is neither stored nor logged, nor given a session row.
  ZVMessageModel reply = received("auto", "carol@d1", 40);
  reply.isAutoReply = true;
  const int before = static_cast<int>(lines_.size());
  receive(reply);
  EXPECT_TRUE(message("auto", "msgid").is_null());
  EXPECT_TRUE(session("carol@d1", "conversationid").is_null());
  EXPECT_EQ(static_cast<int>(lines_.size()), before);

  // Required values fail before any statement.
  ZVMessageModel bad = received("bad", "bob@d1", 50);
  bad.mTo.reset();
  EXPECT_NE(failure(db().insertChatMessage(bad, true)), "");
  EXPECT_TRUE(message("bad", "msgid").is_null());
}

TEST_F(MessageStoreTest, RealjidColumnFollowsDirectionAndConversationType) {
  struct Case {
    std::int64_t direction;
    std::int64_t conversationType;
    std::string realjid;
    std::string stored;
  } cases[] = {
      {0, 0, "x@d1", "peer@d1"}, {0, 3, "real@d1", "real@d1"}, {1, 4, "real@d1", "real@d1"},
      {1, 4, "", "peer@d1"},     {1, 3, "real@d1", "peer@d1"}, {2, 0, "real@d1", "peer@d1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    ZVMessageModel m = received("rj" + std::to_string(n), "peer@d1", 100 + n);
    m.direction = c.direction;
    m.conversationType = c.conversationType;
    m.realjid = c.realjid;
    wait(db().insertChatMessage(m, true));
    EXPECT_EQ(message(*m.msgid, "realjid"), c.stored) << c.direction << " " << c.conversationType;
  }
}

TEST_F(MessageStoreTest, LookupsExtendInfoAndDeletes) {
  receive(received("a", "bob@d1", 1));
  receive(received("b", "bob@d1", 2));
  wait(db().insertChatMessage(received("lonely", "nobody@d1", 3), true));

  EXPECT_EQ(wait(db().messageExist("a")), Json::parse(R"({"xmppid":"bob@d1","chat_type":0})"));
  EXPECT_EQ(wait(db().messageExist("lonely")), Json::object());  // no session row
  EXPECT_EQ(wait(db().messageExist("")), Json::object());

  auto found = wait(db().queryMessageById("b"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->content, "hello b");
  EXPECT_EQ(found->conversationType, 0);
  EXPECT_FALSE(wait(db().queryMessageById("zzz")));

  EXPECT_EQ(wait(db().updateExtendInfoInMessages(std::string(), std::string("x"))), 0);
  EXPECT_EQ(wait(db().updateExtendInfoInMessages(std::string("a"), std::string())), 0);
  EXPECT_EQ(wait(db().updateExtendInfoInMessages(std::string("a"), std::string("{}"))), 1);
  EXPECT_EQ(message("a", "extend_info"), "{}");

  EXPECT_FALSE(wait(db().deleteChatRecordByMsgIds({"nope", "never"})));
  EXPECT_TRUE(wait(db().deleteChatRecordByMsgIds({"a", "nope"})));
  EXPECT_TRUE(message("a", "msgid").is_null());
  wait(db().deleteChatRecordByXmppid("bob@d1"));
  settle();
  EXPECT_TRUE(message("b", "msgid").is_null());
  EXPECT_FALSE(message("lonely", "msgid").is_null());
}

// Writes that nobody awaits still report a failure: to the log and the handler.
TEST_F(MessageStoreTest, UnawaitedWriteFailuresAreReported) {
  wait(raw().execute("drop table IM_Message"));
  ZVMessageModel ack;
  ack.msgid = "m";
  ack.status = 2;
  ack.time = 1;
  wait(db().updateMessageStatus(ack));  // completes: the update was only started
  wait(db().updateRevokeMessage(ack));
  wait(db().deleteChatRecordByXmppid("bob@d1"));
  wait(db().inserCalendarScheduleTimes("[]"));  // this one succeeds
  settle();
  ASSERT_EQ(unhandled_.size(), 3u);
  EXPECT_NE(unhandled_[0].find("no such table"), std::string::npos);
  EXPECT_EQ(linesWith(QStringLiteral("updateMessageStatus 失败")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("updateRevokeMessage 失败")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("deleteChatRecordByXmppid 失败")), 1);
}

ChatMessageData chatElement(const std::string& id,
                            const std::string& from,
                            const std::string& to,
                            const std::string& time,
                            const std::string& type = "1",
                            std::int64_t readFlag = 0) {
  Json j = Json::parse(R"({"from":"x","from_host":"d1","to":"y","to_host":"d1",
      "message":{"client_type":"ClientTypePC"},"body":{},"read_flag":0})");
  j["message"]["from"] = from;
  j["message"]["to"] = to;
  if (!time.empty())
    j["message"]["msec_times"] = time;
  j["time"] = Json{{"stamp", "1970-01-01T00:00:00.500Z"}};
  j["body"]["id"] = id;
  j["body"]["msgType"] = type;
  j["body"]["content"] = "text " + id;
  j["read_flag"] = readFlag;
  ChatMessageData e;
  e.fromJson(j);
  return e;
}

TEST_F(MessageStoreTest, ChatHistoryBatchWithDuplicatesRevokeAndAnyOrder) {
  receive(received("h2", "bob@d1", 2000));  // already stored, unread
  // A page in no particular order: the session's last message is the newest.
  std::vector<ChatMessageData> page = {
      chatElement("h3", "bob@d1/pc", kMe, "3000", "1", 1),
      chatElement("h1", std::string(kMe) + "/mac", "bob@d1", "1000"),
      chatElement("h2", "bob@d1", kMe, "2000", "1", 2),
      chatElement("h0", "bob@d1", kMe, "", "1", 9),
  };
  EXPECT_TRUE(wait(db().batchInsertChatMessages(page, kMe, false)));
  EXPECT_EQ(session("bob@d1", "last_message_id"), "h3");
  EXPECT_EQ(session("bob@d1", "last_update_time"), 3000);
  EXPECT_EQ(message("h3", "m_from"), "bob@d1");  // resource cut
  EXPECT_EQ(message("h3", "platform"), 3);
  EXPECT_EQ(message("h1", "direction"), 1);
  EXPECT_EQ(message("h1", "xmppid"), "bob@d1");
  EXPECT_EQ(message("h0", "last_update_time"), 500);  // from the ISO stamp
  EXPECT_EQ(message("h0", "read_flag"), 2);
  EXPECT_EQ(message("h2", "read_flag"), 1);  // the stored row stays unread
  EXPECT_EQ(Json::parse(message("h3", "messasge_raw").get<std::string>())["body"]["id"], "h3");
  // Before: h2 (1). The page adds h3 (unread, from bob); h1 is own, h0 read.
  EXPECT_EQ(session("bob@d1", "unread_count"), 2);

  // Stored again with a revoke of h3: content, direction and type repaired.
  std::vector<ChatMessageData> again = {chatElement("h3", "bob@d1", kMe, "3000", "-1")};
  EXPECT_TRUE(wait(db().batchInsertChatMessages(again, kMe, true)));
  EXPECT_EQ(message("h3", "type"), -1);
  EXPECT_EQ(message("h3", "direction"), 2);

  // A bad element stores nothing of the page and answers false.
  std::vector<ChatMessageData> bad = {chatElement("n1", "bob@d1", kMe, "5000"),
                                      chatElement("n2", "bob@d1", kMe, "")};
  Json broken = bad[1].toJson();
  broken["time"]["stamp"] = "yesterday";
  bad[1] = ChatMessageData();
  bad[1].fromJson(broken);
  testing_support::RecordingServices services;
  SessionServices::install(&services);
  const bool stored = wait(db().batchInsertChatMessages(bad, kMe, false));
  SessionServices::install(nullptr);
  EXPECT_FALSE(stored);
  ASSERT_EQ(services.calls.size(), 1);
  EXPECT_TRUE(services.calls[0].startsWith(QStringLiteral("captureError 单人消息入库失败")));
  EXPECT_TRUE(message("n1", "msgid").is_null());
  EXPECT_EQ(session("bob@d1", "last_message_id"), "h3");
  EXPECT_EQ(linesStartingWith(QStringLiteral("单人消息入库失败")), 1);
}

GroupMessageData groupElement(const std::string& id,
                              const std::string& sender,
                              const std::string& time) {
  Json j = Json::parse(R"({"muc":"g","message":{"to":"g@conference.d1"},"body":{"msgType":"1"}})");
  j["message"]["sendjid"] = sender;
  j["message"]["realfrom"] = sender;
  j["message"]["msec_times"] = time;
  j["body"]["id"] = id;
  j["body"]["content"] = "group " + id;
  GroupMessageData e;
  e.fromJson(j);
  return e;
}

TEST_F(MessageStoreTest, GroupHistoryBatchFlags) {
  const std::string g = "g@conference.d1";
  // The login synchronisation: session rows, messages unread and counted.
  std::vector<GroupMessageData> page = {groupElement("g2", "bob@d1", "200"),
                                        groupElement("g1", kMe, "100"),
                                        groupElement("g3", "carol@d1", "300")};
  EXPECT_TRUE(wait(db().batchInsertGroupMessages(page, kMe, false)));
  EXPECT_EQ(session(g, "chat_type"), 1);
  EXPECT_EQ(session(g, "last_message_id"), "g3");
  EXPECT_EQ(session(g, "unread_count"), 2);
  EXPECT_EQ(message("g2", "read_flag"), 1);
  EXPECT_EQ(message("g1", "direction"), 1);

  // A pull-down page: read, no session row unless it is the newest page.
  std::vector<GroupMessageData> old = {groupElement("g0", "bob@d1", "50")};
  EXPECT_TRUE(wait(db().batchInsertGroupMessages(old, kMe, true)));
  EXPECT_EQ(message("g0", "read_flag"), 2);
  EXPECT_EQ(session(g, "last_message_id"), "g3");
  std::vector<GroupMessageData> newest = {groupElement("g4", "bob@d1", "400"),
                                          groupElement("g3", "carol@d1", "300")};
  EXPECT_TRUE(wait(db().batchInsertGroupMessages(newest, kMe, true, true)));
  EXPECT_EQ(session(g, "last_message_id"), "g4");

  std::vector<GroupMessageData> bad = {groupElement("g9", "bob@d1", "900"), GroupMessageData()};
  EXPECT_NE(failure(db().batchInsertGroupMessages(bad, kMe, false)), "");
  EXPECT_TRUE(message("g9", "msgid").is_null());
}

TEST_F(MessageStoreTest, SessionRowsOfNewConversations) {
  struct Case {
    const char* name;
    ZVMessageModel model;
    int unread;
  } cases[] = {
      {"own message", own("s1", "p1@d1", 1), 0},
      {"received unread", received("s2", "p2@d1", 2, 1), 1},
      {"received read", received("s3", "p3@d1", 3, 2), 0},
      {"received read-and-played", received("s4", "p4@d1", 4, 6), 0},
  };
  for (Case& c : cases) {
    const bool isOwn = c.model.direction == 1;
    if (isOwn)
      send(c.model);
    else
      receive(c.model);
    EXPECT_EQ(session(*c.model.xmppid, "unread_count"), c.unread) << c.name;
  }
  // A session row written before its message was stored starts at 0.
  wait(db().insertSessionList(received("nomsg", "p5@d1", 5)));
  EXPECT_EQ(session("p5@d1", "unread_count"), 0);

  // An existing row changes only its last message, time and chat type.
  ZVMessageModel later = received("s5", "p2@d1", 50);
  later.conversationType = 1;
  receive(later);
  EXPECT_EQ(session("p2@d1", "unread_count"), 2);
  EXPECT_EQ(session("p2@d1", "chat_type"), 1);
  EXPECT_EQ(session("p2@d1", "last_update_time"), 50);
  EXPECT_EQ(wait(db().queryMessageReadFlagById("s2")), 1);
  EXPECT_FALSE(wait(db().queryMessageReadFlagById("none")));
}

// A burst of received messages written in one call leaves the rows that
// writing them one at a time leaves: messages of a new conversation each
// counted, a read one not, a second copy ignored, the user's own copy from
// another device not counted, an automatic reply not stored.
TEST_F(MessageStoreTest, ReceivedMessagesWrittenTogetherLeaveTheRowsOfSingleWrites) {
  const auto burst = [](const std::string& p) {
    std::vector<ZVMessageModel> list = {
        received(p + "1", p + "new@d1", 10),   received(p + "2", p + "new@d1", 20),
        received(p + "3", p + "other@d1", 30), received(p + "4", p + "new@d1", 40, 2),
        received(p + "2", p + "new@d1", 50),   received(p + "5", p + "new@d1", 60),
        received(p + "6", p + "other@d1", 70),
    };
    ZVMessageModel mine = received(p + "7", p + "new@d1", 80);
    mine.mFrom = kMe;
    list.push_back(mine);
    ZVMessageModel reply = received(p + "8", p + "new@d1", 90);
    reply.isAutoReply = true;
    list.push_back(reply);
    return list;
  };
  for (const ZVMessageModel& m : burst("a"))
    if (!m.isAutoReply)
      receive(m);
  wait(db().insertReceivedMessages(burst("b")));
  // The rows of both, with the prefixes taken off, are the same.
  const auto rowsOf = [&](const std::string& sql, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto row : query(sql, {prefix + "%"})) {
      std::string line = row.dump();
      for (std::size_t at; (at = line.find("\"" + prefix)) != std::string::npos;)
        line.erase(at + 1, prefix.size());
      out.push_back(line);
    }
    return out;
  };
  const std::string messages =
      "select msgid, xmppid, m_from, m_to, type, direction, read_flag, last_update_time from "
      "IM_Message where msgid like ? order by msgid";
  const std::string sessions =
      "select conversationid, last_message_id, last_update_time, unread_count from "
      "IM_SessionList where conversationid like ? order by conversationid";
  EXPECT_EQ(rowsOf(messages, "b"), rowsOf(messages, "a"));
  EXPECT_EQ(rowsOf(sessions, "b"), rowsOf(sessions, "a"));
  EXPECT_EQ(query(messages, {std::string("b%")}).size(), 7u);
  EXPECT_EQ(session("bnew@d1", "unread_count"), 3);
  EXPECT_EQ(session("bother@d1", "unread_count"), 2);
  EXPECT_EQ(session("bnew@d1", "last_message_id"), "b7");
  EXPECT_EQ(message("b2", "last_update_time"), 20);
  EXPECT_EQ(message("b2", "content"), "hello b2");
  // A message without its receiver fails the call and leaves nothing of it.
  std::vector<ZVMessageModel> bad = {received("c1", "c@d1", 1), received("c2", "c@d1", 2)};
  bad[1].mTo.reset();
  EXPECT_THROW(wait(db().insertReceivedMessages(bad)), std::invalid_argument);
  EXPECT_TRUE(query("select msgid from IM_Message where msgid like 'c%'").empty());
}

}  // namespace
