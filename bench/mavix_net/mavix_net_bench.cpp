// UDP round trips and a windowed datagram rate between two conn.libuv connections on loopback
// (a client and a listener that echoes), beside a minimal libuv echo pair on a loop of its own,
// in the same run; then the DTLS handshake of a conn.libuv client against openssl s_server
// beside openssl s_client. Prints one figure a line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../bench_load.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_driver.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "platform/mainthread/main_thread.h"
#include "plugins/libuv/conn_libuv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 5000;
constexpr int kWindowTotal = 50000;
constexpr int kWindow = 32;
constexpr int kPayload = 200;
constexpr int kHandshakes = 5;

int64_t us_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

void print_samples(const char* what, std::vector<int64_t> v) {
  if (v.empty()) {
    printf("%s: no samples\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]; };
  printf("%s p50_us=%lld p99_us=%lld max_us=%lld samples=%zu\n", what,
         static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
         static_cast<long long>(v.back()), v.size());
}

int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Counts replies and wakes the driver thread.
struct Arrivals {
  std::mutex m;
  std::condition_variable cv;
  int64_t count = 0;
  void add() {
    {
      std::lock_guard<std::mutex> l(m);
      ++count;
    }
    cv.notify_one();
  }
  int64_t now() {
    std::lock_guard<std::mutex> l(m);
    return count;
  }
  // Waits until count >= n; false after 5 s.
  bool wait_for(int64_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return count >= n; });
  }
};

// The same two measurements over any pair: send(i) puts one datagram on its way.
struct PairResult {
  std::vector<int64_t> rtt_us;
  double rate = 0;
  bool ok = true;
};

PairResult measure(const std::function<void()>& send, Arrivals* got) {
  PairResult r;
  for (int i = 0; i < kRoundTrips && r.ok; ++i) {
    int64_t want = got->now() + 1;
    auto t = Clock::now();
    send();
    r.ok = got->wait_for(want);
    r.rtt_us.push_back(us_since(t));
  }
  if (!r.ok)
    return r;
  int64_t base = got->now();
  auto t = Clock::now();
  for (int sent = 0; sent < kWindowTotal && r.ok; ++sent) {
    if (sent >= kWindow)
      r.ok = got->wait_for(base + sent - kWindow + 1);
    send();
  }
  r.ok = r.ok && got->wait_for(base + kWindowTotal);
  r.rate = kWindowTotal / (static_cast<double>(us_since(t)) / 1e6);
  return r;
}

// A minimal libuv echo pair: a client and an echo socket on one loop thread; sends are handed
// over with an async wake-up, as the engine's are.
struct UvPair {
  uv_loop_t loop;
  uv_async_t wake;
  uv_udp_t server, client;
  sockaddr_in server_addr{};
  std::atomic<int> to_send{0};
  std::atomic<bool> stop{false};
  Arrivals* got = nullptr;
  char buf_s[2048], buf_c[2048];
  char payload[kPayload];
  std::thread thread;

