// The session list query, unread totals, stick-top records, read-all and the
// read-mark operations on a real encrypted file.
#include "testing/store_fixture.h"

#include "models/client_config_result.h"
#include "models/conversation.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/group_read_mark_entity.h"
#include "module/recent_conversation_list.h"

namespace {

using namespace store_test;
using Json = nlohmann::ordered_json;

class SessionStoreTest : public StoreTest {
 protected:
  void config(const std::string& pkey, const std::string& subkey, int isdel = 0) {
    wait(
        raw().rawInsert("insert into IM_USER_CONFIG (pkey, subkey, value, isdel) values (?,?,'',?)",
                        {pkey, subkey, isdel}));
  }
};

TEST_F(SessionStoreTest, ListOrderFlagsAndNames) {
  wait(raw().rawInsert(
      "insert into IM_User (xmppid, name, headsrc) values ('a@d1','Anna','a.png')"));
  wait(raw().rawInsert("insert into IM_User (xmppid, name) values ('bob@d1','Bob')"));
  wait(raw().rawInsert(
      "insert into IM_Group (groupid, name, headsrc) values ('g@conference.d1','Team','g.png')"));
  receive(received("a1", "a@d1", 100));
  receive(received("b1", "bob@d1", 400));
  ZVMessageModel code = received("c1", "c@d1", 300);
  code.type = 64;
  receive(code);
  ZVMessageModel group = received("g1", "g@conference.d1", 200);
  group.mFrom = "bob@d1";
  group.conversationType = 1;
  receive(group);
  send(own("d1", "d@d1", 50));

  config("kStickJidDic", "a@d1<>a@d1");
  config("kStickJidDic", "d@d1<>d@d1");
  config("kStickJidDic", "c@d1<>c@d1", 1);  // deleted: not stuck
  config("kStarContact", "bob@d1");
  config("kNoticeStickJidDic", "g@conference.d1");
  wait(raw().rawInsert(
      "insert into IM_Message_Todo_V2 (msgid, conversation_id, delete_status, complete_status) "
      "values ('c1', 'c@d1', 0, 0), ('x', 'bob@d1', 0, 1)"));
  // A stuck conversation without messages is listed with its own time.
  wait(raw().rawInsert(
      "insert into IM_SessionList (conversationid, realjid, chat_type, last_update_time) values "
      "('e@d1','e@d1',0,500)"));

  const auto list = wait(db().selectSessionList());
  std::vector<std::string> order;
  for (const auto& r : list)
    order.push_back(r.conversationid.value_or("?"));
  EXPECT_EQ(order, (std::vector<std::string>{"a@d1", "d@d1", "e@d1", "bob@d1", "c@d1",
                                             "g@conference.d1"}));
  EXPECT_EQ(list[0].top, 1);
  EXPECT_EQ(list[0].convname, "Anna");
  EXPECT_EQ(list[0].convhead, "a.png");
  EXPECT_EQ(list[0].count, 1);
  EXPECT_EQ(list[0].isUnread, 1);
  EXPECT_EQ(list[1].count, 0);
  EXPECT_EQ(list[1].isUnread, 0);
  EXPECT_EQ(list[1].status, 1);
  EXPECT_EQ(list[2].time, 500);
  EXPECT_FALSE(list[2].content);
  EXPECT_EQ(list[3].star, 1);
  EXPECT_EQ(list[3].isToDo, 0);  // its todo is completed
  EXPECT_EQ(list[4].content, "[代码段]");
  EXPECT_EQ(list[4].isToDo, 1);
  EXPECT_EQ(list[4].top, 0);
  EXPECT_EQ(list[5].convname, "Team");
  EXPECT_EQ(list[5].lastMsgFromName, "Bob");
  EXPECT_EQ(list[5].remind, 1);
  EXPECT_EQ(list[5].chat_type, 1);
  EXPECT_EQ(linesWith(QStringLiteral("会话列表组件 sql耗时:")), 1);

  const auto singles = wait(db().selectSessionList(true));
  EXPECT_EQ(singles.size(), 5u);

  // The muted group's unread message does not count toward the badge.
  EXPECT_EQ(wait(db().searchUnreadTotal()), 3);  // a1, b1, c1

  // The list's conversion keeps the flags.
  const Conversation c = Conversation::fromRecent(list[5], "Team", "g.png", "hi", "10:00");
  EXPECT_TRUE(c.isUndisturb);
  EXPECT_EQ(c.chatType, 1);
  EXPECT_EQ(c.unreadCount, 1);
}

TEST_F(SessionStoreTest, UnreadTotalEmptyAndAllMuted) {
  EXPECT_EQ(wait(db().searchUnreadTotal()), 0);
  receive(received("m", "bob@d1", 1));
  config("kNoticeStickJidDic", "bob@d1");
  EXPECT_EQ(wait(db().searchUnreadTotal()), 0);
}

TEST_F(SessionStoreTest, StickTopRecordsAndDelete) {
  receive(received("m", "bob@d1", 1));
  auto info = [](const char* subkey, const char* configinfo, std::int64_t isdel = 0) {
    Infos i;
    i.subkey = subkey;
    if (configinfo)
      i.configinfo = configinfo;
    i.isdel = isdel;
    return i;
  };
  wait(db().updateSessionListByTop({
      info("bob@d1<>bob@d1", R"({"topType":"1","chatType":"1"})"),
      info("new@d1<>new@d1", R"({"chatType":"0"})"),
      info("gone@d1<>gone@d1", R"({"chatType":"0"})", 1),
      info("nochat@d1<>nochat@d1", R"({"chatType":""})"),
      info("noinfo@d1<>noinfo@d1", nullptr),
      info("nosplit@d1", R"({"chatType":"0"})"),
  }));
  EXPECT_EQ(session("bob@d1", "chat_type"), 1);
  EXPECT_EQ(session("new@d1", "chat_type"), 0);
  EXPECT_EQ(session("new@d1", "unread_count"), 0);
  EXPECT_EQ(query("select count(*) as n from IM_SessionList")[0]["n"], 2);
  // Not JSON: the whole transaction rolls back.
  EXPECT_NE(failure(db().updateSessionListByTop(
                {info("late@d1<>late@d1", R"({"chatType":"0"})"), info("x<>x", "{oops")})),
            "");
  EXPECT_TRUE(session("late@d1", "conversationid").is_null());

  const auto results = wait(db().deleteSessionByConversationIdAndRealjid("bob@d1", "bob@d1"));
  EXPECT_EQ(results, (std::vector<Json>{1, 1}));
  EXPECT_TRUE(session("bob@d1", "conversationid").is_null());
  EXPECT_TRUE(message("m", "msgid").is_null());
}

// Read-all of a single chat as the list does it: passes of 500 ids until a
// short pass, then the count reset; own messages never counted nor listed.
TEST_F(SessionStoreTest, ReadAllInPassesOf500) {
  const std::string peer = "bob@d1";
  receive(received("first", peer, 1));
  wait(raw().execute("begin"));
  for (int i = 0; i < 1100; ++i)
    wait(raw().rawInsert(
        "insert into IM_Message (msgid, xmppid, realjid, m_from, direction, read_flag, "
        "last_update_time, status) values (?, ?, ?, ?, 0, 0, ?, 2)",
        {"u" + std::to_string(i), peer, peer, peer, 10 + i}));
  wait(raw().execute("commit"));
  send(own("mine", peer, 5000));
  EXPECT_EQ(session(peer, "unread_count"), 1101);

  std::vector<std::size_t> passes;
  for (;;) {
    const auto rows = wait(db().selectUnreadMessageIdsByXmppid(peer, 500));
    passes.push_back(rows.size());
    if (rows.empty()) {
      EXPECT_EQ(wait(db().updateSessionListUnreadCount(peer)), 0);
      break;
    }
    for (const auto& r : rows)
      EXPECT_NE(r["msgid"], "mine");
    std::vector<Json> ids;
    for (const auto& r : rows)
      ids.push_back(Json{{"id", r["msgid"]}});
    wait(db().updateSingleReadStatus(ids));
    if (rows.size() < 500)
      break;
  }
  EXPECT_EQ(passes, (std::vector<std::size_t>{500, 500, 101}));
  EXPECT_EQ(session(peer, "unread_count"), 0);
  EXPECT_EQ(message("mine", "read_flag"), 0);

  wait(db().updateSingleReadStatus({}));
  EXPECT_EQ(linesWith(QStringLiteral("更新单人已读状态 没有未读消息")), 1);
}

TEST_F(SessionStoreTest, UpdateAllReadLeavesOwnMessages) {
  receive(received("r1", "bob@d1", 1));
  receive(received("r2", "carol@d1", 2));
  send(own("o1", "bob@d1", 3));
  wait(db().updateAllRead());
  settle();
  EXPECT_EQ(message("r1", "read_flag"), 2);
  EXPECT_EQ(message("r2", "read_flag"), 2);
  EXPECT_EQ(message("o1", "read_flag"), 0);
  EXPECT_EQ(session("bob@d1", "unread_count"), 0);
  EXPECT_EQ(session("carol@d1", "unread_count"), 0);
  EXPECT_EQ(wait(db().updateSessionListUnreadCount("bob@d1")), 0);
}

TEST_F(SessionStoreTest, GroupMarksAndServerReadFlags) {
  const std::string g = "g@conference.d1";
  for (int i = 1; i <= 3; ++i) {
    ZVMessageModel m = received("g" + std::to_string(i), g, i * 100);
    m.mFrom = "bob@d1";
    m.conversationType = 1;
    receive(m);
  }
  EXPECT_EQ(session(g, "unread_count"), 3);
  wait(db().updateGroupReadMarkTime("200"));
  EXPECT_EQ(wait(db().getGroupReadMarkTime()), 200);
  ZVMessageModel mark;
  mark.xmppid = g;
  mark.time = 200;
  wait(db().updateGroupMessageReadFlag(mark));
  EXPECT_EQ(message("g2", "read_flag"), 2);
  EXPECT_EQ(message("g3", "read_flag"), 1);
  EXPECT_EQ(session(g, "unread_count"), 1);

  auto entity = [](const char* muc, const char* domain, const char* date) {
    GroupReadMarkEntity e;
    if (muc)
      e.muc_name = muc;
    if (domain)
      e.domain = domain;
    if (date)
      e.date = date;
    return e;
  };
  // One date that is no number: nothing of the batch is applied.
  EXPECT_EQ(failure(db().updateGroupReadMark(
                {entity("g", "conference.d1", "300"), entity("g", "conference.d1", "soon")})),
            "Invalid double");
  EXPECT_EQ(message("g3", "read_flag"), 1);
  EXPECT_TRUE(wait(db().updateGroupReadMark(
      {entity(nullptr, "conference.d1", "900"), entity("g", "conference.d1", "300")})));
  EXPECT_EQ(message("g3", "read_flag"), 2);

  receive(received("s1", "bob@d1", 10));
  receive(received("s2", "bob@d1", 11, 2));
  ChatReadFlagEntity up, down, noid;
  up.msgid = "s1";
  up.readflag = 6;
  down.msgid = "s2";
  down.readflag = 1;
  noid.readflag = 2;
  EXPECT_TRUE(wait(db().updateChatReadFlag({up, down, noid})));
  EXPECT_EQ(message("s1", "read_flag"), 2);
  EXPECT_EQ(message("s2", "read_flag"), 2);  // only rises

  EXPECT_EQ(wait(db().getLastMessageTimeByConvId("bob@d1")), 11);
  EXPECT_EQ(wait(db().getLastMessageTimeByConvId("none@d1")), 0);
  wait(db().updateGroupReadStatus("bob@d1", 10));
  EXPECT_EQ(message("s1", "read_flag"), 2);
}

TEST_F(SessionStoreTest, ReadMarkEdgeCases) {
  receive(received("m1", "bob@d1", 1));
  receive(received("m2", "bob@d1", 2));
  ZVMessageModel mark;  // no list: nothing
  wait(db().updateChatMessageReadFlag(mark));
  EXPECT_EQ(message("m1", "read_flag"), 1);
  mark.readMarkList = Json::parse(R"([{"id":"m1"},{"id":"m2"}])");  // no flag: read
  wait(db().updateChatMessageReadFlag(mark));
  EXPECT_EQ(message("m1", "read_flag"), 2);
  EXPECT_EQ(message("m2", "read_flag"), 2);
  EXPECT_EQ(session("bob@d1", "unread_count"), 0);
  EXPECT_EQ(wait(db().getGroupReadMarkTime()), 0);
  EXPECT_EQ(wait(db().getLastMessageTime()), 2);
}

}  // namespace
