#include "base/mx_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/mx_file.h"
#include "base/mx_variant.h"
#include "peers/harness/temp_dir.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string today_name() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char b[32];
  snprintf(b, sizeof b, "%04d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return b;
}

const char kBanner[] =
    "******************************** mavix new process *******************************\n";

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void collect(int32_t, const char* text, uint32_t len) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(text, len);
}

struct Dict {
  mx_variant_s* d = mx_variant_new_dict();
  ~Dict() { mx_variant_release(d); }
};

TEST(MxLog, HostCallbackGetsTheExactLineAndNoFileIsMade) {
  peers::TempDir dir;
  g_lines.clear();
  Dict cfg;
  mx_vdict_set_str(cfg.d, "log_path", dir.path().c_str());
  mx_vdict_set_ptr(cfg.d, "log_callback", reinterpret_cast<void*>(&collect));
  mx_vdict_set_int32(cfg.d, "log_level", 4);
  ASSERT_EQ(mx_log_setup(cfg.d), 0);
  EXPECT_EQ(mx_log_setup(cfg.d), 0);  // again: nothing changes
  EXPECT_FALSE(mx_log_is_down());
  mx_log_print("/src/mavix/core/mx_core.cpp", 42, 4, 1, "hello %d", 7);
  mx_log_print("C:\\src\\win\\mx_back.cpp", 9, 2, 1, "ends with newline\n");
  mx_log_print("mx_x.cpp", 1, 5, 1, "debug is dropped at level 4");
  mx_log_print("mx_x.cpp", 1, 1, 1, "check failed");
  mx_log_print("mx_x.cpp", 1, 4, 0, "formatted, not delivered");
  std::string big(5000, 'z');
  mx_log_print("mx_big.cpp", 3, 3, 1, "%s", big.c_str());
  mx_log_teardown();  // the worker writes what is queued as it stops
  EXPECT_TRUE(mx_log_is_down());
  ASSERT_EQ(g_lines.size(), 4u);
  std::regex head(
      R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[I\]\[mx_core\.cpp:42\]\[\d+\]:hello 7\n)");
  EXPECT_TRUE(std::regex_match(g_lines[0], head)) << g_lines[0];
  EXPECT_NE(g_lines[1].find("[E][mx_back.cpp:9]"), std::string::npos) << g_lines[1];
  EXPECT_EQ(g_lines[1].substr(g_lines[1].size() - 18), "ends with newline\n");
  EXPECT_NE(g_lines[2].find("[U][mx_x.cpp:1]"), std::string::npos);
  EXPECT_EQ(g_lines[3].size(), 4095u);  // the 4 KB cut, no room left for a newline
  EXPECT_EQ(g_lines[3].back(), 'z');
  EXPECT_FALSE(mx_file_exists((dir.path() + "/" + today_name()).c_str()));
}

// The banner starts the first file a process opens, so this runs in a process of its own
// (a fresh run of this binary), where no other test has opened one before. The checks report
// on stderr and through the exit code.
int daily_file_with_banner() {
  int failed = 0;
  const auto check = [&failed](bool ok, const char* what) {
    if (!ok) {
      fprintf(stderr, "check failed: %s\n", what);
      ++failed;
    }
  };
  {
    peers::TempDir dir;
    Dict cfg;
    mx_vdict_set_str(cfg.d, "log_path", (dir.path() + "/").c_str());
    mx_vdict_set_int32(cfg.d, "log_level", 5);
    check(mx_log_setup(cfg.d) == 0, "first set-up");
    MX_LOGD("first line");
    mx_log_teardown();
    std::string file = dir.path() + "/" + today_name();
    std::string text = slurp(file);
    check(!text.empty(), "the daily file is written");
    // Another set-up in the same process keeps the name and adds no second banner.
    check(mx_log_setup(cfg.d) == 0, "second set-up");
    MX_LOGI("second line");
    mx_log_teardown();
    text = slurp(file);
    check(text.find(kBanner) == 0u, "the file begins with the banner");
    check(text.find(kBanner, 1) == std::string::npos, "no second banner");
    check(text.find("[D][mx_log_itest.cpp:") != std::string::npos, "the debug line");
    check(text.find("second line") != std::string::npos, "the second set-up's line");
  }
  return failed;
}

