#include "crash/hzq_crash_handler.h"

#include <gtest/gtest.h>

#include "crash/hzq_crash_data.h"
#include "crash/hzq_customized_exception.h"
#include "crypto/hzq_encrypt_util.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "testing/hzq_test_support.h"

namespace {

std::shared_ptr<HzqCrashData> handlerCrashData(const std::string& type = "SIGSEGV") {
  auto d = std::make_shared<HzqCrashData>();
  d->type = type;
  d->error = "SEGV_MAPERR";
  d->time = 1700000000000;
  d->crashStackShortNames = {"libfoo.so", "app"};
  d->crashThreadInfo = std::make_shared<HzqThreadInfo>();
  d->crashThreadInfo->threadIndex = 2;
  return d;
}

class HzqCrashHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    handler_.setPersistHandler(&persist_);
    persist_.loadAllDatas();
    model_.appId = "app-key";
    model_.appVersion = "1.0";
  }
  std::vector<std::shared_ptr<HzqExpObj>> stored() { return persist_.getAllCrashed(100); }

  hzqtest::ScratchDir dir_;
  HzqFilePersistHandler persist_{dir_.path()};
  HzqCrashHandler handler_;
  HzqCrashModelValues model_;
};

}  // namespace

TEST_F(HzqCrashHandlerTest, FiltersByShortNames) {
  struct {
    std::vector<std::string> include, exclude;
    bool withNames;
    bool stored;
  } cases[] = {
      {{}, {"foo"}, true, false},          {{"nomatch"}, {}, true, false},
      {{"app"}, {}, true, true},           {{"app"}, {"foo"}, true, false},
      {{"nomatch"}, {"foo"}, false, true},
  };
  for (const auto& c : cases) {
    hzqtest::LogCapture log(4);
    handler_.includeShortNames = c.include;
    handler_.excludeShortNames = c.exclude;
    auto d = handlerCrashData();
    if (!c.withNames)
      d->crashStackShortNames.clear();
    EXPECT_EQ(handler_.saveCrashData(d, model_) != nullptr, c.stored);
    if (!c.exclude.empty() && c.withNames && c.include.empty()) {
      EXPECT_TRUE(log.contains(
          "<WARN> <HZQ> crash stack contains exclude shortname libfoo.so, will not log crash"));
    }
  }
}

TEST_F(HzqCrashHandlerTest, RecordCarriesTheCrashAndTheModel) {
  handler_.attachLog = std::string(10241, 'a');
  auto d = handlerCrashData();
  d->crashlog = "the log";
  d->userMaps = {{"u", "1"}};
  d->setSceneData({{"C01", "7"}});
  d->registerDatas = "\nregs";
  model_.extras = {{"ext", "x"}};
  model_.backGroundTime = 100;  // in the background, no resume since
  auto r = handler_.saveCrashData(d, model_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->valueMap.at("attachDatas").size(), 10240u);
  EXPECT_EQ(r->valueMap.at("A36"), "true");
  EXPECT_EQ(r->valueMap.at("C01"), "7");
  EXPECT_EQ(r->valueMap.at("ext"), "x");
  EXPECT_EQ(r->valueMap.at("A35"), "\nregs");
  EXPECT_EQ(r->userMap.at("u"), "1");
  EXPECT_EQ(r->crashType.value_or(""), "100");
  EXPECT_EQ(r->threadName.value_or(""), "2");
  EXPECT_EQ(r->causedBy.value_or(""), "SEGV_MAPERR");
  ASSERT_EQ(r->attachmentList.size(), 1u);
  EXPECT_EQ(r->attachmentList[0]->fileName.value_or(""), "crash.log");
  EXPECT_EQ(r->attachmentList[0]->type, 11);
  EXPECT_EQ(r->hash.value_or(""), HzqEncryptUtil::MD5("app-key1.0SIGSEGV"));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]->exceptionType.value_or(""), "SIGSEGV");
  model_.resumeTime = 200;
  EXPECT_EQ(handler_.generateExpUploadObj(*d, model_)->valueMap.at("A36"), "false");
  d->type.reset();
  EXPECT_FALSE(handler_.saveCrashData(d, model_));
}

TEST_F(HzqCrashHandlerTest, MergeKeepsOneRecordAndCountsTheRepeats) {
  handler_.setExpMergeUpload(true);
  auto first = handler_.saveCrashData(handlerCrashData(), model_);
  ASSERT_TRUE(first);
  auto d2 = handlerCrashData();
  d2->time += 1000;
  auto second = handler_.saveCrashData(d2, model_);
  ASSERT_EQ(stored().size(), 1u);
  auto r = stored()[0];
  EXPECT_EQ(r->dcount, 1);
  EXPECT_EQ(r->crashType.value_or(""), "200");
  auto timesOf = [](const HzqExpObj& e) {
    for (const auto& a : e.attachmentList)
      if (a->fileName == "crash_times.log")
        return std::string(a->data->begin(), a->data->end());
    return std::string();
  };
  EXPECT_EQ(timesOf(*r), std::to_string(d2->time));
  auto d3 = handlerCrashData();
  d3->time += 2000;
  handler_.saveCrashData(d3, model_);
  r = stored()[0];
  EXPECT_EQ(r->dcount, 2);
  EXPECT_EQ(timesOf(*r), std::to_string(d2->time) + ";" + std::to_string(d3->time));
}

TEST_F(HzqCrashHandlerTest, RepeatedCustomisedExceptionOfType104Becomes204) {
  handler_.setExpMergeUpload(true);
  for (int i = 0; i < 2; ++i) {
    auto e = HzqCustomizedException::exceptionWithType(4, std::string("CsError"), "r",
                                                       std::vector<std::string>{"l"}, {});
    auto d = e->packetCrashData();
    handler_.saveCrashData(d, model_);
  }
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]->crashType.value_or(""), "204");
}

TEST_F(HzqCrashHandlerTest, UserMergeChoiceWinsOverTheServer) {
  handler_.setExpMergeStrategy(true);
  EXPECT_TRUE(handler_.isExpMergeUpload());
  handler_.setExpMergeUpload(false);
  EXPECT_FALSE(handler_.isExpMergeUpload());
}

TEST_F(HzqCrashHandlerTest, LastCloseIsAnsweredOncePerCrash) {
  HzqModelBase::setVersionChangedForTesting(false);
  ASSERT_TRUE(handler_.saveCrashData(handlerCrashData(), model_));
  HzqCrashHandler nextProcess;
  EXPECT_TRUE(nextProcess.isLastCloseByCrash());
  EXPECT_TRUE(nextProcess.isLastCloseByCrash());
  HzqCrashHandler thirdProcess;
  EXPECT_FALSE(thirdProcess.isLastCloseByCrash());
  EXPECT_EQ(handler_.getLastCrashTime(), 1700000000000);
  handler_.persistLastCrashNeedReport(true);
  HzqModelBase::setVersionChangedForTesting(true);
  EXPECT_FALSE(handler_.hasLastCrashNeedReport());
  HzqModelBase::setVersionChangedForTesting(false);
  EXPECT_FALSE(handler_.hasLastCrashNeedReport());  // the key went with the version change
}
