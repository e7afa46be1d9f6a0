// The libuv driver's connections against an independent loopback peer (Python) and openssl.
#include "plugins/libuv/conn_libuv.h"

#include "core/mx_module.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "net/mx_dispatcher.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace conn_libuv_itest {

// Timers on a clock the test moves by hand (the reconnect back-off).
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
  // The delay of the one armed timer, then runs it.
  static int64_t fire_next_ms() {
    if (armed.empty())
      return -1;
    auto it = armed.begin();
    int64_t delay = (it->second.first - now_us) / 1000;
    now_us = it->second.first;
    mx_call* call = it->second.second;
    armed.erase(it);
    mx_call_run(1, call);
    return delay;
  }
};
const mx_net_timers kDriven = {DrivenTimers::add, DrivenTimers::cancel, nullptr};

// The network clock in seconds, moved by the test (the UDP write-failure allowance).
std::atomic<int64_t> g_net_now_s{1000};
int64_t driven_now_s() {
  return g_net_now_s.load();
}
const mx_net_timers kDrivenClock = {DrivenTimers::add, DrivenTimers::cancel, driven_now_s};

struct Events {
  std::vector<int32_t> conn;
  std::vector<int32_t> peer;
  std::string read;
  std::vector<std::string> messages;
};

int32_t on_conn(void* ctx, void* data) {
  static_cast<Events*>(ctx)->conn.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
  return 0;
}
int32_t on_peer(void* ctx, void* data) {
  static_cast<Events*>(ctx)->peer.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
  return 0;
}
int32_t on_read(void* ctx, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  std::string s(reinterpret_cast<char*>(mx_msg_data(m)), mx_msg_len(m));
  static_cast<Events*>(ctx)->read += s;
  static_cast<Events*>(ctx)->messages.push_back(s);
  return 0;
}

std::string peer_script() {
  return std::string(SUITE_SOURCE_DIR) + "/peers/netpeer/netpeer.py";
}

std::unique_ptr<peers::PeerProcess> start_peer(const std::string& mode) {
  return peers::PeerProcess::start({"python3", peer_script(), "--mode", mode, "--lifetime", "60"});
}

// A port nobody listens on (bound and released at once).
int free_port(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class LibuvTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(mx_ssl_setup(), 0);
    mx_cell* driver = nullptr;
    mx_cell* network = nullptr;
    ASSERT_EQ(mx_cell_create(root(), &driver, nullptr, "driver", nullptr), 0);
    ASSERT_EQ(mx_cell_create(driver, &network, nullptr, "network", nullptr), 0);
    ASSERT_EQ(mx_libuv_module.open(), 0);
    drv_cell_ = mx_cell_find("driver.network.libuv");
    ASSERT_NE(drv_cell_, nullptr);
    ASSERT_EQ(mx_cell_cycle_start(drv_cell_), 0);
  }
  void TearDown() override {
    mx_net_timers_set(nullptr);
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  mx_connection* make(const std::function<void(mx_variant_s*)>& fill) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_str(p, "url", "127.0.0.1");
    fill(p);
    mx_connection* c = nullptr;
    int32_t rt = mx_net_driver_create_conn(static_cast<mx_net_driver*>(drv_cell_->priv), &c, p);
    mx_variant_release(p);
    EXPECT_EQ(rt, 0);
    if (c) {
      mx_signal_connect(c->s_conn, on_conn, &ev_);
      mx_signal_connect(c->s_peer, on_peer, &ev_);
      mx_signal_connect(c->s_read, on_read, &ev_);
    }
    return c;
  }
  // Runs core cycles until the condition holds (bounded); the network works meanwhile.
  bool until(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      cycle();
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cycle();
    return done();
  }
  static int32_t send_text(mx_connection* c, const std::string& text) {
    mx_msg* m = mx_msg_new(static_cast<uint32_t>(text.size()));
    memcpy(mx_msg_pos(m)->write, text.data(), text.size());
    mx_msg_pos(m)->write += text.size();
    m->flags |= MX_MSG_ENCODED;
    int32_t rt = c->send(c, m);
    mx_msg_unref(m);
    return rt;
  }
  bool gone(const char* id) { return mx_cell_find_child(drv_cell_, id) == nullptr; }
  mx_cell* drv_cell_ = nullptr;
  Events ev_;
};

