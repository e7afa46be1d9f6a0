// The LAN relay of a running engine on 127.0.0.1, against a relay peer (peers/lan_relay_peer)
// and against its own host channel: binding, heartbeats both ways, the states and their events,
// the clock estimate, a third sender's datagrams dropped, media in and out, the 20 s time-outs
// on the engine's clock, and DTLS with the engine's self-made certificate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_msg.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "plugins/lan_relay/lan_relay.h"
#include "suite_test_path.h"

namespace lan_relay_itest {

using mavix_test::Var;

struct Custom {
  std::string type;
  bool bind, recv, send;
  std::string ip;
  uint32_t port;
};
std::vector<Custom> g_custom;
std::vector<uint32_t> g_media;  // flags of what "s_out" handed on

int32_t on_custom(void*, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  auto text = [d](const char* key) {
    const char* t = mx_vdict_get_str(d, key, nullptr);
    return std::string(t ? t : "");
  };
  g_custom.push_back({text("type"), mx_vdict_get_bool(d, "bind", false),
                      mx_vdict_get_bool(d, "recv", false), mx_vdict_get_bool(d, "send", false),
                      text("ip"), mx_vdict_get_uint32(d, "port", 0)});
  return 0;
}

int32_t on_out(void*, void* data) {
  g_media.push_back(static_cast<mx_msg*>(data)->flags);
  return 0;
}

class LanRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    g_custom.clear();
    g_media.clear();
    // Another test may have put its own module in the relay's slot.
    ASSERT_EQ(0, mx_module_install(&mx_lan_relay_module));
    ASSERT_EQ(0, mavix_test::start("passive")) << mavix_err_msg();
    ASSERT_EQ(0, mavix_handle_event("event.custom", on_custom, nullptr));
    relay_ = mx_cell_find("lan-relay");
    ASSERT_NE(nullptr, relay_);
    mx_cell_signal_bind(relay_, "s_out", on_out);
    ctrl_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    close(ctrl_fd_);
    mavix_shutdown();
    if (HasFailure()) {
      if (peer_)
        fprintf(stderr, "%s\n", testing::PrintToString(peer_->output()).c_str());
      std::string cmd = "grep -ah 'LAN-RELAY\\|lan-relay\\|SSL' " + mavix_test::home() +
                        "/logs/*.log | tail -40 1>&2";
      if (std::system(cmd.c_str()) != 0)
        fprintf(stderr, "no engine log\n");
    }
  }
  // Binds the host channel to 127.0.0.1 and waits for the "host-addr" event; its port.
  uint32_t bind_loopback() {
    EXPECT_EQ(0, mavix_test::set_str("preference.net.lan-relay-ip", "127.0.0.1"));
    EXPECT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
    EXPECT_TRUE(until([] {
      for (const Custom& c : g_custom) {
        if (c.type == "host-addr")
          return true;
      }
      return false;
    }));
    for (const Custom& c : g_custom) {
      if (c.type == "host-addr") {
        EXPECT_EQ("127.0.0.1", c.ip);
        return c.port;
      }
    }
    return 0;
  }
  void start_peer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(SUITE_SOURCE_DIR) + "/peers/lan_relay_peer/lan_relay_peer.py", "--lifetime",
        "60"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    peer_ = peers::PeerProcess::start(argv);
  }
  void point_at(uint32_t port) {
    Var addr(mx_variant_new_dict());
    mx_vdict_set_str(addr.v, "ip", "127.0.0.1");
    mx_vdict_set_int32(addr.v, "port", static_cast<int32_t>(port));
    ASSERT_EQ(0, mavix_set_property("lan-relay.peer-addr", addr.v));
    bool on = true;
    ASSERT_EQ(0, mx_cell_signal_emit(relay_, "s_send", &on));
  }
  // The room session's peer address without sending: the host channel admits that host.
  static void admit(const char* ip) {
    Var addr(mx_variant_new_dict());
    mx_vdict_set_str(addr.v, "ip", ip);
    mx_vdict_set_int32(addr.v, "port", 9);
    ASSERT_EQ(0, mavix_set_property("lan-relay.peer-addr", addr.v));
  }
  static size_t log_lines(const std::string& pattern) {
    mx_log_flush();
    std::string cmd = "grep -ah '" + pattern + "' " + mavix_test::home() + "/logs/*.log | wc -l";
    std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
    unsigned long n = 0;
    return f && fscanf(f.get(), "%lu", &n) == 1 ? n : 0;
  }
  void command(const std::string& json) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(peer_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text = "CTRL " + json;
    sendto(ctrl_fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  static bool until(const std::function<bool()>& done, int ms = 15000) {
    return mavix_test::cycle_until(done, ms);
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : peer_->output())
      n += l.find(text) != std::string::npos;
    return n;
  }
  static bool state(const char* key) {
    Var v(mavix_get_property("lan-relay.state"));
    return mx_vdict_get_bool(v.v, key, false);
  }
  static int64_t calibration(const char* key) {
    Var v(mavix_get_property("lan-relay.clock-calibration"));
    return mx_vdict_get_int64(v.v, key, -1);
  }
  static bool send_event(bool send) {
    for (const Custom& c : g_custom) {
      if (c.type == "lan-relay" && c.send == send)
        return true;
    }
    return false;
  }
  mx_cell* relay_ = nullptr;
  std::unique_ptr<peers::PeerProcess> peer_;
  int ctrl_fd_ = -1;
};

