// A real join through the exported interface against the loopback access server
// (peers/access_server): direct access points over UDP and TCP, the room query of the
// application channel, a refused room entry moving to the next access point, a failed query,
// and the leave request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_signal.h"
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
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_cryptor.h"
#include "suite_test_path.h"
#include "transport/mx_packet_sender.h"

namespace av_session_itest {

using mavix_test::Var;

const char kRoomKey[] = "00112233445566778899aabbccddeeff";
const char kTeaKey[] = "00112233445566778899aabbccddeeff";
const char kCmdApp[] = "svc.access.query";
const char kCmdReport[] = "svc.quality.report";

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
    std::string cmd = "grep -ahiE 'connector|session|channel|conn|track|msg|decode|pb' " +
                      mavix_test::home() + "/logs/*.log | tail -80 1>&2";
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
  // Joins "room" at the access point 127.0.0.1:port (0 UDP, 1 TCP) and runs the engine until the
  // channel has said whether it is connected.
  static void enter_room(int port, int type = 0) {
    Var d(join_dict({{port, type}}));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  }
  // A member host (mx_road_host --role member) joining the access server at `port`.
  static std::unique_ptr<peers::PeerProcess> member_host(int port, std::vector<std::string> extra) {
    peers::PeerProcess::Options o;
    o.argv = {std::string(SUITE_BINARY_DIR) + "/mavix/mx_road_host", "--role", "member", "--port",
              std::to_string(port)};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.waitForPort = false;
    return peers::PeerProcess::start(o);
  }
  static bool has_line(const peers::PeerProcess& p, const std::string& text) {
    for (const std::string& l : p.output()) {
      if (l.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Waits for a server line that the engine's next steps cause: the engine is cycled meanwhile,
  // since what it received after its last cycle waits for the next one.
  static bool until_line(const peers::PeerProcess& p, const std::string& text, int ms = 10000) {
    return until([&] { return has_line(p, text); }, ms);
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
    ASSERT_TRUE(until_line(*server, "QUERYINFO " + proto));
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

// The host reads the access point the room's connection went to (its own checks of the media
// path need it): the point in use, after a refused one too.
TEST_F(RoomJoin, TheAccessPointInUseIsReadable) {
  const struct {
    const char* refuse;
    std::vector<int> types;  // 0 UDP, 1 TCP, in the order given
    const char* protocol;
  } cases[] = {{"0", {0}, "udp"}, {"0", {1}, "tcp"}, {"1", {0, 1}, "tcp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    g_room_events.clear();
    auto server = access_server({"--refuse-create", c.refuse});
    std::vector<std::pair<int, int>> points;
    for (int type : c.types)
      points.emplace_back(server->port(), type);
    Var d(join_dict(points));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), channel_types());
    Var at(mavix_get_property("channel.room.session.conn.access-point"));
    EXPECT_STREQ(mx_vdict_get_str(at.v, "ip", ""), "127.0.0.1");
    EXPECT_EQ(mx_vdict_get_uint32(at.v, "port", 0), static_cast<uint32_t>(server->port()));
    EXPECT_STREQ(mx_vdict_get_str(at.v, "protocol", ""), c.protocol);
    ASSERT_EQ(0, mavix_leave_channel("room"));
    ASSERT_TRUE(until([] { return channel_types().size() >= 3; }));
  }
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

// "preference.ssl-connection" over UDP: the handshake in carrier frames against the test CA,
// the room entry inside DTLS with the media key and salt in the reply, then signalling in the
// clear and media sealed (the server's sealed report is opened). A server certificate of
// another CA, or naming another host, fails the handshake and the join.
TEST_F(RoomJoin, DtlsOnUdpEntersTheRoomAndOpensSealedMedia) {
  peers::TempDir dir;
  peers::TestCertificates trusted = peers::makeTestCertificates(dir.path() + "/trusted");
  peers::TestCertificates other = peers::makeTestCertificates(dir.path() + "/other");
  peers::TestCertificates named =
      peers::makeTestCertificates(dir.path() + "/named", {"elsewhere.test"});
  struct {
    const char* name;
    const peers::TestCertificates* server;
    const char* ca;
    const char* cipher;
    bool enters;
  } cases[] = {
      {"aes-128-gcm", &trusted, trusted.caCertPath.c_str(), "aes-128-gcm", true},
      {"chacha20", &trusted, trusted.caCertPath.c_str(), "chacha20", true},
      {"another CA", &other, trusted.caCertPath.c_str(), "aes-128-gcm", false},
      {"another host", &named, named.caCertPath.c_str(), "aes-128-gcm", false},
  };
  ASSERT_EQ(0, mavix_test::set_bool("preference.ssl-connection", true));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_room_events.clear();
    ASSERT_EQ(0, mx_ssl_set_ca_file(c.ca));
    auto server =
        access_server({"--cert", c.server->serverCertPath, "--key", c.server->serverKeyPath,
                       "--cipher", c.cipher, "--rtcp-after-entry"});
    Var d(join_dict({{server->port(), 0}}));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }))
        << testing::PrintToString(server->output());
    if (!c.enters) {
      EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
      EXPECT_FALSE(has_line(*server, "CREATE"));
      ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
      continue;
    }
    ASSERT_EQ((std::vector<int32_t>{1, 2}), channel_types())
        << testing::PrintToString(server->output());
    EXPECT_TRUE(has_line(*server, "secure=1 crypto=1")) << testing::PrintToString(server->output());
    EXPECT_TRUE(has_line(*server, "SWITCHED proto=udp"));
    // After the entry the room info query travels in the clear.
    ASSERT_TRUE(until_line(*server, "QUERYINFO proto=udp"));
    mx_cell* conn = mx_cell_find("channel.room.session.conn");
    ASSERT_NE(nullptr, conn);
    auto* connector = static_cast<mx_av_connector*>(conn->priv);
    EXPECT_EQ(std::string(c.cipher) == "chacha20" ? 2 : 1, connector->cipher_type);
    mx_av_cryptor_data* k = mx_av_cryptor_data_of(connector->cryptor);
    ASSERT_NE(nullptr, k);
    ASSERT_TRUE(until([&] { return k->sealed_in.load() >= 1; }))
        << testing::PrintToString(server->output());
    EXPECT_EQ(0u, k->open_failed.load());
    EXPECT_TRUE(until([&] { return connector->base.last_recv_s != 0; }));  // opened: media
    ASSERT_EQ(0, mavix_leave_channel("room"));
    ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
    ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
  }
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
    ASSERT_TRUE(until_line(*server, "cmd_no=5")) << testing::PrintToString(server->output());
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
  // The quality uploads' answers are the room's heartbeat: they would keep the link alive.
  auto server = access_server({"--rtcp-after-entry", "--no-heartbeat"});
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
    auto member = member_host(server->port(),
                              {"--protocol", proto, "--account", "777001", "--seconds", "0.5"});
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

// The room's member lists make the members' in tracks: flag 0x31 a video track and no screen
// share, 0x21 both (with its auxiliary track). Sync sequences 5, 6, 6 are applied; the jump to 9
// asks for the whole list again from 6. The own tracks carry the room's SSRCs.
TEST_F(RoomJoin, MemberListsMakeTheMembersTracks) {
  auto server = access_server({"--peer-member", "900001:0x31:0x2B001", "--peer-member",
                               "900002:0x21:0x2B002", "--sync-seqs", "5,6,6,9"});
  Var d(join_dict({{server->port(), 0}}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  ASSERT_EQ((std::vector<int32_t>{1, 2}), channel_types());
  ASSERT_TRUE(until_line(*server, "client_seq=6")) << testing::PrintToString(server->output());
  ASSERT_TRUE(until([] { return mx_cell_find("channel.room.sub-video-in-900002") != nullptr; }));
  auto ssrc = [](const char* path) {
    mx_cell* c = mx_cell_find(path);
    return c ? mx_vdict_get_uint32(c->params, "ssrc", 0) : 0u;
  };
  // The server's location 0x2A000: its low sixteen bits are the SSRCs' upper half.
  EXPECT_EQ(0xA00021A1u, ssrc("channel.room.video-out"));
  EXPECT_EQ(0xA00071A1u, ssrc("channel.room.sub-video-out"));
  EXPECT_EQ(0xA000E1A1u, ssrc("channel.room.aux-msg-out-stream"));
  // The own video's packet sender is numbered by the session: its filler and context.
  mx_packet_sender* sender =
      mx_packet_sender_of(mx_cell_find("channel.room.video-out.frame-transport.packet-sender"));
  ASSERT_NE(nullptr, sender);
  EXPECT_EQ(reinterpret_cast<void*>(mx_av_connector_fill_seq),
            reinterpret_cast<void*>(sender->fill_seq));
  EXPECT_EQ(static_cast<void*>(mx_cell_find("channel.room.session")), sender->session);
  EXPECT_EQ(0xB00121A4u, ssrc("channel.room.video-in-900001"));
  EXPECT_EQ(nullptr, mx_cell_find("channel.room.sub-video-in-900001"));
  EXPECT_EQ(0xB00221A4u, ssrc("channel.room.video-in-900002"));
  EXPECT_EQ(0xB00271A4u, ssrc("channel.room.sub-video-in-900002"));
  EXPECT_EQ(0xB002E1A4u, ssrc("channel.room.aux-msg-in-stream-900002"));
  // The own account never gets an in track.
  EXPECT_EQ(nullptr, mx_cell_find("channel.room.video-in-123456789"));
  mx_cell* codec = mx_cell_find("channel.room.video-in-900001");
  ASSERT_NE(nullptr, codec);
  mx_variant_s* c = mx_vdict_peek(codec->params, "codec");
  EXPECT_STREQ("video_codec", mx_vdict_get_str(c, "type", ""));
  EXPECT_STREQ("decode", mx_vdict_get_str(c, "codec", ""));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
}

// Two engines in one room, each a member host, over UDP with DTLS: each sees the other (flag
// 0x21: video and screen share) and makes its tracks; A's media, sealed with A's key, is opened
// by the server, relayed with the others' SSRC ending and sealed with B's key, and B opens it.
TEST_F(RoomJoin, TwoMemberHostsSeeEachOtherAndBOpensAsMedia) {
  peers::TempDir dir;
  peers::TestCertificates certs = peers::makeTestCertificates(dir.path() + "/certs");
  auto server = access_server(
      {"--cert", certs.serverCertPath, "--key", certs.serverKeyPath, "--member-flag", "0x21"});
  auto member = [&](const char* account, const char* seconds, const char* media) {
    return member_host(server->port(),
                       {"--account", account, "--seconds", seconds, "--ca", certs.caCertPath,
                        "--auto-recv", "1", "--send-media", media});
  };
  // B stays in the room until A is done (a fixed stay ran out before a slow start of A's
  // engine had even joined).
  auto b = member("777002", "60", "0");
  ASSERT_TRUE(b->waitForOutput("EVENT channel type=2", std::chrono::seconds(30)))
      << testing::PrintToString(b->output());
  auto a = member("777001", "1", "20");
  ASSERT_TRUE(a->waitForOutput("DONE", std::chrono::seconds(60)))
      << testing::PrintToString(a->output());
  ASSERT_EQ(0, kill(b->pid(), SIGUSR1));
  ASSERT_TRUE(b->waitForOutput("DONE", std::chrono::seconds(60)))
      << testing::PrintToString(b->output());
  auto line = [](const peers::PeerProcess& p, const std::string& head) {
    for (const std::string& l : p.output()) {
      if (l.rfind(head, 0) == 0)
        return l;
    }
    return std::string();
  };
  SCOPED_TRACE(testing::PrintToString(server->output()));
  for (const char* t : {"video-in-777002", "sub-video-in-777002", "aux-msg-in-stream-777002",
                        "video-out", "sub-video-out"})
    EXPECT_NE(std::string::npos, line(*a, "TRACKS").find(t)) << line(*a, "TRACKS");
  for (const char* t : {"video-in-777001", "sub-video-in-777001", "aux-msg-in-stream-777001"})
    EXPECT_NE(std::string::npos, line(*b, "TRACKS").find(t)) << line(*b, "TRACKS");
  EXPECT_EQ(std::string::npos, line(*b, "TRACKS").find("video-in-777002"));
  // A's own video SSRC (location 0x2A001: the second entry) reached the server, sealed.
  EXPECT_TRUE(has_line(*a, "SENT media=20 ssrc=0xa00121a1"));
  EXPECT_TRUE(has_line(*server, "RELAYED ssrc=0xa00121a1 to=1"));
  EXPECT_FALSE(has_line(*server, "BADSEAL"));
  EXPECT_EQ("SEALED in=20 failed=0 cipher=1", line(*b, "SEALED"));
}

// The value of ` key=` in a line of a member host, or -1.
long long field_of(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 2);
}

std::string first_line(const peers::PeerProcess& p, const std::string& head) {
  for (const std::string& l : p.output()) {
    if (l.rfind(head, 0) == 0)
      return l;
  }
  return std::string();
}

size_t lines_in_file(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string l; std::getline(in, l);)
    n += l.find(text) != std::string::npos;
  return n;
}

// Two engines in one room with their LAN relays on 127.0.0.1, plain and over DTLS: B's relay
// binds and admits A's host; A's relay is enabled once A is in the room and sends heartbeats to
// B's host channel, which switches B's receiving and sending on and A's sending on when the
// answers come. A's own video then leaves over the relay only (the access server relays none
// of it): B gets it with the LAN's SSRC ending and counts it as A's. B keeps hearing A alone: a
// third sender's datagram is dropped. Over DTLS each relay accepts the other engine's self-made
// certificate after its log line.
TEST_F(RoomJoin, TwoMemberHostsCarryMediaOverTheirLanRelays) {
  peers::TempDir dir;
  peers::TestCertificates certs = peers::makeTestCertificates(dir.path() + "/certs");
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "plain");
    std::vector<std::string> server_args = {"--member-flag", "0x21"};
    std::vector<std::string> ca;
    if (dtls) {
      server_args.insert(server_args.end(),
                         {"--cert", certs.serverCertPath, "--key", certs.serverKeyPath});
      ca = {"--ca", certs.caCertPath};
    }
    auto server = access_server(server_args);
    std::vector<std::string> b_args = {"--account",   "777002",     "--seconds", "14",
                                       "--auto-recv", "1",          "--lan-ip",  "127.0.0.1",
                                       "--lan-peer",  "127.0.0.1:0"};
    b_args.insert(b_args.end(), ca.begin(), ca.end());
    auto b = member_host(server->port(), b_args);
    ASSERT_TRUE(b->waitForOutput("EVENT channel type=2", std::chrono::seconds(30)))
        << testing::PrintToString(b->output());
    const long long b_port = field_of(first_line(*b, "LANHOST"), "port");
    ASSERT_GT(b_port, 0) << testing::PrintToString(b->output());
    // A stays past its relay's second clock delta (the first, sent at once, says "unknown").
    std::vector<std::string> a_args = {
        "--account",     "777001",    "--seconds",    "8",
        "--lan-ip",      "127.0.0.1", "--lan-peer",   "127.0.0.1:" + std::to_string(b_port),
        "--lan-send",    "1",         "--send-media", "20",
        "--media-after", "1000"};
    a_args.insert(a_args.end(), ca.begin(), ca.end());
    auto a = member_host(server->port(), a_args);
    ASSERT_TRUE(a->waitForOutput("SENT media=20", std::chrono::seconds(40)))
        << testing::PrintToString(a->output());
    // A third sender on B's relay port, after A's channel has been heard.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(b_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t rtp[] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0xA0, 0x01, 0x21, 0xA1, 9, 9, 9, 9};
    EXPECT_EQ(static_cast<ssize_t>(sizeof rtp),
              sendto(fd, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    close(fd);
    ASSERT_TRUE(a->waitForOutput("DONE", std::chrono::seconds(60)))
        << testing::PrintToString(a->output());
    ASSERT_TRUE(b->waitForOutput("DONE", std::chrono::seconds(60)))
        << testing::PrintToString(b->output());
    SCOPED_TRACE(testing::PrintToString(a->output()));
    SCOPED_TRACE(testing::PrintToString(b->output()));
    SCOPED_TRACE(testing::PrintToString(server->output()));
    EXPECT_TRUE(has_line(*b, "LANPEER 127.0.0.1:0 0"));
    // Each room entry rebound its relay (after the host's own bind), on the port A was given.
    const std::string b_log = first_line(*b, "LOG").substr(4);
    EXPECT_EQ(2u, lines_in_file(b_log, "host address changed or rebind required, rebind."));
    for (const std::string& l : b->output()) {
      if (l.rfind("LANHOST ", 0) == 0) {
        EXPECT_EQ(b_port, field_of(l, "port")) << l;
      }
    }
    // Heartbeats: B's requests switched both of its ways on, A's answers its sending.
    EXPECT_TRUE(has_line(*b, "LANSTATE bind=1 recv=1 send=1"));
    EXPECT_TRUE(has_line(*a, "LANSTATE bind=1 recv=0 send=1"));
    const std::string a_fig = first_line(*a, "LANFIGURES");
    EXPECT_EQ(1, field_of(a_fig, "send")) << a_fig;
    EXPECT_GT(field_of(a_fig, "send-rtt"), 0) << a_fig;
    const std::string b_fig = first_line(*b, "LANFIGURES");
    EXPECT_EQ(1, field_of(b_fig, "recv")) << b_fig;
    // B's clock estimate from A's deltas: one clock on one machine, so near 0 (not unknown).
    EXPECT_LT(std::llabs(field_of(b_fig, "delta")), 50) << b_fig;
    // A's video over the relay: none of it through the server, all of it counted as A's.
    EXPECT_TRUE(has_line(*a, "SENT media=20 ssrc=0xa00121a1"));
    EXPECT_FALSE(has_line(*server, "RELAYED ssrc=0xa00121a1"));
    long long counted = 0;
    for (const std::string& l : b->output()) {
      if (l.rfind("SOURCE uin=777001 ", 0) == 0)
        counted += field_of(l, "video");
    }
    EXPECT_EQ(20, counted);
    EXPECT_GE(lines_in_file(b_log, "(lan-relay-host) receive message from invalid peer(127.0.0.1:"),
              1u);
    if (dtls) {
      const std::string a_log = first_line(*a, "LOG").substr(4);
      for (const std::string& log : {a_log, b_log})
        EXPECT_GE(lines_in_file(log, "===>[SSL] callback with certificate at depth: 0"), 1u) << log;
      EXPECT_GE(lines_in_file(a_log, "'lan-relay-peer' ssl connected"), 1u);
      EXPECT_FALSE(has_line(*server, "BADSEAL"));
    }
  }
}

std::vector<std::string> g_report_texts;
int32_t record_report(void*, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  std::string scope = mx_vdict_get_str(d, "scope", "");
  if (scope == "session") {
    g_report_texts.push_back(
        "session room_id=" + std::to_string(mx_vdict_get_int64(d, "room_id", -1)) +
        " uin=" + std::to_string(mx_vdict_get_uint64(d, "uin", 0)) +
        " connect_state=" + std::to_string(mx_vdict_get_int64(d, "connect_state", -1)) +
        " end_result=" + std::to_string(mx_vdict_get_int64(d, "end_result", -1)) +
        " destination_ip=" + mx_vdict_get_str(d, "destination_ip", "") +
        " client_wan_ip=" + mx_vdict_get_str(d, "client_wan_ip", ""));
  } else {
    g_report_texts.push_back(scope);
  }
  return 0;
}

// The profile's report asks the connector for its sets: the session's figures of the entered
// room, then the common, system and network sets.
TEST_F(RoomJoin, TheSessionReportCarriesTheRoomsFigures) {
  auto server = access_server();
  ASSERT_NO_FATAL_FAILURE(enter_room(server->port()));
  mx_cell* observer = mx_cell_find("profile.observer");
  ASSERT_NE(nullptr, observer);
  g_report_texts.clear();
  ASSERT_TRUE(mx_cell_signal_bind_ctx(observer, "s_update", record_report, nullptr));
  mx_cell_signal_emit(observer, "s_report_start", nullptr);
  mx_cell_signal_unbind(observer, "s_update", record_report, nullptr);
  // The join is still counted as in progress (3) until the first report ends it (0); the own
  // video track's codec cell adds its capture figures after the connector's sets.
  EXPECT_EQ((std::vector<std::string>{"session room_id=880001 uin=123456789 connect_state=1 "
                                      "end_result=0 destination_ip=127.0.0.1 "
                                      "client_wan_ip=127.0.0.1",
                                      "common", "system", "netinfo", "capture"}),
            g_report_texts);
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
}

// With automatic receive the members' video tracks start at once and the room is asked for
// their views (480 x 360 each, view type 3); a view the app turns off is asked for again
// without that member.
TEST_F(RoomJoin, AutomaticReceiveStartsTheTracksAndAsksForTheirViews) {
  auto server = access_server(
      {"--peer-member", "900001:0x31:0x2B001", "--peer-member", "900003:0x01:0x2B003"});
  Var d(join_dict({{server->port(), 0}}));
  mx_vdict_set_bool(d.v, "auto_recv", true);
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  // The engine runs while the test cycles it.
  ASSERT_TRUE(until([&] { return has_line(*server, "VIEW proto=udp count=2"); }))
      << testing::PrintToString(server->output());
  EXPECT_TRUE(has_line(*server, "type=3 views=900001:480x360,900003:480x360"));
  mx_cell* track = mx_cell_find("channel.room.video-in-900003");
  ASSERT_NE(nullptr, track);
  EXPECT_TRUE(mx_cell_is_started(track));
  Var off(mx_variant_new_dict());
  mx_vdict_set_bool(off.v, "enabled", false);
  ASSERT_EQ(0, mavix_set_property("channel.room.video-in-900003.enabled", off.v));
  ASSERT_TRUE(until([&] { return has_line(*server, "VIEW proto=udp count=1"); }))
      << testing::PrintToString(server->output());
  EXPECT_TRUE(has_line(*server, "views=900001:480x360"));
  ASSERT_TRUE(until([&] { return !mx_cell_is_started(track); }));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
}

// These tests look at what the session asks of its tracks' codec cells, not at coding: a
// transport-only probe takes the codec cell's class name ("video_codec") for the test's
// process and counts the key frames it is asked for.
int g_keyframes_asked = 0;
int32_t pass_codec_keyframe(void*, void*) {
  ++g_keyframes_asked;
  return 0;
}
void* pass_codec_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
int32_t pass_codec_setup(mx_cell* cell, mx_variant_s*) {
  return mx_cell_signal_bind_ctx(cell, "s_force_keyframe", pass_codec_keyframe, cell) ? 0 : -1;
}
const mx_cell_class kTransportOnlyCodecProbe = {
    "video_codec", pass_codec_new, nullptr, pass_codec_setup, nullptr, nullptr, nullptr};

class RoomTracks : public RoomJoin {
 protected:
  void SetUp() override {
    RoomJoin::SetUp();
    g_keyframes_asked = 0;
    mx_cell_class_register(&kTransportOnlyCodecProbe);
  }
  // The stand-in must not outlive the fixture; module classes come back at the next start.
  void TearDown() override {
    RoomJoin::TearDown();
    mx_cell_class_clear_registered();
  }
};

// The access connection recovered: the started own video tracks' codecs are asked for a key
// frame, the stopped ones are not.
TEST_F(RoomTracks, ARecoveredLinkAsksTheStartedVideoCodecsForKeyFrames) {
  auto server = access_server();
  ASSERT_NO_FATAL_FAILURE(enter_room(server->port()));
  mx_cell* share = mx_cell_find("channel.room.sub-video-out");
  ASSERT_NE(nullptr, share);
  ASSERT_NE(nullptr, mx_cell_find_child(share, "codec"));
  auto* connector = static_cast<mx_av_connector*>(mx_cell_find("channel.room.session.conn")->priv);
  mx_signal_emit(connector->base.channel->s_recovered, nullptr);
  EXPECT_EQ(0, g_keyframes_asked);  // nothing started yet
  Var on(mx_variant_new_dict());
  mx_vdict_set_bool(on.v, "enabled", true);
  ASSERT_EQ(0, mavix_set_property("channel.room.sub-video-out.enabled", on.v));
  ASSERT_TRUE(until([&] { return mx_cell_is_started(share); }));
  mx_signal_emit(connector->base.channel->s_recovered, nullptr);
  EXPECT_EQ(1, g_keyframes_asked);
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
}

// A screen-share packet from a member the lists know without tracks (flag 0): with automatic
// receive its sub-video-in-U and aux-msg-in-stream-U are made and started; without, it is
// dropped.
TEST_F(RoomJoin, ASharePacketOfAMemberWithoutTracksMakesThemWithAutomaticReceive) {
  for (bool automatic : {true, false}) {
    SCOPED_TRACE(automatic);
    g_room_events.clear();
    auto server = access_server({"--peer-member", "900005:0:0x2B005", "--sync-seqs", "1",
                                 "--share-media-after-entry", "3"});
    Var d(join_dict({{server->port(), 0}}));
    mx_vdict_set_bool(d.v, "auto_recv", automatic);
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
    ASSERT_TRUE(until_line(*server, "SHAREMEDIA"));
    if (automatic) {
      ASSERT_TRUE(
          until([] { return mx_cell_find("channel.room.sub-video-in-900005") != nullptr; }));
      EXPECT_NE(nullptr, mx_cell_find("channel.room.aux-msg-in-stream-900005"));
      EXPECT_TRUE(mx_cell_is_started(mx_cell_find("channel.room.sub-video-in-900005")));
    } else {
      for (int i = 0; i < 100; ++i)
        mavix_cycle(0);
      EXPECT_EQ(nullptr, mx_cell_find("channel.room.sub-video-in-900005"));
    }
    EXPECT_EQ(nullptr, mx_cell_find("channel.room.video-in-900005"));
    ASSERT_EQ(0, mavix_leave_channel("room"));
    ASSERT_TRUE(until([&] { return has_line(*server, "LEAVE proto=udp"); }));
    ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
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

// Auth type 2: the room query carries a ticket made here under the host's secret key, which
// the application channel's server reads back with the same key.
TEST_F(RoomQuery, AuthTypeTwoSendsALocallyMadeTicket) {
  auto server = access_server();
  auto app = app_channel("normal", "127.0.0.1:" + std::to_string(server->port()) + ":1",
                         {"--ticket-key", "0123456789abcdef"});
  ASSERT_EQ(0, set_sso(app->port()));
  Var d(join_dict({}));
  mx_vdict_set_uint32(d.v, "auth_type", 2);
  Var auth(mx_variant_new_dict());
  mx_vdict_set_int32(auth.v, "auth_bits", 0x7f);
  mx_vdict_set_int32(auth.v, "account_type", 7);
  mx_vdict_set_str(auth.v, "secret_key", "0123456789abcdef");
  mx_vdict_set_int32(auth.v, "expire_time", 600);
  mx_vdict_set(d.v, "auth_info", auth.v);
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([&] { return has_line(*app, "TICKET "); }))
      << testing::PrintToString(app->output());
  EXPECT_TRUE(has_line(*app, "TICKET account=123456789 appid=1400046799 relation=5 expires_in="))
      << testing::PrintToString(app->output());
  EXPECT_TRUE(has_line(*app, "auth_bits=127 account_type=7"))
      << testing::PrintToString(app->output());
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  ASSERT_EQ(0, mavix_leave_channel("room"));
}

// When the link ends, the connector's statistics go into the profile plug-in's quality report,
// which leaves through the application channel.
TEST_F(RoomQuery, TheQualityReportLeavesThroughTheApplicationChannelAtStreamStop) {
  // An earlier join's report still waiting for its answer would be sent when this channel opens.
  std::remove((mavix_test::documents() + "/1400046799_report_pb.dump").c_str());
  auto server = access_server();
  auto app = app_channel("normal", "127.0.0.1:" + std::to_string(server->port()) + ":0",
                         {"--cmd-report", kCmdReport});
  ASSERT_EQ(0, set_sso(app->port()));
  Var sso(mavix_get_property("preference.net.sso"));
  mx_vdict_set_str(sso.v, "cmd-report-dc", kCmdReport);
  ASSERT_EQ(0, mavix_set_property("preference.net.sso", sso.v));
  Var d(join_dict({}));
  ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
  ASSERT_TRUE(until([] { return channel_types().size() >= 2; }));
  ASSERT_EQ((std::vector<int32_t>{1, 2}), channel_types());
  ASSERT_TRUE(until([&] { return has_line(*server, "UPLOAD proto=udp"); }));
  EXPECT_FALSE(has_line(*app, "REPORT "));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  ASSERT_TRUE(until([&] { return has_line(*app, "REPORT "); }))
      << testing::PrintToString(app->output());
  EXPECT_TRUE(has_line(*app, "uin=123456789"));
  EXPECT_TRUE(has_line(*app, "room=880001 end=0")) << testing::PrintToString(app->output());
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

// The room service cannot be reached (nothing listens at its address), or the query cannot
// even be sent (no service key set): either way the join ends with the query error and the
// system event.
TEST_F(RoomQuery, AQueryThatCannotReachItsServerEndsTheJoin) {
  int port = 0;
  {
    auto gone = access_server();  // a loopback port that is free once this peer has ended
    port = gone->port();
  }
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "nothing listens" : "no service key");
    g_room_events.clear();
    ASSERT_EQ(0, set_sso(port));
    if (!with_key) {
      Var sso(mx_variant_new_dict());
      mx_vdict_set_str(sso.v, "url", ("https://127.0.0.1:" + std::to_string(port)).c_str());
      mx_vdict_set_str(sso.v, "cmd-multi-app", kCmdApp);
      ASSERT_EQ(0, mavix_set_property("preference.net.sso", sso.v));
    }
    Var d(join_dict({}));
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return channel_types().size() >= 2; }, 30000));
    EXPECT_EQ((std::vector<int32_t>{1, 3}), channel_types());
    EXPECT_EQ(-153, g_room_events.back().err);
    bool system = false;
    for (const Event& e : g_room_events)
      system |= e.kind == "system" && e.type == 3 && e.err == -153;
    EXPECT_TRUE(system);
    ASSERT_TRUE(until([] { return mx_cell_find("channel.room") == nullptr; }));
  }
}

}  // namespace av_session_itest
