// mx_road_host: one end of a video track's transport road in an engine of its own, for tests that
// join two engines over UDP on loopback.
//
//   mx_road_host --role recv [--seconds S]
//   mx_road_host --role send --port P [--seconds S] [--cc gcc|mbbr] [--fixed-bitrate B]
//   mx_road_host --role member --port P [--protocol udp|tcp] [--seconds S] [--account N]
//                [--room-key HEX]
//
// The member joins a room through the exported join (mavix_join_channel) with the access server
// at 127.0.0.1:P as its only access point, prints every channel and system event it receives
// ("EVENT <path> type=<t> err=<e>"), stays S seconds after the channel is connected, leaves,
// and prints "DONE".
//
// The receiving end listens, prints "PORT <n>" once the connection is up and hands every datagram
// to its channel's deliver cell; the stream's frame transport chains the RTP receiver, the jitter
// buffer and the packetizer to a codec of this program that checks each package. The sending end
// feeds legacy packages of synthetic frames into a frame transport (packetizer, packet sender)
// under a channel with the real send control and congestion controller; its packages leave at the
// controller's encoder bitrate (or a fixed one). No session exists yet to carry the road: this
// program links the packet sender's output to the connection, reports each written packet back
// to the send control as the session would, and hands the connection's reads to the channel's
// deliver cell. Both ends run for S seconds, then print their figures and "DONE".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_driver.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_send_ctrl.h"

namespace {

constexpr uint32_t kSsrc = 0x000172A4;
constexpr int kPayload = 1000;  // bytes of every package after its legacy header
constexpr int kFps = 30;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Args {
  std::string role;
  int port = 0;
  double seconds = 6;
  std::string cc = "gcc";
  uint32_t fixed_bitrate = 0;
  std::string protocol = "udp";
  uint64_t account = 10001;
  std::string room_key = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
};

bool parse_args(int argc, char** argv, Args* a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--role")
      a->role = v;
    else if (k == "--port")
      a->port = atoi(v);
    else if (k == "--seconds")
      a->seconds = atof(v);
    else if (k == "--cc")
      a->cc = v;
    else if (k == "--fixed-bitrate")
      a->fixed_bitrate = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    else if (k == "--protocol")
      a->protocol = v;
    else if (k == "--account")
      a->account = strtoull(v, nullptr, 10);
    else if (k == "--room-key")
      a->room_key = v;
    else
      return false;
  }
  if (a->cc != "gcc" && a->cc != "mbbr")
    return false;
  if (a->protocol != "udp" && a->protocol != "tcp")
    return false;
  return a->role == "recv" || ((a->role == "send" || a->role == "member") && a->port > 0);
}

// The payload byte `i` of package `pidx` of frame `f`: the receiver checks every byte.
uint8_t payload_byte(uint32_t f, uint32_t pidx, int i) {
  return static_cast<uint8_t>(f * 16 + pidx * 4 + static_cast<uint32_t>(i));
}

mx_cell* make(mx_cell* parent, const char* cls, const char* id, mx_variant_s* params = nullptr) {
  mx_variant_s* p = params ? mx_variant_retain(params) : mx_variant_new_dict();
  mx_vdict_set_uint32(p, "ssrc", kSsrc);
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(parent, &cell, cls, id, p);
  mx_variant_release(p);
  if (rc != 0 || !cell) {
    fprintf(stderr, "road-host: cannot make '%s' of class '%s' (%d)\n", id, cls ? cls : "-", rc);
    return nullptr;
  }
  return cell;
}

// A datagram read: an RTP or RTCP packet for the deliver cell.
mx_frame_packet* packet_of_read(mx_msg* in) {
  mx_msg* m = mx_msg_alloc();
  mx_buffer_pos* pos = mx_msg_pos(m);
  uint32_t len = mx_msg_len(in);
  memcpy(pos->write, mx_msg_data(in), len);
  pos->write += len;
  m->recv_time_us = in->recv_time_us;
  uint32_t ssrc = 0;
  mx_rtp_get_ssrc(m, &ssrc);  // classifies the message (its id)
  mx_frame_packet* p = mx_frame_packet_new(m, m->id);
  if (!p)
    mx_msg_unref(m);
  return p;
}

