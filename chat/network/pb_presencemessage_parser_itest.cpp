// Presences that write to the store, against the local IM server: group
// changes (members joining, invited and removed, a group destroyed, a new
// group card), the member list of a group request, the configuration notice
// and the calendar notice.
#include "network/im_signal.h"
#include "testing/im_connection_fixture.h"

#include "cache/cache_data.h"
#include "manager/im_database_manager.h"
#include "models/card_model.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/result/group_member.h"
#include "models/result/moment_circle_entity.h"
#include "network/im_push_services.h"

#include "platform/async/test_support.h"

using namespace testing_support;
using platform::async::testing::wait;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kMe = "alice@zorvi.local";
constexpr const char* kPresenceBob = "bob@zorvi.local";
constexpr const char* kPresenceGroup = "g1@conference.zorvi.local";

// Records the refreshes the notices ask of the account's synchronisation, and
// answers group-card lookups from a table.
class RecordingPushServices : public ImPushServices {
 public:
  std::vector<bool> configFetches;
  std::map<QString, QString> groupNames;
  QCoro::Task<void> updateUserServiceConfig(bool force) override {
    configFetches.push_back(force);
    co_return;
  }
  QCoro::Task<QString> groupCardName(QString groupId) override {
    auto it = groupNames.find(groupId);
    co_return it == groupNames.end() ? QString() : it->second;
  }
};

class PresenceStoreTest : public StoredImPeerTest<PresenceStoreTest> {
 protected:
  RecordingPushServices pushServices;

  void SetUp() override {
    StoredImPeerTest::SetUp();
    ImPushServices::install(&pushServices);
    CacheData::nickCache.clear();
  }
  void TearDown() override {
    StoredImPeerTest::TearDown();
    ImPushServices::install(nullptr);
  }

  static StorageUtil& prefs() { return StorageUtil::_ins(); }
  std::int64_t countRows(const std::string& sql, platform::sql::Args args = {}) {
    return query(sql, std::move(args)).front()["n"].get<std::int64_t>();
  }
  // memberid -> affiliation of the group's stored members.
  std::map<std::string, Json> members(const std::string& group) {
    std::map<std::string, Json> out;
    for (auto& row :
         query("select memberid, affiliation from IM_Group_Member where groupid = ?", {group}))
      out[row["memberid"].get<std::string>()] = row["affiliation"];
    return out;
  }
  // Waits until every write the handling started has reached the file.
  void waitForRows(const std::function<bool()>& done) { ASSERT_TRUE(waitFor(done)); }

  static Json header(const char* type, const std::string& value) {
    return {{"definedKey", type}, {"value", value}};
  }
  // A group-change presence from the group.
  void groupChange(const std::string& value,
                   const Json& bodyHeaders,
                   const Json& ownHeaders = Json::array(),
                   const std::string& from = kPresenceGroup) {
    Json inner = {{"definedKey", "PresenceKeyNotify"},
                  {"value", value},
                  {"receivedTime", 4242},
                  {"body", {{"headers", bodyHeaders}}}};
    if (!ownHeaders.empty())
      inner["headers"] = ownHeaders;
    push(im_signal::presence, inner, from);
  }
  void notice(int category, const std::string& body) {
    push(im_signal::presence, {{"categoryType", category}, {"body", {{"value", body}}}},
         "zorvi.local");
  }
  template <typename T>
  std::vector<T> payloads(const QString& name) {
    std::vector<T> out;
    for (auto& e : events)
      if (e.name == name)
        out.push_back(std::any_cast<T>(e.payload));
    return out;
  }
  int position(const QString& name) const {
    for (int i = 0; i < int(events.size()); ++i)
      if (events[i].name == name)
        return i;
    return -1;
  }

