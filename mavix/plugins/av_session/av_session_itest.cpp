// A real join through the exported interface against the loopback access server
// (peers/access_server): direct access points over UDP and TCP, the room query of the
// application channel, a refused room entry moving to the next access point, a failed query,
// and the leave request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_net_channel.h"
#include "net/mx_ssl.h"
#include "peers/harness/peer_process.h"
#include "peers/harness/temp_dir.h"
#include "peers/testca/test_ca.h"
#include "suite_test_path.h"

namespace av_session_itest {

using mavix_test::Var;

const char kRoomKey[] = "00112233445566778899aabbccddeeff";
const char kTeaKey[] = "00112233445566778899aabbccddeeff";
const char kCmdApp[] = "svc.access.query";

struct Event {
  std::string kind;
  int32_t type;
  int32_t err;
};
std::vector<Event> g_room_events;

int32_t record_event(void* context, void* data) {
  auto* e = static_cast<mx_variant_s*>(data);
  g_room_events.push_back({static_cast<const char*>(context), mx_vdict_get_int32(e, "type", 0),
                           mx_vdict_get_int32(e, "err", 0)});
  return 0;
}

std::string proto_dir() {
  return std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto";
}

class RoomJoin : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    g_room_events.clear();
    std::ofstream(mavix_test::documents() + "/1400046799.conf")
        << R"({"data": {"scheme": 3, "conf": [{"role": "user", "video": {"fps": 18}}]}})";
    PassiveEngine::SetUp();
    ASSERT_EQ(0, mavix_handle_event("event.channel", record_event, const_cast<char*>("channel")));
    ASSERT_EQ(0, mavix_handle_event("event.system", record_event, const_cast<char*>("system")));
  }
  void TearDown() override {
    PassiveEngine::TearDown();
    mx_ssl_set_ca_file(nullptr);
    if (HasFailure())
      print_connector_log();
  }
  // The engine's own account of a failed join, for the failure message.
  static void print_connector_log() {
    std::string cmd = "grep -ahiE 'connector|session|channel|conn' " + mavix_test::home() +
                      "/logs/*.log | tail -80 1>&2";
    if (std::system(cmd.c_str()) != 0)
      fprintf(stderr, "no engine log\n");
  }
  static std::unique_ptr<peers::PeerProcess> access_server(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(SUITE_SOURCE_DIR) + "/peers/access_server/access_server.py",
        "--proto-dir",      proto_dir(),
        "--lifetime",       "40"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return peers::PeerProcess::start(argv);
  }
  // The join dict; with points, the access points are given directly.
  static mx_variant_s* join_dict(const std::vector<std::pair<int, int>>& points) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "appid", 1400046799);
    mx_vdict_set_uint64(d, "identifier", 123456789ull);
    mx_vdict_set_int32(d, "relation_id", 5);
    mx_vdict_set_str(d, "role", "user");
    if (!points.empty()) {
      mx_variant_s* ap = mx_variant_new_dict();
      mx_vdict_set_bool(ap, "enable", true);
      mx_vdict_set_str(ap, "key", kRoomKey);
      mx_variant_s* list = mx_variant_new_array();
      for (auto [port, type] : points) {
        mx_variant_s* e = mx_variant_new_dict();
        mx_vdict_set_str(e, "ip", "127.0.0.1");
        mx_vdict_set_int32(e, "port", port);
        mx_vdict_set_int32(e, "type", type);
        mx_variant_array_append(list, e);
        mx_variant_release(e);
      }
      mx_vdict_set(ap, "access-list", list);
      mx_variant_release(list);
      mx_vdict_set(d, "access-point", ap);
      mx_variant_release(ap);
    }
    return d;
  }
  static bool until(const std::function<bool()>& done, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      mavix_cycle(0);
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mavix_cycle(0);
    return done();
  }
  static std::vector<int32_t> channel_types() {
    std::vector<int32_t> t;
    for (const Event& e : g_room_events) {
      if (e.kind == "channel")
        t.push_back(e.type);
    }
    return t;
  }
  static bool has_line(const peers::PeerProcess& p, const std::string& text) {
    for (const std::string& l : p.output()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(RoomJoin, DirectAccessPointsOverUdpAndTcpEnterAndLeaveTheRoom) {
  for (int type : {0, 1}) {
    SCOPED_TRACE(type ? "tcp" : "udp");
    g_room_events.clear();
    auto server = access_server();
    Var d(join_dict({{server->port(), type}}));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }))
        << testing::PrintToString(server->output());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types());
    const std::string proto = type ? "proto=tcp" : "proto=udp";
    // Scheme 3 goes unchanged with SDK type 1; the key is the 16 bytes of the hex text.
    EXPECT_TRUE(has_line(*server, "CREATE " + proto + " "));
    EXPECT_TRUE(has_line(*server, "account=123456789 key_len=16 scene=3 sdk_type=1"))
        << testing::PrintToString(server->output());
    // The room info query follows the entry and carries the room number of the reply.
    ASSERT_TRUE(server->waitForOutput("QUERYINFO " + proto, std::chrono::seconds(10)));
    EXPECT_TRUE(has_line(*server, "room=880001"));
    EXPECT_NE(nullptr, mx_cell_find("channel.room.data-splitter"));
    ASSERT_EQ(0, mavix_leave_channel("room"));
    ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE " + proto); }))
        << testing::PrintToString(server->output());
    EXPECT_TRUE(has_line(*server, "account=123456789"));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), channel_types());
    mavix_cycle(0);
  }
}

