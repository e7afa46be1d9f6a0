#include "dkw/util/platform_util.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/util/base_util.h"
#include "dkw/util/helper_settings.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "platform/display/monitor_id.h"

namespace lumora::platform_helper {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::string dir = path.substr(0, path.rfind('/'));
  std::string partial;
  for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) {
    partial = dir.substr(0, at);
    ::mkdir(partial.c_str(), 0700);
  }
  ::mkdir(dir.c_str(), 0700);
  std::ofstream(path) << text;
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PlatformUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetHelperSettings();
    HelperSettings s = saved_;
    s.proc_root = root_.file("proc");
    s.sys_root = root_.file("sys");
    s.data_dir = root_.file("share/lumora");
    SetHelperSettings(s);
  }
  void TearDown() override { SetHelperSettings(saved_); }

  // One interface of the fixture's kernel device tree.
  void Interface(const std::string& name, int type, const std::string& address, bool wireless) {
    const std::string base = root_.file("sys/class/net/" + name);
    Write(base + "/type", std::to_string(type) + "\n");
    if (!address.empty())
      Write(base + "/address", address + "\n");
    if (wireless)
      ::mkdir((base + "/wireless").c_str(), 0700);
  }

  peers::TempDir root_{"platform-util"};
  HelperSettings saved_;
};

TEST_F(PlatformUtilTest, DataFolders) {
  {
    ScopedEnv cache("XDG_CACHE_HOME", "/var/tmp/cachehome");
    EXPECT_EQ(GetFateSandboxDir(), "/var/tmp/cachehome/DOZIDO/");
    EXPECT_EQ(GetLogDir(), "/var/tmp/cachehome/DOZIDO//Log");
    EXPECT_EQ(GetTempDir(), "/var/tmp/cachehome/DOZIDO//Temp");
    EXPECT_EQ(GetConfigDir(), "/var/tmp/cachehome/DOZIDO//Config");
  }
  for (const char* unset_or_relative : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv cache("XDG_CACHE_HOME", unset_or_relative);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(GetFateSandboxDir(), "/home/someone/.cache/DOZIDO/");
  }
  EXPECT_EQ(GetMavixConfig(), root_.file("share/lumora/1400046799.conf"));
  EXPECT_FALSE(::access(root_.file("share").c_str(), F_OK) == 0);  // nothing created
}