TEST_F(LanRelay, TheHostChannelBindsToTheSetInterfaceAndReportsIt) {
  uint32_t port = bind_loopback();
  EXPECT_GE(port, 9000u);
  EXPECT_LT(port, 9100u);
  Var host(mavix_get_property("lan-relay.host-addr"));
  EXPECT_STREQ("127.0.0.1", mx_vdict_get_str(host.v, "ip", ""));
  EXPECT_EQ(port, mx_vdict_get_uint32(host.v, "port", 0));
  EXPECT_TRUE(state("bind"));
  EXPECT_EQ(kMxRelayDeltaUnknown, calibration("recv-send-time-delta"));
  // With nothing learned and no peer channel, media has no way out.
  mx_msg* m = mx_msg_alloc();
  EXPECT_EQ(-3, mx_cell_signal_emit(relay_, "s_in", m));
  mx_msg_unref(m);
}

TEST_F(LanRelay, HeartbeatsSwitchSendingOnAndEstimateTheClock) {
  bind_loopback();
  start_peer({"--clock-offset-ms", "250"});
  point_at(static_cast<uint32_t>(peer_->port()));
  ASSERT_TRUE(until([&] { return count("REQ seq=") >= 3; }));
  ASSERT_TRUE(until([] { return send_event(true); }));
  EXPECT_TRUE(state("send"));
  Var st(mavix_get_property("lan-relay.state"));
  EXPECT_GT(mx_vdict_get_uint32(st.v, "send-rtt", 0), 0u);
  // The peer's receive times run 250 ms ahead of the send times: the estimate follows, less
  // half a round trip (the peer stamps the send time plus its offset, so that half is all the
  // estimator takes off). A loaded machine stretches round trips to several milliseconds and
  // the filter lets samples up to the smoothed round trip plus 50 ms through, so the estimate
  // lies between 250 less half of such a trip and 250.
  // The first clock-delta message goes out at once with the first heartbeat, the next one 5 s
  // later. The first carries no estimate yet, unless the first heartbeat's answer was handled
  // before it (a loaded machine can run the two timers of the same moment apart): then it
  // carries that estimate.
  auto delta_lines = [&] {
    std::vector<int64_t> deltas;
    for (const std::string& l : peer_->output()) {
      if (l.rfind("DELTA ", 0) == 0)
        deltas.push_back(std::stoll(l.substr(6)));
    }
    return deltas;
  };
  auto last_delta = [&] { return delta_lines().back(); };
  ASSERT_TRUE(until([&] { return count("DELTA ") >= 1; }));
  const int64_t first = delta_lines().front();
  if (first != kMxRelayDeltaUnknown) {
    EXPECT_LE(first, 250);
    EXPECT_GE(first, 250 - 30);
  }
  ASSERT_TRUE(until([&] { return count("DELTA ") >= 2; }, 8000));
  EXPECT_LE(last_delta(), 250);
  EXPECT_GE(last_delta(), 250 - 30);
  // Enabling again (every accepted screen share does) keeps the running channel: its heartbeats
  // go on with their sequence from the same port, and sending stays on.
  bool on = true;
  const size_t before = count("REQ seq=");
  mx_cell_signal_emit(relay_, "s_send", &on);
  ASSERT_TRUE(until([&] { return count("REQ seq=") >= before + 2; }));
  EXPECT_EQ(1u, count("REQ seq=1 "));
  EXPECT_TRUE(state("send"));
  // Media out goes on the peer channel.
  mx_msg* m = mx_msg_alloc();
  const uint8_t rtp[] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0x2A, 0, 0x21, 0xA1};
  memcpy(mx_msg_pos(m)->write, rtp, sizeof rtp);
  mx_msg_pos(m)->write += sizeof rtp;
  m->flags |= MX_MSG_ENCODED | MX_MSG_RAW;
  EXPECT_EQ(0, mx_cell_signal_emit(relay_, "s_in", m));
  mx_msg_unref(m);
  ASSERT_TRUE(until([&] { return count("MEDIA len=12 first=128") == 1; }));
  // Disabling drops the peer channel and sending.
  bool off = false;
  mx_cell_signal_emit(relay_, "s_send", &off);
  EXPECT_FALSE(state("send"));
}