TEST_F(RoomJoin, ARefusedEntryMovesToTheSecondAccessPoint) {
  auto server = access_server({"--refuse-create", "1"});
  Var d(join_dict({{server->port(), 0}, {server->port(), 1}}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }))
      << testing::PrintToString(server->output());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types());
  EXPECT_TRUE(has_line(*server, "REFUSED proto=udp"));
  EXPECT_TRUE(has_line(*server, "CREATE proto=tcp"));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=tcp"); }));
}

TEST_F(RoomJoin, NoAccessPointLeftEndsTheJoin) {
  auto server = access_server({"--refuse-create", "5"});
  Var d(join_dict({{server->port(), 1}}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
  EXPECT_NE(0, g_room_events.back().err);
  ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
}

TEST_F(RoomJoin, DtlsAskedOnUdpIsRefusedRatherThanSentInTheClear) {
  auto server = access_server();
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", true));
  Var d(join_dict({{server->port(), 0}}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
  EXPECT_FALSE(has_line(*server, "CREATE"));
}

// The room's conference status: "entered" (1) changes nothing; any other status makes the
// member leave. Either way the push is answered with the conference command.
TEST_F(RoomJoin, AConferenceStatusOtherThanEnteredMakesTheMemberLeave) {
  for (int status : {1, 3}) {
    SCOPED_TRACE(status);
    g_room_events.clear();
    auto server = access_server({"--conf-status", std::to_string(status)});
    Var d(join_dict({{server->port(), 1}}));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
    ASSERT_TRUE(server->waitForOutput("cmd_no=5", std::chrono::seconds(10)))
        << testing::PrintToString(server->output());
    if (status == 1) {
      for (int i = 0; i < 50; ++i)
        mavix_cycle(0);
      EXPECT_FALSE(has_line(*server, "LEAVE"));
      EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types());
      ASSERT_EQ(0, mavix_leave_channel("room"));
      ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=tcp"); }));
    } else {
      ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=tcp"); }))
          << testing::PrintToString(server->output());
      ASSERT_TRUE(until([] { return channel_types().size() >= 3; }));
      EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), channel_types());
      ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
    }
  }
}

// The silence watch checks every 30 s on the engine's clock: 60 s after the last media the link
// stays, 90 s after it (the next check) the link ends with a time-out.
TEST_F(RoomJoin, MoreThanSixtySecondsOfSilenceEndTheLinkWithATimeOut) {
  auto server = access_server({"--rtcp-after-entry"});
  mx_test::ManualClock clock;
  Var d(join_dict({{server->port(), 0}}));  // media travels in datagrams
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  ASSERT_EQ((std::vector<int32_t>{1, 2}), channel_types());
  mx_cell* conn = mx_cell_find("channel.room.session.conn");
  ASSERT_NE(nullptr, conn);
  auto* connector = static_cast<mx_connector*>(conn->priv);
  ASSERT_TRUE(until([&] { return connector->last_recv_s != 0; }))
      << testing::PrintToString(server->output());
  for (int step = 1; step <= 2; ++step) {
    clock.advance_ms(30000);
    for (int i = 0; i < 20; ++i)
      mavix_cycle(0);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types()) << step * 30 << " s";
  }
  clock.advance_ms(30000);
  ASSERT_TRUE(until([] { return channel_types().size() >= 3; }));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), channel_types());
  EXPECT_EQ(-107, g_room_events.back().err);
}

