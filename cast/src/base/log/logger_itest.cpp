#include "base/log/logger.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log/log_writer.h"
#include "dkw/base_adapter.h"
#include "peers/harness/temp_dir.h"

namespace lumora::log {
namespace {

std::atomic<int64_t> g_now_us{0};
int64_t FakeNow() {
  return g_now_us.load();
}

// 2024-03-05 07:08:09.123456 UTC.
constexpr int64_t kMorningUs = 1709622489LL * 1000000 + 123456;
constexpr int64_t kMidnight5Ms = 1709596800LL * 1000;
constexpr int64_t kMidnight6Ms = 1709683200LL * 1000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string DayFile(const std::string& dir, int day, int64_t midnight_ms) {
  return dir + "/lumora_2024_3_" + std::to_string(day) + "_" + std::to_string(midnight_ms) +
         ".cache";
}

std::string Tid() {
  return std::to_string(static_cast<unsigned>(::syscall(SYS_gettid)));
}

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
    ++n;
  return n;
}

const std::string kMarker = "*************log flush***************\n";
const std::string kBanner = std::string(72, '*') + " dkw new proccess " + std::string(72, '*');

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_now_us = kMorningUs;
    SetLogClock(&FakeNow);
    SetLogPrintf(false);
    SetLogLevel(7);
    FlushLog();  // the setters have taken effect from here on
  }
  void TearDown() override {
    CloseLog();
    SetLogClock(nullptr);
  }
  peers::TempDir dir_{"logger-test"};
};

TEST_F(LoggerTest, LineFormatLevelTagsAndTheLengthCut) {
  const struct {
    int level;
    const char* tag;
  } levels[] = {{1, "P"}, {2, "P"}, {3, "E"}, {4, "F"}, {5, "I"}, {6, "W"}, {7, "D"}};
  for (const auto& l : levels) {
    ::testing::internal::CaptureStdout();
    PrintLogConsole("/src/base/x/some_file.cpp", 42, l.level, "hello 1");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("|2024-03-05 07:08:09.123|") +
                                                            l.tag + "|" + Tid() +
                                                            "|some_file.cpp:42|hello 1\n");
  }
  for (int bad : {0, 8, -1}) {
    ::testing::internal::CaptureStdout();
    PrintLogConsole("a.cpp", 1, bad, "x");
    PrintLog("a.cpp", 1, bad, "x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << bad;
  }
  ::testing::internal::CaptureStdout();
  PrintLogConsole("a.cpp", 1, 5, std::string(9000, 'x'));
  std::string cut = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(cut.size(), 8191u);
  EXPECT_NE(cut.back(), '\n');

  const struct {
    const char* in;
    const char* out;
  } paths[] = {{"/a/b/c.cpp", "c.cpp"},
               {"a\\b\\c.cpp", "c.cpp"},
               {"c.cpp", "c.cpp"},
               {"a/b\\c.cpp", "b\\c.cpp"},
               {"", ""}};
  for (const auto& p : paths)
    EXPECT_EQ(GenerateLogSrcPath(p.in), p.out) << p.in;
  EXPECT_EQ(GenerateLogProcessId(), std::to_string(getpid()));
}

TEST_F(LoggerTest, LevelFilterAppliesToConsoleAndFile) {
  SetLogDir(dir_.path().c_str());
  SetLogPrintf(true);
  SetLogLevel(6);
  SetLogLevel(0);  // ignored
  SetLogLevel(8);  // ignored
  FlushLog();
  ::testing::internal::CaptureStdout();
  PrintLog("f.cpp", 1, 7, "debug-hidden");
  PrintLog("f.cpp", 2, 6, "warning-shown");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "debug-hidden"), 0u);
  EXPECT_EQ(Count(out, "|W|"), 1u);

  SetLogPrintf(false);
  SetLogLevel(3);
  FlushLog();
  ::testing::internal::CaptureStdout();
  PrintLog("f.cpp", 3, 3, "error-file-only");
  PrintLogConsole("f.cpp", 4, 5, "console-always");  // ignores the flag and the level
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "error-file-only"), 0u);
  EXPECT_EQ(Count(out, "console-always"), 1u);

  FlushLog();
  std::string file = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
  EXPECT_EQ(Count(file, "warning-shown"), 1u);
  EXPECT_EQ(Count(file, "error-file-only"), 1u);
  EXPECT_EQ(Count(file, "debug-hidden"), 0u);
  EXPECT_EQ(Count(file, "console-always"), 0u);
}