TEST_F(LibuvTest, TcpAndUdpTrafficReachThePeerAndComeBack) {
  for (const char* mode : {"tcp-echo", "tcp-split", "udp-echo"}) {
    SCOPED_TRACE(mode);
    ev_ = Events{};
    auto peer = start_peer(mode);
    bool udp = std::string(mode).rfind("udp", 0) == 0;
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_int32(p, "port", peer->port());
      if (udp)
        mx_vdict_set_str(p, "protocol", "udp");
    });
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mx_cell_cycle_start(c->cell), -100);
    ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
    EXPECT_EQ(ev_.conn, std::vector<int32_t>{0});
    EXPECT_EQ(send_text(c, "hello"), -100);
    EXPECT_EQ(send_text(c, " world"), -100);
    ASSERT_TRUE(until([&] { return ev_.read.size() >= 11; })) << ev_.read;
    EXPECT_EQ(ev_.read, "hello world");
    if (udp) {  // one message per datagram
      EXPECT_EQ(ev_.messages, (std::vector<std::string>{"hello", " world"}));
    }
    std::string id = c->cell->id;
    mx_cell_cycle_stop(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
    EXPECT_EQ(ev_.conn.size(), 1u);  // a user stop reports nothing more
  }
}

// A datagram client (the room session's media socket) binds the address its route to the peer
// leaves from, loopback here, and not every interface: its port on another loopback address
// stays free, which a bind to the any address would hold, and traffic still goes both ways.
TEST_F(LibuvTest, ADatagramClientBindsItsRoutesSourceNotTheAnyAddress) {
  mx_test::LogCapture log;
  auto peer = start_peer("udp-echo");
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", peer->port());
    mx_vdict_set_str(p, "protocol", "udp");
  });
  ASSERT_NE(c, nullptr);
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
  EXPECT_EQ(ev_.conn, std::vector<int32_t>{0});
  const int port = c->local_port;
  ASSERT_GT(port, 0);
  EXPECT_EQ(mx_test::udp_bind_error("127.0.0.1", port), EADDRINUSE);
  EXPECT_EQ(mx_test::udp_bind_error("127.0.0.2", port), 0);
  EXPECT_TRUE(
      log.contains("binds 127.0.0.1, the route to 127.0.0.1:" + std::to_string(peer->port())));
  EXPECT_EQ(send_text(c, "ping"), -100);
  ASSERT_TRUE(until([&] { return ev_.read == "ping"; })) << ev_.read;
  std::string id = c->cell->id;
  mx_cell_cycle_stop(c->cell);
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
}

TEST_F(LibuvTest, EndOfStreamEndsTheConnectionWithoutRetry) {
  mx_test::LogCapture log;
  auto peer = start_peer("tcp-close");
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", peer->port());
    mx_vdict_set_int32(p, "retry_conn", 3);
    mx_vdict_set_int32(p, "retry_interval", 10);
  });
  mx_net_timers_set(&kDriven);
  mx_cell_cycle_start(c->cell);
  std::string id = c->cell->id;
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  EXPECT_EQ(ev_.conn, (std::vector<int32_t>{0, UV_EOF}));
  EXPECT_TRUE(DrivenTimers::armed.empty());
  EXPECT_FALSE(log.contains("retry"));
}

TEST_F(LibuvTest, ARefusedConnectIsRetriedAfterLinearBackOffThenReported) {
  mx_test::LogCapture log;
  mx_net_timers_set(&kDriven);
  int port = free_port(SOCK_STREAM);
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", port);
    mx_vdict_set_int32(p, "retry_conn", 2);
    mx_vdict_set_int32(p, "retry_interval", 500);
  });
  std::string id = c->cell->id;
  mx_cell_cycle_start(c->cell);
  std::vector<int64_t> delays;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(until([&] { return !DrivenTimers::armed.empty(); }));
    delays.push_back(DrivenTimers::fire_next_ms());
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{500, 1000}));
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  EXPECT_EQ(ev_.conn, std::vector<int32_t>{-152});
  std::vector<std::string> lines = log.lines();
  int retries = 0;
  for (const std::string& l : lines)
    retries += l.find("connection closed, retry") != std::string::npos;
  EXPECT_EQ(retries, 2);
}

