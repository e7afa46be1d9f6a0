// The end of the previous session as the next start judges it: a crash record, a safe leave, or
// neither (a kill), through the module's keys in the model's settings file.
#include <gtest/gtest.h>

#include "testing/hzq_upload_peer.h"
#include "util/hzq_background_queue.h"

namespace {

struct UnexpectedExitTest : hzqtest::UploadPeerTest {
  HzqCrashModule* module = HzqCrashModule::sharedInstance();
  void SetUp() override {
    UploadPeerTest::SetUp();
    module->setModel(model.get());
    module->bootTimeSource = [] { return int64_t{1773400000}; };
    module->appUnexpectedTerminatingDetectionEnabled = true;
    HzqCrashHandler::sharedInstance()->setPersistHandler(persist.get());
  }
  // A new process over the same settings file.
  void nextSession() {
    module->resetForTesting();
    module->setModel(model.get());
    module->bootTimeSource = [] { return int64_t{1773400000}; };
    module->appUnexpectedTerminatingDetectionEnabled = true;
  }
  std::string key(const char* name) { return model->getKey(name).value_or("(none)"); }
  std::vector<std::shared_ptr<HzqExpObj>> reports() {
    clock.Advance(5000);
    hzq::drainBackground();
    persist->loadAllDatas();
    return persist->getAllCrashed(100);
  }
};

const char* longAttachment() {
  static const std::string text = std::string(100, 'a') + std::string(204800, 'z');
  return text.c_str();
}

TEST_F(UnexpectedExitTest, AKilledSessionIsReportedOnceAndASafeOrCrashedOneIsNot) {
  // The first start after a boot only sets the keys up.
  module->checkUnexpectedExit();
  EXPECT_EQ(key("kHzqSystemBootTime"), "1773400000");
  EXPECT_EQ(key("HzqAppWentIntoBackgroundSafely"), "1");
  EXPECT_EQ(key("HzqDidCrashLastSession"), "0");
  EXPECT_TRUE(reports().empty());

  // A session that left safely (it went to the background) reports nothing at the next start.
  nextSession();
  module->checkUnexpectedExit();
  EXPECT_EQ(key("HzqAppWentIntoBackgroundSafely"), "0");  // this session has not left yet
  module->didReceiveAppLifeCycleEvent(hzq::kDidEnterBackground);
  EXPECT_EQ(key("HzqAppWentIntoBackgroundSafely"), "1");
  nextSession();
  module->checkUnexpectedExit();
  EXPECT_TRUE(reports().empty());

  // One that crashed (its record set the key) reports nothing either.
  model->persistKey("HzqDidCrashLastSession", "1");
  nextSession();
  module->checkUnexpectedExit();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(key("HzqDidCrashLastSession"), "0");

  // One that neither left nor crashed was killed: one report, with the low-memory line and the
  // callback's text cut to its last 204,800 characters.
  model->persistKey("HzqAppDidReceiveLowMemoryNotification", "1");
  nextSession();
  module->sigkillReportCallback = longAttachment;
  module->checkUnexpectedExit();
  module->checkUnexpectedExit();  // once per process
  auto list = reports();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->exceptionType.value_or(""), "SIGKILL");
  EXPECT_NE(list[0]->causedBy.value_or("").find(
                "The application did not terminate cleanly but no crash occured.\nThe application "
                "received at least one Low Memory Warning."),
            std::string::npos)
      << list[0]->causedBy.value_or("");
  ASSERT_TRUE(list[0]->valueMap.count("attachDatas"));
  EXPECT_EQ(list[0]->valueMap.at("attachDatas"), std::string(10240, 'z'));
  EXPECT_EQ(key("HzqAppDidReceiveLowMemoryNotification"), "0");
}

TEST_F(UnexpectedExitTest, ARebootOrDisabledDetectionReportsNothing) {
  module->checkUnexpectedExit();
  // A kill before a reboot: the new boot time wins.
  model->persistKey("HzqAppWentIntoBackgroundSafely", "0");
  nextSession();
  module->bootTimeSource = [] { return int64_t{1773500000}; };
  module->checkUnexpectedExit();
  EXPECT_EQ(key("HzqAppWentIntoBackgroundSafely"), "1");
  // Without detection the keys of a killed session are not read.
  model->persistKey("HzqAppWentIntoBackgroundSafely", "0");
  nextSession();
  module->bootTimeSource = [] { return int64_t{1773500000}; };
  module->appUnexpectedTerminatingDetectionEnabled = false;
  module->checkUnexpectedExit();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(key("HzqAppWentIntoBackgroundSafely"), "0");
}

}  // namespace
