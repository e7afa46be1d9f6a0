// The receive road over real UDP: a video track's packages leave an RTP packetizer, cross two
// libuv UDP connections through the impairment proxy (5 % loss, 30 ms jitter, seeded) and enter a
// channel's deliver cell, whose stream's frame transport chains the RTP receiver, the jitter
// buffer and the packetizer to a codec. The transport cells run on a real pool. The receiver's
// NACKs come back through the proxy; the sending side of this test answers them from the packets
// it holds (the session that would carry the packet sender's road is not built yet).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "core/mx_test_support.h"
#include "core/mx_thread_pool.h"
#include "media/mx_media_test_util.h"
#include "net/mx_msg.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "plugins/libuv/conn_libuv.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_video_pkg_header.h"
#include "suite_test_path.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_jitter_buffer.h"
#include "transport/mx_receive_path.h"
#include "transport/mx_rtp_packetizer.h"
#include "transport/mx_rtp_receive.h"

namespace {

using UdpBytes = std::vector<uint8_t>;

// What the codec got, on the pool's thread.
std::mutex g_udp_lock;
std::vector<UdpBytes> g_udp_decoded;

int32_t udp_sink_in(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  std::lock_guard<std::mutex> g(g_udp_lock);
  g_udp_decoded.emplace_back(mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m));
  return 0;
}
void* udp_sink_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN;
  return nullptr;
}
int32_t udp_sink_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, udp_sink_in, nullptr);
}
const mx_cell_class kUdpSink = {"udp-road.codec", udp_sink_new, nullptr, udp_sink_setup,
                                nullptr,          nullptr,      nullptr};

mx_msg* udp_copy(const uint8_t* data, size_t len, uint64_t recv_time_us) {
  mx_msg* m = mx_msg_alloc();
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, data, len);
  pos->write += len;
  m->recv_time_us = recv_time_us;
  return m;
}

int32_t udp_send(mx_connection* c, const uint8_t* data, size_t len) {
  if (!c)
    return -1;
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(len));
  memcpy(mx_msg_pos(m)->write, data, len);
  mx_msg_pos(m)->write += len;
  m->flags |= MX_MSG_ENCODED;
  int32_t rt = c->send(c, m);
  mx_msg_unref(m);
  return rt;
}

