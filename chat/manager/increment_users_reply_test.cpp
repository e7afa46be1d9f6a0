// The organisation reply read entry by entry gives what converting its whole
// tree gives: the same users in the same order, the same refusals.
#include "manager/increment_users_reply.h"

#include "models/result/json/increment_user_entity_helper.h"
#include "testing/qt_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// "none", "throws" or the entity as JSON, from the whole tree as a JSON
// request's envelope holds it.
std::string throughTheTree(const std::string& body) {
  Json map = Json::object();
  try {
    Json j = Json::parse(body);
    if (j.is_object())
      map = std::move(j);
  } catch (const std::exception&) {
  }
  try {
    const auto r = ResponseModel<Json>::fromJson(map);
    if (!r.ret || !r.data || !r.data->is_object())
      return "none";
    return incrementUserEntityToJson(fromJsonAsT<IncrementUserEntity>(*r.data)).dump();
  } catch (const std::exception&) {
    return "throws";
  }
}

std::string throughTheReader(IncrementUsersReply reply) {
  try {
    const auto entity = incrementUsersOf(reply);
    return entity ? incrementUserEntityToJson(*entity).dump() : "none";
  } catch (const std::exception&) {
    return "throws";
  }
}

TEST(IncrementUsersReply, GivesWhatTheWholeTreeGives) {
  const char* const bodies[] = {
      // data before the verdict, both lists, the flags
      R"({"data": {"version": 7, "invisible": true,
                   "update": [{"U": "a", "N": "A", "D": "/Co/Dev", "visibleFlag": true, "sex": 1},
                              {"U": "b@d2", "pinyin": "bee", "hireFlag": 2}],
                   "delete": [{"U": "c"}]},
          "ret": true, "errcode": 0})",
      R"({"ret": true, "data": {"version": 8, "update": [], "delete": []}})",
      R"({"ret": true, "data": {"version": 9}})",
      // a repeated key replaces what came before, at every level
      R"({"ret": true, "data": {"update": [{"U": "old"}]},
          "data": {"update": [{"U": "x"}], "update": [{"U": "y"}, {"U": "z"}]}})",
      // an "update" deeper down is a member of an entry, not a list of users
      R"({"ret": true, "data": {"update": [{"U": "a", "S": "s", "extra": {"update": [{"U": "no"}]}}]}})",
      // not a directory: lists elsewhere, data of another kind, no verdict
      R"({"ret": true, "update": [{"U": "top"}], "data": {"version": 1}})",
      R"({"ret": true, "data": [{"update": [{"U": "a"}]}]})",
      R"({"ret": false, "data": {"update": [{"U": "a"}]}})",
      R"({"data": {"update": [{"U": "a"}]}})",
      R"({"ret": true, "data": null})",
      // refusals: an entry that is no object, a member of the wrong type, a bad verdict
      R"({"ret": true, "data": {"update": [{"U": "a"}, "b"]}})",
      R"({"ret": true, "data": {"update": [{"U": 5}]}})",
      R"({"ret": true, "data": {"version": "7"}})",
      R"({"ret": "yes", "data": {"update": [{"U": "a"}]}})",
      // no JSON object at all
      R"([{"ret": true}])",
      R"({"ret": true, "data": {"update": [)",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const std::string expected = throughTheTree(body);
    EXPECT_EQ(throughTheReader(decodeIncrementUsersReply(QByteArray(body))), expected);
  }
  EXPECT_FALSE(decodeIncrementUsersReply(QByteArray("[1]")).parseError.isEmpty());
  EXPECT_FALSE(decodeIncrementUsersReply(QByteArray("{")).parseError.isEmpty());
  EXPECT_TRUE(decodeIncrementUsersReply(QByteArray("{}")).parseError.isEmpty());
}

TEST(IncrementUsersReply, AReplyOfAWholeOrganisationIsReadInAWorkerAndKeepsItsOrder) {
  testing_support::app();
  Json reply{{"ret", true}, {"data", {{"version", 3}, {"update", Json::array()}}}};
  for (int i = 0; i < 2000; ++i)
    reply["data"]["update"].push_back({{"U", "u" + std::to_string(i)}, {"N", "User"}});
  const std::string body = reply.dump();
  ASSERT_GT(body.size(), 10240u);
  IncrementUsersReply read =
      testing_support::wait(readIncrementUsersReply(QByteArray::fromStdString(body)));
  ASSERT_EQ(read.update.size(), 2000u);
  // The tree keeps no entry once read.
  EXPECT_TRUE(read.rest["data"]["update"].empty());
  EXPECT_EQ(throughTheReader(std::move(read)), throughTheTree(body));
}

}  // namespace
