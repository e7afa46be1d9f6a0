// The entity models of the REST replies and the client's own records: key
// orders, quirks and round trips of what is stored and read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/card_model.h"
#include "models/client_config_entity.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "models/dbmodel/group_info_db_entity.h"
#include "models/dbmodel/user_info_db_entity.h"
#include "models/login_record/login_record.h"
#include "models/my_configs.h"
#include "models/request/send_mail_request.h"
#include "models/request/set_group_card_request.h"
#include "models/result/chat_read_status_entity.h"
#include "models/result/check_before_login_result.h"
#include "models/result/client_config_notify_entity.h"
#include "models/result/discover_unread_result.h"
#include "models/result/group_member.h"
#include "models/result/increment_user_entity.h"
#include "models/result/login_entity.h"
#include "models/result/push_setting_response.h"
#include "models/result/service_emotion_entity.h"
#include "models/result/todo_enter_unread_result.h"
#include "models/result/update_result.h"
#include "models/result/video_data_response_entity.h"
#include "models/work_bench_configs/todoConfigData.h"
#include "models/work_bench_data/work_bench_data.h"
#include "module/recent_conversation_list.h"

namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

std::string keysOf(const Json& map) {
  std::string keys;
  for (const auto& [key, value] : map.items()) {
    keys += keys.empty() ? key : " " + key;
  }
  return keys;
}

TEST(ClientConfig, WrittenAndReadBackIsTheSameDocument) {
  const Json doc = parse(R"({"calendarUrl":"https://c/1","useRnAccessCode":true,
    "tq":{"invalid":"3","circleHeronTip":"tip","forceCircleChannel":true,"invalid_user":["u1"],
          "user_role":[{"name":"Alias","portrait":"https://p/1","users":["a@corp/mac"]}]},
    "error_report":{"vipusers":[{"username":"bob","log_level":500,"sampling_rate":1}],
                    "server_macos":"https://e/1",
                    "default_config":{"log_level":800,"sampling_rate":0.5}},
    "cricleSpecialDeps":["Corp/Dept/"]})");
  auto config = fromJsonAsT<ClientConfig>(doc);
  EXPECT_EQ(config.tq->invalid, 3);
  EXPECT_EQ((*config.tq->userRole)[0].users->at(0), "a@corp/mac");
  ASSERT_TRUE(config.errorReport.has_value());
  EXPECT_EQ((*config.errorReport->vipusers)[0].samplingRate, 1.0);
  EXPECT_FALSE(config.errorReport->serverIos.has_value());
  const std::string text = config.toJson().dump();
  EXPECT_EQ(fromJsonAsT<ClientConfig>(Json::parse(text)).toJson().dump(), text);
  EXPECT_EQ(keysOf(config.tq->toJson()),
            "invalid invalid_user circleHeronTip forceCircleChannel user_role");
  EXPECT_EQ(config.errorReport->defaultConfig->toJson(),
            R"({"log_level":800,"sampling_rate":0.5})");

  auto empty = fromJsonAsT<ClientConfig>(parse(R"({"useRnAccessCode":null})"));
  EXPECT_EQ(empty.useRnAccessCode, false);
  EXPECT_FALSE(empty.tq.has_value());
  auto nullFlag = fromJsonAsT<ClientConfig>(parse(R"({"tq":{"forceCircleChannel":null}})"));
  EXPECT_FALSE(nullFlag.tq->forceCircleChannel.has_value());

  EXPECT_THROW(fromJsonAsT<ClientConfig>(parse(R"({"error_report":[]})")), JsonTypeError);
  EXPECT_THROW(fromJsonAsT<ClientConfig>(
                   parse(R"({"error_report":{"default_config":{"sampling_rate":"1"}}})")),
               JsonTypeError);
  EXPECT_THROW(fromJsonAsT<ClientConfig>(parse(R"({"error_report":{"vipusers":[1]}})")),
               JsonTypeError);
}