// The member role of mx_road_host: a second engine process that joins through the exported
// interface and prints the events it receives.
TEST_F(RoomJoin, AMemberHostJoinsOverUdpAndTcpAndLeaves) {
  for (const char* proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    auto server = access_server();
    peers::PeerProcess::Options o;
    o.argv = {std::string(SUITE_BINARY_DIR) + "/mavix/mx_road_host",
              "--role",
              "member",
              "--port",
              std::to_string(server->port()),
              "--protocol",
              proto,
              "--account",
              "777001",
              "--seconds",
              "0.5"};
    o.waitForPort = false;
    auto member = peers::PeerProcess::start(o);
    ASSERT_TRUE(member->waitForOutput("DONE", std::chrono::seconds(60)))
        << testing::PrintToString(member->output());
    for (int i = 0; i < 2000 && member->running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, member->stop());  // ended by itself with status 0
    std::vector<std::string> events;
    for (const std::string& l : member->output()) {
      if (l.rfind("EVENT channel", 0) == 0)
        events.push_back(l);
    }
    EXPECT_EQ((std::vector<std::string>{"EVENT channel type=1 err=0", "EVENT channel type=2 err=0",
                                        "EVENT channel type=3 err=0"}),
              events);
    EXPECT_TRUE(has_line(*member, "DONE 0"));
    EXPECT_TRUE(has_line(*server, std::string("CREATE proto=") + proto + " "));
    EXPECT_TRUE(has_line(*server, "account=777001 key_len=16"));
    EXPECT_TRUE(has_line(*server, std::string("LEAVE proto=") + proto + " "))
        << testing::PrintToString(server->output());
  }
}

class RoomQuery : public RoomJoin {
 protected:
  void SetUp() override {
    RoomJoin::SetUp();
    certs_ = peers::makeTestCertificates(dir_.path() + "/certs");
    ASSERT_EQ(mx_ssl_set_ca_file(certs_.caCertPath.c_str()), 0);
  }
  std::unique_ptr<peers::PeerProcess> app_channel(const std::string& mode,
                                                  const std::string& points,
                                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(SUITE_SOURCE_DIR) + "/peers/app_channel/app_channel_peer.py",
        "--cert",
        certs_.serverCertPath,
        "--key",
        certs_.serverKeyPath,
        "--tea-key",
        kTeaKey,
        "--proto-dir",
        proto_dir(),
        "--mode",
        mode,
        "--cmd-app",
        kCmdApp,
        "--points",
        points,
        "--session-key",
        "room-key-from-query",
        "--lifetime",
        "40"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return peers::PeerProcess::start(argv);
  }
  static int32_t set_sso(int port) {
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/sso";
    Var sso(mx_variant_new_dict());
    mx_vdict_set_str(sso.v, "url", url.c_str());
    mx_vdict_set_str(sso.v, "url-default", url.c_str());
    mx_vdict_set_str(sso.v, "key", kTeaKey);
    mx_vdict_set_str(sso.v, "cmd-multi-app", kCmdApp);
    return mavix_set_property("preference.net.sso", sso.v);
  }
  peers::TempDir dir_;
  peers::TestCertificates certs_;
};

TEST_F(RoomQuery, TheQueriedAccessPointsAndKeyEnterTheRoom) {
  auto server = access_server();
  auto app = app_channel("normal", "127.0.0.1:" + std::to_string(server->port()) + ":1");
  ASSERT_EQ(0, set_sso(app->port()));
  Var d(join_dict({}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }))
      << testing::PrintToString(app->output()) << testing::PrintToString(server->output());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types());
  EXPECT_TRUE(has_line(*app, "REQ seq="));
  // "room-key-from-query" is 19 bytes.
  EXPECT_TRUE(has_line(*server, "CREATE proto=tcp"));
  EXPECT_TRUE(has_line(*server, "key_len=19")) << testing::PrintToString(server->output());
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=tcp"); }));
}

TEST_F(RoomQuery, AQueryAnsweredWithAnErrorCodeIsReportedAndEndsTheJoin) {
  auto server = access_server();
  auto app = app_channel("normal", "127.0.0.1:" + std::to_string(server->port()) + ":1",
                         {"--query-result", "1002", "--query-error-text", "no such room"});
  ASSERT_EQ(0, set_sso(app->port()));
  Var d(join_dict({}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
  EXPECT_EQ(-153, g_room_events.back().err);
  bool system = false;
  for (const Event& e : g_room_events)
    system |= e.kind == "system" && e.type == 3 && e.err == -153;
  EXPECT_TRUE(system);
  // The access points of a failed reply are not tried.
  EXPECT_FALSE(has_line(*server, "CREATE"));
}

TEST_F(RoomQuery, AFailedQueryEndsTheJoinWithTheQueryError) {
  auto app = app_channel("404", "");
  ASSERT_EQ(0, set_sso(app->port()));
  Var d(join_dict({}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }))
      << testing::PrintToString(app->output());
  EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
  EXPECT_EQ(-153, g_room_events.back().err);
}

}  // namespace av_session_itest