int udp_free_port() {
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

struct UdpSide {
  mx_connection* conn = nullptr;
  std::vector<int32_t> conn_events;
};
int32_t udp_on_conn(void* ctx, void* data) {
  static_cast<UdpSide*>(ctx)->conn_events.push_back(
      static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
  return 0;
}

class UdpRoadTest : public mx_test::CoreTest {
 protected:
  static constexpr uint32_t kSsrc = 0x000172A4;

  void SetUp() override {
    mx_test::CoreTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_udp_lock);
      g_udp_decoded.clear();
    }
    ASSERT_EQ(0, mx_ssl_setup());
    ASSERT_EQ(0, mx_rtp_init());
    for (const mx_cell_class* c :
         {&mx_rtp_receiver_class, &mx_rtp_packetizer_class, &mx_rtp_deliver_class, &kUdpSink})
      ASSERT_EQ(0, mx_cell_class_register(c));
    mx_cell* driver = nullptr;
    mx_cell* network = nullptr;
    ASSERT_EQ(0, mx_cell_create(root(), &driver, nullptr, "driver", nullptr));
    ASSERT_EQ(0, mx_cell_create(driver, &network, nullptr, "network", nullptr));
    ASSERT_EQ(0, mx_libuv_module.open());
    drv_ = mx_cell_find("driver.network.libuv");
    ASSERT_NE(nullptr, drv_);
    ASSERT_EQ(0, mx_cell_cycle_start(drv_));

    // The sending side: a packetizer under a channel of its own.
    mx_cell* tx = make(root(), nullptr, "tx");
    make(tx, nullptr, "send-ctrl");
    make(tx, nullptr, "recv-ctrl");
    mx_cell* tft = make(make(tx, nullptr, "st"), nullptr, "ft");
    sender_ = make(tft, "packetizer.rtp", "packetizer", {"video", "send"});
    ASSERT_NE(nullptr, sender_);
    mx_signal_connect(sender_->s_out, udp_on_wire, this);

    // The receiving channel on a pool of one thread, as the channel's transport pool.
    mx_variant_s* pp = mx_variant_new_dict();
    mx_vdict_set_int32(pp, "thread-default", 1);
    mx_vdict_set_int32(pp, "thread-max", 1);
    ASSERT_EQ(0, mx_cell_create(root(), &pool_cell_, "thread-pool", "udp-road-pool", pp));
    mx_variant_release(pp);
    ASSERT_EQ(0, mx_cell_cycle_start(pool_cell_));
    ch_ = make(root(), nullptr, "ch");
    ch_->pool = static_cast<mx_thread_pool*>(pool_cell_->priv);
    make(ch_, nullptr, "send-ctrl");
    make(ch_, "recv-ctrl", "recv-ctrl");
    deliver_ = make(ch_, "packet-deliver.rtp", "packet-deliver");
    mx_cell* stream = make(ch_, nullptr, "video-in");
    mx_variant_s* fp = mx_media_test::json(
        R"({"video": true, "recv": true, "codec": {"type": "udp-road.codec"},
            "packetizer": {"type": "packetizer.rtp"},
            "packet-receiver": {"type": "packet-receiver.rtp"}})");
    mx_vdict_set_uint32(fp, "ssrc", kSsrc);
    ASSERT_EQ(0, mx_cell_create(stream, &ft_, "frame-transport", "frame-transport", fp));
    mx_variant_release(fp);
    receiver_ = mx_cell_find_child(ft_, "packet-receiver");
    ASSERT_NE(nullptr, receiver_);
    mx_signal_connect(mx_cell_signal_get(receiver_, "s_feedback_out"), udp_on_rtcp_out, this);
    mx_variant_s* v = mx_variant_new_dict();
    mx_vdict_set_ptr(v, "receiver", ft_);
    mx_vdict_set_uint32(v, "ssrc", kSsrc);
    mx_vdict_set_ptr(v, "parser", mx_cell_find_child(ft_, "packetizer"));
    mx_vdict_set_ptr(v, "s_feedback", receiver_);
    mx_cell_signal_emit(deliver_, "s_reg", v);
    mx_variant_release(v);
    ASSERT_EQ(0, mx_cell_cycle_start(ch_));
  }
  void TearDown() override {
    for (UdpSide* s : {&rx_, &tx_}) {
      if (s->conn)
        mx_cell_cycle_stop(s->conn->cell);
    }
    if (ch_)
      mx_cell_cycle_stop(ch_);
    if (pool_cell_)
      mx_cell_cycle_stop(pool_cell_);
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  mx_cell* make(mx_cell* parent,
                const char* cls,
                const char* id,
                std::initializer_list<const char*> flags = {}) {
    mx_variant_s* params = mx_variant_new_dict();
    for (const char* f : flags)
      mx_vdict_set_bool(params, f, true);
    mx_vdict_set_uint32(params, "ssrc", kSsrc);
    mx_cell* cell = nullptr;
    EXPECT_EQ(0, mx_cell_create(parent, &cell, cls, id, params));
    mx_variant_release(params);
    return cell;
  }
  mx_connection* connect(UdpSide* side,
                         const std::function<void(mx_variant_s*)>& fill,
                         mx_signal_fn on_read) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_str(p, "url", "127.0.0.1");
    mx_vdict_set_str(p, "protocol", "udp");
    fill(p);
    mx_connection* c = nullptr;
    EXPECT_EQ(0, mx_net_driver_create_conn(static_cast<mx_net_driver*>(drv_->priv), &c, p));
    mx_variant_release(p);
    if (!c)
      return nullptr;
    mx_signal_connect(c->s_conn, udp_on_conn, side);
    mx_signal_connect(c->s_read, on_read, this);
    side->conn = c;
    mx_cell_cycle_start(c->cell);
    return c;
  }
  // Core cycles (connection reads) for `ms`, or until the condition holds.
  bool pump(int ms, const std::function<bool()>& done = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      cycle();
      if (done && done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    cycle();
    return done && done();
  }
  size_t decoded_count() {
    std::lock_guard<std::mutex> g(g_udp_lock);
    return g_udp_decoded.size();
  }

  // The packetizer's packets go out on the sending connection and are kept for resending.
  static int32_t udp_on_wire(void* ctx, void* data) {
    auto* t = static_cast<UdpRoadTest*>(ctx);
    auto* p = static_cast<mx_frame_packet*>(data);
    UdpBytes wire(p->header, mx_msg_pos(p->message)->write);
    uint16_t seq = static_cast<uint16_t>((wire[2] << 8) | wire[3]);
    t->held_[seq] = wire;
    udp_send(t->tx_.conn, wire.data(), wire.size());
    return 0;
  }
  // The receiver's RTCP goes back through the proxy (from the pool's thread).
  static int32_t udp_on_rtcp_out(void* ctx, void* data) {
    auto* t = static_cast<UdpRoadTest*>(ctx);
    auto* m = static_cast<mx_msg*>(data);
    udp_send(t->rx_.conn, mx_msg_data(m), mx_msg_len(m));
    return 0;
  }
  // Datagrams at the receiving channel: classified and handed to its deliver cell.
  static int32_t udp_on_rx_read(void* ctx, void* data) {
    auto* t = static_cast<UdpRoadTest*>(ctx);
    auto* in = static_cast<mx_msg*>(data);
    mx_msg* m = udp_copy(mx_msg_data(in), mx_msg_len(in), in->recv_time_us);
    uint32_t ssrc = 0;
    mx_rtp_get_ssrc(m, &ssrc);
    mx_frame_packet* p = mx_frame_packet_new(m, m->id);
    if (!p) {
      mx_msg_unref(m);
      return 0;
    }
    mx_signal_emit(t->deliver_->s_in, p);
    mx_frame_packet_unref(p);
    return 0;
  }
  // RTCP at the sender: every NACKed number still held is sent again.
  static int32_t udp_on_tx_read(void* ctx, void* data) {
    auto* t = static_cast<UdpRoadTest*>(ctx);
    auto* in = static_cast<mx_msg*>(data);
    mx_msg* m = udp_copy(mx_msg_data(in), mx_msg_len(in), in->recv_time_us);
    uint32_t ssrc = 0;
    if (mx_rtp_get_ssrc(m, &ssrc) != 0 || m->id != kMxRtcpMsgId) {
      mx_msg_unref(m);
      return 0;
    }
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtcpMsgId);
    if (!p) {
      mx_msg_unref(m);
      return 0;
    }
    if (mx_rtcp_parse(p) == 0 && p->rtcp) {
      for (const mx_rtcp_object* o : p->rtcp->objects) {
        if (mx_rtcp_type(o) != 205 || mx_rtcp_count(o) != 1)
          continue;
        for (uint16_t seq : static_cast<const mx_rtcp_nack*>(o)->lost) {
          t->requested_.insert(seq);
          auto it = t->held_.find(seq);
          if (it != t->held_.end())
            udp_send(t->tx_.conn, it->second.data(), it->second.size());
        }
      }
    }
    mx_frame_packet_unref(p);
    return 0;
  }

  // Package `pidx` of three of frame `f`: its legacy header and payload.
  UdpBytes package(int f, uint8_t pidx) {
    UdpBytes b(4);
    uint32_t ts = 2000 + 33 * static_cast<uint32_t>(f);
    memcpy(b.data(), &ts, 4);
    for (uint8_t x : {uint8_t{7}, static_cast<uint8_t>(f == 0 ? 0 : 1), pidx, uint8_t{3},
                      uint8_t{0}, uint8_t{0}, static_cast<uint8_t>(f), uint8_t{1}})
      b.push_back(x);
    if (pidx == 0)
      b.insert(b.end(), {static_cast<uint8_t>(f ? f - 1 : 0), 0, 1, 0});
    header_len_ = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 200; ++i)
      b.push_back(static_cast<uint8_t>(f * 16 + pidx * 4 + i));
    return b;
  }
  void send_frame(int f, std::vector<UdpBytes>* sent) {
    for (uint8_t pidx = 0; pidx < 3; ++pidx) {
      sent->push_back(package(f, pidx));
      mx_video_pkg_record rec{};
      rec.length = static_cast<uint32_t>(sent->back().size());
      rec.header = sent->back().data();
      rec.index = rec.header + 6;
      rec.typed = rec.header + 12;
      rec.info = pidx == 0 ? rec.header + 12 : nullptr;
      rec.header_len = header_len_;
      ASSERT_EQ(0, mx_signal_emit(sender_->s_in, &rec));
    }
  }

  mx_cell* drv_ = nullptr;
  mx_cell* pool_cell_ = nullptr;
  mx_cell* ch_ = nullptr;
  mx_cell* sender_ = nullptr;
  mx_cell* deliver_ = nullptr;
  mx_cell* ft_ = nullptr;
  mx_cell* receiver_ = nullptr;
  UdpSide rx_, tx_;
  std::map<uint16_t, UdpBytes> held_;
  std::set<uint16_t> requested_;
  uint32_t header_len_ = 0;
};

