// The casting platform's small layer over the operating system: where its files live, what
// machine and system it runs on, which network interfaces and Wi-Fi access point it sees,
// which display is the main one, and a JSON object sealed with RSA before it is sent.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>

namespace lumora::platform_helper {

// The operating system's version, filled by every GetOSVersion call.
extern int s_majorVerison;
extern int s_minorVersion;
extern int s_patchVersion;

// "$XDG_CACHE_HOME/DOZIDO/", else "~/.cache/DOZIDO/"; ends with "/". Creates nothing.
std::string GetFateSandboxDir();
// The data folder joined with "/Log", "/Temp" and "/Config": the folder's own trailing "/"
// makes the separator double, and such paths are used as they are.
std::string GetLogDir();
std::string GetTempDir();
std::string GetConfigDir();
// The engine's role configuration in the installed data directory.
std::string GetMavixConfig();

// The machine's hardware name (uname), "i386" when it cannot be read.
std::string GetDeviceModel();
// The first processor's model name; empty when there is none.
std::string GetCpuInfo();
// Free memory in MiB as "%lfMB"; empty when it cannot be read.
std::string GetRAMInfo();
// "Linux" followed by the kernel release's three numbers ("Linux6.1.0"); also stores them.
std::string GetOSVersion();
std::string GetGpuDriverVersion();
std::string GetGpuInfo();
std::string GetNetWorkType();
int GetSystemPowerState();
int GetWlanSignalStrength();
// Leave their out-parameters unchanged and return 0.
int GetCpuUsage(int& process, int& system);
int GetMemoryUsage(int& process, int& system, int& total, int& available);
// "cpu,total,available" from the two queries above: the system CPU share in percent with one
// decimal (the query gives hundredths), then the memory figures.
std::string GetCpuRamInfo();
enum WlanChangeType : int { kWlanConnected = 0, kWlanDisconnected = 1 };
// Registers nothing; false.
bool EnableWlanStateListen(bool enable, const std::function<void(WlanChangeType, int)>& cb);

// The MAC address of the Ethernet-class interface with that name, as six lower-case two-digit
// hexadecimal bytes joined by ":"; empty when there is none.
std::string macAddress(const std::string& interface_name);
// The first wireless interface's address, or the wired one when there is no wireless one.
std::string GetWifiMAC();
// The first Ethernet-class interface that is neither loopback nor wireless.
std::string GetWiredMAC();
// The connected Wi-Fi network's SSID and its access point's BSSID (nl80211); empty without.
std::string GetAPSSID();
std::string GetAPMAC();
// "DISPLAY_" and the primary RandR monitor's id; empty without a display.
std::string GetDefaultMonitorID();

class EncryJson {
 public:
  Json::Value& operator[](const std::string& key) { return document_[key]; }
  void SetPublicKey(const std::string& pem) { public_key_ = pem; }
  void SetPrivateKey(const std::string& pem) { private_key_ = pem; }
  // The document as compact JSON text.
  std::string GenJsonStr() const;
  // The whole text sealed with the key: PKCS#1 v1.5 over 100-byte blocks, raw bytes.
  std::string PublicKeyEncry() const;
  std::string PrivateKeyEncry() const;

 private:
  Json::Value document_;
  std::string private_key_;
  std::string public_key_;
};

}  // namespace lumora::platform_helper
