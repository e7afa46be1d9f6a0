// The dispatch rules: the single path, the list path with its first
// acceptable entry, the class identity of the instance operations.
#include "models/result/json/base/json_convert_content.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/zv_message_model.h"

namespace {

// Carries the base but has no registry entry.
class Unregistered : public JsonConvert<Unregistered> {
 public:
  int marker = 3;
};

const char* kRows = R"([{"msgid":"a","type":"1"},{"msgid":"b"},{"msgid":"c","type":32}])";

TEST(JsonConvert, ListOfRowsGivesNewObjectsInRowOrder) {
  auto list = fromJsonAsT<std::vector<ZVMessageModel>>(Json::parse(kRows));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].msgid, "a");
  EXPECT_EQ(list[0].type, 1);
  EXPECT_EQ(list[1].msgid, "b");
  EXPECT_FALSE(list[1].type.has_value());
  EXPECT_EQ(list[2].type, 32);
  EXPECT_TRUE(fromJsonAsT<std::vector<ZVMessageModel>>(Json::array()).empty());

  auto optional = fromJsonAsT<std::optional<std::vector<ZVMessageModel>>>(Json::parse(kRows));
  ASSERT_TRUE(optional.has_value());
  EXPECT_EQ(optional->size(), 3u);
  EXPECT_EQ((*optional)[2].msgid, "c");

  auto owned = fromJsonAsT<std::vector<std::unique_ptr<ZVMessageModel>>>(Json::parse(kRows));
  ASSERT_EQ(owned.size(), 3u);
  EXPECT_EQ(owned[1]->msgid, "b");
}

TEST(JsonConvert, WrongShapesFail) {
  // a list asked for as one class
  try {
    fromJsonAsT<ZVMessageModel>(Json::parse(kRows));
    FAIL() << "no failure";
  } catch (const JsonListTypeError& e) {
    EXPECT_STREQ(e.what(), "not fond");
  }
  // a map asked for as a list: absent, which only an optional list admits
  EXPECT_THROW(fromJsonAsT<std::vector<ZVMessageModel>>(Json::object()), JsonTypeError);
  EXPECT_FALSE(fromJsonAsT<std::optional<std::vector<ZVMessageModel>>>(Json::object()));
  // a class without an entry
  EXPECT_THROW(fromJsonAsT<Unregistered>(Json::object()), JsonTypeError);
  // a list of a class without an entry
  EXPECT_THROW(fromJsonAsT<std::vector<Unregistered>>(Json::array()), JsonListTypeError);
  // not a map where one is needed
  EXPECT_THROW(fromJsonAsT<ZVMessageModel>(Json("text")), JsonTypeError);
  EXPECT_THROW(fromJsonAsT<std::vector<ZVMessageModel>>(Json::parse(R"([{"msgid":"a"},3])")),
               JsonTypeError);
  ZVMessageModel m;
  EXPECT_THROW(m.fromJson(Json::array()), JsonTypeError);
}

TEST(JsonConvert, AMapGivesANewObjectWithItsDeclaredDefaults) {
  auto p = fromJsonAsT<std::unique_ptr<ZVMessageModel>>(Json::parse(R"({"msgid":"x"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->msgid, "x");
  EXPECT_EQ(p->conversationType, 0);
}

TEST(JsonConvert, UnregisteredClassIsLeftAsItIsAndCannotBeWritten) {
  Unregistered u;
  u.marker = 9;
  EXPECT_EQ(&u.fromJson(Json::parse(R"({"marker":1})")), &u);
  EXPECT_EQ(u.marker, 9);
  EXPECT_THROW(u.toJson(), JsonTypeError);
}

TEST(JsonConvert, InputIsOnlyRead) {
  const Json rows = Json::parse(kRows);
  const std::string before = rows.dump();
  fromJsonAsT<std::vector<ZVMessageModel>>(rows);
  EXPECT_EQ(rows.dump(), before);
}

}  // namespace