int32_t send_bytes(mx_connection* c, const uint8_t* data, size_t len) {
  if (!c)
    return MX_EFAIL;
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(len));
  memcpy(mx_msg_pos(m)->write, data, len);
  mx_msg_pos(m)->write += len;
  m->flags |= MX_MSG_ENCODED;
  int32_t rt = c->send(c, m);
  mx_msg_unref(m);
  return rt;
}

// The engine, one channel on a pool of its own, the libuv driver and one UDP connection.
struct Host {
  Args args;
  mx_cell* driver = nullptr;
  mx_cell* pool = nullptr;
  mx_cell* channel = nullptr;
  mx_cell* deliver = nullptr;
  mx_connection* conn = nullptr;
  std::atomic<int32_t> conn_event{1};
  std::atomic<bool> got_read{false};

  bool start_engine() {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_str(d, "mode", "passive");
    const char* home = getenv("HOME");
    std::string logs = std::string(home ? home : "/tmp") + "/road-host-" + args.role + "-" +
                       std::to_string(getpid()) + ".log";
    mx_vdict_set_str(d, "log_path", logs.c_str());
    int32_t rc = mavix_startup(d);
    mx_variant_release(d);
    if (rc != 0) {
      fprintf(stderr, "road-host: engine start failed (%d): %s\n", rc, mavix_err_msg());
      return false;
    }
    driver = mx_cell_find("driver.network.libuv");
    if (!driver) {
      fprintf(stderr, "road-host: the engine has no libuv network driver\n");
      return false;
    }
    if (!mx_cell_is_started(driver) && mx_cell_cycle_start(driver) != 0)
      return false;
    mx_variant_s* pp = mx_variant_new_dict();
    mx_vdict_set_int32(pp, "thread-default", 2);
    mx_vdict_set_int32(pp, "thread-max", 2);
    rc = mx_cell_create(mx_core_get()->root, &pool, "thread-pool", "road-pool", pp);
    mx_variant_release(pp);
    if (rc != 0 || mx_cell_cycle_start(pool) != 0)
      return false;
    channel = make(mx_core_get()->root, nullptr, "road");
    if (!channel)
      return false;
    channel->pool = static_cast<mx_thread_pool*>(pool->priv);
    return true;
  }

  static int32_t on_conn(void* ctx, void* data) {
    static_cast<Host*>(ctx)->conn_event = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    return 0;
  }
  static int32_t on_read(void* ctx, void* data) {
    auto* h = static_cast<Host*>(ctx);
    h->got_read = true;
    mx_frame_packet* p = packet_of_read(static_cast<mx_msg*>(data));
    if (p) {
      mx_signal_emit(h->deliver->s_in, p);
      mx_frame_packet_unref(p);
    }
    return 0;
  }
  bool connect(mx_variant_s* p) {
    mx_vdict_set_str(p, "protocol", "udp");
    int32_t rc = mx_net_driver_create_conn(static_cast<mx_net_driver*>(driver->priv), &conn, p);
    if (rc != 0 || !conn)
      return false;
    mx_signal_connect(conn->s_conn, on_conn, this);
    mx_signal_connect(conn->s_read, on_read, this);
    mx_cell_cycle_start(conn->cell);
    return true;
  }
  // Engine cycles (the connection's reads and writes) until `until_ms`, calling `tick` between.
  template <typename F>
  void run_until(int64_t until_ms, F tick) {
    while (now_ms() < until_ms) {
      mavix_cycle(0);
      if (!tick())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void stop() {
    if (conn)
      mx_cell_cycle_stop(conn->cell);
    mx_cell* root = mx_core_get() ? mx_core_get()->root : nullptr;
    if (channel) {
      mx_cell_cycle_stop(channel);
      mx_cell_destroy_child(root, channel);
    }
    if (pool) {
      mx_cell_cycle_stop(pool);
      mx_cell_destroy_child(root, pool);
    }
    mavix_shutdown();
  }
};

// The receiving end's codec: checks the packages as they leave the jitter buffer.
struct RecvCheck {
  std::mutex lock;
  int64_t packages = 0, frames = 0, gaps = 0, disorder = 0, corrupt = 0;
  bool started = false;
  uint32_t frame = 0, next_pidx = 0, count = 0;
};
RecvCheck g_check;

int32_t check_in(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  const uint8_t* b = mx_msg_data(m);
  uint32_t len = mx_msg_len(m);
  std::lock_guard<std::mutex> g(g_check.lock);
  ++g_check.packages;
  if (len < 12) {
    ++g_check.corrupt;
    return 0;
  }
  uint32_t pidx = b[6], count = b[7];
  uint32_t ts;
  memcpy(&ts, b, 4);
  uint32_t f = (ts - 2000) / 33;  // the frame's capture time names it
  uint32_t header = pidx == 0 ? 16 : 12;
  bool ok = len == header + kPayload && count > 0 && pidx < count && (ts - 2000) % 33 == 0 &&
            b[10] == (f & 0xFF);
  for (int i = 0; ok && i < kPayload; ++i)
    ok = b[header + i] == payload_byte(f, pidx, i);
  if (!ok) {
    ++g_check.corrupt;
    return 0;
  }
  RecvCheck& c = g_check;
  if (!c.started) {
    // The road starts at the first frame the receiver saw from its start.
    if (pidx != 0)
      return 0;
    c.started = true;
    c.frame = f;
    c.next_pidx = 0;
    c.count = count;
  }
  if (f == c.frame && pidx == c.next_pidx) {
    ++c.next_pidx;
  } else if (f == c.frame + 1 && c.next_pidx == c.count && pidx == 0) {
    c.frame = f;
    c.next_pidx = 1;
    c.count = count;
  } else if (f > c.frame || (f == c.frame && pidx > c.next_pidx)) {
    ++c.gaps;  // something before this package never left
    printf("GAP after frame %u package %u of %u: frame %u package %u next\n", c.frame, c.next_pidx,
           c.count, f, pidx);
    c.frame = f;
    c.next_pidx = pidx + 1;
    c.count = count;
  } else {
    ++c.disorder;
    return 0;
  }
  if (c.next_pidx == c.count)
    ++c.frames;
  return 0;
}
void* check_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN;
  return nullptr;
}
int32_t check_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, check_in, nullptr);
}
const mx_cell_class kCheckCodec = {"road-host.check", check_new, nullptr, check_setup,
                                   nullptr,           nullptr,   nullptr};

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