  // A group with a card row, two members, a received message and its
  // conversation row.
  void storeGroup(const std::string& group) {
    GroupInfoDbEntity g;
    g.groupid = group;
    g.name = "team";
    g.introduce = "about";
    g.topic = "topic";
    g.headsrc = "head.png";
    wait(db().batchInsertOrUpdateGroupInfo({g}));
    GroupMember me, bob;
    me.groupId = bob.groupId = group;
    me.memberId = kMe;
    bob.memberId = kPresenceBob;
    me.affiliation = bob.affiliation = "2";
    wait(db().resetGroupMembers({me, bob}));
    const int before = count("group_message_rec_after_db");
    push(im_signal::groupChat,
         {{"messageId", "gm-" + group},
          {"messageType", 1},
          {"clientType", 3},
          {"receivedTime", 1000},
          {"body", {{"value", "hello"}}}},
         group, {{"sendjid", kPresenceBob}});
    ASSERT_TRUE(waitFor([&] { return count("group_message_rec_after_db") > before; }));
    ASSERT_EQ(
        countRows("select count(*) as n from IM_SessionList where conversationid = ?", {group}), 1);
    ASSERT_EQ(members(group).size(), 2u);
  }
  std::int64_t groupRows(const std::string& group) {
    return countRows("select count(*) as n from IM_Group where groupid = ?", {group}) +
           countRows("select count(*) as n from IM_Group_Member where groupid = ?", {group}) +
           countRows("select count(*) as n from IM_SessionList where conversationid = ?", {group}) +
           countRows("select count(*) as n from IM_Message where xmppid = ?", {group});
  }
};