TEST_F(LanRelay, RequestsSwitchReceivingOnAndAThirdSendersDatagramsAreDropped) {
  uint32_t port = bind_loopback();
  start_peer();
  admit("127.0.0.1");
  command(R"({"do": "request", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([&] { return count("RSP seq=") >= 2; }));
  EXPECT_EQ(count("RSP seq="), count("has_time=1"));  // requests with 38 get the receive time
  ASSERT_TRUE(until([] { return state("recv"); }));
  Var st(mavix_get_property("lan-relay.state"));
  EXPECT_EQ(1234u, mx_vdict_get_uint32(st.v, "recv-rtt", 0));
  // The peer's media reaches "s_out" with the relay flag; a third sender's does not.
  command(R"({"do": "media", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([] { return g_media.size() == 1; }));
  EXPECT_TRUE(g_media[0] & MX_MSG_LAN_RELAY);
  command(R"({"do": "third", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([&] { return count("THIRD ") == 1; }, 5000));
  EXPECT_EQ(1u, count("THIRD unanswered"));
  EXPECT_EQ(1u, g_media.size());
  // Media out to the learned sender goes through the host channel.
  mx_msg* m = mx_msg_alloc();
  const uint8_t rtp[] = {0x81, 96, 0, 2, 0, 0, 0, 0, 0x2A, 0, 0x21, 0xA1, 9};
  memcpy(mx_msg_pos(m)->write, rtp, sizeof rtp);
  mx_msg_pos(m)->write += sizeof rtp;
  m->flags |= MX_MSG_ENCODED | MX_MSG_RAW;
  EXPECT_EQ(0, mx_cell_signal_emit(relay_, "s_in", m));
  mx_msg_unref(m);
  ASSERT_TRUE(until([&] { return count("MEDIA len=13 first=129") == 1; }));
}

// The host channel hears only the host the room session admitted: nobody before it gave one,
// and not a sender of another address; the admitted one is then answered.
TEST_F(LanRelay, TheHostChannelRefusesPeersTheRoomSessionDidNotAdmit) {
  uint32_t port = bind_loopback();
  const std::string refused = "lan-relay-host.*peer 127.0.0.1:[0-9]* is not admitted: refused";
  size_t before = log_lines(refused);
  start_peer();
  command(R"({"do": "request", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([&] { return log_lines(refused) > before; }));
  admit("127.0.0.2");
  command(R"({"do": "third", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([&] { return count("THIRD ") == 1; }, 5000));
  EXPECT_EQ(1u, count("THIRD unanswered"));
  EXPECT_EQ(0u, count("RSP seq="));
  EXPECT_FALSE(state("recv"));
  // The signalling gives this peer's host: its requests are answered from now on.
  admit("127.0.0.1");
  ASSERT_TRUE(until([&] { return count("RSP seq=") >= 2; }));
  EXPECT_TRUE(state("recv"));
  // A peer address that is no IPv4 address admits nobody: the answers stop (one may be in
  // flight).
  admit("relay.example");
  ASSERT_TRUE(until([&] { return log_lines("admitted peer address is not an IPv4 address") > 0; }));
  size_t answered = count("RSP seq=");
  until([] { return false; }, 1500);
  EXPECT_LE(count("RSP seq="), answered + 1);
}

// A rebind (the host's own, as the road host binds its relay) rebuilds the host channel on the
// port it had, so a peer that was given that port is heard and answered again; when that port is
// taken on the new address, the host channel's retry binds another port of the range and reports
// it.
TEST_F(LanRelay, ARebindKeepsTheHostPortWhileItIsFree) {
  const uint32_t port = bind_loopback();
  ASSERT_GT(port, 0u);
  start_peer();
  admit("127.0.0.1");
  command(R"({"do": "request", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([] { return state("recv"); }));
  auto host_addrs = [] {
    std::vector<Custom> addrs;
    for (const Custom& c : g_custom) {
      if (c.type == "host-addr")
        addrs.push_back(c);
    }
    return addrs;
  };
  ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
  EXPECT_FALSE(state("recv"));  // a rebind starts both ways anew
  ASSERT_TRUE(until([&] { return host_addrs().size() == 2; }));
  EXPECT_EQ(port, host_addrs()[1].port);
  const size_t answered = count("RSP seq=");
  ASSERT_TRUE(until([&] { return state("recv") && count("RSP seq=") >= answered + 2; }));
  // The same port on another address, then back to 127.0.0.1 where a stranger took that port.
  command(R"({"do": "stop-requests"})");
  ASSERT_EQ(0, mavix_test::set_str("preference.net.lan-relay-ip", "127.0.0.2"));
  ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
  ASSERT_TRUE(until([&] { return host_addrs().size() == 3; }));
  EXPECT_EQ(port, host_addrs()[2].port);
  EXPECT_EQ("127.0.0.2", host_addrs()[2].ip);
  int taker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, mavix_test::set_str("preference.net.lan-relay-ip", "127.0.0.1"));
  ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
  ASSERT_TRUE(until([&] { return host_addrs().size() == 4; }, 10000));
  close(taker);
  EXPECT_NE(port, host_addrs()[3].port);
  EXPECT_GE(host_addrs()[3].port, 9000u);
  EXPECT_LT(host_addrs()[3].port, 9100u);
  EXPECT_EQ("127.0.0.1", host_addrs()[3].ip);
  EXPECT_TRUE(state("bind"));
  EXPECT_EQ(1u, log_lines("host port " + std::to_string(port) + " not bound again"));
}

// Rebinds that follow each other at once (a network change beside the road host's own rebind)
// find the port the last channel let go of free: the host keeps its port through all of them.
TEST_F(LanRelay, RebindsAtOnceAfterEachOtherKeepTheHostPort) {
  const uint32_t port = bind_loopback();
  ASSERT_GT(port, 0u);
  const size_t moved = log_lines("not bound again");  // the tests before in this process too
  auto host_addrs = [] {
    std::vector<uint32_t> ports;
    for (const Custom& c : g_custom) {
      if (c.type == "host-addr")
        ports.push_back(c.port);
    }
    return ports;
  };
  for (int i = 0; i < 20; ++i) {
    const size_t before = host_addrs().size();
    ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
    if (i % 2 == 0) {
      ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
    }
    ASSERT_TRUE(until([&] { return host_addrs().size() > before && state("bind"); }));
    EXPECT_EQ(port, host_addrs().back()) << "rebind " << i;
  }
  EXPECT_EQ(moved, log_lines("not bound again"));
}

TEST_F(LanRelay, TwentySecondsWithoutAnswersShutTheRelayDown) {
  mx_test::ManualClock clock;
  bind_loopback();
  start_peer();
  point_at(static_cast<uint32_t>(peer_->port()));
  for (int i = 0; i < 50 && !state("send"); ++i) {
    clock.advance_ms(500);
    until([&] { return count("REQ seq=") > static_cast<size_t>(i); }, 2000);
    until([] { return state("send"); }, 300);
  }
  ASSERT_TRUE(state("send"));
  command(R"({"do": "silence"})");
  ASSERT_TRUE(until([&] { return count("DID silence") == 1; }));
  size_t asked = count("REQ seq=");
  for (int i = 0; i < 38; ++i) {
    clock.advance_ms(500);
    mavix_cycle(0);
  }
  until([&] { return count("REQ seq=") >= asked + 38; }, 5000);
  EXPECT_TRUE(state("send")) << "19 s without answers";
  for (int i = 0; i < 4 && state("send"); ++i) {
    clock.advance_ms(500);
    until([] { return !state("send"); }, 500);
  }
  EXPECT_FALSE(state("send"));
  EXPECT_TRUE(send_event(false));
  // Relaying has to be enabled again: no more heartbeats go out.
  size_t after = count("REQ seq=");
  clock.advance_ms(500);
  clock.advance_ms(500);
  until([] { return false; }, 300);
  EXPECT_EQ(after, count("REQ seq="));
}

TEST_F(LanRelay, TwentySecondsWithoutRequestsSwitchReceivingOff) {
  mx_test::ManualClock clock;
  uint32_t port = bind_loopback();
  start_peer();
  admit("127.0.0.1");
  command(R"({"do": "request", "to": )" + std::to_string(port) + "}");
  ASSERT_TRUE(until([] { return state("recv"); }));
  command(R"({"do": "stop-requests"})");
  ASSERT_TRUE(until([&] { return count("DID stop-requests") == 1; }));
  until([] { return false; }, 700);  // a request in flight lands first
  for (int i = 0; i < 19; ++i) {
    clock.advance_ms(1000);
    mavix_cycle(0);
  }
  until([] { return false; }, 100);
  EXPECT_TRUE(state("recv"));
  for (int i = 0; i < 3 && state("recv"); ++i) {
    clock.advance_ms(1000);
    until([] { return !state("recv"); }, 500);
  }
  EXPECT_FALSE(state("recv"));
  // The host channel was rebuilt: it binds again.
  EXPECT_TRUE(until([] { return state("bind"); }));
}

TEST_F(LanRelay, OverDtlsTheRelayAcceptsAnEnginesSelfMadeCertificate) {
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", true));
  uint32_t port = bind_loopback();
  // The relay's peer channel reaches its own host channel: both ends are this engine, with
  // the certificate it made at start-up.
  point_at(port);
  ASSERT_TRUE(until([] { return state("send") && state("recv"); }, 20000));
  // The self-made certificate fails the chain check, is logged, and is accepted for the relay.
  mx_log_flush();
  for (const char* line :
       {"LAN-RELAY\\] peer connected rt(0)", "\\[SSL\\] callback with certificate at depth: 0",
        "lan-relay-peer. ssl connected"}) {
    std::string cmd = std::string("grep -aq '") + line + "' " + mavix_test::home() + "/logs/*.log";
    EXPECT_EQ(0, std::system(cmd.c_str())) << line;
  }
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", false));
}

// Over DTLS a stranger with a certificate of its own, from a host the room session did not
// admit, gets no handshake: its datagrams are refused before the secure session sees them.
TEST_F(LanRelay, OverDtlsAStrangersCertificateIsRefused) {
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", true));
  uint32_t port = bind_loopback();
  admit("127.0.0.2");
  peers::TempDir dir("stranger");
  const std::string d = dir.path();
  std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=stranger -keyout " + d +
      "/k.pem -out " + d + "/c.pem >/dev/null 2>&1";
  ASSERT_EQ(0, std::system(make.c_str()));
  std::string hello =
      "echo hi | timeout 4 openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) +
      " -cert " + d + "/c.pem -key " + d + "/k.pem > " + d + "/out.txt 2>&1";
  EXPECT_NE(0, std::system(hello.c_str()));
  std::ifstream in(d + "/out.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, text.find("Cipher is ECDHE")) << text;
  EXPECT_TRUE(until([&] { return log_lines("lan-relay-host.*is not admitted: refused") > 0; }));
  EXPECT_FALSE(state("recv"));
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", false));
}

}  // namespace lan_relay_itest