// A line the level drops is never formatted: its operands are not even
// evaluated, so a hot path's debug lines cost one level check.
TEST_F(LoggerTest, LinesTheLevelDropsAreNotFormatted) {
  SetLogDir(dir_.path().c_str());
  SetLogLevel(3);
  FlushLog();
  int formatted = 0;
  const auto operand = [&formatted] {
    ++formatted;
    return "operand";
  };
  DKW_LOG_D << "dropped " << operand();
  DKW_LOG_I << "dropped " << operand();
  EXPECT_EQ(formatted, 0);
  DKW_LOG_E << "kept " << operand();
  EXPECT_EQ(formatted, 1);
  // The macro is one expression: it nests in an if without an else going astray.
  bool else_taken = false;
  if (formatted == 0)
    DKW_LOG_E << "never";
  else
    else_taken = true;
  EXPECT_TRUE(else_taken);
  FlushLog();
  std::string file = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
  EXPECT_EQ(Count(file, "kept operand"), 1u);
  EXPECT_EQ(Count(file, "dropped"), 0u);
}

TEST_F(LoggerTest, LinesAreWrittenInBatchesPastOneKilobyteAndAtFlush) {
  SetLogDir(dir_.path().c_str());
  FlushLog();
  const std::string path = DayFile(dir_.path(), 5, kMidnight5Ms);
  const std::string base = ReadFile(path);  // the marker (and, first in a process, the banner)
  EXPECT_TRUE(base.size() >= kMarker.size() &&
              base.compare(base.size() - kMarker.size(), kMarker.size(), kMarker) == 0);

  // Each formatted line is 40 + 260 bytes: three stay in memory (900 <= 1024)...
  const std::string chunk(260, 'a');
  for (int i = 0; i < 3; ++i)
    PrintLog("b.cpp", i, 5, chunk);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(path), base);
  // ...the fourth takes the text past 1024 bytes and the whole batch goes out.
  PrintLog("b.cpp", 3, 5, chunk);
  std::string now = base;
  for (int i = 0; i < 1000 && now.size() == base.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = ReadFile(path);
  }
  EXPECT_EQ(now.compare(0, base.size(), base), 0);
  EXPECT_EQ(Count(now, chunk), 4u);
  EXPECT_EQ(Count(now, kMarker), Count(base, kMarker));

  // A flush with nothing pending writes only the marker.
  FlushLog();
  std::string after = ReadFile(path);
  EXPECT_EQ(after, now + kMarker);
}

