#include "dkw/util/platform_util.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/log/log_writer.h"
#include "base/util/base_util.h"
#include "dkw/util/helper_settings.h"
#include "dkw/util/wifi_link.h"

#ifdef DKW_HAVE_DISPLAY
#include "platform/display/monitor_id.h"
#endif

namespace lumora::platform_helper {

int s_majorVerison = 0;
int s_minorVersion = 0;
int s_patchVersion = 0;

namespace {

constexpr int kArphrdEther = 1;  // Ethernet-class hardware (wired and wireless)

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

std::string Trim(std::string text) {
  base::ClearSpaceInHeadAndBack(text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct NetInterface {
  std::string name;
  std::string mac;
  bool wireless = false;
};

// "aa:bb:cc:dd:ee:ff" in lower case, or empty when the text is not six hex bytes.
std::string NormaliseMac(const std::string& text) {
  unsigned b[6];
  char tail;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    return std::string();
  char out[18];
  std::snprintf(out, sizeof(out), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return out;
}

// The Ethernet-class interfaces that have an address, in name order.
std::vector<NetInterface> EthernetInterfaces() {
  std::vector<NetInterface> out;
  const std::string root = GetHelperSettings().sys_root + "/class/net";
  DIR* dir = ::opendir(root.c_str());
  if (!dir)
    return out;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string base = root + "/" + name;
    std::string type, address;
    if (!ReadFile(base + "/type", type) || std::atoi(Trim(type).c_str()) != kArphrdEther)
      continue;
    if (!ReadFile(base + "/address", address))
      continue;
    NetInterface iface;
    iface.name = name;
    iface.mac = NormaliseMac(Trim(address));
    if (iface.mac.empty())
      continue;
    iface.wireless = IsDir(base + "/wireless") || IsDir(base + "/phy80211");
    DKW_LOG_D << "interface:" << iface.name << " mac:" << iface.mac;
    out.push_back(std::move(iface));
  }
  return out;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home)
    return home;
  if (passwd* pw = ::getpwuid(::getuid()))
    return pw->pw_dir ? pw->pw_dir : "";
  return std::string();
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace

std::string GetFateSandboxDir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base = (cache && cache[0] == '/') ? cache : HomeDir() + "/.cache";
  return base + "/DOZIDO/";
}

std::string GetLogDir() {
  return GetFateSandboxDir() + "/Log";
}

std::string GetTempDir() {
  return GetFateSandboxDir() + "/Temp";
}

std::string GetConfigDir() {
  return GetFateSandboxDir() + "/Config";
}

std::string GetMavixConfig() {
  return base::PathCombineX(GetHelperSettings().data_dir, kRoleFileName);
}

std::string GetDeviceModel() {
  utsname name{};
  if (::uname(&name) != 0 || name.machine[0] == '\0')
    return "i386";
  return name.machine;
}

std::string GetCpuInfo() {
  std::string text;
  if (!ReadFile(GetHelperSettings().proc_root + "/cpuinfo", text))
    return std::string();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("model name", 0) != 0)
      continue;
    size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
  }
  return std::string();
}

std::string GetRAMInfo() {
  std::string text;
  if (!ReadFile(GetHelperSettings().proc_root + "/meminfo", text))
    return std::string();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "MemFree: %llu kB", &kib) == 1)
      return base::FormatString("%lfMB", 64, static_cast<double>(kib) / 1024.0);
  }
  return std::string();
}

std::string GetOSVersion() {
  std::string release;
  if (!ReadFile(GetHelperSettings().proc_root + "/sys/kernel/osrelease", release)) {
    utsname name{};
    if (::uname(&name) == 0)
      release = name.release;
  }
  int major = 0, minor = 0, patch = 0;
  std::sscanf(Trim(release).c_str(), "%d.%d.%d", &major, &minor, &patch);
  s_majorVerison = major;
  s_minorVersion = minor;
  s_patchVersion = patch;
  return base::FormatString("Linux%d.%d.%d", 64, major, minor, patch);
}

std::string GetGpuDriverVersion() {
  return std::string();
}

std::string GetGpuInfo() {
  return std::string();
}

std::string GetNetWorkType() {
  return std::string();
}

int GetSystemPowerState() {
  return -1;
}

int GetWlanSignalStrength() {
  return -1;
}

int GetCpuUsage(int&, int&) {
  return 0;
}

int GetMemoryUsage(int&, int&, int&, int&) {
  return 0;
}

std::string GetCpuRamInfo() {
  int process = 0, system = 0;
  GetCpuUsage(process, system);
  int mem_process = 0, mem_system = 0, total = 0, available = 0;
  GetMemoryUsage(mem_process, mem_system, total, available);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f,%d,%d", system / 100.0, total, available);
  return text;
}

bool EnableWlanStateListen(bool, const std::function<void(WlanChangeType, int)>&) {
  return false;
}

std::string macAddress(const std::string& interface_name) {
  for (const NetInterface& iface : EthernetInterfaces()) {
    if (iface.name == interface_name)
      return iface.mac;
  }
  return std::string();
}

std::string GetWifiMAC() {
  for (const NetInterface& iface : EthernetInterfaces()) {
    if (iface.wireless)
      return iface.mac;
  }
  return GetWiredMAC();
}

std::string GetWiredMAC() {
  for (const NetInterface& iface : EthernetInterfaces()) {
    if (!iface.wireless && iface.name != "lo")
      return iface.mac;
  }
  return std::string();
}

std::string GetAPSSID() {
  WifiLink link;
  return QueryWifiLink(link) ? link.ssid : std::string();
}

std::string GetAPMAC() {
  WifiLink link;
  return QueryWifiLink(link) ? link.bssid : std::string();
}

std::string GetDefaultMonitorID() {
#ifdef DKW_HAVE_DISPLAY
  if (auto monitor = ::platform::display::PrimaryMonitor(::platform::display::ListMonitors()))
    return ::platform::display::DisplayName(monitor->id);
#endif
  return std::string();
}

std::string EncryJson::GenJsonStr() const {
  return CompactJson(document_);
}

std::string EncryJson::PublicKeyEncry() const {
  std::string out;
  base::RsaEncode(GenJsonStr(), out, public_key_);
  return out;
}

std::string EncryJson::PrivateKeyEncry() const {
  std::string out;
  base::RsaEncodePrivate(GenJsonStr(), out, private_key_);
  return out;
}

}  // namespace lumora::platform_helper
