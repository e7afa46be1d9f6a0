// mx_road_host: one end of a video track's transport road in an engine of its own, for tests that
// join two engines over UDP on loopback.
//
//   mx_road_host --role recv [--seconds S]
//   mx_road_host --role send --port P [--seconds S] [--cc gcc|mbbr] [--fixed-bitrate B]
//   mx_road_host --role member --port P [--protocol udp|tcp] [--seconds S] [--account N]
//                [--room-key HEX] [--ca FILE] [--auto-recv 0|1] [--send-media N]
//                [--share 0|1] [--watch 0|1] [--psnr N] [--show DISPLAY] [--shot FILE]
//                [--show-geometry WxH+X+Y] [--show-managed 0|1] [--show-garbled 0|1]
//                [--lan-ip IP] [--lan-peer IP:PORT] [--lan-send 0|1] [--media-after MS]
//                [--pref PATH=N]... [--audio 0|1] [--log-level 2..6]
//
// The member joins a room through the exported join (mavix_join_channel) with the access server
// at 127.0.0.1:P as its only access point, prints every channel and system event it receives
// ("EVENT <path> type=<t> err=<e>"), stays S seconds after the channel is connected (SIGUSR1
// ends the stay at once: the test's word that the other members are done), leaves,
// and prints "DONE". It prints its engine's log file ("LOG <path>"), every report's ratings
// ("RATING send=<1-5> recv=<1-5> rtt=<ms> now=<CLOCK_MONOTONIC us>", from "event.tips"), each
// followed by the reported interval's packets of each sending member ("SOURCE uin=<n>
// video=<packets> sub=<packets>").
//
// The LAN relay: with --lan-ip the relay's host channel binds to that interface before the join
// ("LANHOST ip=<ip> port=<n>" once bound) and every relay state change is printed ("LANSTATE
// bind=<0|1> recv=<0|1> send=<0|1>"); --lan-peer gives the relay its peer ("lan-relay.peer-addr":
// the host the relay admits and, with a port, the host channel it sends to once relaying is
// enabled). Relaying is enabled by an accepted screen share (--share 1) or, for members without
// a screen, by --lan-send 1 once the room is entered; --send-media then waits (10 s at most)
// for the relay to send. --media-after holds the own media back that long (the engine runs on
// meanwhile), so that the other members know this one when it comes.
//
// --audio 1 starts the outside audio engine once the room is entered, as the casting platform
// does ("driver.ulvix.start-audio"; "AUDIO start rc=<result>"), and stops it before the leave
// ("AUDIO stop rc=<result>"): the share's sound is captured from the default sink's monitor
// and the received sound plays to the default sink of the PulseAudio server of $PULSE_SERVER.
//
// --pref sets the engine path PATH (such as "preference.video.encode_hardware") to the int32 N
// through mavix_set_property before the join, as a host application would ("PREF <path>=<n>
// rc=<result>").
//
// The loopback cast: with --share 1 the member shares the first screen of $DISPLAY: the screen's
// capture device is the input of "sub-video-out", whose codec cell encodes what the data
// splitter hands it once the room's quality push has configured it. Every frame the capture
// device hands over is read for the screen pattern's counter, and every
// frame the codec hands on to the packetizer is printed as "ENCODED n=<counter> ts=<capture ms>"
// (a frame the encoder reissued: "ENCODED unknown ts=<ms> now=<us> captured=<frames so far>");
// "SHARESTOP ts=<capture ms>" marks the capture's stop, and "CAST ..." then gives the share's
// packet sender's packets and NACK resends. Before leaving, the member prints where each frame
// was when on its way (CLOCK_MONOTONIC us, 0 where not seen): the sharer "STAGE send ts=<capture
// ms> captured=<us> encoder_in=<us> sent_first=<us> sent_last=<us> packets=<n>" (the capture's
// hand-over, the stream encoder's input, the packet sender handing the frame's first and last
// packet on), the watcher "STAGE recv ts=<capture ms> recv_first=<us> recv_last=<us>
// decoder_in=<us> decoder_out=<us> packages=<n>" (the frame's first and last package reaching
// the jitter buffer, read once the buffer has taken it, so a frame's last package reads a few
// microseconds after the frame it completes went on; the whole frame handed to the stream
// decoder; the decoded picture).
// With --watch 1 the member reads the counter and the pattern's CLOCK_MONOTONIC stamp from each
// decoded frame that "event.stream" (type 5) delivers and prints "DECODED n=<counter>
// stamp=<us> now=<us> w=<width> h=<height> cap=<ms>" with its own CLOCK_MONOTONIC time and the
// sender's capture time of the frame (its engine's monotonic ms, low 32 bits); with --psnr N
// every Nth of them is also compared with the pattern its counter and stamp name, as the
// pattern peer draws it over a screen of the frame's width and the capture's conversion gives it
// (BT.601 video range: black 16, grey 126, white 235; full range as drawn), and "PSNR n=<counter>
// db=<PSNR-Y>" printed (99 at most, for no difference). With --show the
// member opens a window on that display, a root view in it (render::CreateRootViewInWindow) and
// a video view bound to the first stream a decoded frame comes from (the renderer then takes
// the frames, so the DECODED lines end); before leaving it reads the window back, prints the
// pattern it shows ("SHOWN n=<counter> stamp=<us> now=<us>") and keeps the picture in --shot.
// --show-geometry places and sizes that window (960x540+0+0 by default); with --show-managed 1
// it is an ordinary window that the desktop's window manager decorates, moves and closes (its
// close hides it and prints "SHOW closed"; the member goes on), else an unmanaged one.
// --show-garbled 1 shows the picture garbled, as a receiver with a faulty view would: stretched
// to twice the window's height, so that each row shows what belongs higher up (the fault that
// a check of the shown picture must find).
//
// The receiving end listens, prints "PORT <n>" once the connection is up and hands every datagram
// to its channel's deliver cell; the stream's frame transport chains the RTP receiver, the jitter
// buffer and the packetizer to a transport-only checker of each package in the codec's place. The
// sending end feeds legacy packages of synthetic frames into a frame transport (a transport-only
// pass-through in the codec's place, packetizer, packet sender)
// under a channel with the real send control and congestion controller; its packages leave at the
// controller's encoder bitrate (or a fixed one). Its channel's room session ("av_session") enters
// the room of the access server at 127.0.0.1:P (UDP) and carries the road: the connector's data
// path numbers and writes every packet, reports it to the send control and hands the
// connection's reads to the deliver cell; the access server relays the media to the receiving
// end. Both ends run for S seconds, then print their figures and "DONE". The sending end's
// figures include one line a second ("SECOND <n> ..."): the controller's decisions (encoder
// bitrate, pacing rate, and the send socket throughput each carries, "sending"), the receive
// throughput the controller read ("receiving"; both in kbps of 1024 bit/s) and the queueing
// delay of the acknowledged packets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_frame_luma.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_driver.h"
#include "net/mx_session.h"
#include "net/mx_ssl.h"
#include "peers/screen_pattern/pattern_code.h"
#include "platform/mainthread/main_thread.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_cryptor.h"
#include "plugins/av_session/av_data_path.h"
#include "plugins/av_session/av_sess_reporter.h"
#include "plugins/av_session/av_track_users.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_render/linux/root_view_gl.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_cc_decision.h"
#include "transport/mx_congestion_ctrl.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_history.h"
#include "transport/mx_packet_sender.h"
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
  std::string ca;  // member: DTLS to the access server, trusting this CA file
  bool auto_recv = false;
  int send_media = 0;  // member: RTP packets of its own video sent once in the room
  bool share = false;  // member: shares the first screen of $DISPLAY
  bool watch = false;  // member: reads the pattern from every decoded frame
  int psnr_every = 0;  // member: every Nth decoded frame's PSNR-Y against the pattern
  std::string show;    // member: the display of its window
  std::string shot;    // member: where the window's picture is kept
  std::string show_geometry = "960x540+0+0";
  bool show_managed = false;
  bool show_garbled = false;
  std::string lan_ip;  // member: the LAN relay's host interface
  std::string lan_peer_ip;
  int lan_peer_port = -1;  // -1: no peer address given
  bool lan_send = false;   // member: enables relaying once in the room
  int media_after_ms = 0;  // member: the wait before its own media leaves
  bool audio = false;      // member: starts the outside audio engine in the room
  std::vector<std::pair<std::string, int32_t>> prefs;  // member: engine paths set before the join
  int log_level = 0;  // the engine log's level (2..6); 0: the engine's default
  // member sharing: pauses the share this long after it began, for pause_for_s, as the casting
  // platform pauses and resumes a cast (the share track disabled, then enabled again)
  double pause_at_s = -1, pause_for_s = 0;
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
    else if (k == "--ca")
      a->ca = v;
    else if (k == "--auto-recv")
      a->auto_recv = atoi(v) != 0;
    else if (k == "--send-media")
      a->send_media = atoi(v);
    else if (k == "--share")
      a->share = atoi(v) != 0;
    else if (k == "--watch")
      a->watch = atoi(v) != 0;
    else if (k == "--psnr")
      a->psnr_every = std::max(0, atoi(v));
    else if (k == "--show")
      a->show = v;
    else if (k == "--shot")
      a->shot = v;
    else if (k == "--show-geometry")
      a->show_geometry = v;
    else if (k == "--show-managed")
      a->show_managed = atoi(v) != 0;
    else if (k == "--show-garbled")
      a->show_garbled = atoi(v) != 0;
    else if (k == "--lan-ip")
      a->lan_ip = v;
    else if (k == "--lan-peer") {
      std::string t = v;
      size_t colon = t.rfind(':');
      if (colon == std::string::npos)
        return false;
      a->lan_peer_ip = t.substr(0, colon);
      a->lan_peer_port = atoi(t.c_str() + colon + 1);
      if (a->lan_peer_port < 0 || a->lan_peer_port > 65535)
        return false;
    } else if (k == "--lan-send")
      a->lan_send = atoi(v) != 0;
    else if (k == "--media-after")
      a->media_after_ms = atoi(v);
    else if (k == "--audio")
      a->audio = atoi(v) != 0;
    else if (k == "--log-level")
      a->log_level = atoi(v);
    else if (k == "--pause-at")
      a->pause_at_s = atof(v);
    else if (k == "--pause-for")
      a->pause_for_s = atof(v);
    else if (k == "--pref") {
      std::string t = v;
      size_t eq = t.find('=');
      char* end = nullptr;
      const long n = eq == std::string::npos ? 0 : strtol(t.c_str() + eq + 1, &end, 10);
      if (eq == std::string::npos || eq == 0 || !end || *end || end == t.c_str() + eq + 1 ||
          n < INT32_MIN || n > INT32_MAX)
        return false;
      a->prefs.emplace_back(t.substr(0, eq), static_cast<int32_t>(n));
    } else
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
    if (args.log_level)
      mx_vdict_set_int32(d, "log_level", args.log_level);
    printf("LOG %s\n", logs.c_str());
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
      platform::mainthread::runPending();  // the window's draws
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