TEST(ClientConfig, UpdateAndCounters) {
  EXPECT_EQ(UpdateResult().toJson().dump(),
            R"({"version":null,"fileSize":null,"platform":null,"message":null,"md5":null,)"
            R"("forceUpdate":null,"linkUrl":null,"isUpdated":null,"istesting":null})");
  EXPECT_EQ(fromJsonAsT<UpdateResult>(parse(R"({"version":"12"})")).version, 12);
  EXPECT_THROW(fromJsonAsT<UpdateResult>(parse(R"({"forceUpdate":1})")), JsonTypeError);

  EXPECT_EQ(
      fromJsonAsT<TodoEnterUnreadResult>(parse(R"({"unread_num":"3","key":"todo_all"})")).unreadNum,
      3);
  EXPECT_THROW(fromJsonAsT<TodoEnterUnreadResult>(parse(R"({"unread_num":"abc"})")),
               JsonFormatError);
  EXPECT_FALSE(fromJsonAsT<PushSettingResponse>(Json::object()).pushFlag.has_value());
  EXPECT_EQ(fromJsonAsT<DiscoverUnreadResult>(parse(R"({"unread_num":2})")).toJson().dump(),
            R"({"fid":null,"unread_num":2,"username":null})");

  EXPECT_THROW(ClientConfigNotifyEntity::fromJson(parse(R"({"force":true})")), JsonTypeError);
  auto notice = ClientConfigNotifyEntity::fromJson(parse(R"({"version":4})"));
  EXPECT_EQ(notice.version, 4);
  EXPECT_FALSE(notice.force.has_value());
  EXPECT_FALSE(notice.resource.has_value());
}

TEST(ClientConfig, VideoFileInfos) {
  const Json info = parse(R"({"bitRate":128000,"duration":"12","videoSize":12.7,"width":"640"})");
  auto origin = fromJsonAsT<VideoDataResponseOriginFileInfo>(info);
  auto trans = fromJsonAsT<VideoDataResponseTransFileInfo>(info);
  EXPECT_EQ(origin.bitRate, "128000");
  EXPECT_EQ(origin.duration, 12);
  EXPECT_EQ(origin.videoSize, 12);
  EXPECT_EQ(origin.toJson().dump(), trans.toJson().dump());
  EXPECT_FALSE(fromJsonAsT<VideoDataResponseTransFileInfo>(parse(R"({"duration":"abc"})"))
                   .duration.has_value());
  auto video = fromJsonAsT<VideoDataResponseEntity>(
      parse(R"({"ready":true,"transFileInfo":{"width":"1"}})"));
  EXPECT_EQ(video.toJson()["transFileInfo"]["width"], "1");
  EXPECT_EQ(video.toJson()["originFileInfo"].dump(), "null");
}

TEST(LoginModels, KeysAndKinds) {
  auto login = fromJsonAsT<LoginEntity>(parse(R"({"token":12345,"username":"bob"})"));
  EXPECT_EQ(login.token, "12345");
  EXPECT_EQ(login.toJson().dump(),
            R"({"token":"12345","username":"bob","device_token":null,"password":null})");
  EXPECT_FALSE(fromJsonAsT<CheckLoginResult>(Json::object()).reason.has_value());
  EXPECT_THROW(fromJsonAsT<CheckLoginResult>(parse(R"({"forbidden":"true"})")), JsonTypeError);

  LoginRecord a = LoginRecord::fromJson(
      parse(R"({"account":"bob","password":"","header":"https://h/1","rememberPassword":true})"));
  LoginRecord b = LoginRecord::fromJson(parse(R"({"account":"amy","autoLogin":false})"));
  Json list = Json::array({a.toJson(), b.toJson()});
  Json back = Json::parse(list.dump());
  EXPECT_EQ(LoginRecord::fromJson(back[0]).toJson(), a.toJson());
  EXPECT_EQ(LoginRecord::fromJson(back[1]).account, "amy");
  EXPECT_THROW(LoginRecord::fromJson(parse(R"({"rememberPassword":"true"})")), JsonTypeError);

  const Json mail =
      SendMailRequest::feedback("slow", "https://l/1", "bob@corp/mac", "1.2").toJson();
  EXPECT_EQ(
      mail.dump(),
      R"({"from":null,"from_name":null,"body":"slow   日志地址:https://l/1",)"
      R"("subject":"bob@corp/mac","alt_body":null,"is_html":null,"plat":"Mac","version":"1.2"})");
}

TEST(WorkbenchModels, EqualityHashAndOrders) {
  const char* badge =
      R"({"id":1,"entranceName":"Todo","redDotUrl":"https://r","linkUrl":"https://l",
                          "newLinkUrl":null,"bageCount":0})";
  TodoBageData x = TodoBageData::fromJson(parse(badge));
  TodoBageData y = TodoBageData::fromJson(parse(badge));
  EXPECT_TRUE(x == y);
  EXPECT_EQ(x.hashCode(), y.hashCode());
  TodoBageData copy = x.copyWith();
  copy.bageCount = 3;
  EXPECT_FALSE(copy == x);
  EXPECT_EQ(x.bageCount, 0);
  EXPECT_EQ(keysOf(x.toJson()), "id entranceName redDotUrl linkUrl newLinkUrl bageCount");

  TodoConfigData c1 = TodoConfigData::fromJson(parse(R"({"id":1,"whiteList":["a",{"b":2}]})"));
  TodoConfigData c2 = TodoConfigData::fromJson(parse(R"({"id":1,"whiteList":["a",{"b":2}]})"));
  EXPECT_TRUE(c1 == c2);
  EXPECT_EQ(c1.hashCode(), c2.hashCode());
  EXPECT_EQ(c1.toJson()["whiteList"].dump(), R"(["a",{"b":2}])");
  TodoConfigData c3 = TodoConfigData::fromJson(parse(R"({"id":1,"whiteList":[{"b":2},"a"]})"));
  EXPECT_FALSE(c1 == c3);

  EXPECT_THROW(MyConfigs::fromJson(parse(R"({"sortNum":"3"})")), JsonTypeError);
  EXPECT_EQ(WorkBenchData::fromJson(Json::object()).toJson()["members"].dump(), "null");
  auto group = WorkBenchData::fromJson(
      parse(R"({"groupId":2,"members":[{"memberName":"A","memberId":9}]})"));
  EXPECT_EQ((*group.members)[0].memberId, 9);
  EXPECT_EQ(WorkBenchData::fromJson(parse(R"({"members":[]})")).toJson()["members"].dump(), "[]");
  EXPECT_THROW(WorkBenchData::fromJson(parse(R"({"members":[1]})")), JsonTypeError);

  auto pack = ServiceEmotionEntity::fromJson(parse(R"({"pkgid":"p","progress":5,"exist":true})"));
  EXPECT_EQ(pack.toJson().dump(),
            R"({"pkgid":"p","name":null,"file":null,"desc":null,"thumb":null,"md5":null,)"
            R"("file_size":null,"exist":true,"progress":5})");
}