TEST_F(LoggerTest, FirstWriteOfAProcessCarriesTheBannerAndLinesBeforeSetLogDirAreKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, so a fresh logger
  EXPECT_EXIT(
      {
        SetLogClock(&FakeNow);
        SetLogPrintf(false);
        for (int i = 0; i < 20; ++i)  // well past one batch, with no directory yet
          PrintLog("early.cpp", i, 5, "early line " + std::to_string(i));
        FlushLog();
        SetLogDir(dir_.path().c_str());
        PrintLog("late.cpp", 1, 5, "late line");
        FlushLog();
        PrintLog("late.cpp", 2, 5, "second batch");
        FlushLog();
        std::string f = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
        bool ok = f.rfind(kBanner + "\n", 0) == 0 && Count(f, kBanner) == 1 &&
                  Count(f, "early line ") == 20 && f.find("early line 19") < f.find("late line");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, NewDayGoesToANewFileOpenedForAppending) {
  g_now_us = 1709683199LL * 1000000 + 900000;  // 2024-03-05 23:59:59.900
  SetLogDir(dir_.path().c_str());
  PrintLog("d.cpp", 1, 5, "before midnight");
  FlushLog();
  const std::string day6 = DayFile(dir_.path(), 6, kMidnight6Ms);
  { std::ofstream(day6) << "kept from earlier\n"; }
  g_now_us = 1709683200LL * 1000000 + 100000;  // 2024-03-06 00:00:00.100
  PrintLog("d.cpp", 2, 5, "after midnight");
  FlushLog();
  std::string f5 = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
  std::string f6 = ReadFile(day6);
  EXPECT_EQ(Count(f5, "before midnight"), 1u);
  EXPECT_EQ(Count(f5, "after midnight"), 0u);
  EXPECT_EQ(f6.rfind("kept from earlier\n", 0), 0u);
  EXPECT_EQ(Count(f6, "|2024-03-06 00:00:00.100|I|"), 1u);
}

// Log lines can carry account names and hosts: a day's file is the user's alone at any umask,
// one made by someone else before is narrowed.
TEST_F(LoggerTest, DayFilesAreTheUsersAloneWhateverTheUmask) {
  g_now_us = 1709683199LL * 1000000 + 900000;  // 2024-03-05 23:59:59.900
  const std::string day6 = DayFile(dir_.path(), 6, kMidnight6Ms);
  { std::ofstream(day6) << "kept from earlier\n"; }
  ASSERT_EQ(::chmod(day6.c_str(), 0666), 0);
  const mode_t old_mask = ::umask(0);
  SetLogDir(dir_.path().c_str());
  PrintLog("d.cpp", 1, 5, "before midnight");
  FlushLog();
  g_now_us = 1709683200LL * 1000000 + 100000;  // 2024-03-06 00:00:00.100
  PrintLog("d.cpp", 2, 5, "after midnight");
  FlushLog();
  ::umask(old_mask);
  for (const std::string& file : {DayFile(dir_.path(), 5, kMidnight5Ms), day6}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(ReadFile(day6).rfind("kept from earlier\n", 0), 0u);
}

TEST_F(LoggerTest, ChangingTheDirectoryAndClosing) {
  peers::TempDir other("logger-other");
  SetLogDir(dir_.path().c_str());
  SetLogDir(dir_.path().c_str());  // the same directory: nothing changes
  PrintLog("c.cpp", 1, 5, "in first");
  FlushLog();
  SetLogDir((other.path() + "/made/on/demand").c_str());
  PrintLog("c.cpp", 2, 5, "in second");
  // Close writes what is still pending, and the next write opens the file again.
  CloseLog();
  std::string second = DayFile(other.path() + "/made/on/demand", 5, kMidnight5Ms);
  EXPECT_EQ(Count(ReadFile(second), "in second"), 1u);
  EXPECT_EQ(Count(ReadFile(second), kMarker), 0u);
  PrintLog("c.cpp", 3, 5, "after close");
  FlushLog();
  EXPECT_EQ(Count(ReadFile(second), "in second"), 1u);
  EXPECT_EQ(Count(ReadFile(second), "after close"), 1u);
  EXPECT_EQ(Count(ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms)), "in second"), 0u);
}

TEST_F(LoggerTest, LogWriterStreamsOneLineAndSecretsAreMasked) {
  SetLogDir(dir_.path().c_str());
  DKW_LOG_I << "value " << 42 << " url https://h/x?ticket=T0PSECRET&seq=1";
  DKW_LOG_E << "http send:POST /a HTTP/1.1\r\nCookie: sid=C00KIE\r\nHost: h\r\n";
  FlushLog();
  std::string f = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
  EXPECT_EQ(Count(f, "|I|" + Tid() + "|logger_itest.cpp:"), 1u);
  EXPECT_EQ(Count(f, "value 42 url https://h/x?ticket=***&seq=1\n"), 1u);
  EXPECT_EQ(Count(f, "T0PSECRET"), 0u);
  EXPECT_EQ(Count(f, "C00KIE"), 0u);
  EXPECT_EQ(Count(f, "Host: h"), 1u);
}

TEST(RedactSecretsTest, MasksSecretValuesAndLeavesTheRest) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=1&password=hunter2&b=2", "a=1&password=***&b=2"},
      {"?access_token=abc.def&x", "?access_token=***&x"},
      {"{\"userPwd\":\"p@ss\\\"w\",\"name\":\"n\"}", "{\"userPwd\":\"***\",\"name\":\"n\"}"},
      {"{\"pin\": 123456, \"room\": 7}", "{\"pin\": ***, \"room\": 7}"},
      {"Authorization: Bearer xyz\r\nAccept: */*", "Authorization: ***\r\nAccept: */*"},
      {"X-Auth-Token: t\nnext", "X-Auth-Token: ***\nnext"},
      {"sign=, empty", "sign=, empty"},
      {"design=blue monkey=1 time: 12:00", "design=blue monkey=1 time: 12:00"},
      {"websocket close: 1006", "websocket close: 1006"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RedactSecrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumora::log

namespace lumora::log {
namespace {

TEST_F(LoggerTest, AppWriterCutsThePathDropsBadLevelsAndNeverWritesTheFunction) {
  const struct {
    const char* in;
    const char* out;
  } cuts[] = {
      {"cast/src/mvc/sender/main_cast_controller.cpp", "src/mvc/sender/main_cast_controller"},
      {"/build/x/cast/include/app_sender/app_manager.h", "include/app_sender/app_manager"},
      {"src/app/start_window.cpp", "src/app/start_window"},
      {"plain.mm", "plain"},
      {"dir.v2/name", "dir.v2/name"},
      {"", ""}};
  for (const auto& c : cuts)
    EXPECT_EQ(CutSourcePath(c.in), c.out) << c.in;

  const struct {
    int level;
    const char* expected;
  } lines[] = {{0, ""}, {8, ""}, {3, "|E|"}, {5, "|I|"}, {7, "|D|"}};
  for (const auto& l : lines) {
    ::testing::internal::CaptureStdout();
    {
      lumora::baseadapter::__logwriter(1, l.level, "cast/src/mvc/demo_writer.cpp", 12,
                                       "SecretFunctionName")
          << "text " << 7 << " " << true;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    if (*l.expected == '\0') {
      EXPECT_EQ(out, "") << l.level;
      continue;
    }
    EXPECT_EQ(Count(out, l.expected), 1u) << out;
    EXPECT_EQ(Count(out, "|demo_writer:12|text 7 1\n"), 1u) << out;
    EXPECT_EQ(Count(out, "SecretFunctionName"), 0u) << out;
  }
  ::testing::internal::CaptureStdout();
  { lumora::baseadapter::__logwriter(1, 5, "src/mvc/empty.cpp", 3, "f"); }
  EXPECT_EQ(Count(::testing::internal::GetCapturedStdout(), "|empty:3|\n"), 1u);

  // The app's writer is the one behind dkw's macros: a dkw line still reaches the file, and a
  // secret the app streams is masked like dkw's.
  SetLogDir(dir_.path().c_str());
  DKW_LOG_I << "dkw line after the alias";
  lumora::baseadapter::__logwriter(0, 5, "src/app/main.cpp", 9, "main")
      << "url https://h/x?ticket=APPSECRET&seq=2";
  FlushLog();
  std::string f = ReadFile(DayFile(dir_.path(), 5, kMidnight5Ms));
  EXPECT_EQ(Count(f, "|logger_itest.cpp:"), 1u);
  EXPECT_EQ(Count(f, "dkw line after the alias\n"), 1u);
  EXPECT_EQ(Count(f, "|main:9|url https://h/x?ticket=***&seq=2\n"), 1u);
  EXPECT_EQ(Count(f, "APPSECRET"), 0u);
}

}  // namespace
}  // namespace lumora::log
