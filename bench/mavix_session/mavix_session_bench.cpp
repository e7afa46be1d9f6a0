// Join time of the room session on loopback: mavix_join_channel to the channel's "connected"
// event (connect, create and enter the room) against the access server, over UDP, over UDP with
// DTLS ("preference.ssl-connection", a server certificate of the test CA) and over TCP, each
// join followed by a leave; beside the bare UDP round trip to the same server process in the
// same run. Prints one figure a line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kJoins = 20;
constexpr int kPings = 200;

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
  printf("%s: n=%zu median=%.3f ms p90=%.3f ms max=%.3f ms\n", what, v.size(), at(0.5) / 1000.0,
         at(0.9) / 1000.0, v.back() / 1000.0);
}

int g_connected = 0;
int g_closed = 0;
int32_t on_channel(void*, void* data) {
  int32_t type = mx_vdict_get_int32(static_cast<mx_variant_s*>(data), "type", 0);
  if (type == 2)
    ++g_connected;
  if (type == 3)
    ++g_closed;
  return 0;
}

mx_variant_s* join_dict(int port, int type) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "appid", 1400046799);
  mx_vdict_set_uint64(d, "identifier", 4242ull);
  mx_vdict_set_int32(d, "relation_id", 5);
  mx_vdict_set_str(d, "role", "user");
  mx_variant_s* ap = mx_variant_new_dict();
  mx_vdict_set_bool(ap, "enable", true);
  mx_vdict_set_str(ap, "key", "a1b2c3d4e5f60718293a4b5c6d7e8f90");
  mx_variant_s* list = mx_variant_new_array();
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_str(e, "ip", "127.0.0.1");
  mx_vdict_set_int32(e, "port", port);
  mx_vdict_set_int32(e, "type", type);
  mx_variant_array_append(list, e);
  mx_variant_release(e);
  mx_vdict_set(ap, "access-list", list);
  mx_variant_release(list);
  mx_vdict_set(d, "access-point", ap);
  mx_variant_release(ap);
  return d;
}

bool cycle_until(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    mavix_cycle(0);
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

std::vector<int64_t> joins(int port, int type) {
  std::vector<int64_t> v;
  for (int i = 0; i < kJoins; ++i) {
    int before = g_connected;
    int closed = g_closed;
    mx_variant_s* d = join_dict(port, type);
    auto t = Clock::now();
    int32_t rc = mavix_join_channel("bench-room", d);
    mx_variant_release(d);
    if (rc != 0) {
      printf("join failed %d: %s\n", rc, mavix_err_msg());
      break;
    }
    if (!cycle_until([&] { return g_connected > before || g_closed > closed; }, 10000) ||
        g_connected == before) {
      printf("join %d did not connect\n", i);
      break;
    }
    v.push_back(us_since(t));
    mavix_leave_channel("bench-room");
    // The goodbye is answered after the channel went.
    cycle_until([] { return false; }, 50);
  }
  return v;
}

std::vector<int64_t> pings(int port) {
  std::vector<int64_t> v;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  for (int i = 0; i < kPings; ++i) {
    auto t = Clock::now();
    sendto(s, "PING-bench", 10, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (recv(s, buf, sizeof buf, 0) <= 0)
      continue;
    v.push_back(us_since(t));
  }
  close(s);
  return v;
}

}  // namespace

int main() {
  peers::TempDir home("mavix-session-bench");
  mkdir((home.path() + "/Documents").c_str(), 0700);
  mkdir((home.path() + "/logs").c_str(), 0700);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  std::ofstream(home.path() + "/Documents/1400046799.conf")
      << R"({"data": {"scheme": 3, "conf": [{"role": "user"}]}})";
  const std::string src = MX_BENCH_SOURCE_DIR;
  auto server = peers::PeerProcess::start(
      {"/usr/bin/python3", src + "/peers/access_server/access_server.py", "--proto-dir",
       src + "/mavix/plugins/av_protos/proto", "--lifetime", "300"});
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "mode", "passive");
  mx_vdict_set_str(d, "log_path", (home.path() + "/logs").c_str());
  int32_t rc = mavix_startup(d);
  mx_variant_release(d);
  if (rc != 0) {
    printf("engine start failed %d: %s\n", rc, mavix_err_msg());
    return 1;
  }
  mavix_handle_event("event.channel", on_channel, nullptr);
  print_samples("bare UDP round trip to the access server", pings(server->port()));
  print_samples("join over UDP (connect, create room), no DTLS", joins(server->port(), 0));
  print_samples("join over TCP (connect, create room)", joins(server->port(), 1));
  // With DTLS: a second server process with the test CA's certificate.
  peers::TestCertificates certs = peers::makeTestCertificates(home.path() + "/certs");
  auto secure = peers::PeerProcess::start(
      {"/usr/bin/python3", src + "/peers/access_server/access_server.py", "--proto-dir",
       src + "/mavix/plugins/av_protos/proto", "--cert", certs.serverCertPath, "--key",
       certs.serverKeyPath, "--lifetime", "300"});
  mx_ssl_set_ca_file(certs.caCertPath.c_str());
  mx_variant_s* on = mx_variant_new_bool(true);
  mavix_set_property("preference.ssl-connection", on);
  mx_variant_release(on);
  print_samples("bare UDP round trip to the DTLS access server", pings(secure->port()));
  print_samples("join over UDP with DTLS (handshake, connect, create room)",
                joins(secure->port(), 0));
  print_samples("bare UDP round trip to the access server, again", pings(server->port()));
  mavix_shutdown();
  return 0;
}
