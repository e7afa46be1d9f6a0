#include "model/hzq_model_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "model/hzq_protocol_data_register.h"
#include "testing/hzq_test_support.h"
#include "util/hzq_files.h"
#include "util/hzq_settings.h"

namespace {

struct ModelTest : testing::Test {
  hzqtest::ScratchDir dir;
  void SetUp() override { HzqModelBase::setVersionChangedForTesting(false); }
  void TearDown() override { HzqModelBase::setVersionChangedForTesting(false); }
  std::string root() const { return dir.path() + "/lumora/hzq/"; }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(ModelTest, FirstAndSecondStart) {
  auto& settings = hzq::moduleSettings();
  auto saved = settings;
  settings.bundleVersion = "7";
  settings.bundleShortVersion = "2.0";
  {
    HzqModelBase first(root());
    EXPECT_EQ(first.appVersion, "2.0(7)");
    EXPECT_EQ(first.appId(), "");
    EXPECT_FALSE(first.strategyStatus());
    EXPECT_EQ(first.sdkVersion, "2.2.4.3");
    EXPECT_EQ(first.platformId, 4);
    EXPECT_EQ(first.userid, "Unknown");
    EXPECT_EQ(first.gatewayIP(), "Unknown");
    first.checkVer();
    EXPECT_TRUE(HzqModelBase::isVersionChanged());
  }
  std::string file = root() + settings.bundleId + "/.hzqios.plist";
  EXPECT_TRUE(hzq::pathExists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(root() + settings.bundleId), 0700u);
  EXPECT_EQ(modeOf(root()), 0700u);

  HzqModelBase::setVersionChangedForTesting(false);
  {
    HzqModelBase second(root());
    second.checkVer();
    EXPECT_FALSE(HzqModelBase::isVersionChanged());
  }
  settings.bundleVersion = "8";
  {
    HzqModelBase upgraded(root());
    upgraded.checkVer();
    EXPECT_TRUE(HzqModelBase::isVersionChanged());
  }
  settings = saved;
}

TEST_F(ModelTest, AppVersionForms) {
  EXPECT_EQ(HzqModelBase::makeAppVersion("45", "1.2.3"), "1.2.3(45)");
  EXPECT_EQ(HzqModelBase::makeAppVersion("7", ""), "7");
  EXPECT_EQ(HzqModelBase::makeAppVersion("", "1.0"), "1.0");
  EXPECT_EQ(HzqModelBase::makeAppVersion("", ""), "(null)");
}

TEST_F(ModelTest, AppKeyChangeSetsTheVersionFlagAndIsStored) {
  {
    HzqModelBase m(root());
    m.setAppId(std::string("key-1"));
    EXPECT_FALSE(HzqModelBase::isVersionChanged());
    m.setAppId(std::string("key-1"));
    EXPECT_FALSE(HzqModelBase::isVersionChanged());
  }
  HzqModelBase again(root());
  EXPECT_EQ(again.appId(), "key-1");
  again.setAppId(std::string("key-2"));
  EXPECT_TRUE(HzqModelBase::isVersionChanged());
}

TEST_F(ModelTest, ExtrasLimits) {
  HzqModelBase m(root());
  EXPECT_FALSE(m.addExtraValue("v", std::string(129, 'k')));
  EXPECT_FALSE(m.addExtraValue(std::string(257, 'v'), "k"));
  EXPECT_TRUE(m.addExtraValue(std::string(256, 'v'), std::string(128, 'k')));
  EXPECT_EQ(m.extras.count("C04_SDK_" + std::string(128, 'k')), 1u);
  for (int i = 0; m.extras.size() < 20; ++i)
    EXPECT_TRUE(m.addExtraValue("v", "n" + std::to_string(i)));
  EXPECT_FALSE(m.addExtraValue("v", "one-too-many"));
  EXPECT_EQ(m.extras.size(), 20u);
}

TEST_F(ModelTest, KeyStoreDeviceIdentifiersAndStatus) {
  std::string udid;
  {
    HzqModelBase m(root());
    udid = m.openudid();
    EXPECT_EQ(udid.size(), 36u);
    EXPECT_EQ(udid, m.openudid());
    m.setJadex(std::string("dev-7"));
    m.setStrategyStatus(std::string("IN_BLACK_LIST"));
    m.setKey("unsaved", "1");
    m.persistAllKey();
    m.setStrategyStatus(std::nullopt);
    EXPECT_FALSE(m.getKey("ana_strategy_status_key"));
    m.unSetKey("unsaved");
  }
  HzqModelBase m(root());
  EXPECT_EQ(m.openudid(), udid);  // install-wide: the same after a restart
  EXPECT_EQ(m.jadex(), "dev-7");
  EXPECT_EQ(m.strategyStatus(), "IN_BLACK_LIST");  // removal was never written
  EXPECT_EQ(m.getKey("unsaved"), "1");
}

TEST_F(ModelTest, UnreadableSettingsStartEmptyAndPathsMove) {
  std::string folder = root() + hzq::moduleSettings().bundleId;
  ASSERT_TRUE(hzq::makeDirs(folder));
  ASSERT_TRUE(hzq::writeFileAtomic(folder + "/.hzqios.plist", hzqtest::bytes("\x0A\x0A\x0A")));
  HzqModelBase m(root());
  EXPECT_FALSE(m.getKey("ana_appid_key"));
  m.persistKey("a", "1");

  hzqtest::LogCapture log(4);
  EXPECT_FALSE(m.resetBundlePath(""));
  std::string moved = dir.path() + "/elsewhere/deeper";
  EXPECT_TRUE(m.resetBundlePath(moved));
  EXPECT_TRUE(log.contains("<INFO> <HZQ> create dir " + moved));
  m.persistAllKey();
  EXPECT_TRUE(hzq::pathExists(moved + "/.hzqios.plist"));
  EXPECT_EQ(m.getKey("a"), "1");
}

TEST_F(ModelTest, ProcessValuesAndInfo) {
  HzqModelBase m(root());
  EXPECT_GT(m.processId(), 0);
  EXPECT_GE(m.parentProcId(), 0);
  EXPECT_FALSE(m.processName().empty());
  EXPECT_GT(m.memSize(), 0);
  EXPECT_GT(m.diskSize(), 0);
  EXPECT_FALSE(m.executableBaseAddress().empty());
  EXPECT_TRUE(HzqInfo::sharedInfo()->isNetworkReachable());
  EXPECT_EQ(HzqInfo::sharedInfo()->networkAPN, "unknown");
}

namespace {
struct NotABody {};
}  // namespace

TEST(HzqProtocolDataRegisterTest, RefusesClassesWithoutTheProtocol) {
  auto* reg = HzqProtocolDataRegister::sharedInstance();
  reg->clearForTesting();
  reg->registResponseObjectType<HzqLocalStrategy>(510);
  hzqtest::LogCapture log(1);
  reg->registResponseObjectType<NotABody>(510);
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.contains("did not implemnt protocol HzqLocalObjInitWithPexProtocol"));
  auto made = reg->makeResponseObject(510);
  EXPECT_NE(std::dynamic_pointer_cast<HzqLocalStrategy>(made), nullptr);
  EXPECT_EQ(reg->makeResponseObject(511), nullptr);
  reg->clearForTesting();
}