// The receiving end tests the transport alone: in the codec's place a checker of the packages
// as they leave the jitter buffer (the member role's tracks have the real video codec cell).
struct RecvCheck {
  std::mutex lock;
  int64_t packages = 0, frames = 0, gaps = 0, disorder = 0, corrupt = 0;
  int64_t first_frame_gaps = 0;  // within the first frame seen (what the jitter buffer's start
                                 // target may give up on)
  uint32_t first = 0;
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
    c.first = f;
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
    if (f == c.first)
      ++c.first_frame_gaps;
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
const mx_cell_class kTransportOnlyCheck = {
    "road-host.transport-only-check", check_new, nullptr, check_setup, nullptr, nullptr, nullptr};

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
  mx_cell_class_register(&kTransportOnlyCheck);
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
  for (auto [key, cls] : {std::pair{"codec", "road-host.transport-only-check"},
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
  printf(
      "RECV packages=%lld frames=%lld gaps=%lld first_frame_gaps=%lld disorder=%lld corrupt=%lld\n",
      static_cast<long long>(g_check.packages), static_cast<long long>(g_check.frames),
      static_cast<long long>(g_check.gaps), static_cast<long long>(g_check.first_frame_gaps),
      static_cast<long long>(g_check.disorder), static_cast<long long>(g_check.corrupt));
  return 0;
}

// The room: the access server at 127.0.0.1:P is the only access point.
constexpr uint32_t kAppId = 1400046799;
constexpr int32_t kRelationId = 5;

mx_variant_s* access_point(const Args& args) {
  mx_variant_s* ap = mx_variant_new_dict();
  mx_vdict_set_bool(ap, "enable", true);
  mx_vdict_set_str(ap, "key", args.room_key.c_str());
  mx_variant_s* list = mx_variant_new_array();
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_str(e, "ip", "127.0.0.1");
  mx_vdict_set_int32(e, "port", args.port);
  mx_vdict_set_int32(e, "type", args.protocol == "tcp" ? 1 : 0);
  mx_variant_array_append(list, e);
  mx_variant_release(e);
  mx_vdict_set(ap, "access-list", list);
  mx_variant_release(list);
  return ap;
}

// What the exported join stores before it makes a channel, for the sending end's own channel.
bool set_room_preferences(const Args& args) {
  mx_cell* pref = mx_cell_find("preference");
  mx_cell* net = mx_cell_find("preference.net");
  if (!pref || !net)
    return false;
  mx_variant_s* account = mx_variant_new_dict();
  mx_vdict_set_uint32(account, "appid", kAppId);
  mx_vdict_set_uint64(account, "identifier", args.account);
  mx_vdict_set_int32(account, "relation-id", kRelationId);
  mx_variant_s* auth = mx_variant_new_dict();
  mx_vdict_set(account, "auth-info", auth);
  mx_variant_release(auth);
  int32_t rc = mx_cell_property_set(pref, "account", account);
  mx_variant_release(account);
  mx_variant_s* ap = access_point(args);
  if (rc == 0)
    rc = mx_cell_property_set(net, "access-point", ap);
  mx_variant_release(ap);
  return rc == 0;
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
    uint32_t sending_min = UINT32_MAX, sending_max = 0, sending_last = 0;  // kbps
    uint32_t receiving_min = UINT32_MAX, receiving_last = 0;               // kbps
    int64_t decisions = 0;
  };
  std::map<int64_t, Second> seconds;
  int64_t t0 = 0;
  mx_congestion_ctrl* cc = nullptr;  // the controller's base: its socket throughput words
};
SendState g_send;

// The room's part: the real room session of the channel enters the room at the access point
// (through the proxy) and carries the road: its connector numbers every transmission, writes it
// to the access connection, reports each written packet to the send control and hands what the
// connection reads to the channel's deliver cell.
std::atomic<int32_t> g_session_result{1};
int32_t on_session_conn(void*, void* data) {
  g_session_result = data ? *static_cast<int32_t*>(data) : MX_EFAIL;
  return 0;
}
int32_t forward_to_session(void* ctx, void* data) {
  return mx_signal_emit(static_cast<mx_cell*>(ctx)->s_in, data);
}

// Counts what the packet sender hands on to the session: first sends and resends.
int32_t count_handed_on(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  auto* p = m && m->body ? static_cast<mx_frame_packet*>(m->body) : nullptr;
  if (p && m->id == kMxRtpMsgId) {
    ++g_send.sent;
    if (p->retrans_count > 0)
      ++g_send.resent;
  }
  return 0;
}

// The sending end tests the transport alone: in the codec's place a pass-through, so the
// program's synthetic packages go straight on to the packetizer at the controller's rate.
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
const mx_cell_class kTransportOnlyPass = {
    "road-host.transport-only-pass", pass_new, nullptr, pass_setup, nullptr, nullptr, nullptr};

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
  s.sending_min = std::min(s.sending_min, d->sending_rate);
  s.sending_max = std::max(s.sending_max, d->sending_rate);
  s.sending_last = d->sending_rate;
  uint32_t receiving = mx_congestion_ctrl_recv_kbps(g_send.cc);
  s.receiving_min = std::min(s.receiving_min, receiving);
  s.receiving_last = receiving;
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
  mx_cell_class_register(&kTransportOnlyPass);
  g_send.host = h;
  g_send.alg = h->args.cc == "mbbr" ? 1 : 0;
  mx_cell* ch = h->channel;
  if (!set_room_preferences(h->args))
    return 1;
  mx_cell* session = make(ch, "av_session", "session");
  mx_cell* reporter = session ? make(session, nullptr, "reporter") : nullptr;
  if (!reporter)
    return 1;
  mx_signal_connect(static_cast<mx_session*>(session->priv)->s_conn, on_session_conn, nullptr);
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
  g_send.cc = static_cast<mx_congestion_ctrl*>(cc->priv);
  mx_signal_connect(cc->s_out, on_decision, nullptr);
  mx_signal_connect(cc->s_in, on_acked, nullptr);
  h->deliver = make(ch, "packet-deliver.rtp", "packet-deliver");
  mx_cell* stream = make(ch, nullptr, "video-out");
  if (!h->deliver || !stream)
    return 1;
  mx_variant_s* fp = mx_variant_new_dict();
  mx_vdict_set_bool(fp, "video", true);
  mx_vdict_set_bool(fp, "send", true);
  for (auto [key, cls] : {std::pair{"codec", "road-host.transport-only-pass"},
                          {"packetizer", "packetizer.rtp"},
                          {"packet-sender", "packet-sender.rtp"}}) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_str(d, "type", cls);
    // The session numbers the packets it carries: the packet sender gets its filler.
    if (std::string(key) == "packetizer")
      mx_vdict_set_ptr(d, "session", session);
    if (std::string(key) == "packet-sender")
      mx_vdict_set_ptr(d, "fill_seq_num", reinterpret_cast<void*>(mx_av_connector_fill_seq));
    mx_vdict_set(fp, key, d);
    mx_variant_release(d);
  }
  mx_cell* ft = make(stream, "frame-transport", "frame-transport", fp);
  mx_variant_release(fp);
  mx_cell* sender = ft ? mx_cell_find_child(ft, "packet-sender") : nullptr;
  mx_cell* packetizer = ft ? mx_cell_find_child(ft, "packetizer") : nullptr;
  if (!sender || !packetizer)
    return 1;
  // The stream's part: its packets go to the session, its feedback comes from the deliver cell.
  mx_signal_connect(sender->s_out, count_handed_on, nullptr);
  mx_signal_connect(sender->s_out, forward_to_session, session);
  mx_signal_connect(mx_cell_signal_get(sender, "s_nack"), on_nack, nullptr);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_ptr(v, "receiver", ft);
  mx_vdict_set_uint32(v, "ssrc", kSsrc);
  mx_vdict_set_ptr(v, "s_feedback", sender);
  mx_cell_signal_emit(h->deliver, "s_reg", v);
  mx_variant_release(v);
  int32_t started = mx_cell_cycle_start(ch);  // the room entry goes on from the core cycle
  if (started != 0 && started != MX_EPENDING)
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

  h->run_until(now_ms() + 20000, [] { return g_session_result.load() == 1; });
  if (g_session_result.load() != 0) {
    fprintf(stderr, "road-host: the room was not entered (%d)\n", g_session_result.load());
    return 1;
  }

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
        "SECOND %lld enc_min=%u enc_max=%u enc_last=%u pacing=%u pacing_min=%u sending=%u "
        "sending_min=%u sending_max=%u receiving=%u receiving_min=%u queue_max=%lld "
        "queue_avg=%lld acks=%lld decisions=%lld\n",
        static_cast<long long>(sec), s.enc_min == UINT32_MAX ? 0 : s.enc_min, s.enc_max, s.enc_last,
        s.pacing_last, s.pacing_min == UINT32_MAX ? 0 : s.pacing_min, s.sending_last,
        s.sending_min == UINT32_MAX ? 0 : s.sending_min, s.sending_max, s.receiving_last,
        s.receiving_min == UINT32_MAX ? 0 : s.receiving_min, static_cast<long long>(s.delay_max),
        static_cast<long long>(s.delays ? s.delay_sum / s.delays : 0),
        static_cast<long long>(s.acks), static_cast<long long>(s.decisions));
  }
  return 0;
}

