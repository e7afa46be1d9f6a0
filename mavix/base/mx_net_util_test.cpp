#include "base/mx_net_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<mx_net_if_entry> g_entries;

int fixture_source(mx_net_if_entry** list, uint32_t* count) {
  *count = static_cast<uint32_t>(g_entries.size());
  *list = static_cast<mx_net_if_entry*>(malloc((g_entries.size() + 1) * sizeof(mx_net_if_entry)));
  if (!g_entries.empty())
    memcpy(*list, g_entries.data(), g_entries.size() * sizeof(mx_net_if_entry));
  return 0;
}

mx_net_if_entry entry(const char* name, const char* addr, uint32_t flags = IFF_UP) {
  mx_net_if_entry e{};
  snprintf(e.name, sizeof(e.name), "%s", name);
  e.flags = flags;
  inet_pton(AF_INET, addr, &e.addr);
  inet_pton(AF_INET, "255.255.255.0", &e.netmask);
  return e;
}

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

class MxNetUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("mx_net_util_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc/net");
    fs::create_directories(root_ / "sys/class/net");
    mx_net_util_set_root(root_.c_str());
    mx_net_util_set_if_source(fixture_source);
    g_entries.clear();
  }
  void TearDown() override {
    mx_net_util_set_root(nullptr);
    mx_net_util_set_if_source(nullptr);
    fs::remove_all(root_);
  }
  void routes(const std::string& body) {
    std::ofstream(root_ / "proc/net/route") << kRouteHeader << body;
  }
  void iface(const std::string& name, bool wifi) {
    fs::create_directories(root_ / "sys/class/net" / name);
    if (wifi)
      fs::create_directories(root_ / "sys/class/net" / name / "wireless");
  }
  fs::path root_;
};

TEST_F(MxNetUtil, DefaultRoutesFromTheRouteTable) {
  routes(
      "en1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"  // not default
      "en0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "en2\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"  // no gateway
      "garbage line\n"
      "en1\t00000000\tFE0A000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  mx_net_route* list = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(0, mx_net_util_default_routes(&list, &n));
  ASSERT_EQ(2u, n);
  char text[17];
  EXPECT_EQ(2u, list[0].family);
  EXPECT_STREQ("en0", list[0].ifname);
  inet_ntop(AF_INET, &list[0].gateway, text, sizeof(text));
  EXPECT_STREQ("192.168.1.1", text);
  EXPECT_STREQ("en1", list[1].ifname);
  inet_ntop(AF_INET, &list[1].gateway, text, sizeof(text));
  EXPECT_STREQ("10.0.10.254", text);
  free(list);

  routes("");
  ASSERT_EQ(0, mx_net_util_default_routes(&list, &n));
  EXPECT_EQ(0u, n);
  fs::remove(root_ / "proc/net/route");
  EXPECT_EQ(-1, mx_net_util_default_routes(&list, &n));
}

TEST_F(MxNetUtil, WifiCarryingTheDefaultRouteIsChosenOverWired) {
  routes("en0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  iface("en0", true);
  iface("en1", false);
  g_entries = {entry("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK), entry("en1", "10.0.0.5"),
               entry("en0", "192.168.1.20")};
  mx_net_active rec;
  ASSERT_EQ(0, mx_net_util_active_interface(&rec));
  EXPECT_STREQ("en0", rec.ifname);
  EXPECT_STREQ("192.168.1.20", rec.local);
  EXPECT_STREQ("192.168.1.1", rec.gateway);
  EXPECT_STREQ("255.255.255.0", rec.netmask);
  EXPECT_EQ(6, mx_net_util_net_type());

  // No default route: the first usable entry, wired, without a gateway.
  routes("");
  ASSERT_EQ(0, mx_net_util_active_interface(&rec));
  EXPECT_STREQ("en1", rec.ifname);
  EXPECT_STREQ("", rec.gateway);
  EXPECT_EQ(7, mx_net_util_net_type());
}

TEST_F(MxNetUtil, UnusableInterfacesAreNeverChosen) {
  routes("vmnet1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  struct Case {
    std::vector<mx_net_if_entry> entries;
    const char* expected;  // null: none found, type 0
  };
  const Case cases[] = {
      {{entry("lo0", "127.0.0.1", IFF_UP | IFF_LOOPBACK), entry("vmnet1", "192.168.1.2")}, nullptr},
      {{entry("en0", "169.254.3.4"), entry("en1", "0.1.2.3")}, nullptr},
      {{entry("en0", "10.1.1.1", 0)}, nullptr},  // not up
      {{entry("tun0", "10.8.0.1"), entry("usb0", "10.9.0.1"), entry("utun3", "10.7.0.1"),
        entry("vnic0", "10.6.0.1"), entry("eth0", "10.2.0.9")},
       "eth0"},
      {{entry("en0", "169.254.3.4"), entry("en0", "192.168.5.5")}, "en0"},
  };
  for (const Case& c : cases) {
    g_entries = c.entries;
    mx_net_choice choice;
    if (!c.expected) {
      EXPECT_EQ(-1, mx_net_util_find_active(&choice));
      EXPECT_EQ(0, mx_net_util_net_type());
      mx_net_active rec;
      EXPECT_EQ(-1, mx_net_util_active_interface(&rec));
    } else {
      ASSERT_EQ(0, mx_net_util_find_active(&choice));
      EXPECT_STREQ(c.expected, choice.entry.name);
      EXPECT_EQ(0u, choice.gateway_family);  // the route runs over vmnet1
    }
  }
}

TEST_F(MxNetUtil, WifiDetectionAndTypeNames) {
  iface("wlp2s0", false);
  std::ofstream(root_ / "sys/class/net/wlp2s0/uevent") << "DEVTYPE=wlan\nINTERFACE=wlp2s0\n";
  iface("enp3s0", false);
  iface("wlx1", true);
  EXPECT_TRUE(mx_net_util_is_wifi("wlp2s0"));
  EXPECT_TRUE(mx_net_util_is_wifi("wlx"));  // prefix match
  EXPECT_FALSE(mx_net_util_is_wifi("enp3s0"));
  EXPECT_FALSE(mx_net_util_is_wifi("missing"));
  const std::pair<uint32_t, const char*> names[] = {
      {0, "unreachable"}, {1, "unknown"}, {2, "2G"},      {5, "5G"},
      {6, "wifi"},        {7, "wired"},   {8, "invalid"}, {1000, "invalid"}};
  for (const auto& [code, name] : names)
    EXPECT_STREQ(name, mx_net_type_name(code)) << code;
}

}  // namespace
