#include "crash/hzq_crash_data.h"

#include <gtest/gtest.h>

#include "testing/hzq_test_support.h"

TEST(HzqCrashDataTest, SessionEventsKeepTheNewestHundredAndDropBadOnes) {
  HzqCrashData d;
  for (int i = 0; i < 101; ++i)
    d.appendSessionEvent("event " + std::to_string(i));
  ASSERT_EQ(d.sessionEvents.size(), 100u);
  EXPECT_EQ(d.sessionEvents.front(), "event 1");
  EXPECT_EQ(d.sessionEvents.back(), "event 100");
  struct {
    std::string event;
    bool kept;
  } cases[] = {{std::string(201, 'x'), false},
               {std::string(200, 'y'), true},
               {" \t\n ", false},
               {"", false}};
  for (const auto& c : cases) {
    HzqCrashData e;
    e.appendSessionEvent(c.event);
    EXPECT_EQ(e.sessionEvents.size(), c.kept ? 1u : 0u) << c.event.size();
  }
}

TEST(HzqCrashDataTest, UserValuesHaveLengthAndCountLimits) {
  hzqtest::LogCapture log(3);
  HzqCrashData d;
  d.addUserMapData(std::string(65, 'k'), "v");
  EXPECT_TRUE(d.userMaps.empty());
  EXPECT_TRUE(log.contains("<WARN> <HZQ> string out of limit length for ["));
  d.addUserMapData("k", std::string(513, 'v'));
  EXPECT_TRUE(d.userMaps.empty());
  for (int i = 0; i < 20; ++i)
    d.addUserMapData("key" + std::to_string(i), "v");
  d.addUserMapData("key20", "v");
  EXPECT_EQ(d.userMaps.size(), 20u);
  EXPECT_FALSE(d.userMaps.count("key20"));
  EXPECT_TRUE(log.contains("<WARN> <HZQ> key-value data size[20] out of limit count [20]"));
}

TEST(HzqCrashDataTest, SceneKeysAndLimits) {
  HzqCrashData d;
  d.addSceneValue("v", "a-b");
  EXPECT_FALSE(d.allSceneValues()->count("C03_a-b"));
  d.addSceneValue("v", "ab");
  EXPECT_EQ(d.sceneValueForKey("C03_ab").value_or(""), "v");
  d.setScene(7);
  EXPECT_EQ(d.currentScene(), 7);
  EXPECT_EQ(d.allSceneValues()->at("C01"), "7");
  d.setSdkScene(3);
  EXPECT_EQ(d.sceneValueForKey("C02").value_or(""), "3");
  d.addSdkSceneValue(std::string(1000, 'z'), "big");
  EXPECT_EQ(d.sceneValueForKey("C04_big")->size(), 1000u);
  d.removeSceneValueForKey("C04_big");
  EXPECT_FALSE(d.sceneValueForKey("C04_big"));
  // 15 entries in all (the module's own counted) close the application's scene values.
  for (int i = 0; d.allSceneValues()->size() < 15; ++i)
    d.addSceneValue("v", "k" + std::to_string(i));
  d.addSceneValue("v", "late");
  EXPECT_FALSE(d.sceneValueForKey("C03_late"));
  d.removeAllSceneValues();
  EXPECT_EQ(d.currentScene(), 0);
}

TEST(HzqCrashDataTest, LastExceptionInfoStopsAtTheSecondSignal) {
  HzqCrashData d;
  d.addLastExceptionInfo("one");
  d.addLastExceptionInfo("");
  d.crashOnceMore = true;
  d.addLastExceptionInfo("two");
  EXPECT_EQ(d.lastExceptionInfo, "one\n");
}

TEST(HzqCrashDataTest, CrashStackPrefersTheExceptionThenTheCrashedThread) {
  HzqCrashData d;
  EXPECT_EQ(d.crashStack(), "empty stack");
  auto frame = [](int index, const char* module) {
    auto f = std::make_shared<HzqCrashAddrInfo>();
    f->index = index;
    f->addr = 0x1000 + index;
    f->moduleName = module;
    f->lineStr = "fn";
    f->offset = 16 * index;
    return f;
  };
  d.crashThreadInfo = std::make_shared<HzqThreadInfo>();
  d.crashThreadInfo->threadStacks = {frame(0, "a"), frame(1, "b"), frame(2, "a")};
  EXPECT_EQ(d.crashStack(), d.crashThreadInfo->getCurrThreadStackLines());
  EXPECT_EQ(d.crashThreadInfo->getAllShortNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.crashThreadInfo->getCurrThreadUUID(), "01632");
  d.ocThreadInfo = std::make_shared<HzqThreadInfo>();
  d.ocThreadInfo->threadStacks = {frame(0, "oc")};
  EXPECT_EQ(d.crashStack(), d.ocThreadInfo->getCurrThreadStackLines());
  EXPECT_FALSE(d.needCheckFirstLineOcMsg());
  d.crashThreadInfo->threadStacks[0]->lineStr = "objc_msgSend + 5";
  EXPECT_TRUE(d.needCheckFirstLineOcMsg());
}

TEST(HzqCrashDataTest, FrameLineLayout) {
  struct {
    int index;
    std::optional<std::string> module;
    std::string line;
  } cases[] = {
      {3, std::string(22, 'm'),
       "3  " + std::string(22, 'm') + std::string(8, ' ') + " 0x0000000000001234 sym + 4"},
      {12, std::string(30, 'n'), "12 " + std::string(30, 'n') + " 0x0000000000001234 sym + 4"},
      {0, std::nullopt, "0 " + std::string(30, ' ') + " 0x0000000000001234 sym + 4"},
  };
  for (const auto& c : cases) {
    HzqCrashAddrInfo f;
    f.index = c.index;
    f.addr = 0x1234;
    f.moduleName = c.module;
    f.lineStr = "sym + 4";
    EXPECT_EQ(f.getFullStackLine(), c.line);
  }
}

TEST(HzqCrashDataTest, ThreadLinesFallBackToTheTrace) {
  HzqThreadInfo t;
  EXPECT_EQ(t.getCurrThreadStackLines(), "");
  t.threadTrace = {"a", "b"};
  EXPECT_EQ(t.getCurrThreadStackLines(), "a\nb\n");
  t.threadIndex = 4;
  t.threadName = "main";
  EXPECT_EQ(t.description(), "Thread 4 name: main");
}