mx_connection* g_recv_conn = nullptr;
int32_t recv_rtcp_out(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  send_bytes(g_recv_conn, mx_msg_data(m), mx_msg_len(m));
  return 0;
}

int run_recv(Host* h) {
  mx_cell_class_register(&kCheckCodec);
  mx_cell* ch = h->channel;
  if (!make(ch, nullptr, "send-ctrl") || !make(ch, "recv-ctrl", "recv-ctrl"))
    return 1;
  h->deliver = make(ch, "packet-deliver.rtp", "packet-deliver");
  mx_cell* stream = make(ch, nullptr, "video-in");
  if (!h->deliver || !stream)
    return 1;
  mx_variant_s* fp = mx_variant_new_dict();
  mx_vdict_set_bool(fp, "video", true);
  mx_vdict_set_bool(fp, "recv", true);
  for (auto [key, cls] : {std::pair{"codec", "road-host.check"},
                          {"packetizer", "packetizer.rtp"},
                          {"packet-receiver", "packet-receiver.rtp"}}) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_str(d, "type", cls);
    mx_vdict_set(fp, key, d);
    mx_variant_release(d);
  }
  mx_cell* ft = make(stream, "frame-transport", "frame-transport", fp);
  mx_variant_release(fp);
  mx_cell* receiver = ft ? mx_cell_find_child(ft, "packet-receiver") : nullptr;
  if (!receiver)
    return 1;
  mx_signal_connect(mx_cell_signal_get(receiver, "s_feedback_out"), recv_rtcp_out, nullptr);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_ptr(v, "receiver", ft);
  mx_vdict_set_uint32(v, "ssrc", kSsrc);
  mx_vdict_set_ptr(v, "parser", mx_cell_find_child(ft, "packetizer"));
  mx_vdict_set_ptr(v, "s_feedback", receiver);
  mx_cell_signal_emit(h->deliver, "s_reg", v);
  mx_variant_release(v);
  if (mx_cell_cycle_start(ch) != 0)
    return 1;

  int port = free_udp_port();
  mx_variant_s* p = mx_variant_new_dict();
  mx_vdict_set_bool(p, "listen", true);
  mx_vdict_set_str(p, "bind_ip", "127.0.0.1");
  mx_vdict_set_int32(p, "local_port", port);
  mx_vdict_set_str(p, "url", "");
  bool ok = h->connect(p);
  mx_variant_release(p);
  if (!ok)
    return 1;
  g_recv_conn = h->conn;
  h->run_until(now_ms() + 10000, [&] { return h->conn_event.load() == 1; });
  if (h->conn_event.load() != 0)
    return 1;
  printf("PORT %d\n", port);
  fflush(stdout);
  // The run's time counts from the first datagram: the sender's engine starts in the meantime.
  h->run_until(now_ms() + 60000, [&] { return !h->got_read.load(); });
  h->run_until(now_ms() + static_cast<int64_t>(h->args.seconds * 1000), [] { return true; });
  mx_cell_cycle_stop(ch);  // the pool's jobs end before the figures are read
  std::lock_guard<std::mutex> g(g_check.lock);
  printf("RECV packages=%lld frames=%lld gaps=%lld disorder=%lld corrupt=%lld\n",
         static_cast<long long>(g_check.packages), static_cast<long long>(g_check.frames),
         static_cast<long long>(g_check.gaps), static_cast<long long>(g_check.disorder),
         static_cast<long long>(g_check.corrupt));
  return 0;
}

