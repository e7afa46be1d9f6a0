// The gateway ping against the loopback address through the system's ICMP, and its reports.
#include "plugins/net_ping/net_ping.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "base/mx_call.h"
#include "base/mx_net_util.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_dispatcher.h"
#include "peers/harness/temp_dir.h"

namespace net_ping_itest {

namespace fs = std::filesystem;

struct DrivenTimers {
  static inline int64_t now_us = 0;
  static inline int32_t next_id = 0;
  static inline std::map<int32_t, std::pair<int64_t, mx_call*>> armed;
  static int32_t add(mx_call* call, int64_t delay_us) {
    armed[++next_id] = {now_us + delay_us, call};
    return next_id;
  }
  static int32_t cancel(int32_t id) {
    armed.erase(id);
    return 0;
  }
};
const mx_net_timers kDriven = {DrivenTimers::add, DrivenTimers::cancel, nullptr};

std::vector<mx_net_if_entry> g_ifs;
int fixture_ifs(mx_net_if_entry** list, uint32_t* count) {
  *count = static_cast<uint32_t>(g_ifs.size());
  *list = static_cast<mx_net_if_entry*>(malloc((g_ifs.size() + 1) * sizeof(mx_net_if_entry)));
  memcpy(*list, g_ifs.data(), g_ifs.size() * sizeof(mx_net_if_entry));
  return 0;
}

std::vector<std::pair<std::string, int32_t>> g_events;
int32_t on_custom(void*, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  g_events.emplace_back(mx_vdict_get_str(d, "type", ""),
                        mx_vdict_get_int32(d, "unfiltered-rtt", -9));
  return 0;
}

// A socket that answers only the first echo request, then stays silent.
std::atomic<int> g_fake_sent{0};
int fake_open(bool* raw) {
  *raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  return fd;
}
long fake_send(int, const void*, unsigned long len, const sockaddr_in*) {
  g_fake_sent.fetch_add(1);
  return static_cast<long>(len);
}
long fake_recv(int, void* buf, unsigned long) {
  static std::atomic<bool> answered{false};
  if (g_fake_sent.load() == 1 && !answered.exchange(true)) {
    mx_ping_build_request(static_cast<uint8_t*>(buf), 1, 1);
    static_cast<uint8_t*>(buf)[0] = 0;
    return 64;
  }
  errno = EAGAIN;
  return -1;
}
void fake_close(int fd) {
  close(fd);
}
const mx_ping_socket_ops kFake = {fake_open, fake_send, fake_recv, fake_close};

class NetPingTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    g_events.clear();
    mx_net_timers_set(&kDriven);
    DrivenTimers::armed.clear();
    // The default route runs over "eth9" to the gateway 127.0.0.1.
    fs::create_directories(dir_.path() + "/proc/net");
    fs::create_directories(dir_.path() + "/sys/class/net/eth9");
    std::ofstream(dir_.path() + "/proc/net/route")
        << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        << "eth9\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    mx_net_util_set_root(dir_.path().c_str());
    mx_net_if_entry e{};
    snprintf(e.name, sizeof e.name, "eth9");
    e.flags = IFF_UP;
    inet_pton(AF_INET, "10.9.9.9", &e.addr);
    inet_pton(AF_INET, "255.255.255.0", &e.netmask);
    g_ifs = {e};
    mx_net_util_set_if_source(fixture_ifs);
    mx_cell* event = nullptr;
    ASSERT_EQ(mx_cell_create(root(), &event, "default", "event", nullptr), 0);
    mx_signal_connect(mx_cell_signal_new(event, "custom"), on_custom, nullptr);
    mx_cell_class_register(&mx_net_ping_class);
  }
  void TearDown() override {
    mx_test::CoreTest::TearDown();
    mx_ping_socket_ops_set(nullptr);
    mx_net_timers_set(nullptr);
    mx_net_util_set_root(nullptr);
    mx_net_util_set_if_source(nullptr);
    mx_cell_class_clear_registered();
  }
  mx_net_ping* make(int32_t reply_timeout_ms) {
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_int32(params, "ping-period-ms", 200);
    mx_vdict_set_int32(params, "reply-timeout-ms", reply_timeout_ms);
    mx_cell* cell = nullptr;
    EXPECT_EQ(mx_cell_create(root(), &cell, "net_ping", "net-ping", params), 0);
    mx_variant_release(params);
    EXPECT_EQ(mx_cell_cycle_start(cell), 0);
    cell_ = cell;
    return cell ? static_cast<mx_net_ping*>(cell->priv) : nullptr;
  }
  void enable() {
    mx_variant_s* on = mx_variant_new_bool(1);
    EXPECT_EQ(mx_cell_property_set(cell_, "net-ping-enable", on), 0);
    mx_variant_release(on);
  }
  mx_variant_s* info() {
    return mx_property_get_value(mx_cell_property_find(cell_, "network-info"));
  }
  // Status requests until the condition holds (bounded; the ping threads work meanwhile).
  bool until(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      mx_string* text = mx_string_new("");
      mx_cell_signal_emit(cell_, "s_tips", text);
      mx_string_free(text);
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  peers::TempDir dir_;
  mx_cell* cell_ = nullptr;
};