// ---- the member role

std::atomic<int32_t> g_member_connected{0};
std::atomic<int32_t> g_member_closed{0};
volatile std::sig_atomic_t g_member_leave = 0;  // SIGUSR1: leave now

void on_leave_signal(int) {
  g_member_leave = 1;
}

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

void print_sources();
uint64_t mono_us();

// Every report's ratings of the sending and receiving network, and what it counted from whom.
int32_t print_tips(void*, void* data) {
  auto* e = static_cast<mx_variant_s*>(data);
  printf("RATING send=%u recv=%u rtt=%u now=%llu\n", mx_vdict_get_uint32(e, "send-state", 0),
         mx_vdict_get_uint32(e, "recv-state", 0), mx_vdict_get_uint32(e, "rtt", 0),
         static_cast<unsigned long long>(mono_us()));
  print_sources();
  return 0;
}

// The LAN relay's events: its bound host channel and its state changes.
struct LanSeen {
  std::atomic<int> host_port{0};
  std::atomic<bool> send{false};
};
LanSeen g_lan;

int32_t print_lan_event(void*, void* data) {
  auto* e = static_cast<mx_variant_s*>(data);
  const char* type = mx_vdict_get_str(e, "type", "");
  if (strcmp(type, "host-addr") == 0) {
    g_lan.host_port = static_cast<int>(mx_vdict_get_uint32(e, "port", 0));
    printf("LANHOST ip=%s port=%d\n", mx_vdict_get_str(e, "ip", ""), g_lan.host_port.load());
  } else if (strcmp(type, "lan-relay") == 0) {
    g_lan.send = mx_vdict_get_bool(e, "send", false);
    printf("LANSTATE bind=%d recv=%d send=%d\n", mx_vdict_get_bool(e, "bind", false) ? 1 : 0,
           mx_vdict_get_bool(e, "recv", false) ? 1 : 0, g_lan.send.load() ? 1 : 0);
  }
  fflush(stdout);
  return 0;
}