// The sending end.
struct SendState {
  Host* host = nullptr;
  mx_cell* send_ctrl = nullptr;
  mx_signal* on_sent = nullptr;
  std::atomic<uint32_t> bitrate{1228800};
  std::atomic<int64_t> nacked{0}, resent{0}, sent{0}, acked{0}, decisions{0};
  std::atomic<int64_t> other_alg{0};  // decisions of another algorithm type than the controller's
  uint8_t alg = 0;                    // 0 gcc, 1 mbbr
  std::mutex lock;                    // the series below
  int64_t min_delay = INT64_MAX;
  struct Second {
    uint32_t enc_min = UINT32_MAX, enc_max = 0, enc_last = 0;
    int64_t delay_max = 0, delays = 0, delay_sum = 0, acks = 0;
    uint32_t pacing_last = 0, pacing_min = UINT32_MAX;
    int64_t decisions = 0;
  };
  std::map<int64_t, Second> seconds;
  int64_t t0 = 0;
};
SendState g_send;

// The session's part, done here until it exists: every message the packet sender hands on is
// written to the connection, and each written media packet is reported to the send control.
// Like the room connector, every transmission of a media packet (a resend too) gets the next
// transport-wide number in its extension-1 slot; a first transmission records it as its first
// number, so feedback on a resend never acknowledges the lost original.
std::atomic<uint16_t> g_transport_seq{1};
void session_number(mx_frame_packet* p) {
  const uint16_t n = g_transport_seq.fetch_add(1);
  if (p->transport_seq_slot) {
    p->transport_seq_slot[0] = static_cast<uint8_t>(n >> 8);
    p->transport_seq_slot[1] = static_cast<uint8_t>(n & 0xFF);
  }
  p->transport_seq = n;
  if (!p->retransmitted && p->retrans_count == 0)
    p->first_transport_seq = n;
}
int32_t session_in(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  auto* p = m->body ? static_cast<mx_frame_packet*>(m->body) : nullptr;
  if (p && m->id == kMxRtpMsgId && p->header) {
    session_number(p);
    send_bytes(g_send.host->conn, p->header, static_cast<size_t>(mx_msg_pos(m)->write - p->header));
    ++g_send.sent;
    if (p->retransmitted)
      ++g_send.resent;
    mx_signal_emit(g_send.on_sent, p);
  } else {
    send_bytes(g_send.host->conn, mx_msg_data(m), mx_msg_len(m));
  }
  return 0;
}
void* session_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN;
  return nullptr;
}
int32_t session_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, session_in, nullptr);
}
const mx_cell_class kSession = {
    "road-host.session", session_new, nullptr, session_setup, nullptr, nullptr, nullptr};

// A pass-through send codec: the program's packages go straight on to the packetizer.
int32_t pass_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  return cell->s_out ? mx_signal_emit(cell->s_out, data) : 0;
}
void* pass_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
int32_t pass_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, pass_in, cell);
}
const mx_cell_class kPassCodec = {"road-host.pass", pass_new, nullptr, pass_setup,
                                  nullptr,          nullptr,  nullptr};

SendState::Second& second_now() {
  return g_send.seconds[(now_ms() - g_send.t0) / 1000];
}