  static void alloc_s(uv_handle_t* h, size_t, uv_buf_t* b) {
    auto* p = static_cast<UvPair*>(h->data);
    *b = uv_buf_init(p->buf_s, sizeof p->buf_s);
  }
  static void alloc_c(uv_handle_t* h, size_t, uv_buf_t* b) {
    auto* p = static_cast<UvPair*>(h->data);
    *b = uv_buf_init(p->buf_c, sizeof p->buf_c);
  }
  struct Send {
    uv_udp_send_t req;
    char data[2048];
  };
  static void sent(uv_udp_send_t* req, int) { delete reinterpret_cast<Send*>(req); }
  static void send_to(uv_udp_t* h, const char* data, size_t n, const sockaddr* to) {
    auto* s = new Send;
    memcpy(s->data, data, n);
    uv_buf_t b = uv_buf_init(s->data, static_cast<unsigned>(n));
    uv_udp_send(&s->req, h, &b, 1, to, sent);
  }
  static void on_server(uv_udp_t* h, ssize_t n, const uv_buf_t* b, const sockaddr* from, unsigned) {
    if (n > 0 && from)
      send_to(h, b->base, static_cast<size_t>(n), from);
  }
  static void on_client(uv_udp_t* h, ssize_t n, const uv_buf_t*, const sockaddr*, unsigned) {
    if (n > 0)
      static_cast<UvPair*>(h->data)->got->add();
  }
  static void on_wake(uv_async_t* a) {
    auto* p = static_cast<UvPair*>(a->data);
    if (p->stop.load()) {
      uv_close(reinterpret_cast<uv_handle_t*>(&p->server), nullptr);
      uv_close(reinterpret_cast<uv_handle_t*>(&p->client), nullptr);
      uv_close(reinterpret_cast<uv_handle_t*>(&p->wake), nullptr);
      return;
    }
    for (int n = p->to_send.exchange(0); n > 0; --n)
      send_to(&p->client, p->payload, sizeof p->payload,
              reinterpret_cast<const sockaddr*>(&p->server_addr));
  }
  bool start(Arrivals* arrivals) {
    got = arrivals;
    memset(payload, 'u', sizeof payload);
    uv_loop_init(&loop);
    uv_async_init(&loop, &wake, on_wake);
    wake.data = this;
    uv_udp_init(&loop, &server);
    uv_udp_init(&loop, &client);
    server.data = client.data = this;
    uv_ip4_addr("127.0.0.1", free_udp_port(), &server_addr);
    sockaddr_in any{};
    uv_ip4_addr("127.0.0.1", 0, &any);
    if (uv_udp_bind(&server, reinterpret_cast<sockaddr*>(&server_addr), 0) != 0 ||
        uv_udp_bind(&client, reinterpret_cast<sockaddr*>(&any), 0) != 0)
      return false;
    uv_udp_recv_start(&server, alloc_s, on_server);
    uv_udp_recv_start(&client, alloc_c, on_client);
    thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
    return true;
  }
  void send() {
    to_send.fetch_add(1);
    uv_async_send(&wake);
  }
  void finish() {
    stop.store(true);
    uv_async_send(&wake);
    thread.join();
    uv_loop_close(&loop);
  }
};

// The engine's side.

mx_cell* g_driver = nullptr;

bool run_until(const std::function<bool()>& done, int ms = 10000) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    platform::mainthread::runUntilIdle(100);
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

struct ConnEvents {
  std::atomic<int> conn_events{0};
  std::atomic<int32_t> last{1};
};

