// The bundle utility: identity and transport-security settings, the install-wide identifiers in
// the module's key store, and password items in the session's own Secret Service.
#include "bundle/hzq_bundle_util.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <regex>
#include <string>

#include "crypto/hzq_error.h"
#include "model/hzq_model_base.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_files.h"
#include "util/hzq_settings.h"

namespace hzq_bundle_itest {

class BundleUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = hzq::moduleSettings(); }
  void TearDown() override { hzq::moduleSettings() = saved_; }
  hzq::ModuleSettings saved_;
};

TEST_F(BundleUtilTest, IdentityComesFromTheSettings) {
  hzq::ModuleSettings& s = hzq::moduleSettings();
  s.bundleId = "org.example.cast";
  s.bundleName = "Cast";
  s.bundleVersion = "7";
  s.bundleShortVersion = "2.0";
  s.bundleExecutable = "cast-bin";
  s.buildUuid = "B1D";
  EXPECT_EQ(HzqBundleUtil::getBundleId(), "org.example.cast");
  EXPECT_EQ(HzqBundleUtil::getBundleName(), "Cast");
  EXPECT_EQ(HzqBundleUtil::getBundleVersion(), "7");
  EXPECT_EQ(HzqBundleUtil::getBundleShortVer(), "2.0");
  EXPECT_EQ(HzqBundleUtil::getBundleExe(), "cast-bin");
  EXPECT_EQ(HzqBundleUtil::getKVBCIBuildUUID(), "B1D");
}

TEST_F(BundleUtilTest, TransportSecurityExceptionForTheMonitorHostDecides) {
  using Domain = hzq::ModuleSettings::ExceptionDomain;
  struct ats_case {
    const char* what;
    bool present;
    bool arbitrary;
    std::map<std::string, Domain> domains;
    bool want;
  };
  const std::string host = hzq::moduleSettings().monitorHost;
  const ats_case cases[] = {
      {"no entry", false, true, {}, false},
      {"arbitrary loads, no exceptions", true, true, {}, true},
      {"no arbitrary loads", true, false, {}, false},
      {"exceptions without the host fall back",
       true,
       true,
       {{"other.test", Domain{true, true}}},
       true},
      {"host exception allows insecure loads", true, false, {{host, Domain{true, false}}}, true},
      {"host exception, third party", true, false, {{host, Domain{false, true}}}, true},
      {"host exception forbids", true, true, {{host, Domain{false, false}}}, false},
  };
  for (const ats_case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.present)
      hzq::moduleSettings().transportSecurity =
          hzq::ModuleSettings::TransportSecurity{k.arbitrary, k.domains};
    else
      hzq::moduleSettings().transportSecurity.reset();
    EXPECT_EQ(HzqBundleUtil::isATSAllowsArbitraryLoads(), k.want);
  }
}

TEST_F(BundleUtilTest, AProvisioningProfileMarksATestBuild) {
  hzqtest::ScratchDir dir;
  hzq::moduleSettings().resourceFolder = "";
  EXPECT_TRUE(HzqBundleUtil::isTheAppStoreEnvironment());
  hzq::moduleSettings().resourceFolder = dir.path();
  EXPECT_TRUE(HzqBundleUtil::isTheAppStoreEnvironment());
  ASSERT_TRUE(hzq::writeFileAtomic(dir.file("embedded.mobileprovision"), hzqtest::bytes("p")));
  EXPECT_FALSE(HzqBundleUtil::isTheAppStoreEnvironment());
}

TEST_F(BundleUtilTest, OpenUdidIsMadeOnceAndSurvivesARestart) {
  hzqtest::ScratchDir dir;
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::string first;
  {
    hzqtest::LogCapture log;
    HzqModelBase model(dir.path());
    first = HzqBundleUtil::getAnaOpenUdid(&model);
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_TRUE(log.contains("<INFO> <HZQ> Create openudid: " + first));
    EXPECT_EQ(HzqBundleUtil::getAnaOpenUdid(&model), first);
  }
  hzqtest::LogCapture log;
  HzqModelBase restarted(dir.path());
  EXPECT_EQ(HzqBundleUtil::getAnaOpenUdid(&restarted), first);
  EXPECT_TRUE(log.contains("<INFO> <HZQ> openudid from local " + first));
  EXPECT_FALSE(log.contains("Create openudid"));
  EXPECT_NE(HzqBundleUtil::createOpenUdid(), HzqBundleUtil::createOpenUdid());
}