// The rows of the user reads taken straight into users give the users the rows read as a JSON
// list give: nulls, missing columns, INTEGER columns, the search's isInGroup.
TEST(UserAndGroupModels, UsersTakenFromRowsAsReadFromTheList) {
  const char* const rows[] = {
      R"({"userid":"bob","xmppid":"bob@corp","name":"Bob","descinfo":"Corp/Dev",
          "headsrc":"h.png","search_index":"bob","last_update_time":1700,"increment_version":3})",
      R"({"userid":null,"xmppid":"x@corp","name":null,"descinfo":null,"headsrc":null,
          "search_index":null,"last_update_time":null,"increment_version":null})",
      R"({"userid":"","xmppid":"e@corp","name":"","descinfo":"","headsrc":"",
          "search_index":"","last_update_time":"","increment_version":""})",
      R"({"xmppid":"only@corp"})",
      R"({"userid":"a long user id well past the short-string size","xmppid":"l@corp",
          "name":"名字","descinfo":"公司/部门/小组","last_update_time":2.5,"increment_version":-1})",
      R"({"userid":"g","xmppid":"g@corp","gender":"1","mood":"m","isInGroup":1})",
      R"({"userid":"h","xmppid":"h@corp","isInGroup":0,"type":"ignored"})",
  };
  Json list = Json::array();
  for (const char* row : rows)
    list.push_back(parse(row));
  const auto read = fromJsonAsT<std::vector<UserInfoDbEntity>>(list);
  const auto taken = userInfoDbEntitiesFromRows(std::vector<Json>(list.begin(), list.end()));
  ASSERT_EQ(taken.size(), read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(taken[i].toJson().dump(), read[i].toJson().dump());
    EXPECT_EQ(taken[i].type, read[i].type);
  }
  EXPECT_EQ(taken[0].lastUpdateTime, "1700");
  EXPECT_EQ(taken[5].isInGroup, 1);
  EXPECT_EQ(taken[3].isInGroup, 0);
  EXPECT_FALSE(taken[1].name.has_value());
  EXPECT_THROW(userInfoDbEntitiesFromRows({parse(R"({"isInGroup":"1"})")}), JsonTypeError);
  EXPECT_TRUE(userInfoDbEntitiesFromRows({}).empty());
}