int32_t on_decision(void*, void* data) {
  auto* d = static_cast<mx_cc_decision*>(data);
  ++g_send.decisions;
  if (d->alg_type != g_send.alg)
    ++g_send.other_alg;
  if (d->encoder_bitrate)
    g_send.bitrate = d->encoder_bitrate;
  std::lock_guard<std::mutex> g(g_send.lock);
  SendState::Second& s = second_now();
  s.enc_min = std::min(s.enc_min, d->encoder_bitrate);
  s.enc_max = std::max(s.enc_max, d->encoder_bitrate);
  s.enc_last = d->encoder_bitrate;
  s.pacing_last = d->pacing_rate;
  s.pacing_min = std::min(s.pacing_min, d->pacing_rate);
  ++s.decisions;
  return 0;
}
// Each acknowledged packet the controller is given: the one-way delay above the least one seen
// is the queueing delay on the way.
int32_t on_acked(void*, void* data) {
  auto* p = static_cast<mx_frame_packet*>(data);
  ++g_send.acked;
  int64_t delay = p->receive_time - p->send_time;
  std::lock_guard<std::mutex> g(g_send.lock);
  g_send.min_delay = std::min(g_send.min_delay, delay);
  SendState::Second& s = second_now();
  int64_t q = delay - g_send.min_delay;
  s.delay_max = std::max(s.delay_max, q);
  s.delay_sum += q;
  ++s.delays;
  ++s.acks;
  return 0;
}
int32_t on_nack(void*, void*) {
  ++g_send.nacked;
  return 0;
}

struct Package {
  std::vector<uint8_t> bytes;
  uint32_t header_len;
};

Package package(uint32_t f, uint32_t pidx, uint32_t count) {
  Package p;
  std::vector<uint8_t>& b = p.bytes;
  b.resize(4);
  uint32_t ts = 2000 + 33 * f;
  memcpy(b.data(), &ts, 4);
  // Sub type, frame type (I first), package index and count, no FEC, frame and GOP index.
  for (uint32_t x : {7u, f == 0 ? 0u : 1u, pidx, count, 0u, 0u, f & 0xFF, 1u})
    b.push_back(static_cast<uint8_t>(x));
  if (pidx == 0)
    b.insert(b.end(), {static_cast<uint8_t>(f ? (f - 1) & 0xFF : 0), 0, 1, 0});
  p.header_len = static_cast<uint32_t>(b.size());
  for (int i = 0; i < kPayload; ++i)
    b.push_back(payload_byte(f, pidx, i));
  return p;
}