TEST_F(LibuvTest, ABoundPortInUseWalksThePortRangeThenEndsWithMinus103) {
  mx_test::LogCapture log;
  // Four consecutive UDP ports held by the test.
  std::vector<int> held;
  int base = 0;
  for (int attempt = 0; attempt < 50 && held.size() < 4; ++attempt) {
    for (int fd : held)
      close(fd);
    held.clear();
    base = free_port(SOCK_DGRAM);
    for (int i = 0; i < 4; ++i) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(base + i));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        break;
      }
      held.push_back(fd);
    }
  }
  ASSERT_EQ(held.size(), 4u);
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_str(p, "protocol", "udp");
    mx_vdict_set_int32(p, "port", 9);
    mx_vdict_set_bool(p, "bind", true);
    mx_vdict_set_int32(p, "local_port", base);
    mx_vdict_set_int32(p, "port_range", 3);
  });
  std::string id = c->cell->id;
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  EXPECT_EQ(ev_.conn, std::vector<int32_t>{-103});
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(
        log.contains("port in use, retry " + std::to_string(i) + ":3 " + std::to_string(base + i)));
  for (int fd : held)
    close(fd);
}

TEST_F(LibuvTest, AListenerServesOnePeerAndStopsListening) {
  int port = free_port(SOCK_STREAM);
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_bool(p, "listen", true);
    mx_vdict_set_str(p, "bind_ip", "127.0.0.1");
    mx_vdict_set_int32(p, "local_port", port);
    mx_vdict_set_str(p, "url", "");
  });
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int first = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(until([&] { return !ev_.peer.empty(); }));
  EXPECT_EQ(ev_.peer, std::vector<int32_t>{1});
  ASSERT_EQ(write(first, "ping", 4), 4);
  ASSERT_TRUE(until([&] { return ev_.read == "ping"; }));
  EXPECT_EQ(send_text(c, "pong"), -100);
  char buf[8] = {0};
  ASSERT_EQ(read(first, buf, 4), 4);
  EXPECT_STREQ(buf, "pong");
  int second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(second);
  close(first);
}

TEST_F(LibuvTest, SendingIsRefusedUntilRunningAndDatagramsFromOtherPortsAreDropped) {
  mx_test::LogCapture log;
  auto peer = start_peer("udp-other-port");
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", peer->port());
    mx_vdict_set_str(p, "protocol", "udp");
    mx_vdict_set_bool(p, "verify_peer", false);  // refused: a client hears its peer only
    mx_vdict_set_int32(p, "snd_buf_size", 65536);
  });
  EXPECT_EQ(send_text(c, "early"), -3);
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
  // Longer than the send buffer: refused at once instead of stalling the queue.
  EXPECT_EQ(send_text(c, std::string(65537, 'x')), -3);
  EXPECT_EQ(send_text(c, "one"), -100);
  ASSERT_TRUE(until([&] { return ev_.read == "one"; }));
  EXPECT_EQ(send_text(c, "two"), -100);
  ASSERT_TRUE(until([&] { return ev_.read == "onetwo"; }));
  EXPECT_EQ(ev_.messages, (std::vector<std::string>{"one", "two"}));
  std::vector<std::string> lines = log.lines();
  bool refused = false, dropped = false, option_refused = false;
  for (const std::string& l : lines) {
    refused |= l.find("write error, not ready!") != std::string::npos;
    dropped |= l.find("receive message from invalid peer(127.0.0.1:") != std::string::npos;
    option_refused |= l.find("verify_peer false refused") != std::string::npos;
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(option_refused);
  EXPECT_EQ(1, c->verify_peer);
}

