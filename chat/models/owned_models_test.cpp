// The profile, my-groups, group-role, member-list, plug-in and workbench-group models: key orders,
// defaults, nested objects and the wrongly typed maps each one refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "models/contack_list/MyGroupManageData.h"
#include "models/contack_list/myGroupChatGroupingData.h"
#include "models/request/models/im_group_muc_plugin.h"
#include "models/result/group_member_id_info.h"
#include "models/result/group_role_info.h"
#include "models/result/personal_info_mood.h"
#include "models/result/user_id_info.h"
#include "models/user_profile/user_profile.h"
#include "models/work_bench_configs/work_bench_configs.h"

namespace {

Json ownedParse(const char* text) {
  return Json::parse(text);
}

TEST(OwnedModels, WrittenInTheirKeyOrder) {
  struct Case {
    const char* name;
    std::function<Json()> write;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"profile",
       [] {
         return UserProfile::fromJson(
                    ownedParse(
                        R"({"url":"u","mood":"m","version":"2","domain":"d","user":"a","x":1})"))
             .toJson();
       },
       R"({"user":"a","domain":"d","version":"2","mood":"m","url":"u"})"},
      {"profile with missing keys", [] { return UserProfile::fromJson(Json::object()).toJson(); },
       R"({"user":null,"domain":null,"version":null,"mood":null,"url":null})"},
      {"my group",
       [] {
         return MyGroupManageData::fromJson(
                    ownedParse(R"({"isUndisturb":true,"mucPic":"p","content":"c","showName":"s",
                                   "time":7,"mucName":"g@conference.d"})"))
             .toJson();
       },
       R"({"mucName":"g@conference.d","time":7,"showName":"s","content":"c","mucPic":"p","isUndisturb":true})"},
      {"my group: the flag is false when missing or null",
       [] { return MyGroupManageData::fromJson(ownedParse(R"({"isUndisturb":null})")).toJson(); },
       R"({"mucName":null,"time":null,"showName":null,"content":null,"mucPic":null,"isUndisturb":false})"},
      {"group heading",
       [] {
         MyGroupChatGroupingData h;
         h.label = "我创建的";
         h.count = 3;
         h.value = "owner";
         return h.toJson();
       },
       R"({"label":"我创建的","count":3,"value":"owner"})"},
      {"plug-in with its data",
       [] {
         return ImGroupMucPlugin::fromJson(
                    ownedParse(R"({"appcode":"vote","muc_name":"team","plugin_data":
                      {"webshow":true,"icontype":2,"iconhoverurl":"h","eventurl":"e","icontip":"t","iconurl":"i"}})"))
             .toJson();
       },
       R"({"muc_name":"team","appcode":"vote","plugin_data":{"iconurl":"i","icontip":"t","eventurl":"e","iconhoverurl":"h","icontype":2,"webshow":true}})"},
      {"plug-in without data",
       [] { return ImGroupMucPlugin::fromJson(ownedParse(R"({"plugin_data":null})")).toJson(); },
       R"({"muc_name":null,"appcode":null,"plugin_data":null})"},
      {"workbench group with entries",
       [] {
         auto g = WorkBenchConfigs::fromJson(ownedParse(
             R"({"children":[{"id":11,"whiteList":[1,"a"]}],"categorySort":1,"category":"常用","id":1})"));
         Json j = g.toJson();
         j["children"] = Json::array({j["children"][0]["id"], j["children"][0]["whiteList"]});
         return j;
       },
       R"({"id":1,"category":"常用","categorySort":1,"children":[11,[1,"a"]]})"},
      {"role: name and leave info kept as they came",
       [] {
         return GroupRoleInfo::fromMap(
                    ownedParse(
                        R"({"leaveInfo":{"days":[1,2]},"roleName":"管理员","zorviName":7,"zorviId":"li.na","x":1})"))
             .toMap();
       },
       R"({"zorviId":"li.na","zorviName":7,"roleName":"管理员","leaveInfo":{"days":[1,2]}})"},
      {"role with missing keys", [] { return GroupRoleInfo::fromMap(Json::object()).toMap(); },
       R"({"zorviId":null,"zorviName":null,"roleName":null,"leaveInfo":null})"},
      {"role as JSON text",
       [] {
         return Json(
             GroupRoleInfo::fromMap(ownedParse(R"({"zorviId":"a","roleName":"群主"})")).toJson());
       },
       R"("{\"zorviId\":\"a\",\"zorviName\":null,\"roleName\":\"群主\",\"leaveInfo\":null}")"},
      {"member list with its members",
       [] {
         return GroupMemberIdInfo::fromJson(
                    ownedParse(
                        R"({"users":[{"user":"a","host":"d","role":"owner"},{"user":"b"}],"muc_domain":"conference.d","muc_id":"team"})"))
             .toJson();
       },
       R"({"muc_id":"team","muc_domain":"conference.d","users":[{"user":"a","host":"d","role":"owner"},{"user":"b","host":null,"role":null}]})"},
      {"member list without users writes no users",
       [] { return GroupMemberIdInfo::fromJson(ownedParse(R"({"muc_id":"team"})")).toJson(); },
       R"({"muc_id":"team","muc_domain":null})"},
      {"member list with an empty list keeps it",
       [] { return GroupMemberIdInfo::fromJson(ownedParse(R"({"users":[]})")).toJson(); },
       R"({"muc_id":null,"muc_domain":null,"users":[]})"},
      {"workbench group without entries",
       [] { return WorkBenchConfigs::fromJson(ownedParse(R"({"id":2})")).toJson(); },
       R"({"id":2,"category":null,"categorySort":null,"children":null})"},
      {"workbench group with an empty list",
       [] { return WorkBenchConfigs::fromJson(ownedParse(R"({"children":[]})")).toJson(); },
       R"({"id":null,"category":null,"categorySort":null,"children":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write().dump(), ownedParse(c.json).dump());
  }
}

TEST(OwnedModels, MemberIdFillsAnExistingObjectAndMoodHasNoWritingSide) {
  UserIdInfo member;
  member.role = "admin";
  member.fromJson(ownedParse(R"({"user":"bob","host":"test.zorvi"})"));
  EXPECT_EQ(member.user, std::optional<std::string>("bob"));
  EXPECT_EQ(member.role, std::nullopt) << "a missing key clears what was there";
  EXPECT_EQ(member.toJson().dump(), R"({"user":"bob","host":"test.zorvi","role":null})");

  const auto mood = PersonalMood::fromJson(ownedParse(R"({"icon":"☕","text":"喝咖啡"})"));
  EXPECT_EQ(mood.icon, std::optional<std::string>("☕"));
  EXPECT_EQ(mood.text, std::optional<std::string>("喝咖啡"));
  EXPECT_EQ(PersonalMood::fromJson(Json::object()).text, std::nullopt);
}

TEST(OwnedModels, WronglyTypedMapsAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const auto cases = std::vector<Case>{
      {"profile: number for text", [] { UserProfile::fromJson(ownedParse(R"({"version":2})")); }},
      {"profile: not a map", [] { UserProfile::fromJson(ownedParse(R"(["user"])")); }},
      {"mood: list for text", [] { PersonalMood::fromJson(ownedParse(R"({"icon":[]})")); }},
      {"member: number for role",
       [] {
         UserIdInfo m;
         m.fromJson(ownedParse(R"({"role":1})"));
       }},
      {"my group: text time", [] { MyGroupManageData::fromJson(ownedParse(R"({"time":"7"})")); }},
      {"my group: real time", [] { MyGroupManageData::fromJson(ownedParse(R"({"time":7.5})")); }},
      {"my group: numeric flag",
       [] { MyGroupManageData::fromJson(ownedParse(R"({"isUndisturb":0})")); }},
      {"plug-in: data as text",
       [] { ImGroupMucPlugin::fromJson(ownedParse(R"({"plugin_data":"{}"})")); }},
      {"plug-in: text flag",
       [] { ImGroupMucPlugin::fromJson(ownedParse(R"({"plugin_data":{"webshow":"true"}})")); }},
      {"plug-in: number code", [] { ImGroupMucPlugin::fromJson(ownedParse(R"({"appcode":5})")); }},
      {"workbench: entries not a list",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"({"children":{}})")); }},
      {"workbench: an entry not a map",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"({"children":[1]})")); }},
      {"role: number for the id", [] { GroupRoleInfo::fromMap(ownedParse(R"({"zorviId":5})")); }},
      {"role: list for the role name",
       [] { GroupRoleInfo::fromMap(ownedParse(R"({"roleName":["管理员"]})")); }},
      {"role: not a map", [] { GroupRoleInfo::fromMap(ownedParse(R"("管理员")")); }},
      {"member list: users as a map",
       [] { GroupMemberIdInfo::fromJson(ownedParse(R"({"users":{"user":"a"}})")); }},
      {"member list: a member that is no map",
       [] { GroupMemberIdInfo::fromJson(ownedParse(R"({"users":["a@d"]})")); }},
      {"member list: a number for the role",
       [] { GroupMemberIdInfo::fromJson(ownedParse(R"({"users":[{"user":"a","role":0}]})")); }},
      {"member list: number for the domain",
       [] { GroupMemberIdInfo::fromJson(ownedParse(R"({"muc_domain":1})")); }},
      {"member list: a list for the record",
       [] { GroupMemberIdInfo::fromJson(ownedParse(R"([{"user":"a"}])")); }},
      {"workbench: text sort",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"({"categorySort":"1"})")); }},
      {"workbench: a list for the group",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"([{"id":1}])")); }},
      {"workbench: a text for the group",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"("常用")")); }},
      {"workbench: null for the group", [] { WorkBenchConfigs::fromJson(ownedParse("null")); }},
      {"workbench: an entry with a text id",
       [] { WorkBenchConfigs::fromJson(ownedParse(R"({"children":[{"id":"11"}]})")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ANY_THROW(c.read());
  }
}

}  // namespace