int run_send(Host* h) {
  mx_cell_class_register(&kSession);
  mx_cell_class_register(&kPassCodec);
  g_send.host = h;
  g_send.alg = h->args.cc == "mbbr" ? 1 : 0;
  mx_cell* ch = h->channel;
  mx_cell* session = make(ch, "road-host.session", "session");
  mx_cell* reporter = session ? make(session, nullptr, "reporter") : nullptr;
  if (!reporter)
    return 1;
  mx_cell_signal_new(reporter, "s_bitrate_ctrl_stat");
  mx_variant_s* cp = mx_variant_new_dict();
  mx_vdict_set_str(cp, "congestion", h->args.cc.c_str());
  g_send.send_ctrl = make(ch, "send-ctrl", "send-ctrl", cp);
  mx_variant_release(cp);
  if (!g_send.send_ctrl || !make(ch, nullptr, "recv-ctrl"))
    return 1;
  g_send.on_sent = mx_cell_signal_get(g_send.send_ctrl, "s_on_sent");
  mx_cell* cc = mx_cell_find_child(g_send.send_ctrl, "congestion-ctrl");
  if (!g_send.on_sent || !cc || !cc->cls || h->args.cc != cc->cls->name) {
    fprintf(stderr, "road-host: the send control has no '%s'\n", h->args.cc.c_str());
    return 1;
  }
  mx_signal_connect(cc->s_out, on_decision, nullptr);
  mx_signal_connect(cc->s_in, on_acked, nullptr);
  h->deliver = make(ch, "packet-deliver.rtp", "packet-deliver");
  mx_cell* stream = make(ch, nullptr, "video-out");
  if (!h->deliver || !stream)
    return 1;
  mx_variant_s* fp = mx_variant_new_dict();
  mx_vdict_set_bool(fp, "video", true);
  mx_vdict_set_bool(fp, "send", true);
  for (auto [key, cls] : {std::pair{"codec", "road-host.pass"},
                          {"packetizer", "packetizer.rtp"},
                          {"packet-sender", "packet-sender.rtp"}}) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_str(d, "type", cls);
    mx_vdict_set(fp, key, d);
    mx_variant_release(d);
  }
  mx_cell* ft = make(stream, "frame-transport", "frame-transport", fp);
  mx_variant_release(fp);
  mx_cell* sender = ft ? mx_cell_find_child(ft, "packet-sender") : nullptr;
  mx_cell* packetizer = ft ? mx_cell_find_child(ft, "packetizer") : nullptr;
  if (!sender || !packetizer)
    return 1;
  mx_signal_connect(sender->s_out, session_in, nullptr);
  mx_signal_connect(mx_cell_signal_get(sender, "s_nack"), on_nack, nullptr);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_ptr(v, "receiver", ft);
  mx_vdict_set_uint32(v, "ssrc", kSsrc);
  mx_vdict_set_ptr(v, "s_feedback", sender);
  mx_cell_signal_emit(h->deliver, "s_reg", v);
  mx_variant_release(v);
  if (mx_cell_cycle_start(ch) != 0)
    return 1;
  // The stream's part: its packet sender joins the send control's pacer.
  v = mx_variant_new_dict();
  mx_vdict_set_uint32(v, "index", kSsrc);
  mx_vdict_set_bool(v, "reg", true);
  mx_vdict_set_uint8(v, "padding_priority", 1);
  mx_vdict_set_bool(v, "is_video", true);
  mx_vdict_set_ptr(v, "cell", sender);
  mx_cell_signal_emit(g_send.send_ctrl, "s_reg_sender", v);
  mx_variant_release(v);

  mx_variant_s* p = mx_variant_new_dict();
  mx_vdict_set_str(p, "url", "127.0.0.1");
  mx_vdict_set_int32(p, "port", h->args.port);
  bool ok = h->connect(p);
  mx_variant_release(p);
  if (!ok)
    return 1;
  h->run_until(now_ms() + 10000, [&] { return h->conn_event.load() == 1; });
  if (h->conn_event.load() != 0)
    return 1;

  g_send.t0 = now_ms();
  int64_t end = g_send.t0 + static_cast<int64_t>(h->args.seconds * 1000);
  uint32_t frame = 0;
  int64_t next_frame = g_send.t0;
  int64_t frames_sent = 0, packages_sent = 0, first_count = 0;
  double budget = 0;
  h->run_until(end, [&] {
    if (now_ms() < next_frame)
      return true;
    next_frame += 1000 / kFps;
    // The frame's share of the bitrate, what the previous frames left over carried on, as an
    // encoder meets its target on average.
    uint32_t rate = h->args.fixed_bitrate ? h->args.fixed_bitrate : g_send.bitrate.load();
    budget += static_cast<double>(rate) / 8 / kFps;
    uint32_t count = std::clamp<uint32_t>(static_cast<uint32_t>(budget / kPayload), 1, 200);
    budget -= static_cast<double>(count) * kPayload;
    if (frame == 0)
      first_count = count;
    for (uint32_t pidx = 0; pidx < count; ++pidx) {
      Package pkg = package(frame, pidx, count);
      mx_video_pkg_record rec{};
      rec.length = static_cast<uint32_t>(pkg.bytes.size());
      rec.header = pkg.bytes.data();
      rec.index = rec.header + 6;
      rec.typed = rec.header + 12;
      rec.info = pidx == 0 ? rec.header + 12 : nullptr;
      rec.header_len = pkg.header_len;
      mx_signal_emit(packetizer->s_in, &rec);
      ++packages_sent;
    }
    ++frame;
    ++frames_sent;
    return true;
  });
  // The packet sender keeps answering requests while the receiver's jitter buffer may still
  // hold a gap (2 s): the receiver ends first.
  h->run_until(now_ms() + 3000, [] { return true; });
  mx_cell_cycle_stop(ch);
  uint32_t rto = 0;
  if (mx_send_ctrl* sc = mx_send_ctrl_of(g_send.send_ctrl); sc && sc->history)
    rto = sc->history->rto_ms;
  printf(
      "SEND frames=%lld packages=%lld first_frame=%lld packets=%lld resent=%lld nacked=%lld "
      "acked=%lld decisions=%lld other_alg=%lld rto=%u\n",
      static_cast<long long>(frames_sent), static_cast<long long>(packages_sent),
      static_cast<long long>(first_count), static_cast<long long>(g_send.sent.load()),
      static_cast<long long>(g_send.resent.load()), static_cast<long long>(g_send.nacked.load()),
      static_cast<long long>(g_send.acked.load()), static_cast<long long>(g_send.decisions.load()),
      static_cast<long long>(g_send.other_alg.load()), rto);
  std::lock_guard<std::mutex> g(g_send.lock);
  for (const auto& [sec, s] : g_send.seconds) {
    printf(
        "SECOND %lld enc_min=%u enc_max=%u enc_last=%u pacing=%u pacing_min=%u queue_max=%lld "
        "queue_avg=%lld acks=%lld decisions=%lld\n",
        static_cast<long long>(sec), s.enc_min == UINT32_MAX ? 0 : s.enc_min, s.enc_max, s.enc_last,
        s.pacing_last, s.pacing_min == UINT32_MAX ? 0 : s.pacing_min,
        static_cast<long long>(s.delay_max),
        static_cast<long long>(s.delays ? s.delay_sum / s.delays : 0),
        static_cast<long long>(s.acks), static_cast<long long>(s.decisions));
  }
  return 0;
}