TEST_F(LibuvTest, AUdpListenerKeepsTheFirstPeerItHeard) {
  mx_test::LogCapture log;
  int port = free_port(SOCK_DGRAM);
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_str(p, "protocol", "udp");
    mx_vdict_set_bool(p, "listen", true);
    mx_vdict_set_str(p, "bind_ip", "127.0.0.1");
    mx_vdict_set_int32(p, "local_port", port);
    mx_vdict_set_str(p, "url", "");
  });
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* dst = reinterpret_cast<sockaddr*>(&to);
  int first = socket(AF_INET, SOCK_DGRAM, 0);
  int later = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(first, "a1", 2, 0, dst, sizeof to), 2);
  ASSERT_TRUE(until([&] { return ev_.read == "a1"; }));
  ASSERT_EQ(sendto(later, "b1", 2, 0, dst, sizeof to), 2);
  ASSERT_EQ(sendto(first, "a2", 2, 0, dst, sizeof to), 2);
  ASSERT_TRUE(until([&] { return ev_.read == "a1a2"; })) << ev_.read;
  // Replies go to the first sender, not to the latest one.
  EXPECT_EQ(send_text(c, "r1"), -100);
  ASSERT_EQ(sendto(later, "b2", 2, 0, dst, sizeof to), 2);
  EXPECT_EQ(send_text(c, "r2"), -100);
  char buf[8] = {0};
  ASSERT_EQ(recv(first, buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "r1");
  ASSERT_EQ(recv(first, buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "r2");
  EXPECT_EQ(recv(later, buf, sizeof buf, MSG_DONTWAIT), -1);
  EXPECT_EQ(ev_.messages, (std::vector<std::string>{"a1", "a2"}));
  int dropped = 0;
  for (const std::string& l : log.lines())
    dropped += l.find("receive message from invalid peer(127.0.0.1:") != std::string::npos;
  EXPECT_GE(dropped, 1);
  close(first);
  close(later);
}

// Where a test socket can reach a listener: IPv4 "127.0.0.x" or IPv6 "::1".
bool LbConnects(const char* host, int port) {
  const bool v6 = strchr(host, ':') != nullptr;
  sockaddr_storage to{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a->sin_addr);
    len = sizeof *a;
  }
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), len) == 0;
  close(fd);
  return ok;
}

bool LbHasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0)
    close(fd);
  return ok;
}

// A listener binds exactly the address it is given, never a wider one: a name is resolved, an
// IPv6 address kept, and an address that does not parse ends the open.
TEST_F(LibuvTest, AListenerBindsExactlyTheAddressItIsGiven) {
  struct Case {
    const char* bind_ip;
    const char* reached;  // where a client gets in
    const char* refused;  // where it does not: what a wider bind would take
  };
  std::vector<Case> cases = {{"localhost", "127.0.0.1", "127.0.0.2"},
                             {"127.0.0.1", "127.0.0.1", "127.0.0.2"}};
  if (LbHasIpv6Loopback())
    cases.push_back({"::1", "::1", "127.0.0.1"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bind_ip);
    ev_ = Events{};
    int port = free_port(SOCK_STREAM);
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_bool(p, "listen", true);
      mx_vdict_set_str(p, "bind_ip", k.bind_ip);
      mx_vdict_set_int32(p, "local_port", port);
      mx_vdict_set_str(p, "url", "");
    });
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
    EXPECT_EQ(ev_.conn, std::vector<int32_t>{0});
    EXPECT_FALSE(LbConnects(k.refused, port));
    EXPECT_TRUE(LbConnects(k.reached, port));
    std::string id = c->cell->id;
    mx_cell_cycle_stop(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  }
  // Datagrams too: one sent to the wider address never arrives, the next one is the first heard.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("udp ") + k.bind_ip);
    ev_ = Events{};
    int port = free_port(SOCK_DGRAM);
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_str(p, "protocol", "udp");
      mx_vdict_set_bool(p, "listen", true);
      mx_vdict_set_str(p, "bind_ip", k.bind_ip);
      mx_vdict_set_int32(p, "local_port", port);
      mx_vdict_set_str(p, "url", "");
    });
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
    for (const char* host : {k.refused, k.reached}) {
      const bool v6 = strchr(host, ':') != nullptr;
      sockaddr_storage to{};
      socklen_t len;
      if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, host, &a->sin6_addr);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &a->sin_addr);
        len = sizeof *a;
      }
      int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
      const std::string text = host == k.refused ? "wide" : "exact";
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
      close(fd);
    }
    ASSERT_TRUE(until([&] { return !ev_.read.empty(); }));
    EXPECT_EQ(ev_.read, "exact");
    std::string id = c->cell->id;
    mx_cell_cycle_stop(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  }
  // An address that parses as nothing: the open fails, nothing is bound.
  for (const char* protocol : {"tcp", "udp"}) {
    SCOPED_TRACE(protocol);
    ev_ = Events{};
    mx_test::LogCapture log;
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_str(p, "protocol", protocol);
      mx_vdict_set_bool(p, "listen", true);
      mx_vdict_set_str(p, "bind_ip", "bad address!");
      mx_vdict_set_int32(p, "local_port", free_port(SOCK_STREAM));
      mx_vdict_set_str(p, "url", "");
    });
    std::string id = c->cell->id;
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
    EXPECT_EQ(ev_.conn, std::vector<int32_t>{UV_EINVAL});
    EXPECT_TRUE(log.contains("bind address bad address! is not usable"));
  }
}

