// What the crash module knows of the machine and the running process (Linux sources: uname,
// /etc/os-release, /proc, statvfs and the executable's ELF notes).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

class HzqDeviceUtil {
 public:
  static std::string generateUUID();
  static std::string model();
  static float getOSVerFloat();
  // "<VERSION_ID of os-release>(<kernel release>)"; a missing part is left empty.
  static std::string getOSVersion();
  // The kernel release, "" when it cannot be read.
  static std::string getSystemBuildVersion();

  static int64_t getTimeOfTodayStart();
  static int64_t timeOfDayStart(time_t now);  // local midnight of that day, milliseconds
  static std::string getFullTimeFileStrBy(int64_t seconds);
  static std::string getFullTimeStrBy(int64_t seconds);
  static std::string getFullTimeMsStr();
  // The text of getFullTimeMsStr for a given local time and the minutes west of Greenwich.
  static std::string fullTimeMsStr(const struct tm& local, int millis, int minutesWest);
  static std::string getDayTimeStrBy(int64_t seconds);
  static std::string getDayTimeStr();

  static float getFreeSpace();
  static float getTotalSpace();
  static uint64_t getTotalMemorySize();
  static uint64_t getAvailableMemorySize();
  static float getFreeMemory();
  static float getTotalMemory();
  static std::string getCPUArchName();
  static float getCpuUsage();
  static double getFreeSDCard() { return 0; }

  static std::string getProcessName();
  static int getProcessId();
  static int getParentProcessId();
  static std::string getParentProcessName();

  // No such probe means anything on a desktop system.
  static bool isJailBrokenDevice() { return false; }
  static bool isReet() { return false; }

  // {"UUID": ELF build id in upper-case hex, "Arch", "BaseAddress"}; nothing without an image.
  static std::optional<std::map<std::string, std::string>> executableInfo();
  // The build id of an ELF file's note section; "" when it has none.
  static std::string elfBuildId(const std::string& path);

  // The files read, so tests can point them at files of their own.
  struct Sources {
    std::string osRelease = "/etc/os-release";
    std::string kernelRelease = "/proc/sys/kernel/osrelease";
    std::string meminfo = "/proc/meminfo";
    std::string stat = "/proc/stat";
  };
  static void setSourcesForTesting(const Sources& sources);
};