TEST_F(PresenceStoreTest, MembersJoinAndAreInvitedAndRemoved) {
  login();
  // A user name without an at sign gets the configured domain; "admin" is level 1.
  groupChange("user_join_muc",
              Json::array({header("StringHeaderTypeJid", "carol"),
                           header("StringHeaderTypeAffiliation", "admin")}),
              Json::array(), std::string(kPresenceGroup) + "/carol");
  groupChange("invite_user", Json::array({header("StringHeaderTypeInviteJid", kPresenceBob)}));
  ASSERT_TRUE(waitFor([&] { return count("invite_user") == 1; }));
  EXPECT_EQ(texts("join_group"), QStringList({kPresenceGroup}));  // the bare group
  EXPECT_EQ(texts("invite_user"), QStringList({kPresenceGroup}));
  waitForRows([&] { return members(kPresenceGroup).size() == 2; });
  auto stored = members(kPresenceGroup);
  EXPECT_EQ(stored["carol@zorvi.local"], "1");
  EXPECT_EQ(stored[kPresenceBob], "2");
  EXPECT_EQ(
      query("select last_update_time as t from IM_Group_Member where memberid = ?", {kPresenceBob})
          .front()["t"],
      4242);  // an integer column

  // Another member removed: only that row goes, the conversation stays.
  storeGroup("g2@conference.zorvi.local");
  groupChange("del_muc_register", Json::array({header("StringHeaderTypeDeleleJid", kPresenceBob)}),
              Json::array(), "g2@conference.zorvi.local");
  ASSERT_TRUE(waitFor([&] { return count("remove_user") == 1; }));
  EXPECT_EQ(texts("remove_user"), QStringList({"g2@conference.zorvi.local"}));
  EXPECT_EQ(count("remove_session"), 0);
  waitForRows([&] { return members("g2@conference.zorvi.local").size() == 1; });
  EXPECT_EQ(members("g2@conference.zorvi.local").count(kMe), 1u);
  EXPECT_EQ(countRows("select count(*) as n from IM_Message where xmppid = ?",
                      {"g2@conference.zorvi.local"}),
            1);
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(PresenceStoreTest, LeavingOrLosingAGroupDropsItsRowsConversationAndMessages) {
  login();
  // The signed-in user removed: the group goes with its conversation and
  // messages, "remove_session" before "remove_user".
  storeGroup(kPresenceGroup);
  groupChange("del_muc_register", Json::array({header("StringHeaderTypeDeleleJid", kMe)}));
  ASSERT_TRUE(waitFor([&] { return count("remove_user") == 1; }));
  EXPECT_EQ(texts("remove_session"), QStringList({kPresenceGroup}));
  EXPECT_LT(position("remove_session"), position("remove_user"));
  waitForRows([&] { return groupRows(kPresenceGroup) == 0; });

  // Destroyed groups, by the order of the name's sources: the "mucname"
  // header, the group's card, the id.
  const std::string named = "g3@conference.zorvi.local";
  const std::string carded = "g4@conference.zorvi.local";
  const std::string bare = "g5@conference.zorvi.local";
  for (const std::string& g : {named, carded, bare})
    storeGroup(g);
  pushServices.groupNames[q(carded)] = "from the card";
  groupChange("destory_muc", Json::array(),
              Json::array({{{"key", "mucname"}, {"value", "old name"}}}), named + "/server");
  groupChange("destory_muc", Json::array(), Json::array(), carded);
  groupChange("destory_muc", Json::array(), Json::array(), bare);
  ASSERT_TRUE(waitFor([&] { return count("destroy_group") == 3; }));
  // Each presence is a task of its own: the card lookup may let a later one
  // finish first.
  std::map<QString, QString> names;
  for (const QStringList& d : payloads<QStringList>("destroy_group")) {
    ASSERT_EQ(d.size(), 2);
    names[d[0]] = d[1];
  }
  EXPECT_EQ(names, (std::map<QString, QString>{
                       {q(named), "old name"}, {q(carded), "from the card"}, {q(bare), q(bare)}}));
  QStringList removed = texts("remove_session");
  removed.sort();
  EXPECT_EQ(removed, QStringList({kPresenceGroup, q(named), q(carded), q(bare)}));
  waitForRows([&] { return groupRows(named) + groupRows(carded) + groupRows(bare) == 0; });
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(PresenceStoreTest, ANewGroupCardReplacesTheWholeRowAndTheCachedCard) {
  login();
  storeGroup(kPresenceGroup);
  groupChange("update_muc_vcard", Json::array({header("StringHeaderTypeNick", "renamed"),
                                               header("StringHeaderTypeVersion", "7")}));
  ASSERT_TRUE(waitFor([&] { return count("update_group_info") == 1; }));
  const CardInfo card = payloads<CardInfo>("update_group_info").front();
  EXPECT_EQ(card.name, "renamed");
  EXPECT_EQ(card.groupId, kPresenceGroup);
  auto cached = CacheData::nickCache.get(kPresenceGroup);
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->name, "renamed");
  // Fields the presence does not carry become empty.
  waitForRows([&] {
    return query("select name from IM_Group where groupid = ?", {kPresenceGroup}).front()["name"] ==
           "renamed";
  });
  const auto row = query("select * from IM_Group where groupid = ?", {kPresenceGroup}).front();
  EXPECT_TRUE(row["introduce"].is_null()) << row.dump();
  EXPECT_TRUE(row["topic"].is_null());
  EXPECT_TRUE(row["headsrc"].is_null());
  EXPECT_EQ(row["increment_version"], 7);  // an integer column

  // A full card.
  groupChange("update_muc_vcard", Json::array({header("StringHeaderTypeNick", "n"),
                                               header("StringHeaderTypeTitle", "t"),
                                               header("StringHeaderTypePic", "p.png"),
                                               {{"key", "desc"}, {"value", "d"}}}));
  ASSERT_TRUE(waitFor([&] { return count("update_group_info") == 2; }));
  waitForRows([&] {
    return query("select introduce from IM_Group where groupid = ?", {kPresenceGroup})
               .front()["introduce"] == "d";
  });
  const auto full = query("select * from IM_Group where groupid = ?", {kPresenceGroup}).front();
  EXPECT_EQ(full["topic"], "t");
  EXPECT_EQ(full["headsrc"], "p.png");
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(PresenceStoreTest, AMemberListReplacesTheStoredMembers) {
  login();
  storeGroup(kPresenceGroup);
  auto body = [](const std::string& jid, const char* affiliation) {
    Json headers = Json::array({header("StringHeaderTypeJid", jid)});
    if (affiliation)
      headers.push_back(header("StringHeaderTypeAffiliation", affiliation));
    return Json{{"headers", headers}};
  };
  const Json result = {
      {"definedKey", "IQKeyResult"},
      {"value", "muc_users"},
      {"receivedTime", 77},
      {"bodys", Json::array({body(kMe, "owner"), body("dave@zorvi.local", nullptr)})}};
  push(im_signal::iqResult, result, kPresenceGroup);
  ASSERT_TRUE(waitFor([&] { return count("group_get_members") == 1; }));
  EXPECT_EQ(texts("group_get_members"), QStringList({kPresenceGroup}));
  waitForRows([&] { return members(kPresenceGroup).count("dave@zorvi.local") == 1; });
  const auto stored = members(kPresenceGroup);
  EXPECT_EQ(stored.size(), 2u);  // bob is gone
  EXPECT_EQ(stored.at(kMe), "0");
  EXPECT_EQ(stored.at("dave@zorvi.local"), "2");

  // A list without members leaves the stored ones; the event comes all the same.
  push(im_signal::iqResult, {{"definedKey", "IQKeyResult"}, {"value", "muc_users"}},
       kPresenceGroup);
  ASSERT_TRUE(waitFor([&] { return count("group_get_members") == 2; }));
  settle(20);
  EXPECT_EQ(members(kPresenceGroup).size(), 2u);
  EXPECT_TRUE(zoneErrors.empty()) << zoneErrors.front();
}

TEST_F(PresenceStoreTest, ConfigurationNoticesFetchWhatChanged) {
  login();
  const std::string own = ZorviBaseInfo::_instance().jidModel.resource.value_or("").toStdString();
  ASSERT_FALSE(own.empty());
  platform::sql::Database raw = wait(db().getDatabase());
  wait(raw.rawInsert(
      "insert or replace into IM_Cache_Data (cache_key, type, valueInt) values (?, ?, ?)",
      {"userConfigVersion", 5, 10}));
  ASSERT_EQ(wait(db().selectUserConfigVersion()), 10);

  struct Case {
    Json body;
    std::vector<bool> fetches;  // what the notice asks for
  };
  const std::vector<Case> cases = {
      {{{"version", 11}, {"resource", own}}, {}},                       // from this client
      {{{"version", 11}, {"resource", own}, {"force", true}}, {true}},  // forced: the whole set
      {{{"version", 11}, {"resource", "other"}}, {false}},              // newer: the changes
      {{{"version", 10}, {"resource", "other"}}, {}},                   // not newer
      {{{"version", 3}, {"force", true}}, {true}},
  };
  // Each notice is followed by a marker that always fetches the changes and
  // reads the stored version after it, so its fetch closes the case.
  const Json marker = {{"version", 99}, {"resource", "other"}};
  for (const Case& c : cases) {
    pushServices.configFetches.clear();
    notice(6, c.body.dump());
    notice(6, marker.dump());
    std::vector<bool> expected = c.fetches;
    expected.push_back(false);
    ASSERT_TRUE(waitFor([&] { return pushServices.configFetches.size() >= expected.size(); }))
        << c.body.dump();
    settle(20);
    EXPECT_EQ(pushServices.configFetches, expected) << c.body.dump();
  }
  // An empty body does nothing; one without a version is an error.
  notice(6, "");
  notice(6, R"({"resource": "other"})");
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(zoneErrors.back().rfind("other: ", 0), 0u) << zoneErrors.back();
  EXPECT_TRUE(WebSocketManager::instance().connected());
}

TEST_F(PresenceStoreTest, CalendarNoticesAreStoredAndAnnounced) {
  login();
  notice(19, R"(["2026-12-15", {"day": "2026-12-16"}, 5])");
  ASSERT_TRUE(waitFor([&] { return count("schedule_changed_event_notice") == 1; }));
  const QStringList expected{"2026-12-15", R"({"day":"2026-12-16"})", "5"};
  EXPECT_EQ(payloads<QStringList>("schedule_changed_event_notice").front(), expected);
  std::vector<std::string> stored;
  ASSERT_TRUE(waitFor([&] {
    stored = wait(db().selectCalendarScheduleTimes());
    return !stored.empty();
  }));
  EXPECT_EQ(stored, (std::vector<std::string>{"2026-12-15", R"({"day":"2026-12-16"})", "5"}));

  // Not a list: an error to the zone, and the stored list stays.
  notice(19, R"({"day": 1})");
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(count("schedule_changed_event_notice"), 1);
  EXPECT_EQ(wait(db().selectCalendarScheduleTimes()).size(), 3u);
}

TEST_F(PresenceStoreTest, MomentsNoticesNeedThePermissionAndFollowTheSwitch) {
  login();
  auto noticeRows = [&] { return countRows("select count(*) as n from IM_Belmo_Moment_Notice"); };
  auto addressed = [](const std::string& uuid, int type) {
    return Json{{"uuid", uuid},      {"eventType", type},    {"createTime", 500}, {"readState", 0},
                {"userFrom", "bob"}, {"fromIsAnonymous", 0}, {"toIsAnonymous", 0}}
        .dump();
  };
  // Lets the frames in, then queues store reads behind the handling's own
  // reads (one connection, first come first served) before looking.
  auto handled = [&] {
    settle(50);
    for (int i = 0; i < 4; ++i)
      wait(db().selectMomentNoticeConfig());
    settle(20);
  };

  // No permission stored: dropped without a trace.
  notice(12, addressed("n0", 1));
  handled();
  EXPECT_EQ(noticeRows(), 0);
  EXPECT_EQ(count("moment_notice"), 0);

  platform::sql::Database raw = wait(db().getDatabase());
  wait(
      raw.rawInsert("insert or replace into IM_Cache_Data (cache_key, type, cache_value) values "
                    "(?, ?, ?)",
                    {"momentPermission", 7, "1"}));
  // Permitted, switch off: stored, not announced.
  notice(12, addressed("n1", 1));
  handled();
  ASSERT_TRUE(waitFor([&] { return noticeRows() == 1; }));
  EXPECT_EQ(count("moment_notice"), 0);

  // Switch on: the kinds addressed to the user are stored and announced; a
  // new post only when it is not stored yet; other kinds do nothing.
  wait(db().insertMomentNoticeConfig(1));
  ASSERT_TRUE(waitFor([&] { return wait(db().selectMomentNoticeConfig()); }));
  Json post = {{"uuid", "p-known"},          {"id", 1},          {"owner", "bob"},
               {"ownerHost", "zorvi.local"}, {"isAnonymous", 0}, {"isDelete", 0},
               {"reviewStatus", 2},          {"channelId", 1},   {"createTime", 100}};
  wait(db().insertBelmoMomentList({fromJsonAsT<MomentCircleNewPost>(post)}));
  notice(12, addressed("n3", 3));
  notice(12, addressed("n4", 4));
  notice(12, addressed("n2", 2));
  notice(12, R"({"eventType": 0, "postUUID": "p-known"})");
  ASSERT_TRUE(waitFor([&] { return count("moment_notice") == 2; }));
  handled();
  EXPECT_FALSE(prefs().containsKey("momentHasNewUnread"));
  notice(12, R"({"eventType": 0, "postUUID": "p-new"})");
  ASSERT_TRUE(waitFor([&] { return count("moment_notice") == 3; }));
  handled();
  EXPECT_EQ(count("moment_notice"), 3);
  EXPECT_EQ(prefs().getBool("momentHasNewUnread"), true);
  ASSERT_TRUE(waitFor([&] { return noticeRows() == 3; }));  // n1, n3, n4
  EXPECT_EQ(countRows("select count(*) as n from IM_Belmo_Moment_Notice where uuid = 'n2'"), 0);

  // Not an object: an error to the zone.
  notice(12, "[1]");
  ASSERT_TRUE(waitFor([&] { return !zoneErrors.empty(); }));
  EXPECT_EQ(zoneErrors.back().rfind("other: ", 0), 0u) << zoneErrors.back();
}

}  // namespace