TEST(MxLog, DailyFileWithBannerInAnExistingDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the binary: a fresh process
  EXPECT_EXIT(_exit(daily_file_with_banner()), testing::ExitedWithCode(0), "");
}

// The log files are the user's alone even at umask 0 (they were 0666 there).
TEST(MxLog, NamedFileInNewPrivateDirectoriesAndRotation) {
  struct OpenUmask {
    const mode_t saved = umask(0);
    ~OpenUmask() { umask(saved); }
  } open_umask;
  peers::TempDir dir;
  std::string sub = dir.path() + "/a/b";
  std::string file = sub + "/engine.log";
  Dict cfg;
  mx_vdict_set_str(cfg.d, "log_path", file.c_str());
  mx_vdict_set_int64(cfg.d, "log-size-max", 1);  // raised to 10 MiB
  ASSERT_EQ(mx_log_setup(cfg.d), 0);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string chunk(4000, 'r');
  for (int i = 0; i < 2700; ++i)  // a little over 10 MiB
    MX_LOGI("%s", chunk.c_str());
  MX_LOGI("after rotation");
  mx_log_teardown();
  std::string rotated = slurp(file + ".1");
  std::string current = slurp(file);
  EXPECT_GT(rotated.size(), 10485760u);
  EXPECT_EQ(current.find(kBanner), 0u);
  EXPECT_NE(current.find("after rotation"), std::string::npos);
  EXPECT_LT(current.size(), 1000000u);  // only the lines after the rotation
  for (const std::string& made : {file, file + ".1"}) {
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << made;
  }
}

// A reader of the file right after a flush finds every line logged before it, however far
// behind the worker was.
TEST(MxLog, AFlushReturnsOnceEverythingLoggedBeforeIsInTheFile) {
  peers::TempDir dir;
  const std::string file = dir.path() + "/engine.log";
  Dict cfg;
  mx_vdict_set_str(cfg.d, "log_path", file.c_str());
  ASSERT_EQ(mx_log_setup(cfg.d), 0);
  const std::string chunk(1000, 'f');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i)
      MX_LOGI("round %d line %d %s", round, i, chunk.c_str());
    MX_LOGI("round %d done", round);
    mx_log_flush();
    const std::string text = slurp(file);
    EXPECT_NE(text.find("round " + std::to_string(round) + " done"), std::string::npos)
        << "round " << round;
    size_t lines = 0;
    for (size_t at = text.find("]:round "); at != std::string::npos;
         at = text.find("]:round ", at + 1))
      ++lines;
    EXPECT_EQ(lines, 2001u * (round + 1)) << "every line so far";
  }
  mx_log_teardown();
  mx_log_flush();  // the log is down: returns at once
}

TEST(MxLog, SetUpErrorsAndLevels) {
  struct Case {
    const char* key;
    int kind;  // 0 int32, 1 string
    int32_t value;
    int expect;
  };
  for (Case c : {Case{"log_level", 0, 1, -104}, Case{"log_level", 0, 7, -104},
                 Case{"log_callback", 1, 0, -104}}) {
    Dict cfg;
    peers::TempDir dir;
    mx_vdict_set_str(cfg.d, "log_path", dir.path().c_str());
    if (c.kind == 0)
      mx_vdict_set_int32(cfg.d, c.key, c.value);
    else
      mx_vdict_set_str(cfg.d, c.key, "not a pointer");
    EXPECT_EQ(mx_log_setup(cfg.d), c.expect) << c.key;
    EXPECT_TRUE(mx_log_is_down());
  }
  mx_variant_s* s = mx_variant_new_str("/tmp");
  EXPECT_EQ(mx_log_set_path(s), -110);  // before set-up
  mx_variant_release(s);
  EXPECT_EQ(mx_log_set_level(1), -104);
  EXPECT_EQ(mx_log_set_level(6), 0);
  EXPECT_TRUE(mx_log_enabled(6));
  EXPECT_EQ(mx_log_set_level(4), 0);
  EXPECT_FALSE(mx_log_enabled(5));
  EXPECT_TRUE(mx_log_enabled(1));
}

}  // namespace
