// The navigation configuration against the local REST peer: fetched, checked,
// applied in order and cached; refused documents change nothing and are not
// cached; the launch-ad record merged with its stored copy.
#include "common/zorvi_nav_config.h"

#include "cache/file_cache.h"
#include "peers/chat_rest/rest_peer.h"
#include "platform/async/clock.h"
#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "testing/recording_services.h"
#include "testing/rest_calls_fixture.h"
#include "tools/dio_manager.h"
#include "tools/file_util.h"
#include "tools/net_settings.h"
#include "utils/log.h"
#include "utils/preference_store.h"
#include "utils/storage_util.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace testing_support;
using J = nlohmann::ordered_json;

namespace {

class NavConfigTest : public RestCallsTest {
 protected:
  using J = nlohmann::ordered_json;

  // The navigation addresses point at the peer; no document applied yet.
  void SetUp() override {
    RestCallsTest::SetUp();
    NetSettings::setNavUrls(q(peer_->base() + "/package/newapi/nck/nav.belmo"),
                            q(peer_->base() + "/newapi/nck/nav.belmo"));
    FileCache::instance().setDirectory(q(dir_.file("cache")));
    ZorviNavConfig::resetForTest();
    ZorviBaseInfo::_instance().reset();
  }

  // Runs updateNavConfig to one of its callbacks; true for success.
  bool update() {
    std::optional<bool> outcome;
    wait(ZorviNavConfig::_instance().updateNavConfig([&] { outcome = true; },
                                                     [&] { outcome = false; }));
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(false);
  }
  std::optional<QString> common(const char* key) {
    return StorageUtil::_ins().getString(QString::fromLatin1(key), true);
  }
};

TEST_F(NavConfigTest, FetchedDocumentIsAppliedAndCached) {
  ASSERT_TRUE(update());
  const QString base = q(peer_->base());
  EXPECT_EQ(ZorviNavConfig::httpurl, base + "/package/newapi");
  EXPECT_EQ(ZorviNavConfig::javaurl, base);
  EXPECT_EQ(ZorviNavConfig::fileurl, base);
  EXPECT_EQ(ZorviNavConfig::host, "127.0.0.1");
  EXPECT_EQ(ZorviNavConfig::port, 5222);
  EXPECT_EQ(ZorviNavConfig::domain, "zorvi.local");
  EXPECT_EQ(ZorviNavConfig::shareurl, base + "/share");
  EXPECT_EQ(ZorviNavConfig::newSearchurl, base + "/search");
  EXPECT_EQ(ZorviNavConfig::pubkey, "zorvi_pub.pem");
  EXPECT_EQ(ZorviNavConfig::loginFail, QString::fromUtf8("登录失败"));
  EXPECT_EQ(ZorviNavConfig::messageForward, 1048576);
  EXPECT_EQ(ZorviNavConfig::loginType, LoginType::password);
  EXPECT_TRUE(ZorviNavConfig::navConfigApplied);

  // The URL used is stored, the document cached as it came.
  EXPECT_EQ(common("navConfigCurrentUrl"), base + "/package/newapi/nck/nav.belmo");
  ASSERT_TRUE(common("navData"));
  EXPECT_EQ(J::parse(common("navData")->toStdString())["baseaddess"]["httpurl"],
            peer_->base() + "/package/newapi");
  // The GET carried the base query parameters.
  const auto req = peer_->requestsTo("/package/newapi/nck/nav.belmo").back();
  for (const char* key : {"u", "d", "p", "v"})
    EXPECT_TRUE(req["query"].contains(key)) << key;
  EXPECT_EQ(req["query"]["p"], "Mac");
}

// A public key saved by an earlier server is dropped when the navigation
// answer carries another one (the login then downloads it); the same key stays.
TEST_F(NavConfigTest, ASavedPublicKeyThatTheAnswerNoLongerCarriesIsDropped) {
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", dir_.file("data").c_str());
  struct Case {
    const char* name;
    QByteArray saved;
    bool kept;
  } cases[] = {
      {"another server's key", "-----BEGIN PUBLIC KEY-----\nold\n-----END PUBLIC KEY-----\n",
       false},
      {"the key the answer carries", "-----BEGIN PUBLIC KEY-----\nrsa\n-----END PUBLIC KEY-----\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZorviNavConfig::resetForTest();
    ASSERT_TRUE(update());
    ASSERT_TRUE(QDir().mkpath(FileUtil::downloadPubKeyDir()));
    QFile file(FileUtil::downloadPubKeyPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.saved);
    file.close();
    ASSERT_TRUE(update());
    EXPECT_EQ(QFile::exists(FileUtil::downloadPubKeyPath()), c.kept);
  }
  qputenv("XDG_DATA_HOME", dataHome);
}

TEST_F(NavConfigTest, RefusedDocumentKeepsThePreviousValuesAndIsNotCached) {
  ASSERT_TRUE(update());
  const QString cached = *common("navData");
  const std::string path = "/package/newapi/nck/nav.belmo";
  struct Case {
    const char* name;
    J doc;
  };
  const std::vector<Case> cases = {
      {"port as text", {{"baseaddess", {{"host", "evil"}, {"port", "1"}}}}},
      {"plain http base", {{"baseaddess", {{"httpurl", "http://127.0.0.1/x"}}}}},
      {"search not https", {{"ability", {{"new_searchurl", "ftp://x"}}}}},
      {"launch ad wrongly typed", {{"LaunchAdData", {{"duration", "long"}}}}},
      {"not an object", J::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_->route(path, {{"json", c.doc}});
    EXPECT_FALSE(update());
    EXPECT_EQ(ZorviNavConfig::host, "127.0.0.1");
    EXPECT_EQ(ZorviNavConfig::port, 5222);
    EXPECT_EQ(ZorviNavConfig::httpurl, q(peer_->base()) + "/package/newapi");
    EXPECT_EQ(common("navData"), cached);
  }
  peer_->route(path, {{"text", "{truncated"}});
  EXPECT_FALSE(update());
  EXPECT_EQ(common("navData"), cached);
}

TEST_F(NavConfigTest, FetchFailureCallsFailureAndLogsTheCode) {
  std::vector<QString> lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines.push_back(r.message); });
  peer_->route("/package/newapi/nck/nav.belmo", {{"status", 500}, {"text", "down"}});
  EXPECT_FALSE(update());
  Log::removeRecordListener(id);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith("errorCode:500,  errorMsg:");
  }));
  EXPECT_FALSE(common("navData"));
}