// The data folder is the program's own share/lumora only when the role file lies there.
TEST_F(PlatformUtilTest, DataFolderBesideTheProgramWhenItHoldsTheRoleFile) {
  const std::string installed = "/opt/installed/share/lumora";
  Write(root_.file("build/share/lumora/1400046799.conf"), "{}");
  Write(root_.file("empty/share/lumora/other.conf"), "{}");
  ::mkdir(root_.file("dir").c_str(), 0700);
  Write(root_.file("dir/share/lumora/1400046799.conf/inner"), "{}");  // a folder by that name
  struct Case {
    std::string exe;
    std::string expected;
  } cases[] = {
      {root_.file("build/bin/Lumora"), root_.file("build/share/lumora")},
      {root_.file("empty/bin/Lumora"), installed},
      {root_.file("dir/bin/Lumora"), installed},
      {root_.file("absent/bin/Lumora"), installed},
      {"Lumora", installed},
      {"", installed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataDirFor(c.exe, installed), c.expected) << c.exe;
}

TEST_F(PlatformUtilTest, MachineAndSystemFromTheKernelTrees) {
  Write(root_.file("proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ "
        "2.20GHz\nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: second\n");
  Write(root_.file("proc/meminfo"), "MemTotal:       16384000 kB\nMemFree:         1536 kB\n");
  Write(root_.file("proc/sys/kernel/osrelease"), "6.1.0-13-amd64\n");
  EXPECT_EQ(GetCpuInfo(), "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(GetRAMInfo(), "1.500000MB");
  EXPECT_EQ(GetOSVersion(), "Linux6.1.0");
  EXPECT_EQ(s_majorVerison, 6);
  EXPECT_EQ(s_minorVersion, 1);
  EXPECT_EQ(s_patchVersion, 0);

  struct Case {
    const char* release;
    const char* version;
    int major, minor, patch;
  };
  const Case releases[] = {
      {"5.15.7", "Linux5.15.7", 5, 15, 7},
      {"4.19", "Linux4.19.0", 4, 19, 0},
      {"garbage", "Linux0.0.0", 0, 0, 0},
  };
  for (const Case& c : releases) {
    SCOPED_TRACE(c.release);
    Write(root_.file("proc/sys/kernel/osrelease"), c.release);
    EXPECT_EQ(GetOSVersion(), c.version);
    EXPECT_EQ(s_majorVerison, c.major);
    EXPECT_EQ(s_minorVersion, c.minor);
    EXPECT_EQ(s_patchVersion, c.patch);
  }

  // Missing or foreign files leave the texts empty.
  Write(root_.file("proc/cpuinfo"), "processor\t: 0\n");
  Write(root_.file("proc/meminfo"), "MemTotal: 1 kB\n");
  EXPECT_EQ(GetCpuInfo(), "");
  EXPECT_EQ(GetRAMInfo(), "");
  ::unlink(root_.file("proc/sys/kernel/osrelease").c_str());
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  EXPECT_EQ(GetOSVersion().rfind("Linux", 0), 0u);
  EXPECT_EQ(GetDeviceModel(), name.machine);

  // The placeholders.
  int a = 7, b = 8, c = 9, d = 10;
  EXPECT_EQ(GetCpuUsage(a, b), 0);
  EXPECT_EQ(GetMemoryUsage(a, b, c, d), 0);
  EXPECT_EQ(a + b + c + d, 34);
  EXPECT_EQ(GetSystemPowerState(), -1);
  EXPECT_EQ(GetWlanSignalStrength(), -1);
  EXPECT_EQ(GetGpuInfo() + GetGpuDriverVersion() + GetNetWorkType(), "");
  EXPECT_FALSE(EnableWlanStateListen(true, [](WlanChangeType, int) {}));
}

TEST_F(PlatformUtilTest, InterfaceAddresses) {
  Interface("lo", 772, "00:00:00:00:00:00", false);
  Interface("eth1", 1, "AA:BB:CC:00:11:22", false);
  Interface("wlp2s0", 1, "02:00:00:aa:bb:cc", true);
  Interface("enp0s3", 1, "08:00:27:12:34:56", false);
  Interface("noaddr0", 1, "", false);
  Interface("bad0", 1, "zz:zz", false);
  Interface("tun0", 65534, "", false);
  EXPECT_EQ(macAddress("eth1"), "aa:bb:cc:00:11:22");
  EXPECT_EQ(macAddress("wlp2s0"), "02:00:00:aa:bb:cc");
  EXPECT_EQ(macAddress("lo"), "");
  EXPECT_EQ(macAddress("noaddr0"), "");
  EXPECT_EQ(macAddress("bad0"), "");
  EXPECT_EQ(macAddress("missing"), "");
  EXPECT_EQ(GetWifiMAC(), "02:00:00:aa:bb:cc");
  EXPECT_EQ(GetWiredMAC(), "08:00:27:12:34:56");  // name order: enp0s3 before eth1

  // Without a wireless interface the Wi-Fi address is the wired one.
  ::rmdir(root_.file("sys/class/net/wlp2s0/wireless").c_str());
  ::unlink(root_.file("sys/class/net/wlp2s0/type").c_str());
  EXPECT_EQ(GetWifiMAC(), GetWiredMAC());
  EXPECT_EQ(GetWifiMAC(), "08:00:27:12:34:56");

  // Without any interface both are empty.
  HelperSettings s = GetHelperSettings();
  s.sys_root = root_.file("nothing");
  SetHelperSettings(s);
  EXPECT_EQ(GetWifiMAC(), "");
  EXPECT_EQ(GetWiredMAC(), "");
}

TEST_F(PlatformUtilTest, DefaultMonitorOfTheDisplay) {
  {
    ScopedEnv display("DISPLAY", ":65001");
    EXPECT_EQ(GetDefaultMonitorID(), "");
  }
  peers::PeerProcess::Options options;
  options.argv = {"sh", "-c",
                  "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 800x600x24 2>/dev/null"};
  options.waitForPort = false;
  // -noreset: a server that resets after its last client leaves has no monitors for a moment.
  auto server = peers::PeerProcess::start(options);
  ASSERT_TRUE(server->waitForOutput("", std::chrono::seconds(20)));
  std::string name = ":" + server->output().front();
  ScopedEnv display("DISPLAY", name.c_str());
  auto monitor = ::platform::display::PrimaryMonitor(::platform::display::ListMonitors());
  ASSERT_TRUE(monitor);
  EXPECT_EQ(GetDefaultMonitorID(), "DISPLAY_" + std::to_string(monitor->id));
}

std::string Pem(EVP_PKEY* key, bool private_key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (private_key)
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

TEST(EncryJson, SealsTheCompactDocument) {
  // The platform's request keys are 1024-bit: 128-byte ciphertext blocks.
  EVP_PKEY* key = EVP_RSA_gen(1024);
  ASSERT_NE(key, nullptr);
  const std::string public_pem = Pem(key, false);
  const std::string private_pem = Pem(key, true);
  EVP_PKEY_free(key);

  EncryJson sealed;
  sealed["user_id"] = "bob";
  sealed["role"] = 0;
  EXPECT_EQ(sealed.GenJsonStr(), "{\"role\":0,\"user_id\":\"bob\"}");
  sealed.SetPublicKey(public_pem);
  sealed.SetPrivateKey(private_pem);
  std::string one = sealed.PublicKeyEncry();
  EXPECT_EQ(one.size(), 128u);
  std::string opened;
  base::RsaDecodePrivate(one, opened, private_pem);
  EXPECT_EQ(opened, sealed.GenJsonStr());

  sealed["password"] = std::string(120, 'p');  // the text passes 100 bytes: two blocks
  std::string two = sealed.PublicKeyEncry();
  EXPECT_EQ(two.size(), 256u);
  opened.clear();
  base::RsaDecodePrivate(two, opened, private_pem);
  EXPECT_EQ(opened, sealed.GenJsonStr());

  std::string signed_text = sealed.PrivateKeyEncry();
  opened.clear();
  base::RsaDecode(signed_text, opened, public_pem);
  EXPECT_EQ(opened, sealed.GenJsonStr());

  EncryJson no_key;
  no_key["a"] = 1;
  EXPECT_EQ(no_key.PublicKeyEncry(), "");
}

}  // namespace
}  // namespace lumora::platform_helper