// ---- the member role

std::atomic<int32_t> g_member_connected{0};
std::atomic<int32_t> g_member_closed{0};

int32_t print_event(void* context, void* data) {
  auto* e = static_cast<mx_variant_s*>(data);
  int32_t type = mx_vdict_get_int32(e, "type", 0);
  printf("EVENT %s type=%d err=%d\n", static_cast<const char*>(context), type,
         mx_vdict_get_int32(e, "err", 0));
  fflush(stdout);
  if (std::string(static_cast<const char*>(context)) == "channel") {
    if (type == 2)
      g_member_connected = 1;
    if (type == 3)
      g_member_closed = 1;
  }
  return 0;
}

int run_member(Host* h) {
  mavix_handle_event("event.channel", print_event, const_cast<char*>("channel"));
  mavix_handle_event("event.system", print_event, const_cast<char*>("system"));
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "appid", 1400046799);
  mx_vdict_set_uint64(d, "identifier", h->args.account);
  mx_vdict_set_int32(d, "relation_id", 5);
  mx_vdict_set_str(d, "role", "user");
  mx_variant_s* ap = mx_variant_new_dict();
  mx_vdict_set_bool(ap, "enable", true);
  mx_vdict_set_str(ap, "key", h->args.room_key.c_str());
  mx_variant_s* list = mx_variant_new_array();
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_str(e, "ip", "127.0.0.1");
  mx_vdict_set_int32(e, "port", h->args.port);
  mx_vdict_set_int32(e, "type", h->args.protocol == "tcp" ? 1 : 0);
  mx_variant_array_append(list, e);
  mx_variant_release(e);
  mx_vdict_set(ap, "access-list", list);
  mx_variant_release(list);
  mx_vdict_set(d, "access-point", ap);
  mx_variant_release(ap);
  int32_t rc = mavix_join_channel("room", d);
  mx_variant_release(d);
  printf("JOIN %d\n", rc);
  fflush(stdout);
  if (rc != 0)
    return 1;
  int64_t start = now_ms();
  h->run_until(start + 20000, [] { return !g_member_connected && !g_member_closed; });
  if (!g_member_connected)
    return 1;
  h->run_until(now_ms() + static_cast<int64_t>(h->args.seconds * 1000),
               [] { return !g_member_closed; });
  if (!g_member_closed) {
    printf("LEAVE %d\n", mavix_leave_channel("room"));
    fflush(stdout);
  }
  // The goodbye is answered after the channel has gone.
  h->run_until(now_ms() + 1500, [] { return true; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Host host;
  if (!parse_args(argc, argv, &host.args)) {
    fprintf(stderr,
            "usage: mx_road_host --role recv|send|member [--port P] [--seconds S] "
            "[--cc gcc|mbbr] [--fixed-bitrate B] [--protocol udp|tcp] [--account N] "
            "[--room-key HEX]\n");
    return 2;
  }
  if (!host.start_engine())
    return 1;
  int rc = host.args.role == "recv"   ? run_recv(&host)
           : host.args.role == "send" ? run_send(&host)
                                      : run_member(&host);
  host.stop();
  printf("DONE %d\n", rc);
  fflush(stdout);
  return rc;
}