TEST_F(NavConfigTest, NavigationUrlMustBeHttps) {
  StorageUtil::_ins().putString("navConfigCurrentUrl", "http://127.0.0.1:1/nav.belmo", true);
  const size_t before = peer_->requests().size();
  EXPECT_FALSE(update());
  EXPECT_EQ(peer_->requests().size(), before);
}

TEST_F(NavConfigTest, StoredUrlIsUsedAndTheTestSwitchStoresItsUrl) {
  // An empty stored URL counts as none: the production URL is used.
  StorageUtil::_ins().putString("navConfigCurrentUrl", "", true);
  ASSERT_TRUE(update());
  EXPECT_EQ(ZorviNavConfig::domain, "zorvi.local");

  wait(ZorviNavConfig::_instance().updateNavConfigTemp(true));
  ASSERT_TRUE(pumpUntil([&] { return ZorviNavConfig::domain == "test.zorvi"; }));
  EXPECT_EQ(common("navConfigCurrentUrl"), q(peer_->base()) + "/newapi/nck/nav.belmo");
  ASSERT_TRUE(
      pumpUntil([&] { return common("navData") && common("navData")->contains("test.zorvi"); }));

  // The next regular fetch goes to the stored test URL.
  ZorviNavConfig::domain.clear();
  ASSERT_TRUE(update());
  EXPECT_EQ(ZorviNavConfig::domain, "test.zorvi");
  EXPECT_EQ(ZorviNavConfig::pubkey, "zorvi_pub_test.pem");

  // A failed test fetch shows its message.
  peer_->route("/newapi/nck/nav.belmo", {{"mode", "close"}});
  wait(ZorviNavConfig::_instance().updateNavConfigTemp(true));
  ASSERT_TRUE(pumpUntil([&] { return !services_.toasts.isEmpty(); }));
}