int32_t on_sent_count(void* ctx, void*) {
  ++*static_cast<std::atomic<int>*>(ctx);
  return 0;
}

TEST_F(LibuvTest, UdpWriteFailuresAreToleratedFor17SecondsThenClose) {
  mx_test::LogCapture log;
  mx_net_timers_set(&kDrivenClock);
  auto peer = start_peer("udp-echo");
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", peer->port());
    mx_vdict_set_str(p, "protocol", "udp");
    mx_vdict_set_int32(p, "snd_buf_size", 131072);
    mx_vdict_set_bool(p, "notify-sent", true);
  });
  std::atomic<int> sent{0};
  mx_signal_connect(c->s_sent, on_sent_count, &sent);
  std::string id = c->cell->id;
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
  // Larger than any datagram: each send fails. A tolerated failure completes as a write does,
  // so its sent notice still comes.
  auto send_huge = [&] {
    mx_msg* m = mx_msg_new(70000);
    memset(mx_msg_pos(m)->write, 'x', 70000);
    mx_msg_pos(m)->write += 70000;
    m->flags |= MX_MSG_ENCODED | MX_MSG_NOTIFY_SENT;
    int32_t rt = c->send(c, m);
    mx_msg_unref(m);
    return rt;
  };
  const int64_t tolerated[] = {1000, 1010, 1017};  // the first failure, then within 17 s
  int n = 0;
  for (int64_t at : tolerated) {
    SCOPED_TRACE(at);
    g_net_now_s = at;
    EXPECT_EQ(send_huge(), -100);
    ++n;
    ASSERT_TRUE(until([&] { return sent.load() == n; }));
    EXPECT_FALSE(gone(id.c_str()));
  }
  g_net_now_s = 1018;
  EXPECT_EQ(send_huge(), -100);
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(ev_.conn, (std::vector<int32_t>{0, UV_EMSGSIZE}));
  EXPECT_TRUE(log.contains("close on udp write error -90."));
  mx_net_timers_set(nullptr);
}

