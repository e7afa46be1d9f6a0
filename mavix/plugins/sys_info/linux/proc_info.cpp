#include "plugins/sys_info/linux/proc_info.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "mavix/src/mavix_types.h"

namespace {

std::mutex g_root_mutex;
std::string g_proc_root;  // empty: the real tree

std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

bool parse_u64(const std::string& s, uint64_t* out) {
  if (s.empty() || !isdigit(static_cast<unsigned char>(s[0])))
    return false;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 10);
  if (!end || *end)
    return false;
  *out = v;
  return true;
}

uint64_t read_number(const char* path) {
  std::string text;
  uint64_t v = 0;
  if (!mx_procinfo_read(path, &text) || !parse_u64(trim(text), &v))
    return 0;
  return v;
}

std::string read_line(const char* path) {
  std::string text;
  if (!mx_procinfo_read(path, &text))
    return {};
  size_t nl = text.find('\n');
  return trim(nl == std::string::npos ? text : text.substr(0, nl));
}

}  // namespace

void mx_procinfo_set_root(const char* root) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_proc_root = root && strcmp(root, "/") != 0 ? root : "";
}

std::string mx_procinfo_path(const char* absolute) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  return g_proc_root + absolute;
}

bool mx_procinfo_read(const char* absolute, std::string* text) {
  std::ifstream f(mx_procinfo_path(absolute), std::ios::binary);
  if (!f)
    return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *text = ss.str();
  return true;
}

bool mx_procinfo_parse_stat(const std::string& text, mx_cpu_ticks* out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "cpu ") != 0)
      continue;
    std::istringstream fields(line.substr(4));
    uint64_t v[10] = {};
    int n = 0;
    std::string word;
    while (n < 10 && fields >> word) {
      if (!parse_u64(word, &v[n]))
        return false;
      ++n;
    }
    if (n < 4)
      return false;
    mx_cpu_ticks t;
    t.user = v[0];
    t.nice = v[1];
    t.system = v[2];
    t.idle = v[3];
    // guest and guest_nice (fields 9 and 10) are already counted in user and nice.
    for (int i = 0; i < n && i < 8; ++i)
      t.total += v[i];
    *out = t;
    return true;
  }
  return false;
}

bool mx_procinfo_parse_pid_stat(const std::string& text, uint64_t* ticks) {
  size_t close = text.rfind(')');
  if (close == std::string::npos || text.find('(') > close)
    return false;
  std::istringstream fields(text.substr(close + 1));
  std::string word;
  // After the name: state (3), ppid ... utime is field 14, stime field 15.
  uint64_t utime = 0;
  uint64_t stime = 0;
  for (int field = 3; field <= 15; ++field) {
    if (!(fields >> word))
      return false;
    if (field == 14 && !parse_u64(word, &utime))
      return false;
    if (field == 15 && !parse_u64(word, &stime))
      return false;
  }
  *ticks = utime + stime;
  return true;
}

uint32_t mx_procinfo_parse_cpu_list(const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty())
    return 0;
  uint32_t count = 0;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    size_t dash = part.find('-');
    uint64_t a = 0;
    uint64_t b = 0;
    if (dash == std::string::npos) {
      if (!parse_u64(part, &a))
        return 0;
      b = a;
    } else if (!parse_u64(part.substr(0, dash), &a) || !parse_u64(part.substr(dash + 1), &b) ||
               b < a || b - a > 65535) {
      return 0;
    }
    count += static_cast<uint32_t>(b - a + 1);
  }
  return count;
}

uint32_t mx_procinfo_parse_cache_size(const std::string& raw) {
  std::string text = trim(raw);
  uint64_t scale = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'M')) {
    scale = text.back() == 'K' ? 1024 : 1024 * 1024;
    text.pop_back();
  }
  uint64_t v = 0;
  if (!parse_u64(text, &v) || v > 0xffffffffull / scale)
    return 0;
  return static_cast<uint32_t>(v * scale);
}

std::string mx_procinfo_cpuinfo_field(const std::string& text, const char* key) {
  std::istringstream in(text);
  std::string line;
  size_t klen = strlen(key);
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    if (trim(line.substr(0, colon)) == std::string(key, klen))
      return trim(line.substr(colon + 1));
  }
  return {};
}

uint32_t mx_procinfo_count_cores(const std::string& text) {
  std::set<std::pair<std::string, std::string>> cores;
  std::istringstream in(text);
  std::string line;
  std::string physical;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string key = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (key == "processor")
      physical.clear();
    else if (key == "physical id")
      physical = value;
    else if (key == "core id")
      cores.emplace(physical, value);
  }
  return static_cast<uint32_t>(cores.size());
}

std::string mx_procinfo_os_release_version(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 11, "VERSION_ID=") != 0)
      continue;
    std::string v = trim(line.substr(11));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    // The value names a version: keep it to a plain word for the report text.
    for (char c : v) {
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
        return {};
    }
    return v.substr(0, 63);
  }
  return {};
}