TEST_F(NavConfigTest, DocumentWithoutAddressesKeepsThemButShareUrlFollows) {
  auto& nav = ZorviNavConfig::_instance();
  ASSERT_TRUE(nav._configNav(R"({"baseaddess": {"host": "h", "port": 1, "domain": "d",
      "httpurl": "https://a", "shareurl": "https://s"}})"));
  ASSERT_TRUE(nav._configNav(R"({"tip": {"login_fail": "t"}})"));
  EXPECT_EQ(ZorviNavConfig::host, "h");
  EXPECT_EQ(ZorviNavConfig::port, 1);
  EXPECT_EQ(ZorviNavConfig::httpurl, "https://a");
  EXPECT_EQ(ZorviNavConfig::loginFail, "t");
  EXPECT_FALSE(ZorviNavConfig::shareurl);
}

TEST_F(NavConfigTest, LaunchAdRecordIsMergedWithTheStoredCopy) {
  auto& nav = ZorviNavConfig::_instance();
  const std::string image = peer_->base() + "/files/ad.png";
  {
    QFile f(q(peer_->filesDir()) + "/download/ad.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
  }
  const auto docWith = [](const J& ad) { return q(J{{"LaunchAdData", ad}}.dump()); };
  const J stored = {{"identifer", "a1"}, {"imageUrl", image}, {"status", {{"shownCount", 4}}}};
  StorageUtil::_ins().putString("launch_data", q(stored.dump()), true);
  nav.restoreFromPreferences();
  ASSERT_TRUE(ZorviNavConfig::launchAdData);
  EXPECT_EQ(ZorviNavConfig::launchAdData->status->shownCount, 4);

  // Same ad in the document: the stored show state survives.
  ASSERT_TRUE(nav._configNav(docWith({{"identifer", "a1"}, {"imageUrl", image}})));
  settle(10);
  EXPECT_EQ(ZorviNavConfig::launchAdData->status->shownCount, 4);
  ASSERT_TRUE(pumpUntil([&] { return FileCache::instance().contains(q(image)); }));

  // Another ad replaces it and is stored.
  ASSERT_TRUE(nav._configNav(docWith({{"identifer", "a2"}, {"imageUrl", image}})));
  settle(10);
  EXPECT_EQ(ZorviNavConfig::launchAdData->identifer, "a2");
  EXPECT_FALSE(ZorviNavConfig::launchAdData->status);
  EXPECT_TRUE(common("launch_data")->contains("a2"));

  // A document without an ad clears the current one; the stored copy stays.
  ASSERT_TRUE(nav._configNav("{}"));
  settle(10);
  EXPECT_FALSE(ZorviNavConfig::launchAdData);
  EXPECT_TRUE(common("launch_data")->contains("a2"));

  // An ad without an image is stored, and nothing is fetched.
  const size_t before = peer_->requests().size();
  ASSERT_TRUE(nav._configNav(docWith({{"identifer", "a3"}, {"imageUrl", ""}})));
  settle(50);
  EXPECT_TRUE(common("launch_data")->contains("a3"));
  EXPECT_EQ(peer_->requests().size(), before);
}

TEST_F(NavConfigTest, DamagedCachedStateIsDroppedNotFatal) {
  StorageUtil::_ins().putString("launch_data", "{not json", true);
  StorageUtil::_ins().putString("navData", R"({"baseaddess": {"port": "x"}})", true);
  ZorviNavConfig::_instance().restoreFromPreferences();
  EXPECT_FALSE(ZorviNavConfig::launchAdData);
  EXPECT_FALSE(common("launch_data"));
  EXPECT_EQ(ZorviNavConfig::port, 0);
  EXPECT_TRUE(ZorviNavConfig::launchDataLoaded);
}

}  // namespace
