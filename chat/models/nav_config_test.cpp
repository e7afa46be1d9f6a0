// The navigation document and the launch-ad record: strict member types, none
// for absent or null members, and the launch-ad record's round trip.
#include "models/nav_config.h"
#include "models/launch_ad_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using J = nlohmann::ordered_json;

namespace {

TEST(NavConfigModel, ReadsEveryMember) {
  const J doc = J::parse(R"({
    "public_key": {"rsa_pub_key_fullkey": "r", "pub_key_fullkey": "p"},
    "imConfig": {"foundConfigUrl": "https://f", "showOA": true, "RsaEncodeType": 2},
    "tip": {"login_fail": "no"},
    "threshold": {"messageForward": 1024, "codeMessage": 60},
    "baseaddess": {"domain": "d", "httpurl": "https://h", "port": 5222, "host": "im", "shareurl": null},
    "ability": {"new_searchurl": "https://s"},
    "LaunchAdData": {"identifer": "ad1", "imageUrl": "https://i", "status": {"shownCount": 3}},
    "debug_personnel": ["a", "b"],
    "unknown": {"ignored": true}})");
  const NavConfig c = NavConfig::fromJson(doc);
  EXPECT_EQ(c.publicKey->rsaPubKeyFullkey, QString("r"));
  EXPECT_FALSE(c.publicKey->pubKeyShortkey);
  EXPECT_EQ(c.imConfig->showOa, true);
  EXPECT_EQ(c.imConfig->rsaEncodeType, 2);
  EXPECT_EQ(c.tip->loginFail, QString("no"));
  EXPECT_EQ(c.threshold->messageForward, 1024);
  EXPECT_EQ(c.baseaddess->port, 5222);
  EXPECT_EQ(c.baseaddess->host, QString("im"));
  EXPECT_FALSE(c.baseaddess->shareurl);  // null reads as none
  EXPECT_EQ(c.ability->newSearchurl, QString("https://s"));
  EXPECT_EQ(c.launchAdData->status->shownCount, 3);
  EXPECT_EQ(c.debugPersonnel, QStringList({"a", "b"}));
  EXPECT_FALSE(NavConfig::fromJson(J::object()).baseaddess);
}

TEST(NavConfigModel, RefusesMembersOfTheWrongType) {
  const char* docs[] = {
      R"([])",
      R"({"baseaddess": {"port": "5222"}})",
      R"({"baseaddess": {"port": 5222.0}})",
      R"({"baseaddess": {"httpurl": 1}})",
      R"({"baseaddess": []})",
      R"({"imConfig": {"showOA": "true"}})",
      R"({"imConfig": {"RsaEncodeType": true}})",
      R"({"tip": {"login_fail": ["x"]}})",
      R"({"threshold": {"messageForward": "1"}})",
      R"({"ability": "x"})",
      R"({"debug_personnel": "a"})",
      R"({"debug_personnel": [1]})",
      R"({"LaunchAdData": {"duration": "5"}})",
      R"({"LaunchAdData": {"status": {"shownCount": false}}})",
  };
  for (const char* d : docs)
    EXPECT_THROW(NavConfig::fromJson(J::parse(d)), nlohmann::json::type_error) << d;
}

TEST(LaunchAdDataModel, RoundTripsAndWritesAbsentMembersAsNull) {
  LaunchAdData ad = LaunchAdData::fromJsonText(
      R"({"identifer":"x","duration":5,"showCountInterval":{"interval":"day","maxShowCount":2},
          "imageUrl":"https://i/a.png","showDefaultImage":false,
          "status":{"lastShownTimestamp":17,"shownCount":1}})");
  const LaunchAdData back = LaunchAdData::fromJsonText(ad.toJsonText());
  EXPECT_EQ(back.toJson(), ad.toJson());
  EXPECT_EQ(back.showCountInterval->maxShowCount, 2);
  EXPECT_EQ(back.status->lastShownTimestamp, 17);

  const J empty = LaunchAdData{}.toJson();
  EXPECT_EQ(empty.dump(),
            R"({"identifer":null,"duration":null,"showCountInterval":null,"imageUrl":null,)"
            R"("showDefaultImage":null,"status":null})");
  EXPECT_ANY_THROW(LaunchAdData::fromJsonText("{not json"));
  EXPECT_ANY_THROW(LaunchAdData::fromJsonText("[1]"));
}

}  // namespace
