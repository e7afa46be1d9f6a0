// The sandbox manager over a real folder: its tree, hang dumps and their three-day retention.
#include "sandbox/hzq_sandbox_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "testing/hzq_test_support.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_files.h"

namespace hzq_sandbox_itest {

mode_t sbx_mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Ages a file: the manager takes its last change as the time it was made.
void sbx_age(const std::string& path, int64_t seconds) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(::time(nullptr) - seconds);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

std::string sbx_write(const std::string& path, const std::string& text, int64_t age) {
  EXPECT_TRUE(hzq::writeFileAtomic(path, hzqtest::bytes(text)));
  sbx_age(path, age);
  return path;
}

TEST(SandboxManagerTest, MakesThePrivateTreeAndItsFiles) {
  hzqtest::ScratchDir dir;
  std::string root = dir.path() + "/data/lumora/hzq";
  HzqSandboxManager m(root);
  EXPECT_EQ(m.rootDirectory(), root + "/");
  EXPECT_EQ(m.applicationSupportDirectory(), dir.path() + "/data/lumora");
  EXPECT_EQ(sbx_mode(root), 0700u);
  std::string dumps = m.directoryBlockData();
  EXPECT_EQ(dumps, root + "/BlockDumpData");
  EXPECT_EQ(sbx_mode(dumps), 0700u);
  std::string config = m.filePathOfTodayConfig();
  EXPECT_EQ(config, dumps + "/BlockTodayConfig.plist");
  EXPECT_EQ(hzq::readFile(config)->size(), 0u);
  EXPECT_EQ(sbx_mode(config), 0600u);
  // An existing file is left as it is.
  sbx_write(config, "kept", 0);
  EXPECT_EQ(m.createFile("BlockTodayConfig.plist", dumps), config);
  EXPECT_EQ(hzq::readFile(config)->size(), 4u);
  EXPECT_EQ(sbx_mode(m.directoryForPathComponent("Other")), 0700u);

  // A folder under a plain file cannot be made: false and the error line.
  hzqtest::LogCapture log(1);
  sbx_write(dir.file("plain"), "x", 0);
  EXPECT_FALSE(m.createDirectoryAtPathIfNeeded(dir.file("plain") + "/sub"));
  EXPECT_TRUE(log.contains("<ERROR> <HZQ> Error while creating folder at: " + dir.file("plain")));
  EXPECT_TRUE(m.createDirectoryAtPathIfNeeded(""));
}

TEST(SandboxManagerTest, ADumpIsWrittenUnderItsTimeName) {
  hzqtest::ScratchDir dir;
  HzqSandboxManager m(dir.path() + "/hzq");
  hzqtest::LogCapture log;
  m.saveBlockDumpData({});
  m.saveBlockDumpData(hzqtest::bytes("stack text"));
  hzq::drainBackground();
  std::vector<std::string> names = *hzq::listDir(m.directoryBlockData());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(names[0], std::regex(R"(BlockDump_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.\d{3})")))
      << names[0];
  std::string path = m.directoryBlockData() + "/" + names[0];
  EXPECT_EQ(hzq::readFile(path), hzqtest::bytes("stack text"));
  EXPECT_EQ(sbx_mode(path), 0600u);
  EXPECT_TRUE(log.contains("<INFO> <HZQ> SandboxManager: save the dump data to the file: " + path));
  EXPECT_EQ(log.lines.size(), 1u);  // nothing for the empty dump
}

TEST(SandboxManagerTest, DumpTimeTextIsLocalTimeWithDashes) {
  const char* was = getenv("TZ");
  std::string saved = was ? was : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(HzqSandboxManager::dumpTimeText(1700000000123), "2023-11-14-22-13-20.123");
  EXPECT_EQ(HzqSandboxManager::dumpTimeText(1700000000007), "2023-11-14-22-13-20.007");
  setenv("TZ", "IST-5:30", 1);  // +0530 as a rule, no zone files needed: local time, not UTC
  tzset();
  EXPECT_EQ(HzqSandboxManager::dumpTimeText(1700000000123), "2023-11-15-03-43-20.123");
  if (was)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SandboxManagerTest, SearchKeepsTheYoungerDumpsNewestFirstAndDropsTheOld) {
  hzqtest::ScratchDir dir;
  HzqSandboxManager m(dir.path() + "/hzq");
  std::string d = m.directoryBlockData();
  std::string hour = sbx_write(d + "/BlockDump_2026-12-16-00-00-00.000", "1h", 3600);
  std::string twoDays = sbx_write(d + "/BlockDump_2026-12-14-01-00-00.000", "2d", 2 * 86400);
  std::string fourDays = sbx_write(d + "/BlockDump_2026-12-12-01-00-00.000", "4d", 4 * 86400);
  std::string other = sbx_write(d + "/notes.txt", "old", 5 * 86400);
  std::string config = m.filePathOfTodayConfig();
  EXPECT_EQ(m.searchBlockDumpDataFile(), (std::vector<std::string>{hour, twoDays}));
  hzq::drainBackground();
  EXPECT_FALSE(hzq::pathExists(fourDays));
  for (const std::string& p : {hour, twoDays, other, config})
    EXPECT_TRUE(hzq::pathExists(p)) << p;
}

TEST(SandboxManagerTest, DeleteRemovesEntriesOlderThanThreeDays) {
  hzqtest::ScratchDir dir;
  HzqSandboxManager m(dir.path() + "/hzq");
  std::string d = m.directoryBlockData();
  std::string young = sbx_write(d + "/BlockDump_young", "y", 2 * 86400);
  std::string old = sbx_write(d + "/BlockDump_old", "o", 3 * 86400 + 60);
  hzqtest::LogCapture log;
  std::optional<std::vector<std::string>> removed = m.deleteBlockData();
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{old});
  EXPECT_FALSE(hzq::pathExists(old));
  EXPECT_TRUE(hzq::pathExists(young));
  EXPECT_TRUE(
      log.contains("<INFO> <HZQ> SandboxManager: remove the file: " + old + " , create date: "));

  // A dump folder that cannot be listed: nothing returned, nothing removed.
  hzqtest::ScratchDir other;
  HzqSandboxManager broken(other.path() + "/hzq");
  std::string folder = broken.directoryBlockData();
  ASSERT_TRUE(hzq::removePath(folder));
  sbx_write(folder, "not a folder", 10 * 86400);
  EXPECT_EQ(broken.deleteBlockData(), std::nullopt);
  EXPECT_TRUE(hzq::pathExists(folder));
}

TEST(SandboxManagerTest, RemoveFilesLogsOneLinePerPath) {
  hzqtest::ScratchDir dir;
  HzqSandboxManager m(dir.path() + "/hzq");
  std::string a = sbx_write(dir.file("a"), "a", 0);
  std::string b = sbx_write(dir.file("b"), "b", 0);
  std::string gone = dir.file("missing");
  hzqtest::LogCapture log;
  m.removeFiles({});
  m.removeFiles({a, gone, b});
  hzq::drainBackground();
  EXPECT_FALSE(hzq::pathExists(a));
  EXPECT_FALSE(hzq::pathExists(b));
  int failures = 0, successes = 0;
  for (const std::string& l : log.lines) {
    failures += l.find("<WARN> <HZQ> SandboxManager: fail to remove the file: ") == 0;
    successes += l.find("<INFO> <HZQ> SandboxManager: success remove the file: ") == 0;
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(successes, 2);
  EXPECT_TRUE(log.contains("fail to remove the file: " + gone + ", "));
}

}  // namespace hzq_sandbox_itest