class LibuvTlsTest : public LibuvTest {
 protected:
  void SetUp() override {
    LibuvTest::SetUp();
    certs_ = peers::makeTestCertificates(dir_.path() + "/good");
    ASSERT_EQ(mx_ssl_set_ca_file(certs_.caCertPath.c_str()), 0);
  }
  void TearDown() override {
    mx_ssl_set_ca_file(nullptr);
    LibuvTest::TearDown();
  }
  std::unique_ptr<peers::PeerProcess> s_server(const peers::TestCertificates& certs,
                                               bool dtls,
                                               int port) {
    std::vector<std::string> argv = {"openssl",  "s_server",
                                     "-accept",  "127.0.0.1:" + std::to_string(port),
                                     "-cert",    certs.serverCertPath,
                                     "-key",     certs.serverKeyPath,
                                     "-naccept", "1"};
    // s_server answers reversed lines over TLS; over DTLS it only prints what it got.
    argv.push_back(dtls ? "-ign_eof" : "-rev");
    if (dtls) {
      argv.push_back("-dtls");
      argv.push_back("-mtu");
      argv.push_back("1400");
    }
    // s_server ends at the end of its input: give it one that stays open, both bounded in time.
    std::string cmd = "sleep 30 | timeout 30";
    for (const std::string& a : argv)
      cmd += " '" + a + "'";
    peers::PeerProcess::Options o;
    o.argv = {"sh", "-c", cmd};
    o.waitForPort = false;
    auto p = peers::PeerProcess::start(o);
    EXPECT_TRUE(p->waitForOutput("ACCEPT", std::chrono::milliseconds(10000)));
    return p;
  }
  peers::TempDir dir_;
  peers::TestCertificates certs_;
};

TEST_F(LibuvTlsTest, HandshakesCompleteAgainstOpensslAndDataRoundTrips) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    ev_ = Events{};
    int port = free_port(dtls ? SOCK_DGRAM : SOCK_STREAM);
    auto server = s_server(certs_, dtls, port);
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_int32(p, "port", port);
      mx_vdict_set_bool(p, "ssl-client", true);
      if (dtls)
        mx_vdict_set_str(p, "protocol", "udp");
    });
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }, 15000));
    ASSERT_EQ(ev_.conn, std::vector<int32_t>{0}) << testing::PrintToString(server->output());
    EXPECT_EQ(send_text(c, "hello\n"), -100);
    if (dtls) {
      EXPECT_TRUE(server->waitForOutput("hello", std::chrono::milliseconds(10000)));
    } else {
      ASSERT_TRUE(until([&] { return ev_.read.find("olleh") != std::string::npos; }, 15000))
          << ev_.read;
    }
    mx_cell_cycle_stop(c->cell);
    std::string id = c->cell->id;
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  }
}

int32_t on_recovered(void* ctx, void*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST_F(LibuvTlsTest, SslOnceReconnectsWithoutANewHandshake) {
  std::string script = std::string(SUITE_SOURCE_DIR) + "/peers/netpeer/tls_once_peer.py";
  for (bool once : {true, false}) {
    SCOPED_TRACE(once ? "ssl-once" : "handshake each time");
    ev_ = Events{};
    auto peer = peers::PeerProcess::start({"python3", script, "--cert", certs_.serverCertPath,
                                           "--key", certs_.serverKeyPath, "--lifetime", "30"});
    mx_net_timers_set(&kDriven);
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_int32(p, "port", peer->port());
      mx_vdict_set_bool(p, "ssl-client", true);
      mx_vdict_set_bool(p, "ssl-once", once);
      mx_vdict_set_int32(p, "retry_conn", 1);
      mx_vdict_set_int32(p, "retry_interval", 100);
    });
    int recovered = 0;
    mx_cell_signal_bind_ctx(c->cell, "s_recovered", on_recovered, &recovered);
    std::string id = c->cell->id;
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }));
    ASSERT_EQ(ev_.conn, std::vector<int32_t>{0});
    EXPECT_EQ(send_text(c, "first\n"), -100);
    ASSERT_TRUE(until([&] { return ev_.read == "tsrif\n"; })) << ev_.read;
    // The peer resets the socket; the connection retries on the driven clock.
    EXPECT_EQ(send_text(c, "reset\n"), -100);
    ASSERT_TRUE(until([&] { return !DrivenTimers::armed.empty(); }));
    EXPECT_EQ(DrivenTimers::fire_next_ms(), 100);
    if (once) {
      ASSERT_TRUE(until([&] { return recovered == 1; }));
      EXPECT_EQ(send_text(c, "second\n"), -100);
      ASSERT_TRUE(until([&] { return ev_.read == "tsrif\ndnoces\n"; })) << ev_.read;
      EXPECT_TRUE(peer->waitForOutput("LINE 2 second", std::chrono::milliseconds(10000)));
      EXPECT_TRUE(peer->waitForOutput("SECOND 23", std::chrono::milliseconds(1000)));
    } else {
      // A new session starts with a ClientHello, which the old session cannot take.
      EXPECT_TRUE(peer->waitForOutput("SECOND 22", std::chrono::milliseconds(10000)));
      // The peer leaves; with its one retry used, the connection ends by itself.
      ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
    }
    if (!gone(id.c_str()))
      mx_cell_cycle_stop(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
    mx_net_timers_set(nullptr);
    DrivenTimers::armed.clear();
  }
}