TEST(UserAndGroupModels, RowsAndCards) {
  auto user = fromJsonAsT<UserInfoDbEntity>(
      parse(R"({"userid":"bob","xmppid":"bob@corp","name":"Bob","last_update_time":1700,
                "increment_version":3,"descinfo":"Corp/Dev","search_index":"bob"})"));
  EXPECT_EQ(user.lastUpdateTime, "1700");  // INTEGER columns become text
  EXPECT_EQ(user.isInGroup, 0);
  EXPECT_THROW(fromJsonAsT<UserInfoDbEntity>(parse(R"({"isInGroup":"1"})")), JsonTypeError);
  EXPECT_EQ(user.toJson().dump().substr(0, 60),
            R"({"userid":"bob","xmppid":"bob@corp","name":"Bob","gender":nu)");

  const CardInfo card = convertUserInfoToCard(user);
  EXPECT_EQ(card.descInfo, "Corp/Dev");
  EXPECT_FALSE(card.descinfo.has_value());
  const CardInfo back = CardInfo::fromJson(Json::parse(card.toMap().dump()));
  EXPECT_EQ(back.toMap(), card.toMap());
  EXPECT_EQ(card.toMap().size(), 15u);
  EXPECT_EQ(CardInfo::fromJson(parse(R"({"name":"n"})")).isInGroup, false);
  EXPECT_EQ(CardInfo::fromJson(parse(R"({"isInGroup":true})")).isInGroup, true);
  EXPECT_THROW(CardInfo::fromJson(parse(R"({"isInGroup":1})")), JsonTypeError);
  EXPECT_THROW(CardInfo::fromJson(parse(R"({"name":1})")), JsonTypeError);

  auto group = fromJsonAsT<GroupInfoDbEntity>(parse(R"({"groupid":"g@conf","topic":"t"})"));
  EXPECT_EQ(converGroupInfoToCard(group).groupId, "g@conf");

  auto member = fromJsonAsT<GroupMember>(parse(R"({"memberId":"a@corp","affiliation":2})"));
  EXPECT_EQ(member.affiliation, "2");
  EXPECT_EQ(member.toJson().dump(),
            R"({"memberId":"a@corp","groupId":null,"name":null,"affiliation":"2",)"
            R"("lastUpdateTime":null,"fuzzy":null,"descinfo":null,"headsrc":null,"isInGroup":0})");

  auto inc = fromJsonAsT<IncrementUserEntity>(
      parse(R"({"version":"42","update":[{"U":"bob","hire_flag":"1"}],"delete":[]})"));
  EXPECT_EQ(inc.version, 42);
  EXPECT_EQ((*inc.update)[0].visibleFlag, false);
  EXPECT_EQ((*inc.update)[0].hireFlag, 1);

  auto card2 = SetGroupCardData::fromJson(parse(R"({"muc_name":"g@conf","nick":"N"})"));
  EXPECT_FALSE(card2.desc.has_value());
  EXPECT_EQ(SetGroupCardData().toJson().dump(),
            R"({"muc_name":"","nick":"","desc":"","title":"","pic":""})");
}

TEST(RecordsAndReadMarks, KindsOfTheirKeys) {
  auto hit = fromJsonAsT<ConverstationRecoderEntity>(
      parse(R"({"xmppid":"bob@corp","last_update_time":1700,"status":2,"chat_type":1})"));
  EXPECT_EQ(hit.lastUpdateTime, "1700");
  EXPECT_THROW(fromJsonAsT<ConverstationRecoderEntity>(parse(R"({"status":"2"})")), JsonTypeError);
  EXPECT_EQ(hit.toJson().dump().substr(0, 73),
            R"({"xmppid":"bob@corp","name":null,"content":null,"headsrc":null,"status":2)");

  auto flag = fromJsonAsT<ChatReadFlagEntity>(
      parse(R"({"readflag":"2","msgid":5,"id":"x","updatetime":"1700000000000"})"));
  EXPECT_EQ(flag.readflag, 2);
  EXPECT_EQ(flag.msgid, "5");
  EXPECT_FALSE(flag.id.has_value());
  EXPECT_EQ(flag.updatetime, 1700000000000.0);
  EXPECT_THROW(fromJsonAsT<ChatReadFlagEntity>(parse(R"({"updatetime":"soon"})")), JsonFormatError);

  auto row = fromJsonAsT<RecentConversation>(
      parse(R"({"conversationid":"g@conf","chat_type":"1","count":3,"isToDo":1,"top":"x"})"));
  EXPECT_EQ(row.chat_type, 1);
  EXPECT_FALSE(row.top.has_value());
  const Json written = row.toJson();
  EXPECT_EQ(written.size(), 18u);
  EXPECT_FALSE(written.contains("isToDo"));
}

}  // namespace