int32_t rtt_in(mx_variant_s* v) {
  int32_t r = mx_vdict_get_int32(v, "default-gateway-rtt", -9);
  mx_variant_release(v);
  return r;
}

TEST_F(NetPingTest, TheLoopbackGatewayAnswersAndTheNetworkInfoShowsIt) {
  int probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (probe < 0 && geteuid() != 0)
    GTEST_SKIP() << "ICMP needs root or a ping_group_range that includes this user";
  if (probe >= 0)
    close(probe);
  mx_net_ping* p = make(1500);
  ASSERT_NE(p, nullptr);
  mx_variant_s* v = info();
  EXPECT_EQ(mx_vdict_get_int32(v, "default-gateway-rtt", 0), -1);
  mx_variant_release(v);
  enable();
  ASSERT_TRUE(until([&] { return rtt_in(info()) >= 0; }));
  v = info();
  EXPECT_EQ(mx_vdict_get_uint32(v, "default-gateway-saddr", 0), inet_addr("127.0.0.1"));
  EXPECT_EQ(mx_vdict_get_uint32(v, "wireless-signal-strength", 9), 0u);
  mx_variant_release(v);

  // The event goes 1 ms after setup, then every 2 s, with the last round-trip time.
  ASSERT_EQ(DrivenTimers::armed.size(), 1u);
  auto it = DrivenTimers::armed.begin();
  EXPECT_EQ(it->second.first - DrivenTimers::now_us, 1000);
  mx_call* call = it->second.second;
  DrivenTimers::armed.erase(it);
  mx_call_run(1, call);
  cycle();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].first, "net-info");
  EXPECT_GE(g_events[0].second, 0);
  ASSERT_EQ(DrivenTimers::armed.size(), 1u);
  EXPECT_EQ(DrivenTimers::armed.begin()->second.first - DrivenTimers::now_us, 2'000'000);
}

TEST_F(NetPingTest, NoReplyWithinTheTimeOutTurnsTheRoundTripToMinusOne) {
  mx_ping_socket_ops_set(&kFake);
  mx_net_ping* p = make(150);
  ASSERT_NE(p, nullptr);
  enable();
  ASSERT_TRUE(until([&] { return rtt_in(info()) >= 0; }));
  // The second request gets no answer.
  ASSERT_TRUE(until([&] { return g_fake_sent.load() >= 2 && rtt_in(info()) == -1; }));
}

TEST_F(NetPingTest, WithoutAGatewayLookupStopsAndTheInfoKeepsMinusOne) {
  std::ofstream(dir_.path() + "/proc/net/route")
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  mx_ping_socket_ops_set(&kFake);
  mx_test::LogCapture log;
  mx_net_ping* p = make(150);
  enable();
  ASSERT_TRUE(until([&] { return !p->lookup_allowed.load(); }));
  // With the lookup given up no gateway can become known, so nothing is ever sent.
  EXPECT_EQ(p->sent.load(), 0);
  EXPECT_EQ(rtt_in(info()), -1);
  EXPECT_TRUE(log.contains("====>[NET-PING] Unable to get wired-network gateway IP."));
}

}  // namespace net_ping_itest
