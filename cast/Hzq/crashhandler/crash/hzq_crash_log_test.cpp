#include "crash/hzq_crash_log.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crash/hzq_collectors.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_model.h"

namespace {

std::string logWith(const HzqCrashData& d, const HzqCrashModelValues& m, int64_t now = 5000) {
  return crashLogText(d, m, now, "2026-01-02 03:04:05.006 +0000", "/res");
}

}  // namespace

TEST(HzqCrashLogTest, HeaderLinesInOrder) {
  HzqCrashData d;
  d.handler = "Signal Handler";
  d.type = "SIGSEGV";
  d.error = "SEGV_MAPERR";
  d.address = "0x0000000000000010";
  HzqCrashModelValues m;
  m.hardwareModel = "x86_64";
  m.processName = "Lumora";
  m.processId = 12;
  m.bundleId = "lumora";
  m.appVersion = "1.0(2)";
  m.parentProcName = "bash";
  m.parentProcId = 3;
  m.osVer = "12(6.1)";
  m.sdkVersion = "2.2.4.3";
  m.appId = "key";
  std::string log = logWith(d, m);
  EXPECT_EQ(log.rfind("Handler: Signal Handler\n\nHardware Model: x86_64\nProcess: Lumora [12]\n"
                      "Path: /res\nIdentifier: lumora\nVersion: 1.0(2)\nCode Type: X86_64\n"
                      "Parent Process: bash [3]\n\nDate/Time: 2026-01-02 03:04:05.006 +0000\n"
                      "OS Version: 12(6.1)\nReport Version: 11\n\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("KVB SDK Version: 2.2.4.3\n"), std::string::npos);
  EXPECT_NE(log.find("KVB APP KEY: key\n\n"), std::string::npos);
  EXPECT_NE(log.find("Exception Type: SIGSEGV\nException Codes: SEGV_MAPERR at "
                     "0x0000000000000010\n"),
            std::string::npos);
  EXPECT_EQ(log.find("KVB DeviceId"), std::string::npos);
  EXPECT_EQ(log.find("Crashed Thread:"), std::string::npos);
  EXPECT_NE(log.find("\nBinary Images:\n"), std::string::npos);
}

TEST(HzqCrashLogTest, TimeLines) {
  struct {
    int64_t start, lastRecord, delta, now;
    const char* expected;
  } cases[] = {
      {0, 0, 0, 987654, "last record time delta : 987654 ms\n"},
      {1000, 0, 0, 5000, "last record time delta : 4000 ms\n"},
      {1000, 3000, 0, 5000, "last record time delta : 2000 ms\n"},
      {0, 0, -1500, 5000, "SDK server time delta: -1 s\n"},
      {0, 0, 2500, 5000, "SDK server time delta: 2 s\n"},
  };
  for (const auto& c : cases) {
    HzqCrashData d;
    HzqCrashModelValues m;
    m.startTime = c.start;
    m.lastRecordTime = c.lastRecord;
    m.serverTimeDelta = c.delta;
    std::string log = logWith(d, m, c.now);
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    EXPECT_EQ(log.find("SDK start time") != std::string::npos, c.start > 0);
  }
}

TEST(HzqCrashLogTest, ThreadsOnceMoreAndImageRanges) {
  HzqCrashData d;
  auto named = std::make_shared<HzqThreadInfo>();
  named->threadIndex = 0;
  named->threadName = "main";
  auto crashed = std::make_shared<HzqThreadInfo>();
  crashed->threadIndex = 1;
  crashed->threadName = "";
  crashed->isCrashThread = true;
  d.allThreadInfos = {named, crashed};
  d.crashThreadInfo = crashed;
  d.lastExceptionInfo = "Exception Type: SIGSEGV\n";
  d.crashOnceMore = true;
  d.registerDatas = "\nregs";
  d.sdkCrashCallStack = {"a", "b"};
  hzq::raw::Module m{};
  std::strcpy(m.path, "/x/libr.so");
  std::strcpy(m.buildId, "ab");
  m.base = 0x1000;
  m.size = 0x2000;
  HzqBinaryImageCollector::sharedInstance()->setImages({m});
  std::string log = logWith(d, HzqCrashModelValues{});
  EXPECT_NE(log.find("Last Exception :\nException Type: SIGSEGV\n\n------\n\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Crashed Thread: 1\n\n"), std::string::npos);
  EXPECT_NE(log.find("Thread 0 Name: main\nThread 0: \n\n"), std::string::npos);
  EXPECT_NE(log.find("\nThread 1 Crashed: \n\n"), std::string::npos);
  EXPECT_EQ(log.find("Thread 1 Name"), std::string::npos);
  EXPECT_NE(log.find("\nregs\n"), std::string::npos);
  EXPECT_NE(log.find("Maybe SDK Crash:\na\nb\n\n"), std::string::npos);
  // No stack names: every image is listed.
  EXPECT_NE(log.find("    0x1000 -     0x2fff  libr.so x86_64 <ab> /x/libr.so\n"),
            std::string::npos)
      << log;
  d.allStackShortNames = {"other"};
  EXPECT_EQ(logWith(d, HzqCrashModelValues{}).find("libr.so"), std::string::npos);
}