// Binds the relay's host channel to `ip` and gives it the peer address; false when the host
// channel did not bind within 10 s.
bool lan_setup(Host* h) {
  const Args& a = h->args;
  mavix_handle_event("event.custom", print_lan_event, nullptr);
  mx_variant_s* ip = mx_variant_new_str(a.lan_ip.c_str());
  int32_t rc = mavix_set_property("preference.net.lan-relay-ip", ip);
  mx_variant_release(ip);
  if (rc == 0)
    rc = mavix_execute("lan-relay.s_rebind", nullptr);
  if (rc != 0) {
    fprintf(stderr, "road-host: the LAN relay cannot be bound (%d): %s\n", rc, mavix_err_msg());
    return false;
  }
  h->run_until(now_ms() + 10000, [] { return g_lan.host_port.load() == 0; });
  if (g_lan.host_port.load() == 0)
    return false;
  if (a.lan_peer_port >= 0) {
    mx_variant_s* addr = mx_variant_new_dict();
    mx_vdict_set_str(addr, "ip", a.lan_peer_ip.c_str());
    mx_vdict_set_uint32(addr, "port", static_cast<uint32_t>(a.lan_peer_port));
    rc = mavix_set_property("lan-relay.peer-addr", addr);
    mx_variant_release(addr);
    printf("LANPEER %s:%d %d\n", a.lan_peer_ip.c_str(), a.lan_peer_port, rc);
    fflush(stdout);
  }
  return rc == 0;
}

// Relaying enabled as an accepted screen share enables it (the room session's "s_send").
void lan_enable() {
  mx_cell* relay = mx_cell_find("lan-relay");
  bool on = true;
  int32_t rc = relay ? mx_cell_signal_emit(relay, "s_send", &on) : MX_ENOTFOUND;
  printf("LANSEND %d\n", rc);
  fflush(stdout);
}

// The reporter's table of sources of the interval its last report closed.
void print_sources() {
  for (const mx_av_recv_source& e :
       mx_av_sess_reporter_sources(mx_cell_find("channel.room.session.reporter")))
    printf("SOURCE uin=%llu video=%u sub=%u\n", static_cast<unsigned long long>(e.uin),
           e.video_pkts, e.sub_pkts);
  fflush(stdout);
}

// RTP packets of the member's own video (its room SSRC), straight through its connector.
void send_own_media(int n) {
  mx_cell* conn = mx_cell_find("channel.room.session.conn");
  auto* c = conn ? static_cast<mx_av_connector*>(conn->priv) : nullptr;
  if (!c || n <= 0)
    return;
  const uint32_t ssrc = mx_av_track_ssrc(c->location, kMxAvOwnVideo);
  for (int i = 0; i < n; ++i) {
    uint8_t p[12 + 200];
    p[0] = 0x80;
    p[1] = 102;
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    memset(p + 4, 0, 4);
    for (int b = 0; b < 4; ++b)
      p[8 + b] = static_cast<uint8_t>(ssrc >> (24 - 8 * b));
    for (size_t b = 12; b < sizeof p; ++b)
      p[b] = static_cast<uint8_t>(b + static_cast<size_t>(i));
    mx_msg* m = mx_msg_new(sizeof p);
    memcpy(mx_msg_pos(m)->write, p, sizeof p);
    mx_msg_pos(m)->write += sizeof p;
    m->flags |= MX_MSG_RAW | MX_MSG_ENCODED;
    mx_av_connector_send(c, m);
    mx_msg_unref(m);
  }
  printf("SENT media=%d ssrc=0x%08x\n", n, ssrc);
  fflush(stdout);
}

// The member's tracks and what its cryptor opened.
void print_member_figures() {
  mx_cell* channel = mx_cell_find("channel.room");
  std::string tracks;
  for (mx_slist* l = channel ? channel->children : nullptr; l; l = l->next) {
    auto* c = static_cast<mx_cell*>(l->data);
    if (c && c->cls && std::string(c->cls->name) == "stream")
      tracks += (tracks.empty() ? "" : ",") + std::string(c->id);
  }
  printf("TRACKS %s\n", tracks.c_str());
  mx_cell* conn = mx_cell_find("channel.room.session.conn");
  auto* c = conn ? static_cast<mx_av_connector*>(conn->priv) : nullptr;
  if (mx_av_cryptor_data* k = c ? mx_av_cryptor_data_of(c->cryptor) : nullptr)
    printf("SEALED in=%llu failed=%llu cipher=%d\n",
           static_cast<unsigned long long>(k->sealed_in.load()),
           static_cast<unsigned long long>(k->open_failed.load()), c->cipher_type);
  // The relay's state and its clock estimate (what the other engine's clock deltas said).
  mx_variant_s* st = mx_cell_find("lan-relay") ? mavix_get_property("lan-relay.state") : nullptr;
  mx_variant_s* cal = st ? mavix_get_property("lan-relay.clock-calibration") : nullptr;
  if (st && cal)
    printf("LANFIGURES bind=%d recv=%d send=%d send-rtt=%u recv-rtt=%u delta=%lld\n",
           mx_vdict_get_bool(st, "bind", false) ? 1 : 0,
           mx_vdict_get_bool(st, "recv", false) ? 1 : 0,
           mx_vdict_get_bool(st, "send", false) ? 1 : 0, mx_vdict_get_uint32(st, "send-rtt", 0),
           mx_vdict_get_uint32(st, "recv-rtt", 0),
           static_cast<long long>(mx_vdict_get_int64(cal, "recv-send-time-delta", 0)));
  mx_variant_release(st);
  mx_variant_release(cal);
  fflush(stdout);
}

uint64_t mono_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---- the member's window (--show)