int32_t on_conn_event(void* ctx, void* data) {
  auto* e = static_cast<ConnEvents*>(ctx);
  e->last.store(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
  e->conn_events.fetch_add(1);
  return 0;
}

mx_connection* make_conn(const std::function<void(mx_variant_s*)>& fill, ConnEvents* ev) {
  mx_variant_s* p = mx_variant_new_dict();
  mx_vdict_set_str(p, "url", "127.0.0.1");
  mx_vdict_set_str(p, "protocol", "udp");
  fill(p);
  mx_connection* c = nullptr;
  mx_net_driver_create_conn(static_cast<mx_net_driver*>(g_driver->priv), &c, p);
  mx_variant_release(p);
  if (c)
    mx_signal_connect(c->s_conn, on_conn_event, ev);
  return c;
}

bool gone(const std::string& id) {
  return mx_cell_find_child(g_driver, id.c_str()) == nullptr;
}

void stop_conn(mx_connection* c) {
  std::string id = c->cell->id;
  mx_cell_cycle_stop(c->cell);
  run_until([&] { return gone(id); });
}

mx_msg* payload_msg(const uint8_t* data, uint32_t n) {
  mx_msg* m = mx_msg_new(n);
  memcpy(mx_msg_pos(m)->write, data, n);
  mx_msg_pos(m)->write += n;
  m->flags |= MX_MSG_ENCODED;
  return m;
}

// On the network thread: the listener sends each datagram back to its peer.
int32_t echo_back(void* ctx, void* data) {
  auto* echo = static_cast<mx_connection*>(ctx);
  auto* in = static_cast<mx_msg*>(data);
  mx_msg* m = payload_msg(mx_msg_data(in), mx_msg_len(in));
  echo->send(echo, m);
  mx_msg_unref(m);
  return 0;
}

int32_t count_reply(void* ctx, void*) {
  static_cast<Arrivals*>(ctx)->add();
  return 0;
}

PairResult engine_pair() {
  PairResult failed;
  failed.ok = false;
  Arrivals got;
  ConnEvents ev_echo, ev_client;
  int port = free_udp_port();
  mx_connection* echo = make_conn(
      [&](mx_variant_s* p) {
        mx_vdict_set_bool(p, "listen", true);
        mx_vdict_set_str(p, "bind_ip", "127.0.0.1");
        mx_vdict_set_int32(p, "local_port", port);
        mx_vdict_set_str(p, "url", "");
      },
      &ev_echo);
  if (!echo)
    return failed;
  echo->direct_read = 1;
  mx_signal_connect(echo->s_read, echo_back, echo);
  mx_cell_cycle_start(echo->cell);
  mx_connection* client =
      make_conn([&](mx_variant_s* p) { mx_vdict_set_int32(p, "port", port); }, &ev_client);
  if (!client)
    return failed;
  client->direct_read = 1;
  mx_signal_connect(client->s_read, count_reply, &got);
  mx_cell_cycle_start(client->cell);
  if (!run_until([&] { return ev_echo.conn_events > 0 && ev_client.conn_events > 0; }))
    return failed;
  uint8_t data[kPayload];
  memset(data, 'm', sizeof data);
  PairResult r = measure(
      [&] {
        mx_msg* m = payload_msg(data, sizeof data);
        client->send(client, m);
        mx_msg_unref(m);
      },
      &got);
  stop_conn(client);
  stop_conn(echo);
  return r;
}

void print_pair(const char* what, const PairResult& r) {
  if (!r.ok) {
    printf("%s: failed\n", what);
    return;
  }
  print_samples((std::string(what) + " udp_round_trip").c_str(), r.rtt_us);
  printf("%s windowed_datagrams_per_s=%.0f window=%d payload=%d\n", what, r.rate, kWindow,
         kPayload);
}

int64_t process_us(const std::string& cmd) {
  auto t = Clock::now();
  int rc = std::system(cmd.c_str());
  return rc == 0 ? us_since(t) : -1;
}

// One s_server per handshake: a DTLS s_server serves one association on its socket.
std::unique_ptr<peers::PeerProcess> dtls_server(const peers::TestCertificates& certs, int port) {
  std::string cmd = "sleep 60 | timeout 60 openssl s_server -dtls -naccept 1 -accept 127.0.0.1:" +
                    std::to_string(port) + " -cert '" + certs.serverCertPath + "' -key '" +
                    certs.serverKeyPath + "'";
  peers::PeerProcess::Options o;
  o.argv = {"sh", "-c", cmd};
  o.waitForPort = false;
  auto server = peers::PeerProcess::start(o);
  if (!server->waitForOutput("ACCEPT", std::chrono::milliseconds(10000)))
    return nullptr;
  return server;
}

void dtls_handshakes() {
  peers::TempDir dir;
  peers::TestCertificates certs = peers::makeTestCertificates(dir.path() + "/certs");
  mx_ssl_set_ca_file(certs.caCertPath.c_str());
  std::vector<int64_t> engine, cli, bare;
  for (int i = 0; i < kHandshakes; ++i) {
    int port = free_udp_port();
    auto server = dtls_server(certs, port);
    if (!server)
      break;
    ConnEvents ev;
    mx_connection* c = make_conn(
        [&](mx_variant_s* p) {
          mx_vdict_set_int32(p, "port", port);
          mx_vdict_set_bool(p, "ssl-client", true);
        },
        &ev);
    std::string id = c->cell->id;
    auto t = Clock::now();
    mx_cell_cycle_start(c->cell);
    bool ok = run_until([&] { return ev.conn_events > 0; });
    int64_t us = us_since(t);
    if (ok && ev.last == 0)
      engine.push_back(us);
    if (ev.conn_events == 0 || ev.last == 0)
      stop_conn(c);
    else
      run_until([&] { return gone(id); });
  }
  for (int i = 0; i < kHandshakes; ++i) {
    int port = free_udp_port();
    auto server = dtls_server(certs, port);
    if (!server)
      break;
    int64_t us = process_us("openssl s_client -dtls -connect 127.0.0.1:" + std::to_string(port) +
                            " -CAfile '" + certs.caCertPath +
                            "' -verify_return_error -brief </dev/null >/dev/null 2>&1");
    if (us >= 0)
      cli.push_back(us);
    int64_t b = process_us("openssl version >/dev/null 2>&1");
    if (b >= 0)
      bare.push_back(b);
  }
  print_samples("engine conn.libuv dtls_handshake", engine);
  print_samples("openssl s_client -dtls process (start-up included)", cli);
  print_samples("openssl version process (start-up alone)", bare);
  mx_ssl_set_ca_file(nullptr);
}

}  // namespace

