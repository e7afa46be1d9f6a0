#include "device/hzq_device_util.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "util/hzq_files.h"
#include "util/hzq_log.h"

namespace {

std::mutex g_sourceLock;
HzqDeviceUtil::Sources g_sources;

HzqDeviceUtil::Sources sources() {
  std::lock_guard<std::mutex> l(g_sourceLock);
  return g_sources;
}

std::string osReleaseValue(const std::string& key) {
  std::ifstream in(sources().osRelease);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0)
      continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

// Kilobyte figures of /proc/meminfo; -1 when the file or the key is missing.
int64_t meminfoKb(const char* key) {
  std::ifstream in(sources().meminfo);
  std::string line;
  size_t klen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':')
      return std::strtoll(line.c_str() + klen + 1, nullptr, 10);
  }
  return -1;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  return buf;
}

struct tm localOf(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return tmv;
}

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint64_t g_prevBusy = 0, g_prevTotal = 0;

}  // namespace

void HzqDeviceUtil::setSourcesForTesting(const Sources& s) {
  std::lock_guard<std::mutex> l(g_sourceLock);
  g_sources = s;
}

std::string HzqDeviceUtil::generateUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1)
    return "";
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  return fmt("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
}

std::string HzqDeviceUtil::model() {
  struct utsname u {};
  if (uname(&u) != 0)
    return "";
  return u.machine;
}

float HzqDeviceUtil::getOSVerFloat() {
  static std::once_flag once;
  static float value = 0;
  std::call_once(once, [] {
    long major = 0, minor = 0;
    std::sscanf(osReleaseValue("VERSION_ID").c_str(), "%ld.%ld", &major, &minor);
    value = std::strtof(fmt("%li.%li", major, minor).c_str(), nullptr);
  });
  return value;
}

std::string HzqDeviceUtil::getOSVersion() {
  return osReleaseValue("VERSION_ID") + "(" + getSystemBuildVersion() + ")";
}

std::string HzqDeviceUtil::getSystemBuildVersion() {
  return readFirstLine(sources().kernelRelease);
}

int64_t HzqDeviceUtil::timeOfDayStart(time_t now) {
  struct tm tmv {};
  localtime_r(&now, &tmv);
  tmv.tm_hour = tmv.tm_min = tmv.tm_sec = 0;
  tmv.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tmv)) * 1000;
}

int64_t HzqDeviceUtil::getTimeOfTodayStart() {
  return timeOfDayStart(::time(nullptr));
}

