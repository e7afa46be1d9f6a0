#include "device/hzq_device_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>

#include "testing/hzq_test_support.h"
#include "util/hzq_files.h"

namespace {

struct SourcesGuard {
  ~SourcesGuard() { HzqDeviceUtil::setSourcesForTesting(HzqDeviceUtil::Sources()); }
};

std::string runText(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(HzqDeviceUtilTest, OsVersionFromItsSources) {
  hzqtest::ScratchDir dir;
  SourcesGuard guard;
  hzq::writeFileAtomic(dir.file("os-release"),
                       hzqtest::bytes("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));
  hzq::writeFileAtomic(dir.file("osrelease"), hzqtest::bytes("6.1.0-test\n"));
  HzqDeviceUtil::Sources s;
  s.osRelease = dir.file("os-release");
  s.kernelRelease = dir.file("osrelease");
  HzqDeviceUtil::setSourcesForTesting(s);
  EXPECT_EQ(HzqDeviceUtil::getOSVersion(), "12(6.1.0-test)");
  s.kernelRelease = dir.file("missing");
  HzqDeviceUtil::setSourcesForTesting(s);
  EXPECT_EQ(HzqDeviceUtil::getOSVersion(), "12()");
  s.osRelease = dir.file("missing");
  HzqDeviceUtil::setSourcesForTesting(s);
  EXPECT_EQ(HzqDeviceUtil::getOSVersion(), "()");
}

TEST(HzqDeviceUtilTest, TimeTexts) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(HzqDeviceUtil::fullTimeMsStr(t, 7, -330), "2026-03-14 09:05:03.007 +0530");
  EXPECT_EQ(HzqDeviceUtil::fullTimeMsStr(t, 999, 300), "2026-03-14 09:05:03.999 -0500");
  EXPECT_EQ(HzqDeviceUtil::fullTimeMsStr(t, 0, 0), "2026-03-14 09:05:03.000 +0000");
  EXPECT_EQ(HzqDeviceUtil::fullTimeMsStr(t, 0, 570), "2026-03-14 09:05:03.000 -0930");

  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(HzqDeviceUtil::getFullTimeFileStrBy(1773479103), "2026-03-14-09-05-03");
  EXPECT_EQ(HzqDeviceUtil::getFullTimeStrBy(1773479103), "2026-03-14 09:05:03");
  EXPECT_EQ(HzqDeviceUtil::getDayTimeStrBy(1773479103), "2026-03-14");
  // The last millisecond of a day and the first of the next are a day apart.
  EXPECT_EQ(HzqDeviceUtil::timeOfDayStart(1773532799), 1773446400000);
  EXPECT_EQ(HzqDeviceUtil::timeOfDayStart(1773532800), 1773532800000);
  setenv("TZ", "IST-5:30", 1);
  tzset();
  EXPECT_EQ(HzqDeviceUtil::timeOfDayStart(1773479103), 1773426600000);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4})");
  EXPECT_TRUE(std::regex_match(HzqDeviceUtil::getFullTimeMsStr(), form));
}

TEST(HzqDeviceUtilTest, MemoryFiguresAndTheirFailures) {
  hzqtest::ScratchDir dir;
  SourcesGuard guard;
  EXPECT_GT(HzqDeviceUtil::getTotalMemorySize(), 0u);
  EXPECT_GE(HzqDeviceUtil::getFreeMemory(), 0.0f);
  EXPECT_GT(HzqDeviceUtil::getTotalMemory(), 0.0f);
  EXPECT_GT(HzqDeviceUtil::getTotalSpace(), 1.0f);

  HzqDeviceUtil::Sources s;
  s.meminfo = dir.file("missing");
  s.stat = dir.file("missing");
  HzqDeviceUtil::setSourcesForTesting(s);
  EXPECT_EQ(HzqDeviceUtil::getAvailableMemorySize(), static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ(HzqDeviceUtil::getFreeMemory(), 0.0f);
  EXPECT_EQ(HzqDeviceUtil::getTotalMemory(), -1.0f);
  hzqtest::LogCapture log(1);
  EXPECT_EQ(HzqDeviceUtil::getCpuUsage(), -1.0f);
  EXPECT_TRUE(log.contains("Failed to fetch vm statistics"));

  hzq::writeFileAtomic(dir.file("stat1"), hzqtest::bytes("cpu  100 0 100 800 0 0\n"));
  hzq::writeFileAtomic(dir.file("stat2"), hzqtest::bytes("cpu  150 0 150 900 0 0\n"));
  s.stat = dir.file("stat1");
  HzqDeviceUtil::setSourcesForTesting(s);
  HzqDeviceUtil::getCpuUsage();
  s.stat = dir.file("stat2");
  HzqDeviceUtil::setSourcesForTesting(s);
  EXPECT_FLOAT_EQ(HzqDeviceUtil::getCpuUsage(), 50.0f);  // 100 busy of 200 ticks
}

TEST(HzqDeviceUtilTest, ProcessAndExecutableIdentity) {
  EXPECT_EQ(HzqDeviceUtil::getProcessId(), getpid());
  EXPECT_EQ(HzqDeviceUtil::getParentProcessId(), getppid());
  EXPECT_FALSE(HzqDeviceUtil::getProcessName().empty());
  EXPECT_FALSE(HzqDeviceUtil::isJailBrokenDevice());
  std::string uuid = HzqDeviceUtil::generateUUID();
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_NE(uuid, HzqDeviceUtil::generateUUID());

  auto info = HzqDeviceUtil::executableInfo();
  ASSERT_TRUE(info);
  EXPECT_TRUE(std::regex_match(info->at("BaseAddress"), std::regex("0x[0-9a-f]{16}")));
  EXPECT_EQ(info->at("Arch"), HzqDeviceUtil::getCPUArchName());
  // The build id as binutils reads it.
  std::string notes = runText("readelf -n /proc/" + std::to_string(getpid()) + "/exe 2>/dev/null");
  std::smatch m;
  if (std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)"))) {
    std::string upper = m[1];
    for (auto& c : upper)
      c = static_cast<char>(toupper(c));
    EXPECT_EQ(info->at("UUID"), upper);
  }

  // Files that are no ELF image, or one without the note, give "".
  hzqtest::ScratchDir dir;
  hzq::writeFileAtomic(dir.file("text"), hzqtest::bytes("not an executable"));
  EXPECT_EQ(HzqDeviceUtil::elfBuildId(dir.file("text")), "");
  EXPECT_EQ(HzqDeviceUtil::elfBuildId(dir.file("missing")), "");
  std::string noId = dir.file("noid");
  std::string built = runText("printf 'int main(){return 0;}' | cc -x c - -Wl,--build-id=none -o " +
                              noId + " 2>&1 && echo ok");
  if (built.find("ok") != std::string::npos) {
    EXPECT_EQ(HzqDeviceUtil::elfBuildId(noId), "");
  }
  // Cut short in the middle of its headers.
  // (The module's readFile takes no link, and /proc/self/exe is one.)
  std::ifstream exe("/proc/self/exe", std::ios::binary);
  std::vector<char> self(100);
  ASSERT_TRUE(exe.read(self.data(), static_cast<std::streamsize>(self.size())));
  hzq::writeFileAtomic(dir.file("cut"), self);
  EXPECT_EQ(HzqDeviceUtil::elfBuildId(dir.file("cut")), "");
}