int main() {
  platform::mainthread::discardPending();
  if (mx_core_setup(nullptr) != 0 || mx_ssl_setup() != 0) {
    printf("engine set-up failed\n");
    return 1;
  }
  mx_cell* driver = nullptr;
  mx_cell* network = nullptr;
  mx_cell_create(mx_core_get()->root, &driver, nullptr, "driver", nullptr);
  mx_cell_create(driver, &network, nullptr, "network", nullptr);
  if (mx_libuv_module.open() != 0 || !(g_driver = mx_cell_find("driver.network.libuv")) ||
      mx_cell_cycle_start(g_driver) != 0) {
    printf("libuv driver failed\n");
    return 1;
  }

  // The machine is shared: the two pairs alternate for five rounds and the best round of
  // each counts (highest rate, lowest median round trip).
  bench_print_load("before");
  PairResult ref, eng;
  ref.ok = eng.ok = false;
  double ref_p50 = 0, eng_p50 = 0;
  auto p50_of = [](std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
  };
  for (int round = 0; round < 5; ++round) {
    Arrivals uv_got;
    UvPair uv;
    if (!uv.start(&uv_got)) {
      printf("libuv pair failed\n");
      return 1;
    }
    PairResult r = measure([&] { uv.send(); }, &uv_got);
    uv.finish();
    PairResult e = engine_pair();
    printf("round %d: libuv %.0f/s engine %.0f/s\n", round, r.rate, e.rate);
    auto keep = [&](const PairResult& x, PairResult* best, double* best_p50) {
      if (!x.ok)
        return;
      best->ok = true;
      best->rate = std::max(best->rate, x.rate);
      double p = p50_of(x.rtt_us);
      if (*best_p50 == 0 || p < *best_p50) {
        *best_p50 = p;
        best->rtt_us = x.rtt_us;
      }
    };
    keep(r, &ref, &ref_p50);
    keep(e, &eng, &eng_p50);
  }
  print_pair("libuv pair (best of five)", ref);
  print_pair("engine conn.libuv pair (best of five)", eng);
  if (ref.ok && eng.ok && ref_p50 > 0)
    printf("engine/libuv round_trip_p50_ratio=%.2f rate_ratio=%.2f (target: within 1.5)\n",
           eng_p50 / ref_p50, ref.rate / eng.rate);
  bench_print_load("after");
  dtls_handshakes();
  mx_ssl_cleanup();
  mx_core_teardown();
  platform::mainthread::discardPending();
  return 0;
}