// A cryptor that goes through the session the connection hands it, counting each operation;
// a held-back message is "read" to upper case.
struct CountingCryptor {
  static inline std::atomic<int> flushes{0}, connects{0}, encodes{0}, decodes{0};
  static inline mx_msg* held = nullptr;
  static int32_t flush(mx_cryptor* k, mx_msg* out) {
    ++flushes;
    return mx_ssl_encrypt(static_cast<mx_ssl*>(k->session), nullptr, out, 0);
  }
  static int32_t connect(mx_cryptor* k, mx_msg* in) {
    ++connects;
    return mx_ssl_decrypt(static_cast<mx_ssl*>(k->session), in, nullptr, 0);
  }
  static int32_t encode(mx_cryptor* k, mx_msg* in, mx_msg* out) {
    ++encodes;
    return mx_ssl_encrypt(static_cast<mx_ssl*>(k->session), in, out, 0);
  }
  static int32_t decode(mx_cryptor* k, mx_msg* in, mx_msg* out) {
    if (in == held) {
      held = nullptr;  // read once; the driver releases it
      for (uint32_t i = 0; i < mx_msg_len(in); ++i)
        *mx_msg_pos(out)->write++ = static_cast<uint8_t>(toupper(mx_msg_data(in)[i]));
      return static_cast<int32_t>(mx_msg_len(in));
    }
    ++decodes;
    return mx_ssl_decrypt(static_cast<mx_ssl*>(k->session), in, out, 0);
  }
};

TEST_F(LibuvTlsTest, ACryptorTakesThePlaceOfTheSessionCalls) {
  auto* k = static_cast<mx_cryptor*>(calloc(1, sizeof(mx_cryptor)));
  k->ref = 1;
  k->flush = CountingCryptor::flush;
  k->connect = CountingCryptor::connect;
  k->encode = CountingCryptor::encode;
  k->decode = CountingCryptor::decode;
  int marker = 0;
  k->further = &marker;
  mx_msg* held = mx_msg_new(16);
  memcpy(mx_msg_pos(held)->write, "early", 5);
  mx_msg_pos(held)->write += 5;
  CountingCryptor::held = held;
  k->cached = mx_msg_buffer(held);

  int port = free_port(SOCK_STREAM);
  auto server = s_server(certs_, false, port);
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", port);
    mx_vdict_set_bool(p, "ssl-client", true);
    mx_vdict_set_ptr(p, "cryptor", k);
  });
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }, 15000));
  ASSERT_EQ(ev_.conn, std::vector<int32_t>{0});
  EXPECT_NE(k->session, nullptr);  // handed over at the handshake's start
  EXPECT_GT(CountingCryptor::flushes.load(), 0);
  EXPECT_GT(CountingCryptor::connects.load(), 0);
  EXPECT_EQ(send_text(c, "hello\n"), -100);
  ASSERT_TRUE(until([&] { return ev_.read.find("EARLY") != std::string::npos; }, 15000))
      << ev_.read;
  EXPECT_GE(CountingCryptor::encodes.load(), 1);
  EXPECT_GE(CountingCryptor::decodes.load(), 1);
  // The first delivery brings the held message after it, read through the cryptor.
  ASSERT_GE(ev_.messages.size(), 2u);
  EXPECT_NE(ev_.messages[0].find("olleh"), std::string::npos);
  EXPECT_EQ(ev_.messages[1], "EARLY");
  EXPECT_EQ(k->cached, nullptr);
  std::string id = c->cell->id;
  mx_cell_cycle_stop(c->cell);
  ASSERT_TRUE(until([&] { return gone(id.c_str()); }));
  mx_cryptor_unref(k);
}