// The receiver's window on another display: a root view in a host window, its video view
// bound to the first received stream that reaches the host.
struct ShowWindow {
  std::string display, shot;
  int x = 0, y = 0, w = 960, h = 540;
  bool managed = false;
  bool garbled = false;
  xcb_connection_t* c = nullptr;
  xcb_window_t host = 0;
  xcb_atom_t delete_atom = 0;
  std::atomic<bool> opened{false};
  bool closed = false;
  std::unique_ptr<render::RootView> root;
  render::VideoView* view = nullptr;
  std::string source;
  bool failed = false;
};
ShowWindow g_show;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// Opens the window and binds a view to `source`; false (and a line saying why) when it cannot.
bool show_open(const std::string& source) {
  ShowWindow& s = g_show;
  int screen = 0;
  s.c = xcb_connect(s.display.c_str(), &screen);
  if (xcb_connection_has_error(s.c)) {
    printf("SHOW failed: no display %s\n", s.display.c_str());
    s.failed = true;
    return false;
  }
  xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
  s.host = xcb_generate_id(s.c);
  uint32_t values[] = {0x202020, s.managed ? 0u : 1u};
  xcb_create_window(s.c, XCB_COPY_FROM_PARENT, s.host, scr->root, static_cast<int16_t>(s.x),
                    static_cast<int16_t>(s.y), static_cast<uint16_t>(s.w),
                    static_cast<uint16_t>(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, scr->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  if (s.managed) {
    // A title, the place asked for (a window manager honours a user-given position), and the
    // close the window manager offers.
    const char title[] = "Lumora demo receiver";
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.host, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<uint32_t>(s.x);
    hints[2] = static_cast<uint32_t>(s.y);
    hints[3] = static_cast<uint32_t>(s.w);
    hints[4] = static_cast<uint32_t>(s.h);
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.host, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_atom_t protocols = intern(s.c, "WM_PROTOCOLS");
    s.delete_atom = intern(s.c, "WM_DELETE_WINDOW");
    xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.host, protocols, XCB_ATOM_ATOM, 32, 1,
                        &s.delete_atom);
  }
  xcb_map_window(s.c, s.host);
  free(xcb_get_input_focus_reply(s.c, xcb_get_input_focus(s.c), nullptr));
  s.root = render::CreateRootViewInWindow(s.display.c_str(), s.host, 0, 0, s.w, s.h);
  if (!s.root) {
    printf("SHOW failed: no OpenGL surface on %s\n", s.display.c_str());
    s.failed = true;
    return false;
  }
  s.view = s.root->addVideoviewWithSource(source);
  if (s.garbled)
    s.view->setScaleType(3);  // filling the view's frame whatever its shape
  s.view->setFrame({0, 0, static_cast<float>(s.w), static_cast<float>(s.garbled ? 2 * s.h : s.h)});
  s.source = source;
  printf("SHOW %s bind=%d\n", source.c_str(), s.view->bindResult());
  fflush(stdout);
  s.opened = true;
  return s.view->bindResult() == 0;
}

// The window manager's close of a managed window hides it; the member goes on receiving.
void show_poll() {
  ShowWindow& s = g_show;
  if (!s.managed || !s.opened || s.closed)
    return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(s.c)) {
    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
        reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == s.delete_atom) {
      xcb_unmap_window(s.c, s.host);
      xcb_flush(s.c);
      s.closed = true;
      printf("SHOW closed\n");
      fflush(stdout);
    }
    free(e);
  }
}

// Reads the window back: keeps it as a PPM picture and prints the pattern it shows.
void show_close() {
  ShowWindow& s = g_show;
  if (s.root) {
    platform::mainthread::runUntilIdle(100);
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        s.c,
        xcb_get_image(s.c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.host, 0, 0, static_cast<uint16_t>(s.w),
                      static_cast<uint16_t>(s.h), ~0u),
        nullptr);
    const int kShowW = s.w;
    const int kShowH = s.h;
    const uint8_t* px = img ? xcb_get_image_data(img) : nullptr;
    if (px && xcb_get_image_data_length(img) >= kShowW * kShowH * 4) {
      auto luma = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= kShowW || y >= kShowH)
          return 0;
        const uint8_t* p = px + (static_cast<size_t>(y) * kShowW + x) * 4;
        return (p[0] + p[1] + p[2]) / 3;
      };
      const double scale = static_cast<double>(kShowW) / 1920;
      printf("SHOWN n=%u stamp=%llu now=%llu\n", peers::screen_pattern::ReadCounter(luma, scale),
             static_cast<unsigned long long>(peers::screen_pattern::ReadTime(luma, scale)),
             static_cast<unsigned long long>(mono_us()));
      if (FILE* f = s.shot.empty() ? nullptr : fopen(s.shot.c_str(), "wb")) {
        fprintf(f, "P6\n%d %d\n255\n", kShowW, kShowH);
        for (int i = 0; i < kShowW * kShowH; ++i) {
          const uint8_t rgb[3] = {px[i * 4 + 2], px[i * 4 + 1], px[i * 4]};
          fwrite(rgb, 1, 3, f);
        }
        fclose(f);
        printf("SHOT %s\n", s.shot.c_str());
      }
    } else {
      printf("SHOW failed: the window could not be read\n");
    }
    free(img);
    s.view = nullptr;
    s.root.reset();
    platform::mainthread::runUntilIdle(100);
  }
  if (s.c)
    xcb_disconnect(s.c);
  s.c = nullptr;
  fflush(stdout);
}

// ---- the member's cast

// The pattern's counter and stamp of a video frame; false when it cannot be mapped.
bool read_pattern(mx_media_frame* f, uint32_t* counter, uint64_t* stamp) {
  mx_media_frame_mem mem{};
  if (!f || f->type != MX_FRAME_VIDEO || mx_media_frame_map(f, &mem, MX_MAP_READ) != 0)
    return false;
  auto luma = [&](int x, int y) { return mx_video_frame_luma(f, mem, x, y); };
  *counter = peers::screen_pattern::ReadCounter(luma, 1.0);
  if (stamp)
    *stamp = peers::screen_pattern::ReadTime(luma, 1.0);
  mx_media_frame_unmap(f, MX_MAP_READ);
  return true;
}

// Where each frame was when, on CLOCK_MONOTONIC (us; 0 not seen), by its capture time: on the
// sender the capture's hand-over, the stream encoder's input and the share's packet sender
// handing its first and last packet on; on the receiver the first and last package of the frame
// reaching the jitter buffer, the jitter buffer handing the frame to the stream decoder and the
// decoder's picture. Printed once the share or the watch ends ("STAGE ..."), so that the taps
// cost the road no output on its way.
struct FrameStages {
  unsigned long long captured = 0, encoder_in = 0, sent_first = 0, sent_last = 0;
  unsigned long long recv_first = 0, recv_last = 0, decoder_in = 0, decoder_out = 0;
  uint32_t sent_packets = 0, recv_packages = 0;
};
struct StageTap {
  std::mutex lock;
  std::map<uint32_t, FrameStages> frames;
  // The cells tapped so far (a cell made again is tapped again).
  mx_cell *encoder = nullptr, *sender = nullptr, *jitter = nullptr, *decoder = nullptr;
  FrameStages& at(uint32_t ts) {
    if (frames.size() > 20000)
      frames.erase(frames.begin());
    return frames[ts];
  }
};
StageTap g_stages;

// The sender's RTP packets name no capture time: the frames the codec handed on wait here in
// order, and each packet of a new RTP timestamp (other than RTCP, and after the first frame)
// starts the frame at the front; later packets of that timestamp, resends among them, extend it.
struct SentFrames {
  std::vector<uint32_t> waiting;        // capture times, in order
  std::map<uint32_t, uint32_t> of_rtp;  // RTP timestamp -> capture time
  int payload_type = -1;
};
SentFrames g_sent;