std::string HzqDeviceUtil::getFullTimeFileStrBy(int64_t seconds) {
  struct tm t = localOf(seconds);
  return fmt("%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
}

std::string HzqDeviceUtil::getFullTimeStrBy(int64_t seconds) {
  struct tm t = localOf(seconds);
  return fmt("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
}

std::string HzqDeviceUtil::fullTimeMsStr(const struct tm& t, int millis, int minutesWest) {
  int east = -minutesWest;
  int sign = east < 0 ? -1 : 1;
  int offset = sign * ((sign * east) / 60 * 100 + (sign * east) % 60);
  return fmt("%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, millis, offset);
}

std::string HzqDeviceUtil::getFullTimeMsStr() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm t = localOf(tv.tv_sec);
  // The offset of the local zone at that moment, as minutes west of Greenwich.
  return fullTimeMsStr(t, static_cast<int>(tv.tv_usec / 1000), static_cast<int>(-t.tm_gmtoff / 60));
}

std::string HzqDeviceUtil::getDayTimeStrBy(int64_t seconds) {
  struct tm t = localOf(seconds);
  return fmt("%d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string HzqDeviceUtil::getDayTimeStr() {
  return getDayTimeStrBy(::time(nullptr));
}

float HzqDeviceUtil::getFreeSpace() {
  const char* home = getenv("HOME");
  struct statvfs s {};
  if (!home || statvfs(home, &s) != 0)
    return 0;
  return static_cast<float>(s.f_bavail) * static_cast<float>(s.f_frsize);
}

float HzqDeviceUtil::getTotalSpace() {
  const char* home = getenv("HOME");
  struct statvfs s {};
  if (!home || statvfs(home, &s) != 0)
    return 1;
  return static_cast<float>(s.f_blocks) * static_cast<float>(s.f_frsize);
}

uint64_t HzqDeviceUtil::getTotalMemorySize() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

uint64_t HzqDeviceUtil::getAvailableMemorySize() {
  int64_t kb = meminfoKb("MemAvailable");
  if (kb < 0)
    return static_cast<uint64_t>(INT64_MAX);
  return static_cast<uint64_t>(kb) * 1024;
}

float HzqDeviceUtil::getFreeMemory() {
  uint64_t total = getTotalMemorySize(), avail = getAvailableMemorySize();
  return total > avail ? static_cast<float>(total - avail) : 0;
}

float HzqDeviceUtil::getTotalMemory() {
  int64_t kb = meminfoKb("MemTotal");
  return kb < 0 ? -1 : static_cast<float>(kb) * 1024;
}

std::string HzqDeviceUtil::getCPUArchName() {
  return model();
}

float HzqDeviceUtil::getCpuUsage() {
  std::string line = readFirstLine(sources().stat);
  uint64_t user = 0, nice = 0, sys = 0, idle = 0;
  if (std::sscanf(line.c_str(), "cpu %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &user, &nice,
                  &sys, &idle) != 4) {
    hzq::logError("Failed to fetch vm statistics");
    return -1;
  }
  uint64_t busy = user + sys, total = user + sys + idle + nice;
  uint64_t dBusy = busy - g_prevBusy, dTotal = total - g_prevTotal;
  g_prevBusy = busy;
  g_prevTotal = total;
  return dTotal ? static_cast<float>(dBusy) / static_cast<float>(dTotal) * 100.0f : 0;
}

std::string HzqDeviceUtil::getProcessName() {
  return readFirstLine("/proc/self/comm");
}

int HzqDeviceUtil::getProcessId() {
  return static_cast<int>(getpid());
}

int HzqDeviceUtil::getParentProcessId() {
  return static_cast<int>(getppid());
}

std::string HzqDeviceUtil::getParentProcessName() {
  return readFirstLine("/proc/" + std::to_string(getppid()) + "/comm");
}

std::string HzqDeviceUtil::elfBuildId(const std::string& path) {
  // Only the header, the program headers and the note segments are read: the module table
  // asks this of every loaded library at start, and reading whole files (the program with
  // its debug data, the Qt and ICU libraries) cost most of the start's time.
  // Without waiting: a FIFO put at a module's path must not hold the start in its open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return "";
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return "";
  const size_t n = static_cast<size_t>(st.st_size);
  const auto readAt = [fd](void* to, size_t size, size_t at) {
    size_t done = 0;
    while (done < size) {
      const ssize_t r =
          pread(fd, static_cast<char*>(to) + done, size - done, static_cast<off_t>(at + done));
      if (r <= 0)
        return false;
      done += static_cast<size_t>(r);
    }
    return true;
  };
  Elf64_Ehdr eh;
  if (n < sizeof(eh) || !readAt(&eh, sizeof(eh), 0))
    return "";
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return "";
  if (eh.e_phoff > n || eh.e_phentsize != sizeof(Elf64_Phdr) ||
      eh.e_phnum > (n - eh.e_phoff) / sizeof(Elf64_Phdr))
    return "";
  std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
  if (!phdrs.empty() && !readAt(phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr), eh.e_phoff))
    return "";
  // A note segment larger than this holds no build id worth reading.
  constexpr size_t kMaxNotes = 1 << 20;
  std::vector<char> notes;
  for (const Elf64_Phdr& ph : phdrs) {
    if (ph.p_type != PT_NOTE || ph.p_offset > n || ph.p_filesz > n - ph.p_offset ||
        ph.p_filesz > kMaxNotes)
      continue;
    notes.resize(ph.p_filesz);
    if (!notes.empty() && !readAt(notes.data(), notes.size(), ph.p_offset))
      continue;
    const char* d = notes.data();
    size_t off = 0, end = notes.size();
    while (end - off >= sizeof(Elf64_Nhdr)) {
      Elf64_Nhdr nh;
      std::memcpy(&nh, d + off, sizeof(nh));
      size_t nameLen = (nh.n_namesz + 3) & ~size_t{3}, descLen = (nh.n_descsz + 3) & ~size_t{3};
      size_t body = off + sizeof(nh);
      if (nameLen > end - body || descLen > end - body - nameLen)
        break;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
          std::memcmp(d + body, "GNU", 4) == 0) {
        std::string hex;
        for (size_t k = 0; k < nh.n_descsz; ++k)
          hex += fmt("%02X", static_cast<unsigned char>(d[body + nameLen + k]));
        return hex;
      }
      off = body + nameLen + descLen;
    }
  }
  return "";
}

std::optional<std::map<std::string, std::string>> HzqDeviceUtil::executableInfo() {
  // The main program is the first object the loader lists.
  struct Found {
    uintptr_t base = 0;
    bool found = false;
  } f;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<Found*>(data);
        out->base = static_cast<uintptr_t>(info->dlpi_addr);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            out->base = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            break;
          }
        }
        out->found = true;
        return 1;
      },
      &f);
  uintptr_t base = f.base;
  bool found = f.found;
  if (!found)
    return std::nullopt;
  return std::map<std::string, std::string>{
      {"UUID", elfBuildId("/proc/self/exe")},
      {"Arch", getCPUArchName()},
      {"BaseAddress", fmt("%#018" PRIx64, static_cast<uint64_t>(base))}};
}