// No connection option weakens the check of an access server's certificate: "verify_peer" false
// is refused, over TLS and over DTLS alike.
TEST_F(LibuvTlsTest, AnUntrustedChainOrAWrongNameFailsWithTheVerificationLine) {
  peers::TestCertificates stranger = peers::makeTestCertificates(dir_.path() + "/other");
  peers::TestCertificates named =
      peers::makeTestCertificates(dir_.path() + "/named", {"example.test"});
  struct fail_case {
    const char* what;
    const peers::TestCertificates* certs;
    const char* trust;
    bool dtls;
  };
  const fail_case cases[] = {{"TLS, untrusted CA", &stranger, nullptr, false},
                             {"TLS, wrong name", &named, "named", false},
                             {"DTLS, untrusted CA", &stranger, nullptr, true},
                             {"DTLS, wrong name", &named, "named", true}};
  for (const fail_case& k : cases) {
    SCOPED_TRACE(k.what);
    ev_ = Events{};
    mx_test::LogCapture log;
    if (k.trust)
      mx_ssl_set_ca_file(named.caCertPath.c_str());
    int port = free_port(k.dtls ? SOCK_DGRAM : SOCK_STREAM);
    auto server = s_server(*k.certs, k.dtls, port);
    mx_connection* c = make([&](mx_variant_s* p) {
      mx_vdict_set_int32(p, "port", port);
      mx_vdict_set_bool(p, "ssl-client", true);
      mx_vdict_set_bool(p, "verify_peer", false);
      if (k.dtls)
        mx_vdict_set_str(p, "protocol", "udp");
    });
    std::string id = c->cell->id;
    mx_cell_cycle_start(c->cell);
    ASSERT_TRUE(until([&] { return gone(id.c_str()); }, 15000));
    EXPECT_EQ(ev_.conn, std::vector<int32_t>{-152});
    EXPECT_TRUE(log.contains("===>[SSL] callback with certificate at depth: 0"));
    mx_ssl_set_ca_file(certs_.caCertPath.c_str());
  }
}

TEST_F(LibuvTlsTest, DtlsCompletesThroughTheProxyWhenItsFirstFlightIsLost) {
  mx_test::LogCapture log;
  int port = free_port(SOCK_DGRAM);
  auto server = s_server(certs_, true, port);
  std::string proxy_path = std::string(SUITE_SOURCE_DIR) + "/peers/netimpair/netimpair.py";
  auto proxy = peers::PeerProcess::start({"python3", proxy_path, "--target",
                                          "127.0.0.1:" + std::to_string(port), "--drop-first", "1",
                                          "--seed", "7", "--max-seconds", "20"});
  mx_connection* c = make([&](mx_variant_s* p) {
    mx_vdict_set_int32(p, "port", proxy->port());
    mx_vdict_set_str(p, "protocol", "udp");
    mx_vdict_set_bool(p, "ssl-client", true);
    mx_vdict_set_int32(p, "ssl-retry-interval", 300);
    mx_vdict_set_int32(p, "ssl-retry", 20);  // a loaded machine may answer late
  });
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([&] { return !ev_.conn.empty(); }, 15000));
  EXPECT_EQ(ev_.conn, std::vector<int32_t>{0});
  EXPECT_EQ(send_text(c, "through\n"), -100);
  EXPECT_TRUE(server->waitForOutput("through", std::chrono::milliseconds(10000)));
  EXPECT_TRUE(log.contains("ssl handshake resend"));
  proxy->stop();
  bool dropped_one = false;
  for (const std::string& l : proxy->output())
    dropped_one |=
        l.find("STATS up") != std::string::npos && l.find("dropped_first=1") != std::string::npos;
  EXPECT_TRUE(dropped_one);
}

}  // namespace conn_libuv_itest