struct CastTap {
  std::mutex lock;
  std::map<uint32_t, uint32_t> counter_of;  // capture time (ms, 32 bits) -> counter
  long long input = 0, encoded = 0, decoded = 0;
  unsigned long long sent_packets = 0, resends = 0;  // of the share's packet sender
};
CastTap g_cast;

// The frames the shared screen's capture device hands over (the capture thread). The tap is
// the device's first slot, so a frame's counter is kept before the track has the frame: the
// codec, which encodes on a thread of its own, can never hand on a package of a frame not
// counted yet.
std::string g_cast_device;  // its cell's path
int32_t on_cast_input(void*, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  uint32_t counter = 0;
  if (!f || f->type != MX_FRAME_VIDEO || !read_pattern(f, &counter, nullptr))
    return 0;
  const unsigned long long now = mono_us();
  {
    std::lock_guard<std::mutex> g(g_stages.lock);
    g_stages.at(static_cast<uint32_t>(f->capture_time)).captured = now;
  }
  std::lock_guard<std::mutex> g(g_cast.lock);
  ++g_cast.input;
  g_cast.counter_of[static_cast<uint32_t>(f->capture_time)] = counter;
  while (g_cast.counter_of.size() > 600)
    g_cast.counter_of.erase(g_cast.counter_of.begin());
  return 0;
}

// The codec's packages on their way to the packetizer: the first of each frame names the
// frame by its capture time.
int32_t on_cast_encoded(void*, void* data) {
  auto* rec = static_cast<mx_video_pkg_record*>(data);
  if (!rec || !rec->header || !rec->index || rec->index[0] != 0)
    return 0;
  uint32_t ts = 0;
  memcpy(&ts, rec->header, 4);
  const unsigned long long now = mono_us();
  {
    std::lock_guard<std::mutex> g(g_stages.lock);
    if (g_stages.sender)
      g_sent.waiting.push_back(ts);
  }
  std::lock_guard<std::mutex> g(g_cast.lock);
  auto it = g_cast.counter_of.find(ts);
  ++g_cast.encoded;
  if (it == g_cast.counter_of.end())
    printf("ENCODED unknown ts=%u now=%llu captured=%lld\n", ts, now, g_cast.input);
  else
    printf("ENCODED n=%u ts=%u now=%llu\n", it->second, ts, now);
  fflush(stdout);
  return 0;
}

// PSNR-Y of a decoded frame against the pattern frame `counter` stamped `stamp` (drawn over the
// whole screen, which the frame shows whole): the levels the pattern draws in the range of the
// frame's format. -1 when the frame cannot be read.
int g_psnr_every = 0;
double pattern_psnr_y(mx_media_frame* f, uint32_t counter, uint64_t stamp) {
  mx_media_frame_mem mem{};
  if (!f || f->type != MX_FRAME_VIDEO || mx_media_frame_map(f, &mem, MX_MAP_READ) != 0)
    return -1;
  const int w = f->format.video.width, h = f->format.video.height;
  // Packed pictures are read as the mean of their colours, full-range ones as drawn.
  const bool as_drawn =
      f->format.video.format <= 5 || mx_video_format_is_full_range(f->format.video.format);
  int level_y[256];
  for (int v = 0; v < 256; ++v)
    level_y[v] = as_drawn ? v : (219 * v + 128) / 255 + 16;
  double sse = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int want = level_y[peers::screen_pattern::PatternLevel(counter, stamp, x, y, w)];
      const double d = mx_video_frame_luma(f, mem, x, y) - want;
      sse += d * d;
    }
  }
  mx_media_frame_unmap(f, MX_MAP_READ);
  if (w <= 0 || h <= 0)
    return -1;
  // 99 dB stands for no difference, and for a difference too small to tell from none.
  return sse == 0 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 * w * h / sse));
}

// A decoded frame handed to the host (the core thread).
int32_t on_cast_stream(void*, void* data) {
  auto* e = static_cast<mx_variant_s*>(data);
  if (mx_vdict_get_uint32(e, "type", 0) != 5)
    return 0;
  auto* f = static_cast<mx_media_frame*>(mx_vdict_get_ptr(e, "media-frame", nullptr));
  if (!g_show.display.empty() && !g_show.root && !g_show.failed && f && f->source)
    show_open(f->source);
  uint32_t counter = 0;
  uint64_t stamp = 0;
  if (!read_pattern(f, &counter, &stamp))
    return 0;
  const uint64_t now = mono_us();
  ++g_cast.decoded;
  printf("DECODED n=%u stamp=%llu now=%llu w=%d h=%d cap=%u\n", counter,
         static_cast<unsigned long long>(stamp), static_cast<unsigned long long>(now),
         f->format.video.width, f->format.video.height, static_cast<uint32_t>(f->capture_time));
  if (g_psnr_every > 0 && g_cast.decoded % g_psnr_every == 1 % g_psnr_every)
    printf("PSNR n=%u db=%.2f\n", counter, pattern_psnr_y(f, counter, stamp));
  fflush(stdout);
  return 0;
}

// The frame the share's stream encoder is handed (the capture thread).
int32_t on_stage_encoder_in(void*, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  if (!f || f->type != MX_FRAME_VIDEO)
    return 0;
  const unsigned long long now = mono_us();
  std::lock_guard<std::mutex> g(g_stages.lock);
  g_stages.at(static_cast<uint32_t>(f->capture_time)).encoder_in = now;
  return 0;
}

// The share's packet sender handing an RTP packet on towards the session.
int32_t on_stage_sent(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  const uint8_t* b = m ? mx_msg_data(m) : nullptr;
  if (!b || mx_msg_len(m) < 12 || (b[0] & 0xC0) != 0x80 || (b[1] >= 200 && b[1] <= 204))
    return 0;
  const int pt = b[1] & 0x7F;
  uint32_t rtp = 0;
  for (int i = 4; i < 8; ++i)
    rtp = (rtp << 8) | b[i];
  const unsigned long long now = mono_us();
  std::lock_guard<std::mutex> g(g_stages.lock);
  auto known = g_sent.of_rtp.find(rtp);
  if (known == g_sent.of_rtp.end()) {
    if (g_sent.waiting.empty() || (g_sent.payload_type >= 0 && pt != g_sent.payload_type))
      return 0;
    g_sent.payload_type = pt;
    known = g_sent.of_rtp.emplace(rtp, g_sent.waiting.front()).first;
    g_sent.waiting.erase(g_sent.waiting.begin());
    if (g_sent.of_rtp.size() > 20000)
      g_sent.of_rtp.erase(g_sent.of_rtp.begin());
  }
  FrameStages& f = g_stages.at(known->second);
  f.sent_first = f.sent_first ? f.sent_first : now;
  f.sent_last = now;
  ++f.sent_packets;
  return 0;
}
// A package of the watched stream reaching its jitter buffer: its legacy header starts with the
// capture time.
int32_t on_stage_received(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  if (!m || mx_msg_len(m) < 12)
    return 0;
  uint32_t ts = 0;
  memcpy(&ts, mx_msg_data(m), 4);
  const unsigned long long now = mono_us();
  std::lock_guard<std::mutex> g(g_stages.lock);
  FrameStages& f = g_stages.at(ts);
  f.recv_first = f.recv_first ? f.recv_first : now;
  f.recv_last = now;
  ++f.recv_packages;
  return 0;
}
// A whole frame the jitter buffer hands to the stream decoder.
int32_t on_stage_decoder_in(void*, void* data) {
  auto* f = static_cast<FrameForDec*>(data);
  if (!f)
    return 0;
  const unsigned long long now = mono_us();
  std::lock_guard<std::mutex> g(g_stages.lock);
  FrameStages& s = g_stages.at(f->timestamp);
  s.decoder_in = s.decoder_in ? s.decoder_in : now;
  return 0;
}
// The stream decoder's picture.
int32_t on_stage_decoder_out(void*, void* data) {
  auto* f = static_cast<mx_media_frame*>(data);
  if (!f)
    return 0;
  const unsigned long long now = mono_us();
  std::lock_guard<std::mutex> g(g_stages.lock);
  FrameStages& s = g_stages.at(static_cast<uint32_t>(f->capture_time));
  s.decoder_out = s.decoder_out ? s.decoder_out : now;
  return 0;
}