TEST_F(UdpRoadTest, NackRecoversLostPacketsAndFramesLeaveCompleteAndInOrder) {
  int port = udp_free_port();
  connect(
      &rx_,
      [&](mx_variant_s* p) {
        mx_vdict_set_bool(p, "listen", true);
        mx_vdict_set_str(p, "bind_ip", "127.0.0.1");
        mx_vdict_set_int32(p, "local_port", port);
        mx_vdict_set_str(p, "url", "");
      },
      udp_on_rx_read);
  std::string proxy_path = std::string(SUITE_SOURCE_DIR) + "/peers/netimpair/netimpair.py";
  auto proxy = peers::PeerProcess::start(
      {"python3", proxy_path, "--target", "127.0.0.1:" + std::to_string(port), "--loss", "0.05",
       "--jitter-ms", "30", "--seed", "45", "--max-seconds", "40"});
  connect(
      &tx_, [&](mx_variant_s* p) { mx_vdict_set_int32(p, "port", proxy->port()); }, udp_on_tx_read);
  ASSERT_TRUE(pump(10000, [&] { return !rx_.conn_events.empty() && !tx_.conn_events.empty(); }));
  ASSERT_EQ(std::vector<int32_t>{0}, rx_.conn_events);
  ASSERT_EQ(std::vector<int32_t>{0}, tx_.conn_events);
  // The sender's reports would give the receiver its round trip; the test tells it one.
  int64_t rtt = 60;
  mx_cell_signal_emit(mx_cell_find_child(receiver_, "recv.nack-ctrl"), "s_set_recv_rtt", &rtt);

  // 60 frames of three packages at 30 frames a second; then more frames keep the road moving
  // until the first 60 have left the jitter buffer.
  constexpr int kFrames = 60;
  std::vector<UdpBytes> sent;
  int f = 0;
  for (; f < kFrames; ++f) {
    send_frame(f, &sent);
    pump(33);
  }
  const size_t wanted = sent.size();
  for (; f < kFrames + 300 && decoded_count() < wanted; ++f) {
    send_frame(f, &sent);
    pump(33);
  }
  ASSERT_GE(decoded_count(), wanted);
  {
    // The jitter may reorder the first frame's packets: the road starts at the first one that
    // arrived, and nothing before it is known to the receiver. From there on every package
    // leaves, once and in order.
    std::lock_guard<std::mutex> g(g_udp_lock);
    size_t start = 0;
    while (start < 3 && sent[start] != g_udp_decoded[0])
      ++start;
    ASSERT_LT(start, 3u) << "the first package out is not one of the first frame";
    for (size_t i = start; i < wanted; ++i)
      ASSERT_EQ(sent[i], g_udp_decoded[i - start]) << "package " << i;
  }
  proxy->stop();
  // The proxy lost packets on the way in, and the receiver asked for them.
  int lost_up = -1;
  for (const std::string& l : proxy->output()) {
    if (l.rfind("STATS up ", 0) == 0) {
      size_t at = l.find("lost=");
      if (at != std::string::npos)
        lost_up = std::stoi(l.substr(at + 5));
    }
  }
  EXPECT_GT(lost_up, 0);
  EXPECT_FALSE(requested_.empty());
}

}  // namespace