TEST_F(BundleUtilTest, JadexIsReadFromTheKeyStoreAndNeverSaved) {
  hzqtest::ScratchDir dir;
  HzqModelBase model(dir.path());
  hzqtest::LogCapture log;
  EXPECT_EQ(HzqBundleUtil::getJadex(&model), "");
  EXPECT_TRUE(log.contains("<INFO> <HZQ> got jadex by local (null)"));
  model.setKey("ana_jadex", "JX1");
  EXPECT_EQ(HzqBundleUtil::getJadex(&model), "JX1");
  HzqBundleUtil::saveJadex("JX2");
  HzqBundleUtil::saveJadex("");
  EXPECT_TRUE(log.contains("<INFO> <HZQ> do not save jadex: JX2"));
  EXPECT_TRUE(log.contains("<INFO> <HZQ> do not save empty jadex: "));
  EXPECT_EQ(HzqBundleUtil::getJadex(&model), "JX1");
}

// Password items, in the private keyring that scripts/in-test-session starts.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!service) {
      std::string why = err ? err->message : "unknown";
      g_clear_error(&err);
      GTEST_SKIP() << "no Secret Service answers (run inside scripts/in-test-session): " << why;
    }
    g_object_unref(service);
    service_ = "hzq-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    HzqBundleUtil::deleteItemForUsername(std::string("alice"), service_, nullptr);
  }
  void TearDown() override {
    if (!service_.empty())
      HzqBundleUtil::deleteItemForUsername(std::string("alice"), service_, nullptr);
  }
  std::string service_;
};

TEST_F(KeychainTest, AMissingArgumentIsErrorMinus2000) {
  const std::optional<std::string> none;
  const std::optional<std::string> some = std::string("x");
  struct missing_case {
    const char* what;
    std::optional<std::string> user, password, service;
  };
  const missing_case cases[] = {
      {"user", none, some, some}, {"password", some, none, some}, {"service", some, some, none}};
  for (const missing_case& k : cases) {
    SCOPED_TRACE(k.what);
    HzqError e;
    EXPECT_FALSE(HzqBundleUtil::storeUsername(k.user, k.password, k.service, true, &e));
    EXPECT_EQ(e.code, HzqBundleUtil::kMissingArgument);
    EXPECT_EQ(e.domain, "HZQKeychainUtilsErrorDomain");
    if (k.password) {  // the other two calls take no password
      HzqError r, d;
      EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(k.user, k.service, &r), std::nullopt);
      EXPECT_EQ(r.code, HzqBundleUtil::kMissingArgument);
      EXPECT_FALSE(HzqBundleUtil::deleteItemForUsername(k.user, k.service, &d));
      EXPECT_EQ(d.code, HzqBundleUtil::kMissingArgument);
    }
  }
}

TEST_F(KeychainTest, StoreReadUpdateAndDelete) {
  const std::string user = "alice";
  HzqError e;
  e.code = 99;  // a read clears the slot
  EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(user, service_, &e), std::nullopt);
  EXPECT_EQ(e.code, 0);

  EXPECT_TRUE(
      HzqBundleUtil::storeUsername(user, std::string("s3cr\xC3\xA9t"), service_, false, &e));
  EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(user, service_, &e), "s3cr\xC3\xA9t");
  // Another account of the same service is another item.
  EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(std::string("bob"), service_, &e), std::nullopt);

  struct update_case {
    const char* what;
    const char* password;
    bool update;
    const char* after;
  };
  const update_case updates[] = {{"no update keeps the old one", "other", false, "s3cr\xC3\xA9t"},
                                 {"same password", "s3cr\xC3\xA9t", true, "s3cr\xC3\xA9t"},
                                 {"update replaces it", "n3w", true, "n3w"}};
  for (const update_case& k : updates) {
    SCOPED_TRACE(k.what);
    HzqError u;
    EXPECT_TRUE(HzqBundleUtil::storeUsername(user, std::string(k.password), service_, k.update,
                                             HzqBundleUtil::Accessibility::WhenUnlocked, &u));
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(user, service_, &u), k.after);
  }

  // The label is the service name.
  GError* err = nullptr;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(user.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  GList* items =
      secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(g_list_length(items), 1u);
  gchar* label = secret_item_get_label(static_cast<SecretItem*>(items->data));
  EXPECT_EQ(std::string(label), service_);
  g_free(label);
  g_list_free_full(items, g_object_unref);

  EXPECT_TRUE(HzqBundleUtil::deleteItemForUsername(user, service_, &e));
  EXPECT_EQ(HzqBundleUtil::getPasswordForUsername(user, service_, &e), std::nullopt);
  EXPECT_EQ(e.code, 0);
  // Nothing left to delete is a failure, reported with or without an error slot.
  EXPECT_FALSE(HzqBundleUtil::deleteItemForUsername(user, service_, &e));
  EXPECT_EQ(e.code, HzqBundleUtil::kItemNotFound);
  EXPECT_FALSE(HzqBundleUtil::deleteItemForUsername(user, service_, nullptr));
}

}  // namespace hzq_bundle_itest