// The first cell under `cell` whose id starts with `prefix`.
mx_cell* find_cell(mx_cell* cell, const char* prefix) {
  if (!cell)
    return nullptr;
  if (cell->id && strncmp(cell->id, prefix, strlen(prefix)) == 0)
    return cell;
  for (mx_slist* l = cell->children; l; l = l->next) {
    if (mx_cell* found = find_cell(static_cast<mx_cell*>(l->data), prefix))
      return found;
  }
  return nullptr;
}

// Taps the stage cells as they appear (the codec cells make theirs once the stream runs).
void tap(mx_cell* cell, mx_cell** tapped, mx_signal* signal, mx_signal_fn fn) {
  if (!cell || cell == *tapped || !signal)
    return;
  mx_signal_connect(signal, fn, nullptr);
  std::lock_guard<std::mutex> g(g_stages.lock);  // the taps read whether a cell is tapped
  *tapped = cell;
}
void stage_poll(bool share, bool watch) {
  static int64_t next = 0;
  if (now_ms() < next)
    return;
  next = now_ms() + 100;
  if (share) {
    mx_cell* codec = mx_cell_find("channel.room.sub-video-out.codec");
    mx_cell* enc = codec ? mx_cell_find_child(codec, "se-sub") : nullptr;
    tap(enc, &g_stages.encoder, enc ? enc->s_in : nullptr, on_stage_encoder_in);
    mx_cell* sender = mx_cell_find("channel.room.sub-video-out.frame-transport.packet-sender");
    tap(sender, &g_stages.sender, sender ? sender->s_out : nullptr, on_stage_sent);
  }
  if (watch) {
    // The shared screen's track of the sharing member ("sub-video-in-<account>"), its codec.
    mx_cell* track = find_cell(mx_core_get() ? mx_core_get()->root : nullptr, "sub-video-in-");
    mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
    mx_cell* jitter = find_cell(codec, "video_jitter_buffer_");
    mx_cell* decoder = find_cell(codec, "stream_decoder_");
    if (jitter && jitter != g_stages.jitter) {
      mx_signal_connect(jitter->s_in, on_stage_received, nullptr);
      tap(jitter, &g_stages.jitter, jitter->s_out, on_stage_decoder_in);
    }
    tap(decoder, &g_stages.decoder, decoder ? decoder->s_out : nullptr, on_stage_decoder_out);
  }
}

// One line a frame that reached a stage beyond the capture or the receipt.
void print_stages() {
  std::lock_guard<std::mutex> g(g_stages.lock);
  for (const auto& [ts, f] : g_stages.frames) {
    if (f.encoder_in || f.sent_first)
      printf(
          "STAGE send ts=%u captured=%llu encoder_in=%llu sent_first=%llu sent_last=%llu "
          "packets=%u\n",
          ts, f.captured, f.encoder_in, f.sent_first, f.sent_last, f.sent_packets);
    if (f.recv_first || f.decoder_in || f.decoder_out)
      printf(
          "STAGE recv ts=%u recv_first=%llu recv_last=%llu decoder_in=%llu "
          "decoder_out=%llu packages=%u\n",
          ts, f.recv_first, f.recv_last, f.decoder_in, f.decoder_out, f.recv_packages);
  }
  g_stages.frames.clear();
  fflush(stdout);
}

// The first screen's capture device (the screen-capture group's devices other than the window
// capture).
std::string first_screen() {
  mx_cell* group = mx_cell_find("device.screen-capture");
  for (mx_slist* l = group ? group->children : nullptr; l; l = l->next) {
    auto* c = static_cast<mx_cell*>(l->data);
    if (c && c->id && strcmp(c->id, "window-capture") != 0)
      return c->id;
  }
  return {};
}

// Shares the screen: the device becomes the input of "sub-video-out", the taps go on its frame
// transport and on the codec beside it, and enabling the track asks the room for the screen share.
bool start_share(Host* h) {
  std::string screen;
  h->run_until(now_ms() + 10000, [&] {
    screen = first_screen();
    return screen.empty();
  });
  mx_cell* track = mx_cell_find("channel.room.sub-video-out");
  mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
  const std::string device_path = "device.screen-capture." + screen;
  mx_cell* device = screen.empty() ? nullptr : mx_cell_find(device_path.c_str());
  mx_signal* captured = device ? mx_cell_signal_get(device, "s_out") : nullptr;
  if (!captured || !codec || !codec->s_out) {
    fprintf(stderr, "road-host: no screen to share (%s) or no sub-video-out track\n",
            screen.empty() ? "no device" : screen.c_str());
    return false;
  }
  // Connected before the device becomes the track's input, so ahead of the track's slot.
  g_cast_device = device_path;
  mx_signal_connect(captured, on_cast_input, nullptr);
  mx_signal_connect(codec->s_out, on_cast_encoded, nullptr);
  mx_variant_s* input = mx_variant_new_str(screen.c_str());
  int32_t rc = mavix_set_property("channel.room.sub-video-out.input", input);
  mx_variant_release(input);
  mx_variant_s* on = mx_variant_new_dict();
  mx_vdict_set_bool(on, "enabled", true);
  int32_t rc2 = rc == 0 ? mavix_set_property("channel.room.sub-video-out.enabled", on) : rc;
  mx_variant_release(on);
  printf("SHARE %s input=%d enabled=%d\n", screen.c_str(), rc, rc2);
  fflush(stdout);
  return rc == 0 && rc2 == 0;
}

// Pauses (false) or resumes the share as the casting platform does: the share track's "enabled"
// ("PAUSE"/"RESUME" with the moment, CLOCK_MONOTONIC us).
void enable_share(bool on) {
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "enabled", on);
  const int32_t rc = mavix_set_property("channel.room.sub-video-out.enabled", v);
  mx_variant_release(v);
  printf("%s rc=%d now=%llu\n", on ? "RESUME" : "PAUSE", rc,
         static_cast<unsigned long long>(mono_us()));
  fflush(stdout);
}