uint32_t mx_procinfo_sys_usage(mx_usage_state* s, const mx_cpu_ticks& now) {
  uint64_t busy_sum = now.user + now.system + now.nice;
  uint64_t busy = busy_sum >= s->busy ? busy_sum - s->busy : 0;
  uint64_t idle = now.idle >= s->idle ? now.idle - s->idle : 0;
  s->busy = busy_sum;
  s->idle = now.idle;
  if (busy == 0)
    return s->last_sys;
  s->last_sys = static_cast<uint32_t>(busy * 10000 / (busy + idle));
  return s->last_sys;
}

uint32_t mx_procinfo_app_usage(mx_usage_state* s, uint64_t app_ticks, uint64_t all_ticks) {
  uint64_t app = app_ticks >= s->app_ticks ? app_ticks - s->app_ticks : 0;
  uint64_t all = all_ticks >= s->all_ticks ? all_ticks - s->all_ticks : 0;
  s->app_ticks = app_ticks;
  s->all_ticks = all_ticks;
  uint32_t usage = all ? static_cast<uint32_t>(app * 10000 / all) : 0;
  if (usage > 10000)
    usage = 10000;
  if (usage == 0)
    return s->last_app;
  s->last_app = usage;
  return usage;
}

uint32_t mx_procinfo_cpu_count() {
  return mx_procinfo_parse_cpu_list(read_line("/sys/devices/system/cpu/online"));
}

uint32_t mx_procinfo_cpu_freq_mhz() {
  uint64_t khz = read_number("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  if (khz)
    return static_cast<uint32_t>(khz / 1000);
  std::string text;
  if (!mx_procinfo_read("/proc/cpuinfo", &text))
    return 0;
  return static_cast<uint32_t>(atof(mx_procinfo_cpuinfo_field(text, "cpu MHz").c_str()));
}

uint32_t mx_procinfo_cpu_cur_freq_mhz() {
  uint64_t khz = read_number("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  if (khz)
    return static_cast<uint32_t>(khz / 1000);
  std::string text;
  if (!mx_procinfo_read("/proc/cpuinfo", &text))
    return 0;
  return static_cast<uint32_t>(atof(mx_procinfo_cpuinfo_field(text, "cpu MHz").c_str()));
}

uint32_t mx_procinfo_cache_bytes(int level) {
  for (int index = 0; index < 8; ++index) {
    char path[96];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", index);
    std::string text;
    if (!mx_procinfo_read(path, &text))
      break;
    uint64_t l = 0;
    if (!parse_u64(trim(text), &l) || static_cast<int>(l) != level)
      continue;
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
    return mx_procinfo_parse_cache_size(read_line(path));
  }
  return 0;
}

std::string mx_procinfo_cpu_name() {
  std::string text;
  if (!mx_procinfo_read("/proc/cpuinfo", &text))
    return {};
  return mx_procinfo_cpuinfo_field(text, "model name").substr(0, 255);
}

uint32_t mx_procinfo_cpu_cores() {
  std::string text;
  if (!mx_procinfo_read("/proc/cpuinfo", &text))
    return 0;
  return mx_procinfo_count_cores(text);
}

std::string mx_procinfo_machine() {
  std::string name = read_line("/sys/devices/virtual/dmi/id/product_name");
  return name.substr(0, 1023);
}

std::string mx_procinfo_manufacturer() {
  return read_line("/sys/devices/virtual/dmi/id/sys_vendor").substr(0, 255);
}

std::string mx_procinfo_os_version() {
  std::string text;
  if (!mx_procinfo_read("/etc/os-release", &text) &&
      !mx_procinfo_read("/usr/lib/os-release", &text))
    return {};
  return mx_procinfo_os_release_version(text);
}

uint64_t mx_procinfo_app_memory_kb() {
  std::string text;
  if (!mx_procinfo_read("/proc/self/statm", &text))
    return 0;
  std::istringstream in(text);
  std::string size;
  std::string resident;
  uint64_t pages = 0;
  if (!(in >> size >> resident) || !parse_u64(resident, &pages))
    return 0;
  long page = sysconf(_SC_PAGESIZE);
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096) / 1024;
}

int32_t mx_procinfo_usage(mx_usage_state* state, uint32_t* app, uint32_t* system) {
  std::string text;
  mx_cpu_ticks ticks;
  bool have_ticks = mx_procinfo_read("/proc/stat", &text) && mx_procinfo_parse_stat(text, &ticks);
  uint64_t own = 0;
  bool have_own = have_ticks && mx_procinfo_read("/proc/self/stat", &text) &&
                  mx_procinfo_parse_pid_stat(text, &own);
  if (system)
    *system = have_ticks ? mx_procinfo_sys_usage(state, ticks) : 0;
  if (app)
    *app = have_own ? mx_procinfo_app_usage(state, own, ticks.total) : 0;
  return have_ticks ? MX_OK : MX_EFAIL;
}
