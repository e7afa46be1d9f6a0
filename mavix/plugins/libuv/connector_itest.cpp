// The connector's state loop and the network channel over real libuv connections.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "core/mx_test_support.h"
#include "net/mx_connection.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "plugins/libuv/conn_libuv.h"
#include "suite_test_path.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "suite_test_path.h"

namespace connector_itest {

std::vector<int32_t> g_reports;

int32_t on_parent_conn(void*, void* data) {
  g_reports.push_back(*static_cast<int32_t*>(data));
  return 0;
}

int free_tcp_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Test framing: a 4-byte big-endian id, a 4-byte seq, nothing else.
int32_t eight_bytes(mx_connection*, mx_buffer* chain, uint32_t*) {
  return mx_chain_length(chain) >= 8 ? 8 : 0;
}

constexpr uint16_t kFamily = 9;
constexpr uint32_t kPing = 2001, kPong = 2002;

int32_t decode_echo(mx_net_channel*, mx_msg* m) {
  mx_msg_reader r;
  mx_msg_reader_init(&r, mx_msg_pos(m));
  uint32_t id = 0, seq = 0;
  if (!mx_msg_read_u32(&r, &id) || !mx_msg_read_u32(&r, &seq))
    return -1;
  // The echo peer returns our ping; it answers as the pong.
  m->family = kFamily;
  m->id = id == kPing ? kPong : id;
  m->seq = seq;
  m->flags |= MX_MSG_DECODED;
  return 0;
}

int32_t encode_ping(void*, mx_msg* m, int32_t encode) {
  if (!encode)
    return -1;
  mx_msg_writer w;
  mx_msg_writer_init(&w, mx_msg_pos(m));
  return mx_msg_write_u32(&w, m->id) && mx_msg_write_u32(&w, m->seq) ? 0 : -1;
}

std::vector<uint32_t> g_pongs;
int32_t on_pong(void*, mx_msg* m) {
  g_pongs.push_back(m->seq);
  return 0;
}

class ConnectorTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    g_reports.clear();
    g_pongs.clear();
    mx_net_classes_install();
    mx_cell* driver = nullptr;
    mx_cell* network = nullptr;
    ASSERT_EQ(mx_cell_create(root(), &driver, nullptr, "driver", nullptr), 0);
    ASSERT_EQ(mx_cell_create(driver, &network, nullptr, "network", nullptr), 0);
    ASSERT_EQ(mx_libuv_module.open(), 0);
    ASSERT_EQ(mx_cell_cycle_start(mx_cell_find("driver.network.libuv")), 0);
    ASSERT_EQ(mx_cell_create(root(), &session_, nullptr, "session", nullptr), 0);
    mx_cell_signal_bind(session_, "s_conn", on_parent_conn);
    mx_cell_signal_new(session_, "s_conn_back");
  }
  void TearDown() override {
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  mx_connector* make(int port, const std::function<void(mx_variant_s*)>& extra = nullptr) {
    mx_variant_s* conn = mx_variant_new_dict();
    mx_vdict_set_str(conn, "url", "127.0.0.1");
    mx_vdict_set_int32(conn, "port", port);
    if (extra)
      extra(conn);
    mx_variant_s* channel = mx_variant_new_dict();
    mx_vdict_set(channel, "connection", conn);
    mx_variant_release(conn);
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set(params, "channel", channel);
    mx_variant_release(channel);
    mx_cell* cell = nullptr;
    EXPECT_EQ(mx_cell_create(session_, &cell, "connector", "conn", params), 0);
    mx_variant_release(params);
    return cell ? static_cast<mx_connector*>(cell->priv) : nullptr;
  }
  bool until(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      cycle();
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  mx_cell* session_ = nullptr;
};

TEST_F(ConnectorTest, TwoFailedReconnectsLogTheirWayToTheParentsError) {
  mx_test::LogCapture log;
  mx_connector* c = make(free_tcp_port());
  ASSERT_NE(c, nullptr);
  c->retry_limit = 2;
  EXPECT_EQ(mx_cell_cycle_start(c->cell), -100);
  ASSERT_TRUE(until([] { return !g_reports.empty(); }));
  EXPECT_EQ(g_reports, std::vector<int32_t>{-152});
  const std::vector<std::string> want = {"[CONNECTOR] conn try reconnect[1/2].",
                                         "[CONNECTOR] conn try reconnect[2/2].",
                                         "[CONNECTOR] connection failed[-152] in conn",
                                         "[CONNECTOR] conn connect done[-152].",
                                         "[CONNECTOR] conn connect failed[-152]",
                                         "[CONNECTOR] conn bye[-152].",
                                         "[CONNECTOR] conn closed."};
  size_t next = 0;
  for (const std::string& line : log.lines()) {
    if (next < want.size() && line.find(want[next]) != std::string::npos)
      ++next;
  }
  EXPECT_EQ(next, want.size()) << "missing from: " << want[std::min(next, want.size() - 1)];
}

TEST_F(ConnectorTest, RequestsTravelTheChannelAndACleanCloseReportsMinus151) {
  auto peer = peers::PeerProcess::start(
      {"python3", std::string(SUITE_SOURCE_DIR) + "/peers/netpeer/netpeer.py", "--mode", "tcp-echo",
       "--lifetime", "60"});
  static mx_msg_desc table[2] = {};
  table[0].id = kPing;
  table[0].name = "ping";
  table[0].rsp_id = kPong;
  table[0].codec = encode_ping;
  table[1].id = kPong;
  table[1].name = "pong";
  table[1].handler = on_pong;
  ASSERT_EQ(mx_msg_register(kFamily, 2000, 2, table), 0);
  mx_connector* c = make(peer->port(), [](mx_variant_s* conn) {
    mx_vdict_set_ptr(conn, "partial", reinterpret_cast<void*>(&eight_bytes));
  });
  ASSERT_NE(c, nullptr);
  c->channel->decode = decode_echo;
  mx_cell_cycle_start(c->cell);
  ASSERT_TRUE(until([] { return !g_reports.empty(); }));
  EXPECT_EQ(g_reports, std::vector<int32_t>{0});
  for (uint32_t seq : {5u, 6u}) {
    mx_msg* m = mx_msg_new(16);
    m->family = kFamily;
    m->id = kPing;
    m->rsp_id = kPong;
    m->seq = seq;
    EXPECT_EQ(mx_connector_send(c, m), 0);
    mx_msg_unref(m);
  }
  ASSERT_TRUE(until([] { return g_pongs.size() == 2; }));
  EXPECT_EQ(g_pongs, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(mx_msg_dispatcher_pending_count(c->dispatcher), 0u);
  // Leaving while running: goodbye, close, and the parent hears -151 for a close without error.
  c->state = MX_CONNECTOR_BYE;
  EXPECT_EQ(mx_connector_run(c->cell, 0), -151);
  EXPECT_EQ(g_reports, (std::vector<int32_t>{0, -151}));
  EXPECT_TRUE(c->flags & MX_CONNECTOR_CLOSED);
  EXPECT_EQ(mx_connector_send(c, nullptr), -3);
  mx_cell_cycle_stop(c->cell);
  EXPECT_EQ(g_reports.size(), 2u);  // a stopped connector reports nothing more
}

}  // namespace connector_itest