// What the share's packet sender handed on, and how many of those were resends the receivers'
// NACKs asked for; read while the track still runs.
void count_share_sends() {
  mx_cell* cell = mx_cell_find("channel.room.sub-video-out.frame-transport.packet-sender");
  mx_packet_sender* sender = cell ? mx_packet_sender_of(cell) : nullptr;
  if (!sender)
    return;
  std::lock_guard<std::mutex> g(g_cast.lock);
  g_cast.sent_packets = sender->counters.packets.load();
  g_cast.resends = sender->counters.nack_resends.load();
}

void stop_share() {
  mx_cell* track = mx_cell_find("channel.room.sub-video-out");
  mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
  if (mx_cell* device = g_cast_device.empty() ? nullptr : mx_cell_find(g_cast_device.c_str()))
    mx_signal_disconnect(mx_cell_signal_get(device, "s_out"), on_cast_input, nullptr);
  g_cast_device.clear();
  if (codec && codec->s_out)
    mx_signal_disconnect(codec->s_out, on_cast_encoded, nullptr);
  std::lock_guard<std::mutex> g(g_cast.lock);
  printf("CAST input=%lld encoded=%lld packets=%llu resends=%llu\n", g_cast.input, g_cast.encoded,
         g_cast.sent_packets, g_cast.resends);
  fflush(stdout);
}

// "driver.ulvix.<name>" = int32 0, as the casting platform sets it.
void set_audio(const char* name) {
  mx_variant_s* zero = mx_variant_new_int32(0);
  const int32_t rc = mavix_set_property((std::string("driver.ulvix.") + name).c_str(), zero);
  mx_variant_release(zero);
  printf("AUDIO %s rc=%d\n", strcmp(name, "start-audio") == 0 ? "start" : "stop", rc);
  fflush(stdout);
}

int run_member(Host* h) {
  std::signal(SIGUSR1, on_leave_signal);
  mavix_handle_event("event.channel", print_event, const_cast<char*>("channel"));
  mavix_handle_event("event.system", print_event, const_cast<char*>("system"));
  mavix_handle_event("event.tips", print_tips, nullptr);
  g_show.display = h->args.show;
  g_show.shot = h->args.shot;
  g_show.managed = h->args.show_managed;
  g_show.garbled = h->args.show_garbled;
  if (sscanf(h->args.show_geometry.c_str(), "%dx%d+%d+%d", &g_show.w, &g_show.h, &g_show.x,
             &g_show.y) != 4 ||
      g_show.w <= 0 || g_show.h <= 0) {
    printf("SHOW failed: bad geometry %s\n", h->args.show_geometry.c_str());
    return 1;
  }
  g_psnr_every = h->args.psnr_every;
  if (h->args.watch || !h->args.show.empty())
    mavix_handle_event("event.stream", on_cast_stream, nullptr);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "appid", kAppId);
  mx_vdict_set_uint64(d, "identifier", h->args.account);
  mx_vdict_set_int32(d, "relation_id", kRelationId);
  mx_vdict_set_str(d, "role", "user");
  mx_variant_s* ap = access_point(h->args);
  mx_vdict_set(d, "access-point", ap);
  mx_variant_release(ap);
  if (h->args.auto_recv)
    mx_vdict_set_bool(d, "auto_recv", true);
  if (!h->args.ca.empty()) {
    mx_ssl_set_ca_file(h->args.ca.c_str());
    mx_variant_s* on = mx_variant_new_bool(true);
    mavix_set_property("preference.ssl-connection", on);
    mx_variant_release(on);
  }
  for (const auto& [path, n] : h->args.prefs) {
    mx_variant_s* v = mx_variant_new_int32(n);
    printf("PREF %s=%d rc=%d\n", path.c_str(), n, mavix_set_property(path.c_str(), v));
    mx_variant_release(v);
  }
  if (!h->args.lan_ip.empty() && !lan_setup(h)) {
    mx_variant_release(d);
    return 1;
  }
  int32_t rc = mavix_join_channel("room", d);
  mx_variant_release(d);
  printf("JOIN %d%s%s\n", rc, rc ? " " : "", rc ? mavix_err_msg() : "");
  fflush(stdout);
  if (rc != 0)
    return 1;
  int64_t start = now_ms();
  h->run_until(start + 20000, [] { return !g_member_connected && !g_member_closed; });
  if (!g_member_connected)
    return 1;
  if (h->args.audio)
    set_audio("start-audio");
  if (h->args.lan_send) {
    lan_enable();
    if (h->args.send_media > 0)
      h->run_until(now_ms() + 10000, [] { return !g_lan.send.load(); });
  }
  if (h->args.send_media > 0 && h->args.media_after_ms > 0)
    h->run_until(now_ms() + h->args.media_after_ms, [] { return !g_member_closed; });
  send_own_media(h->args.send_media);
  if (h->args.share && !start_share(h))
    return 1;
  const bool share = h->args.share, watch = h->args.watch;
  const int64_t shared_at = now_ms();
  // The pause and the resume, when asked for: -1 where not (yet) due.
  int64_t pause_at = share && h->args.pause_at_s >= 0
                         ? shared_at + static_cast<int64_t>(h->args.pause_at_s * 1000)
                         : -1;
  int64_t resume_at = -1;
  h->run_until(shared_at + static_cast<int64_t>(h->args.seconds * 1000), [&] {
    show_poll();
    stage_poll(share, watch);
    if (pause_at >= 0 && now_ms() >= pause_at) {
      pause_at = -1;
      resume_at = now_ms() + static_cast<int64_t>(h->args.pause_for_s * 1000);
      enable_share(false);
    } else if (resume_at >= 0 && now_ms() >= resume_at) {
      resume_at = -1;
      enable_share(true);
    }
    return !g_member_closed && !g_member_leave;
  });
  if (h->args.share) {
    // The capture stops first. The share's track stops with it, so a frame encoded in that
    // moment can be cut on its way to the network; "SHARESTOP" gives the moment on the frames'
    // capture clock. What left earlier still arrives before the member leaves.
    count_share_sends();
    {
      std::lock_guard<std::mutex> g(g_cast.lock);
      printf("SHARESTOP ts=%u\n", static_cast<uint32_t>(mx_time_now_ms()));
      fflush(stdout);
    }
    mx_variant_s* none = mx_variant_new_str("");
    mavix_set_property("channel.room.sub-video-out.input", none);
    mx_variant_release(none);
    h->run_until(now_ms() + 1500, [] { return !g_member_closed; });
    stop_share();
  }
  if (h->args.watch)
    printf("WATCHED decoded=%lld\n", g_cast.decoded);
  print_stages();
  if (!h->args.show.empty())
    show_close();
  print_member_figures();
  if (h->args.audio)
    set_audio("stop-audio");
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
            "[--room-key HEX] [--ca FILE] [--auto-recv 0|1] [--send-media N] [--share 0|1] "
            "[--watch 0|1] [--show DISPLAY] [--shot FILE] [--lan-ip IP] [--lan-peer IP:PORT] "
            "[--lan-send 0|1] [--media-after MS] [--pref PATH=N] [--audio 0|1] "
            "[--pause-at S --pause-for S]\n");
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
