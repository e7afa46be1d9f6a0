// The room session's control road against the loopback access server (peers/access_server,
// steered with "CTRL" datagrams): the own video's av state and its 15 s repetition, the
// ability change with the format clamp, the redirect and the switch, fast control both ways,
// quality pushes reaching the codec, and the reporter's uploads and heartbeat round trip.
// These tests look at what the session hands its tracks' codec cells, not at coding: a
// transport-only probe takes the codec cell's class name ("video_codec") for the test's process
// and records what it is handed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "core/mx_stat.h"
#include "core/mx_test_support.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "peers/harness/peer_process.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/int_msgs.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_data_path.h"
#include "plugins/av_session/av_fast_ctrl.h"
#include "plugins/av_session/av_qos_strategy.h"
#include "plugins/av_session/av_sess_reporter.h"
#include "plugins/av_session/av_session.h"
#include "plugins/lan_relay/lan_relay.h"
#include "suite_test_path.h"
#include "transport/mx_frame_packet.h"

namespace av_session_ctrl_itest {

using mavix_test::Var;

const char kKey[] = "00112233445566778899aabbccddeeff";
constexpr uint64_t kOwnUin = 123456789ull;

// What the pass-through codecs were handed, in order.
struct Seen {
  Seen(std::string cell_id, std::string name) : cell(std::move(cell_id)), signal(std::move(name)) {}
  std::string cell;
  std::string signal;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  std::vector<uint32_t> words;
};
std::vector<Seen> g_seen;
std::vector<uint32_t> g_clear_pending;
std::vector<std::string> g_tips;

struct CodecPriv {
  mx_cell* cell;
};

int32_t on_video_qos(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  Seen s{cell->parent ? cell->parent->id : "", "s_video_qos"};
  s.a = mx_vdict_get_uint32(d, "major-seq", 0);
  s.b = mx_vdict_get_uint32(d, "mini-seq", 0);
  s.c = mx_vdict_get_bool(d, "udt", false);
  auto* rec = static_cast<const uint32_t*>(mx_variant_get_ptr(mx_vdict_peek(d, "qos")));
  if (rec)
    s.words.assign(rec, rec + 2 * kQosWords);
  g_seen.push_back(s);
  return 0;
}

int32_t on_fast_ctrl(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* f = static_cast<const mx_video_fastctrl*>(
      mx_variant_get_ptr(mx_vdict_peek(static_cast<mx_variant_s*>(data), "data")));
  Seen s{cell->parent ? cell->parent->id : "", "s_fast_ctrl"};
  if (f) {
    s.a = f->optype;
    s.b = f->update_count ? f->gop_index : f->slot_count;
    s.c = f->source;
    s.d = f->update_count;
  }
  g_seen.push_back(s);
  return 0;
}

int32_t on_dpb(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  Seen s{cell->id, "dpb-ctrl"};
  s.a = static_cast<uint32_t>(mx_variant_get_int32(p->value));
  g_seen.push_back(s);
  return 0;
}

void* codec_new(mx_cell* cell) {
  return new CodecPriv{cell};
}

void codec_destroy(mx_cell* cell) {
  delete static_cast<CodecPriv*>(cell->priv);
  cell->priv = nullptr;
}

int32_t codec_setup(mx_cell* cell, mx_variant_s*) {
  mx_cell_signal_bind_ctx(cell, "s_video_qos", on_video_qos, cell);
  mx_cell_signal_bind_ctx(cell, "s_fast_ctrl", on_fast_ctrl, cell);
  if (strncmp(cell->id, "stream_decoder_", 15) == 0) {
    mx_property* p =
        mx_cell_property_new(cell, "dpb-ctrl", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
    mx_property_watch(p, on_dpb, cell);
  }
  return 0;
}

const mx_cell_class kTransportOnlyCodecProbe = {
    "video_codec", codec_new, codec_destroy, codec_setup, nullptr, nullptr, nullptr};

int32_t on_clear_pending(void*, void* data) {
  g_clear_pending.push_back(*static_cast<uint32_t*>(data));
  return 0;
}

std::string text_or_empty(const char* t) {
  return t ? t : "";
}

std::vector<std::pair<uint32_t, uint32_t>> g_send_rates;  // big and sub video, per report

int32_t on_tips(void*, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  g_tips.push_back(text_or_empty(mx_vdict_get_str(d, "tips", nullptr)));
  g_send_rates.emplace_back(mx_vdict_get_uint32(d, "big-video-sending-rate", 0),
                            mx_vdict_get_uint32(d, "sub-video-sending-rate", 0));
  return 0;
}

std::vector<int32_t> g_channel_types;
std::vector<std::string> g_role_changes;

int32_t on_channel(void*, void* data) {
  auto* d = static_cast<mx_variant_s*>(data);
  mx_variant_s* type = mx_vdict_peek(d, "type");
  if (mx_variant_type(type) == MX_VT_STRING)
    g_role_changes.push_back(std::string(mx_variant_get_str(type)) + " " +
                             std::to_string(mx_vdict_get_int32(d, "err", -1)) + " " +
                             text_or_empty(mx_vdict_get_str(d, "err-msg", nullptr)));
  else
    g_channel_types.push_back(mx_vdict_get_int32(d, "type", 0));
  return 0;
}

class RoomControl : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_clear_pending.clear();
    g_tips.clear();
    g_send_rates.clear();
    g_channel_types.clear();
    g_role_changes.clear();
    std::ofstream(mavix_test::documents() + "/1400046799.conf")
        << R"({"data": {"scheme": 3, "conf": [{"role": "user", "video": {"fps": 18}}]}})";
    // Another test may have put its own module in the relay's slot.
    ASSERT_EQ(0, mx_module_install(&mx_lan_relay_module));
    PassiveEngine::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&kTransportOnlyCodecProbe));
    ASSERT_EQ(0, mavix_handle_event("event.channel", on_channel, nullptr));
    ASSERT_EQ(0, mavix_handle_event("event.tips", on_tips, nullptr));
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(SUITE_SOURCE_DIR) + "/peers/access_server/access_server.py",
        "--proto-dir",      std::string(SUITE_SOURCE_DIR) + "/mavix/plugins/av_protos/proto",
        "--lifetime",       "60"};
    for (const std::string& a : server_args())
      argv.push_back(a);
    server_ = peers::PeerProcess::start(argv);
    ctrl_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  }
  // What the access server is started with besides its defaults.
  virtual std::vector<std::string> server_args() const { return {}; }
  void TearDown() override {
    if (ctrl_fd_ >= 0)
      close(ctrl_fd_);
    PassiveEngine::TearDown();
    if (HasFailure()) {
      fprintf(stderr, "%s\n", testing::PrintToString(server_->output()).c_str());
      std::string cmd = "grep -ahiE 'connector|session|redirect|stream|transport|codec' " +
                        mavix_test::home() + "/logs/*.log | tail -60 1>&2";
      if (std::system(cmd.c_str()) != 0)
        fprintf(stderr, "no engine log\n");
    }
  }
  void join(bool auto_recv = false) {
    Var d(mx_variant_new_dict());
    if (auto_recv)
      mx_vdict_set_bool(d.v, "auto_recv", true);
    mx_vdict_set_uint32(d.v, "appid", 1400046799);
    mx_vdict_set_uint64(d.v, "identifier", kOwnUin);
    mx_vdict_set_int32(d.v, "relation_id", 5);
    mx_vdict_set_str(d.v, "role", "user");
    Var ap(mx_variant_new_dict());
    mx_vdict_set_bool(ap.v, "enable", true);
    mx_vdict_set_str(ap.v, "key", kKey);
    Var list(mx_variant_new_array());
    Var e(mx_variant_new_dict());
    mx_vdict_set_str(e.v, "ip", "127.0.0.1");
    mx_vdict_set_int32(e.v, "port", server_->port());
    mx_vdict_set_int32(e.v, "type", 0);
    mx_variant_array_append(list.v, e.v);
    mx_vdict_set(ap.v, "access-list", list.v);
    mx_vdict_set(d.v, "access-point", ap.v);
    ASSERT_EQ(0, mavix_join_channel("room", d.v)) << mavix_err_msg();
    ASSERT_TRUE(until([] { return g_channel_types.size() >= 2; }));
    ASSERT_EQ((std::vector<int32_t>{1, 2}), g_channel_types);
    session_ = mx_cell_find("channel.room.session");
    ASSERT_NE(nullptr, session_);
  }
  mx_av_session_ctrl* ctrl() { return &static_cast<mx_av_session*>(session_->priv)->ctrl; }
  // A stand-in out or in track under the channel with a pass-through codec (and, for an in
  // track, its member's decoder).
  mx_cell* track(const char* id, uint64_t decoder_uin = 0) {
    mx_cell* channel = mx_cell_find("channel.room");
    mx_cell* t = mx_cell_find_child(channel, id);
    if (!t) {
      EXPECT_EQ(0, mx_cell_create(channel, &t, "video_codec", id, nullptr));
    }
    mx_cell* codec = mx_cell_find_child(t, "codec");
    if (!codec) {
      EXPECT_EQ(0, mx_cell_create(t, &codec, "video_codec", "codec", nullptr));
    }
    if (decoder_uin) {
      std::string dec = "stream_decoder_" + std::to_string(decoder_uin);
      mx_cell* c = nullptr;
      EXPECT_EQ(0, mx_cell_create(codec, &c, "video_codec", dec.c_str(), nullptr));
    }
    return t;
  }
  void command(const std::string& json) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text = "CTRL " + json;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), sendto(ctrl_fd_, text.data(), text.size(), 0,
                                                        reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  static bool until(const std::function<bool()>& done, int ms = 20000) {
    return mavix_test::cycle_until(done, ms);
  }
  // The lines the server printed that hold `text`. A request the transport sent again while
  // its answer was late prints the same line, sequence number included, and counts once;
  // lines without a sequence number (the server's own pushes) count each time.
  size_t count(const std::string& text) const {
    std::set<std::string> requests;
    size_t n = 0;
    for (const std::string& l : server_->output()) {
      if (l.find(text) == std::string::npos)
        continue;
      if (l.find(" seq=") == std::string::npos || requests.insert(l).second)
        ++n;
    }
    return n;
  }
  bool wait_count(const std::string& text, size_t n) {
    return until([&] { return count(text) >= n; });
  }
  static size_t seen(const std::string& cell, const std::string& signal) {
    size_t n = 0;
    for (const Seen& s : g_seen)
      n += s.cell == cell && s.signal == signal;
    return n;
  }
  static const Seen* last(const std::string& cell, const std::string& signal) {
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it) {
      if (it->cell == cell && it->signal == signal)
        return &*it;
    }
    return nullptr;
  }
  // Cycles for a short real while, for what must not happen.
  static void settle(int ms = 300) {
    until([] { return false; }, ms);
  }

  std::unique_ptr<peers::PeerProcess> server_;
  int ctrl_fd_ = -1;
  mx_cell* session_ = nullptr;
};

TEST_F(RoomControl, TheOwnVideoStateRepeatsEvery15SecondsWhileRequested) {
  mx_test::ManualClock clock;
  join();
  // The room holds the video stopped (answer 4): the request stays and is repeated.
  command(R"({"do": "set", "av_answer": 4})");
  ASSERT_TRUE(wait_count("SET ", 1));
  Var on(mx_variant_new_dict());
  mx_vdict_set_bool(on.v, "enabled", true);
  mx_vdict_set_int32(on.v, "index", 0);
  ASSERT_EQ(0, mx_av_session_start_out_track(ctrl(), on.v));
  ASSERT_TRUE(wait_count("AVSTATE proto=udp", 1));
  EXPECT_EQ(1u, count("state=3 avstate=4"));
  ASSERT_TRUE(until([&] { return ctrl()->av_state == 2; }));
  for (int i = 1; i <= 2; ++i) {
    clock.advance_ms(15000);
    ASSERT_TRUE(wait_count("state=3 avstate=2", static_cast<size_t>(i))) << i;
  }
  // Disabling sends 1 once and ends the repetition.
  Var off(mx_variant_new_dict());
  mx_vdict_set_bool(off.v, "enabled", false);
  ASSERT_EQ(0, mx_av_session_start_out_track(ctrl(), off.v));
  ASSERT_TRUE(wait_count("state=1 avstate=2", 1));
  clock.advance_ms(15000);
  clock.advance_ms(15000);
  settle();
  EXPECT_EQ(1u, count("state=1 "));
  EXPECT_EQ(2u, count("state=3 avstate=2"));
  EXPECT_EQ(4u, count("AVSTATE proto=udp"));
  // The hook refuses what is not a dict.
  Var text(mx_variant_new_str("on"));
  EXPECT_EQ(-3, mx_av_session_start_out_track(ctrl(), text.v));
}

// Accepted by the room (answer 1), the own video starts; without a camera the start fails and
// the session withdraws the request.
TEST_F(RoomControl, AnAcceptedVideoThatCannotStartIsWithdrawn) {
  join();
  ASSERT_EQ(0, mx_av_session_change_av_state(ctrl(), 3));
  ASSERT_TRUE(wait_count("state=1 avstate=3", 1));
  ASSERT_TRUE(until([&] { return ctrl()->av_state == 2; }));  // the answer to the stop
  EXPECT_EQ(1u, count("state=3 avstate=4"));
  mx_cell* video = mx_cell_find("channel.room.video-out");
  ASSERT_NE(nullptr, video);
  EXPECT_FALSE(mx_cell_is_started(video));
}

TEST_F(RoomControl, AnAnswerOfFiveOnlyStopsAVideoTheRoomHeldStopped) {
  join();
  command(R"({"do": "set", "av_answer": 5})");
  ASSERT_TRUE(wait_count("SET ", 1));
  ctrl()->av_state = 3;
  ASSERT_EQ(0, mx_av_session_change_av_state(ctrl(), 3));
  ASSERT_TRUE(wait_count("AVSTATE", 1));
  settle();
  EXPECT_EQ(3, ctrl()->av_state);  // 5 while the state is 3 changes nothing
  ctrl()->av_state = 1;
  ASSERT_EQ(0, mx_av_session_change_av_state(ctrl(), 3));
  ASSERT_TRUE(until([&] { return ctrl()->av_state == 2; }));
}

TEST_F(RoomControl, AFormatOf8By4000IsClampedAndTheAbilityRenegotiated) {
  join();
  EXPECT_GE(ctrl()->cpu_class, 1);
  EXPECT_LE(ctrl()->cpu_class, 4);
  EXPECT_EQ(480u, ctrl()->big_view[0]);
  EXPECT_EQ(144u, ctrl()->small_view[1]);
  Var v(mx_variant_new_dict());
  mx_vdict_set_int32(v.v, "width", 8);
  mx_vdict_set_int32(v.v, "height", 4000);
  mavix_set_property("preference.stream.video", v.v);
  ASSERT_TRUE(wait_count("ABILITY proto=udp", 1));
  EXPECT_EQ(1u, count("width=16 height=2160"));
  EXPECT_EQ(16, mavix_test::get_int("preference.video.format_fix_width"));
  EXPECT_EQ(2160, mavix_test::get_int("preference.video.format_fix_height"));
  // The ability carries the screen size of the sub-video preference and fast control.
  Var sub(mx_variant_new_dict());
  mx_vdict_set_int32(sub.v, "width", 1280);
  mx_vdict_set_int32(sub.v, "height", 720);
  mavix_set_property("preference.stream.sub-video", sub.v);
  ASSERT_TRUE(wait_count("ABILITY proto=udp", 2));
  EXPECT_EQ(1u, count("screen=1280x720 fastctrl=2"));
  // The room's answer reaches the host as "role-changed".
  ASSERT_TRUE(until([] { return g_role_changes.size() >= 2; }));
  EXPECT_EQ("role-changed 0 success", g_role_changes[0]);
  // A value without its height is refused and sends nothing.
  Var bad(mx_variant_new_dict());
  mx_vdict_set_int32(bad.v, "width", 640);
  mavix_set_property("preference.stream.video", bad.v);
  settle();
  EXPECT_EQ(2u, count("ABILITY proto=udp"));
}

// The engine log's lines that hold `text`, the lines of the tests before in this process too.
size_t engine_log_lines(const std::string& text) {
  mx_log_flush();
  std::string cmd = "grep -ahF '" + text + "' " + mavix_test::home() + "/logs/*.log | wc -l";
  std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
  unsigned long n = 0;
  return f && fscanf(f.get(), "%lu", &n) == 1 ? n : 0;
}

TEST_F(RoomControl, ARedirectSwitchesToTheNewConnectorAndASecondOneIsIgnored) {
  const std::string switched = "[AV_CONNECTOR] connector_switch";
  const size_t switches = engine_log_lines(switched);
  join();
  mx_cell* first = mx_cell_find("channel.room.session.conn");
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(wait_count("UPLOAD", 1));  // the member has been heard
  command(R"({"do": "redirect"})");
  command(R"({"do": "redirect"})");
  ASSERT_TRUE(wait_count("PUSHED cmd=799", 2));
  ASSERT_TRUE(wait_count("CREATE proto=udp", 2));
  ASSERT_TRUE(wait_count("VIDEO after redirect", 1));
  // The first video packet switches the session; the old connector leaves the room.
  ASSERT_TRUE(until([&] {
    mx_cell* c = mx_cell_find("channel.room.session.conn");
    return c && c != first && !mx_cell_find("channel.room.session.redirector");
  }));
  ASSERT_TRUE(wait_count("LEAVE proto=udp", 1));
  settle();
  EXPECT_EQ(2u, count("CREATE proto=udp"));  // the second request came during the redirect
  EXPECT_EQ(nullptr, ctrl()->redirector);
  // Only the first of the redirected video packets asked for the switch.
  EXPECT_EQ(switches + 1, engine_log_lines(switched));
  // After the switch the new connector carries the session (its uploads go out), and a new
  // redirect starts again.
  size_t uploads = count("UPLOAD");
  ASSERT_TRUE(wait_count("UPLOAD", uploads + 1));
  command(R"({"do": "redirect"})");
  ASSERT_TRUE(wait_count("CREATE proto=udp", 3));
  ASSERT_TRUE(until([] { return mx_cell_find("channel.room.session.redirector") == nullptr; }));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), g_channel_types);
}

TEST_F(RoomControl, ARedirectWithoutPrivilegeMapIsIgnored) {
  join();
  ASSERT_TRUE(wait_count("UPLOAD", 1));
  command(R"({"do": "redirect", "privilege": false})");
  ASSERT_TRUE(wait_count("PUSHED cmd=799", 1));
  settle(500);
  EXPECT_EQ(1u, count("CREATE proto=udp"));
}

TEST_F(RoomControl, FastControlFromTheRoomReachesTheEncodersAndTheDecoders) {
  join();
  track("video-out");
  track("sub-video-out");
  track("video-in-555", 555);
  mx_cell* send_ctrl = mx_cell_find("channel.room.send-ctrl");
  ASSERT_NE(nullptr, send_ctrl);
  mx_cell_signal_bind_ctx(send_ctrl, "s_clr_pend", on_clear_pending, nullptr);
  ASSERT_TRUE(wait_count("UPLOAD", 1));
  // A fast update from the screen share's viewer reaches the screen-share encoder.
  command(R"({"do": "fastctrl", "optype": 1, "updates": [[555, 3, 41, 40, 1]]})");
  ASSERT_TRUE(until([] { return seen("sub-video-out", "s_fast_ctrl") == 1; }));
  EXPECT_EQ(41u, last("sub-video-out", "s_fast_ctrl")->b);
  EXPECT_EQ(3u, last("sub-video-out", "s_fast_ctrl")->c);
  // Three updates: three "s_clr_pend", the main encoder gets the third.
  command(
      R"({"do": "fastctrl", "optype": 1, "updates": [[555, 1, 7, 6, 1], [555, 1, 8, 7, 1], [555, 1, 9, 8, 2]]})");
  ASSERT_TRUE(until([] { return seen("video-out", "s_fast_ctrl") == 1; }));
  EXPECT_EQ(9u, last("video-out", "s_fast_ctrl")->b);
  EXPECT_EQ(3u, last("video-out", "s_fast_ctrl")->d);
  EXPECT_EQ((std::vector<uint32_t>{3, 1, 1, 1}), g_clear_pending);
  // Reference slots reach the main encoder; 17 of them are cut to the record's 15.
  std::string slots;
  for (int i = 0; i < 17; ++i)
    slots += std::string(i ? "," : "") + "[555, 3, 1, " + std::to_string(i) + ", 1]";
  command(R"({"do": "fastctrl", "optype": 2, "slots": [)" + slots + "]}");
  ASSERT_TRUE(until([] { return seen("video-out", "s_fast_ctrl") == 2; }));
  EXPECT_EQ(2u, last("video-out", "s_fast_ctrl")->a);
  EXPECT_EQ(15u, last("video-out", "s_fast_ctrl")->b);
  // Decoder control reaches the member's decoder; members without one are skipped.
  command(R"({"do": "fastctrl", "optype": 3, "controls": [[555, 1, 4], [556, 1, 6]]})");
  ASSERT_TRUE(until([] { return seen("stream_decoder_555", "dpb-ctrl") == 1; }));
  EXPECT_EQ(4u, last("stream_decoder_555", "dpb-ctrl")->a);
  // Every request was answered at once, an unknown optype included.
  command(R"({"do": "fastctrl", "optype": 9})");
  ASSERT_TRUE(wait_count("ANSWER proto=udp cmd=1796", 5));
}

TEST_F(RoomControl, TheCodecsFastControlRequestsReachTheRoom) {
  join();
  mx_video_fastctrl f{};
  f.optype = 1;
  f.gop_index = 12;
  f.last_valid_frame = 11;
  f.reason = 2;
  Var d(mx_variant_new_dict());
  mx_vdict_set_ptr(d.v, "fastctrl", &f);
  mx_vdict_set_uint64(d.v, "uin", 777);
  mx_vdict_set_uint32(d.v, "videosrc", 3);
  EXPECT_EQ(0, mx_cell_signal_emit(session_, "s_video_fastctrl", d.v));
  ASSERT_TRUE(wait_count("FASTCTRL proto=udp optype=1 updates=777/3/12/11/2 slots=-", 1));
  f = mx_video_fastctrl{};
  f.optype = 2;
  f.slot_count = 2;
  f.slots[0] = {0, 5, 6, 1, 0};
  f.slots[1] = {0, 5, 7, 0, 0};
  EXPECT_EQ(0, mx_cell_signal_emit(session_, "s_video_fastctrl", d.v));
  ASSERT_TRUE(wait_count("optype=2 updates=- slots=5/6/1,5/7/0", 1));
  Var none(mx_variant_new_dict());
  EXPECT_EQ(-1, mx_cell_signal_emit(session_, "s_video_fastctrl", none.v));
}

TEST_F(RoomControl, QualityPushesReachTheSendingCodecsWithTheirVersions) {
  join();
  track("video-out");
  ASSERT_EQ(0, mx_cell_cycle_start(track("sub-video-out")));
  ASSERT_TRUE(wait_count("UPLOAD", 1));
  command(
      R"({"do": "qos", "big": {"uint32_video_engine": 5, "uint32_width": 640, "uint32_height": 360, "uint32_FPS": 15, "uint32_video_bitrate": 600, "uint32_I_FEC": 20}, "small": {"uint32_video_engine": 5, "uint32_width": 320, "uint32_height": 180}, "udt": {"uint32_udt_flag": 1}})");
  ASSERT_TRUE(until([] { return seen("video-out", "s_video_qos") == 1; }));
  const Seen* big = last("video-out", "s_video_qos");
  ASSERT_EQ(2u * kQosWords, big->words.size());
  EXPECT_EQ(5u, big->words[kQosEngine]);
  EXPECT_EQ(640u, big->words[kQosWidth]);
  EXPECT_EQ(360u, big->words[kQosHeight]);
  EXPECT_EQ(15u, big->words[kQosFps]);
  EXPECT_EQ(600u, big->words[kQosBitrate]);
  EXPECT_EQ(20u, big->words[kQosFecI]);
  EXPECT_EQ(320u, big->words[kQosWords + kQosWidth]);
  EXPECT_EQ(1u, big->a);  // major-seq: the first push
  EXPECT_EQ(1u, big->b);
  EXPECT_EQ(1u, big->c);  // the UDT flag
  // A push with only the minor record: the sub stream's height goes up to a multiple of 4; the
  // main versions stay.
  command(
      R"({"do": "qos", "minor": {"uint32_video_engine": 5, "uint32_width": 1280, "uint32_height": 718}})");
  ASSERT_TRUE(until([] { return seen("sub-video-out", "s_video_qos") == 1; }));
  const Seen* sub = last("sub-video-out", "s_video_qos");
  EXPECT_EQ(720u, sub->words[kQosHeight]);
  EXPECT_EQ(2u, sub->a);
  command(R"({"do": "qos", "small": {"uint32_video_engine": 5, "uint32_width": 160}})");
  ASSERT_TRUE(until([] { return seen("video-out", "s_video_qos") == 2; }));
  const Seen* small = last("video-out", "s_video_qos");
  EXPECT_EQ(1u, small->a);  // the big version is still that of the first push
  EXPECT_EQ(3u, small->b);
  EXPECT_EQ(640u, small->words[kQosWidth]);  // the big record is kept
  EXPECT_EQ(160u, small->words[kQosWords + kQosWidth]);
  // The tips of the next report carry the applied records.
  size_t tips = g_tips.size();
  ASSERT_TRUE(until([&] { return g_tips.size() > tips; }));
  EXPECT_NE(std::string::npos, g_tips.back().find("[Src:Big[1], EncType:[5]"));
  EXPECT_NE(std::string::npos, g_tips.back().find("[Src:Sub[2]"));
  EXPECT_NE(std::string::npos, g_tips.back().find("UDTQos:"));
}

TEST_F(RoomControl, TheReporterUploadsAt50msThenEvery2sAndMeasuresTheRtt) {
  mx_test::ManualClock clock;
  join();
  command(R"({"do": "set", "heartbeat_delay_ms": 300})");
  ASSERT_TRUE(wait_count("SET ", 1));
  settle(100);
  EXPECT_EQ(0u, count("UPLOAD"));
  clock.advance_ms(50);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 1));
  EXPECT_EQ(1u, count("delay=0 net=1"));
  // The answer comes 300 ms later in real time; meanwhile 120 ms pass on the engine's clock.
  clock.advance_ms(120);
  settle(600);
  clock.advance_ms(1879);
  settle(100);
  EXPECT_EQ(1u, count("UPLOAD"));  // not yet 2 s since the first
  clock.advance_ms(1);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 2));
  EXPECT_EQ(1u, count("delay=120 net=1"));
  // Each report reaches the host with its tips: nothing sent or received rates 3 and 3.
  ASSERT_TRUE(until([] { return g_tips.size() >= 2; }));
  EXPECT_NE(std::string::npos,
            g_tips.back().find("=======Network State=======\r\nState:[Sendstate:3, Recvstate:3]"));
  EXPECT_NE(std::string::npos, g_tips.back().find("=======QoS Info======="));
}

// What a codec answers on the reporter's "s_video_stat": one big encoder stream and one
// member's decoder stream.
uint32_t g_enc_record[53];
uint32_t g_dec_record[36];

int32_t fill_video_stat(void*, void* data) {
  auto* a = static_cast<mx_variant_s*>(data);
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_int32(e, "DIR", 1);
  mx_vdict_set_uint64(e, "ID", kOwnUin);
  mx_vdict_set_uint32(e, "capfps", 150);
  mx_vdict_set_ptr(e, "status", g_enc_record);
  mx_vdict_set_int32(e, "size", 212);
  mx_variant_array_append(a, e);
  mx_variant_release(e);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "DIR", 2);
  mx_vdict_set_uint64(d, "ID", 4242);
  mx_vdict_set_ptr(d, "status", g_dec_record);
  mx_vdict_set_int32(d, "size", 144);
  mx_variant_array_append(a, d);
  mx_variant_release(d);
  return 0;
}

// The upload carries the codecs' states and the own track's flags; the account record and the
// bitrate bins reach the connector.
TEST_F(RoomControl, TheUploadCarriesTheCodecsStatesAndTheConnectorKeepsTheFigures) {
  mx_test::ManualClock clock;
  join();
  std::fill(std::begin(g_enc_record), std::end(g_enc_record), 0u);
  std::fill(std::begin(g_dec_record), std::end(g_dec_record), 0u);
  g_enc_record[1] = 640, g_enc_record[2] = 360, g_enc_record[6] = 700, g_enc_record[7] = 720;
  g_enc_record[18] = 2;
  g_dec_record[1] = 320, g_dec_record[2] = 180, g_dec_record[3] = 210, g_dec_record[11] = 120;
  mx_cell* reporter = mx_cell_find_child(session_, "reporter");
  ASSERT_NE(nullptr, reporter);
  ASSERT_NE(nullptr, mx_cell_signal_bind_ctx(reporter, "s_video_stat", fill_video_stat, nullptr));
  // The own main track exists but does not run (it has no input): flags 1 and 2, no source.
  mx_cell* main = mx_cell_find("channel.room.video-out");
  ASSERT_NE(nullptr, main);
  ASSERT_FALSE(mx_cell_is_started(main));
  for (uint32_t v : {0u, 90u, 4500u}) {
    Var d(mx_variant_new_dict());
    mx_vdict_set_uint32(d.v, "value", v);
    mx_vdict_set_int32(d.v, "video_type", 0);
    mx_cell_signal_emit(reporter, "s_video_info", d.v);
  }
  clock.advance_ms(50);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 1));
  // The server prints the upload's codec records on lines of their own after it.
  ASSERT_TRUE(wait_count("DECSTATE ", 1));
  EXPECT_EQ(1u, count("enc=1 dec=1 sendbps=720 recvbr=210 source=0 minor=0 flag=3 share=0 "
                      "ntp=-"));
  EXPECT_EQ(1u, count("ENCSTATE type=0 size=640x360 capfps=16 br=700"));
  EXPECT_EQ(1u, count("DECSTATE uin=4242 type=0 size=320x180"));
  auto* c = reinterpret_cast<mx_av_connector*>(
      static_cast<mx_av_session*>(session_->priv)->base.connector);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(7u, c->account_record.kind);
  EXPECT_EQ(1u, c->stats.histograms[0][0]);
  EXPECT_EQ(1u, c->stats.histograms[0][1]);
  EXPECT_EQ(1u, c->stats.histograms[0][10]);
  EXPECT_EQ(0x1, c->stats.slot_send);
  EXPECT_EQ(0x1, c->stats.slot_recv);
  ASSERT_TRUE(until([] { return !g_tips.empty(); }));
  const std::string& t = g_tips.back();
  EXPECT_NE(std::string::npos,
            t.find("=======Transport State Basic Info=======\r\nOverhead:[CPU Usage: "));
  EXPECT_NE(std::string::npos, t.find("=======Video Info=======\r\nVideoSend:[Type: big"));
  EXPECT_NE(std::string::npos, t.find("VideoRecv:[uin:4242, Received Bitrate: 210kbps(R)"));
  EXPECT_NE(std::string::npos,
            t.find("=======Connector Info======= \r\nConnector: [ip: 127.0.0.1, port: " +
                   std::to_string(server_->port()) + ", transport protocol: udp]"));
  mx_cell_signal_unbind(reporter, "s_video_stat", fill_video_stat, nullptr);
  // A codec's experience figures (its answer to "s_experi_report") reach the connector.
  Var x(mx_variant_new_dict());
  mx_vdict_set_int64(x.v, "dir", 1);
  mx_vdict_set_int64(x.v, "uin", 4242);
  mx_vdict_set_int64(x.v, "video_type", 0);
  mx_vdict_set_int64(x.v, "video_render_frozen_time", 120);
  mx_vdict_set_int64(x.v, "first_frame_delay", 80);
  mx_cell_signal_emit(reporter, "s_experi_stat", x.v);
  mx_stat_entry* frozen =
      mx_stat_find(c->stats.sets[kMxAvStatVideoExperience], "video_render_frozen_time");
  ASSERT_NE(nullptr, frozen);
  EXPECT_EQ(120, frozen->value.i64);
  EXPECT_EQ(80,
            mx_stat_find(c->stats.sets[kMxAvStatVideoExperience], "first_frame_delay")->value.i64);
}

// The transport's figures rate the network: a send loss above 5 % and 35 of 100 expected
// packets received are the worst send and receive states, and the upload carries the
// controls' receive figures.
TEST_F(RoomControl, TheTransportsFiguresRateTheNetworkInTheUpload) {
  mx_test::ManualClock clock;
  join();
  mx_cell* send_ctrl = mx_cell_find("channel.room.send-ctrl");
  mx_cell* recv_ctrl = mx_cell_find("channel.room.recv-ctrl");
  ASSERT_NE(nullptr, send_ctrl);
  ASSERT_NE(nullptr, recv_ctrl);
  Var sent(mx_variant_new_dict());
  mx_vdict_set_float(sent.v, "loss_rate", 0.06f);
  mx_vdict_set_uint32(sent.v, "expected_send", 400);
  mx_vdict_set_uint32(sent.v, "real_send", 376);
  mx_vdict_set_float(sent.v, "loss_origin", 0.08f);
  mx_vdict_set_uint32(sent.v, "resend", 30);
  ASSERT_EQ(0, mx_property_set_value(mx_cell_property_find(send_ctrl, "send-stat"), sent.v));
  Var recv(mx_variant_new_dict());
  mx_vdict_set_uint32(recv.v, "expected_recv", 100);
  mx_vdict_set_uint32(recv.v, "real_recv", 35);
  mx_vdict_set_uint32(recv.v, "bytes_recv", 35000);
  mx_vdict_set_float(recv.v, "loss_pure", 0.65f);
  ASSERT_EQ(0, mx_property_set_value(mx_cell_property_find(recv_ctrl, "recv-stat"), recv.v));
  clock.advance_ms(50);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 1));
  EXPECT_EQ(1u, count("real=35 total=100"));
  ASSERT_TRUE(until([] { return !g_tips.empty(); }));
  const std::string& t = g_tips.back();
  EXPECT_NE(std::string::npos, t.find("State:[Sendstate:5, Recvstate:5]")) << t;
  EXPECT_NE(std::string::npos, t.find("UDTSend:[LossRate:6.00%, LossRateResend:8.00, Cwnd:0, "
                                      "UnsendTick:0, total:400, realsend:376, resnd:30]"))
      << t;
  EXPECT_NE(std::string::npos, t.find("UDTRecv:[LossRate:65.00%")) << t;
}

// An RTP message of `bytes` (header first) as the session's data path hands it to the reporter.
mx_msg* rtp_message(const uint8_t* bytes, size_t n) {
  mx_msg* m = mx_msg_new(1100);
  memcpy(mx_msg_pos(m)->write, bytes, n);
  mx_msg_pos(m)->write += n;
  m->id = 100;
  m->flags |= MX_MSG_RAW;
  return m;
}

// What the session sends is counted by stream type (the SSRC's kind nibble) and becomes the
// next interval's rates: 8 big-video packets of 1012 bytes and 4 screen-share packets in 2 s
// are 32 and 16 kbps, shown by the report after the one that measured them.
TEST_F(RoomControl, SentMediaBecomesTheNextReportsRatesByStreamType) {
  mx_test::ManualClock clock;
  join();
  clock.advance_ms(50);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 1));
  mx_cell* reporter = mx_cell_find_child(session_, "reporter");
  ASSERT_NE(nullptr, reporter);
  for (int i = 0; i < 12; ++i) {
    uint8_t rtp[1012] = {0x80,
                         96,
                         0,
                         static_cast<uint8_t>(i),
                         0,
                         0,
                         0,
                         0,
                         0x2A,
                         0,
                         static_cast<uint8_t>(i < 8 ? 0x21 : 0x71),
                         0xA1};
    mx_msg* m = rtp_message(rtp, sizeof rtp);
    mx_cell_signal_emit(reporter, "s_stream_out", m);
    mx_msg_unref(m);
  }
  settle(100);
  clock.advance_ms(2000);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 2));
  clock.advance_ms(2000);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 3));
  ASSERT_TRUE(until([] { return g_send_rates.size() >= 3; }));
  EXPECT_EQ(std::make_pair(0u, 0u), g_send_rates[1]);  // the first interval sent nothing
  EXPECT_EQ(std::make_pair(32u, 16u), g_send_rates[2]);
}

// What the session received is counted by its RTP sequences: a jump from 11 to 16 skips four,
// over the two steps of the window (10 was the first), and the upload's loss model is
// 100 x 4 / 2 once the window has closed.
TEST_F(RoomControl, SkippedReceivedSequencesBecomeTheUploadsLossModel) {
  mx_test::ManualClock clock;
  join();
  mx_cell* reporter = mx_cell_find_child(session_, "reporter");
  ASSERT_NE(nullptr, reporter);
  for (uint8_t seq : {10, 11, 16}) {
    const uint8_t rtp[100] = {0x80, 96, 0, seq, 0, 0, 0, 0, 0x2A, 0, 0x21, 0xA4};
    mx_msg* m = rtp_message(rtp, sizeof rtp);
    mx_msg_pos(m)->read += 12;  // the receive road reads on past the header
    m->seq = seq;
    m->sender = 4242;
    mx_cell_signal_emit(reporter, "s_stream_in", m);
    mx_msg_unref(m);
  }
  settle(100);
  clock.advance_ms(50);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 1));
  EXPECT_EQ(1u, count("lossmodel=0"));  // the window is still open
  // The first report's interval had them all, as video of member 4242.
  std::vector<mx_av_recv_source> sources = mx_av_sess_reporter_sources(reporter);
  ASSERT_EQ(1u, sources.size());
  EXPECT_EQ(4242u, sources[0].uin);
  EXPECT_EQ(3u, sources[0].video_pkts);
  EXPECT_EQ(0u, sources[0].sub_pkts);
  clock.advance_ms(2000);
  ASSERT_TRUE(wait_count("UPLOAD proto=udp", 2));
  EXPECT_EQ(1u, count("lossmodel=200")) << testing::PrintToString(server_->output());
  EXPECT_TRUE(mx_av_sess_reporter_sources(reporter).empty());  // the second brought nothing
}

std::vector<uint32_t> g_sel_audio;

int32_t on_sel_audio(void*, void* data) {
  auto* m = static_cast<mx_msg*>(data);
  g_sel_audio.push_back(m && m->body ? static_cast<mx_int_value*>(m->body)->value : 0xFFFFFFFF);
  return 0;
}

// The room's audio selection (request 127) reaches the users cell's "s_sel_audio".
TEST_F(RoomControl, TheRoomsAudioSelectionReachesTheUsersCell) {
  g_sel_audio.clear();
  join();
  mx_cell* users = mx_cell_find_child(session_, "users");
  ASSERT_NE(nullptr, users);
  ASSERT_NE(nullptr, mx_cell_signal_bind_ctx(users, "s_sel_audio", on_sel_audio, nullptr));
  ASSERT_TRUE(wait_count("UPLOAD", 1));  // the member has been heard
  command(R"({"do": "binary", "id": 127, "value": 31})");
  ASSERT_TRUE(wait_count("PUSHED binary=127 sent=1", 1));
  ASSERT_TRUE(until([] { return !g_sel_audio.empty(); }));
  EXPECT_EQ((std::vector<uint32_t>{31}), g_sel_audio);
  mx_cell_signal_unbind(users, "s_sel_audio", on_sel_audio, nullptr);
}

}  // namespace av_session_ctrl_itest

namespace av_session_ctrl_itest {

std::vector<uint32_t> g_delivered;  // SSRCs of what reached the packet-deliver cell

int32_t on_deliver(void*, void* data) {
  g_delivered.push_back(static_cast<mx_frame_packet*>(data)->ssrc);
  return 0;
}

// The room's media takes the LAN relay once the relay sends: out through the relay's peer
// channel, and RTCP from the LAN delivered while the Internet path's is dropped.
TEST_F(RoomControl, WithTheRelaySendingMediaTakesTheLan) {
  g_delivered.clear();
  // The peer is started before the relay binds: a child forked while a rebind lets its port go
  // holds a copy of that socket until it runs the peer, and the rebuilt channel finds the port
  // taken (it binds another one after its retry, and the test would read the port in between).
  auto peer = peers::PeerProcess::start(std::vector<std::string>{
      "/usr/bin/python3", std::string(SUITE_SOURCE_DIR) + "/peers/lan_relay_peer/lan_relay_peer.py",
      "--lifetime", "60"});
  ASSERT_EQ(0, mavix_test::set_str("preference.net.lan-relay-ip", "127.0.0.1"));
  ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
  ASSERT_TRUE(until([] {
    Var st(mavix_get_property("lan-relay.state"));
    return mx_vdict_get_bool(st.v, "bind", false);
  }));
  join();
  Var addr(mx_variant_new_dict());
  mx_vdict_set_str(addr.v, "ip", "127.0.0.1");
  mx_vdict_set_int32(addr.v, "port", peer->port());
  ASSERT_EQ(0, mavix_set_property("lan-relay.peer-addr", addr.v));
  mx_cell* relay = mx_cell_find("lan-relay");
  bool on = true;
  ASSERT_EQ(0, mx_cell_signal_emit(relay, "s_send", &on));
  auto* c = reinterpret_cast<mx_av_connector*>(
      static_cast<mx_av_session*>(session_->priv)->base.connector);
  ASSERT_TRUE(until([&] { return (c->lan_flags & kMxAvLanSend) != 0; }));
  // While the relay carries the media the uploads say so and carry its end-to-end delay.
  ASSERT_TRUE(until([&] {
    for (const std::string& l : server_->output()) {
      if (l.find("UPLOAD ") != std::string::npos && l.find(" net=3 ") != std::string::npos)
        return true;
    }
    return false;
  }));
  for (const std::string& l : server_->output()) {
    if (l.find(" net=3 ") != std::string::npos) {
      EXPECT_EQ(std::string::npos, l.find("ntp=-")) << l;
    }
  }
  // A media message given to the session leaves through the relay.
  mx_msg* m = mx_msg_alloc();
  const uint8_t rtp[] = {0x80, 96, 0, 5, 0, 0, 0, 0, 0x2A, 0, 0x21, 0xA1, 1, 2, 3};
  memcpy(mx_msg_pos(m)->write, rtp, sizeof rtp);
  mx_msg_pos(m)->write += sizeof rtp;
  m->flags |= MX_MSG_RAW | MX_MSG_ENCODED;
  mx_signal_emit(session_->s_in, m);
  mx_msg_unref(m);
  ASSERT_TRUE(until([&] {
    for (const std::string& l : peer->output()) {
      if (l.find("MEDIA len=15 first=128") != std::string::npos)
        return true;
    }
    return false;
  }));
  // RTCP over the LAN reaches the deliver cell.
  mx_cell* deliver = mx_cell_find("channel.room.packet-deliver");
  ASSERT_NE(nullptr, deliver);
  mx_signal_connect(deliver->s_in, on_deliver, nullptr);
  Var host(mavix_get_property("lan-relay.host-addr"));
  uint32_t host_port = mx_vdict_get_uint32(host.v, "port", 0);
  ASSERT_NE(0u, host_port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(host_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t rtcp[] = {0x80, 201, 0, 1, 0x2A, 0, 0x71, 0xA1};
  // The relay hears only its first sender: this socket is it.
  ASSERT_EQ(static_cast<ssize_t>(sizeof rtcp),
            sendto(ctrl_fd_, rtcp, sizeof rtcp, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_TRUE(until([] { return !g_delivered.empty(); }));
  EXPECT_EQ(0x2A0071A1u, g_delivered[0]);
  mx_signal_disconnect(deliver->s_in, on_deliver, nullptr);
}

// The room's member list as the create-room reply hands it to the users cell: (account, flag)
// pairs (0x10 shares the screen, 0 sends nothing), each member at location 0x2B000 plus the
// account's last two digits.
void give_members(mx_cell* users, const std::vector<std::pair<uint64_t, uint32_t>>& members) {
  Var list(mx_variant_new_array());
  for (auto [uin, flag] : members) {
    Var e(mx_variant_new_dict());
    mx_vdict_set_uint64(e.v, "uin", uin);
    mx_vdict_set_uint32(e.v, "flag", flag);
    mx_vdict_set_uint32(e.v, "location_id", 0x2B000 + static_cast<uint32_t>(uin % 100));
    mx_variant_array_append(list.v, e.v);
  }
  ASSERT_EQ(0, mx_cell_signal_emit(users, "s_auto_recv", list.v));
}

size_t count_in(const peers::PeerProcess& p, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : p.output())
    n += l.find(text) != std::string::npos;
  return n;
}

// A screen share the room withdraws while the LAN relay receives is held: its track stays (the
// relay still carries it) and is the same track when the share comes back; another member's
// share closes it; a held share whose view the app gives up is closed directly, and one held
// when the relay stops receiving goes too. Without the relay receiving, a withdrawn share goes
// at once.
TEST_F(RoomControl, AShareWithdrawnWhileTheLanRelayReceivesIsHeldThenClosed) {
  ASSERT_EQ(0, mavix_test::set_str("preference.net.lan-relay-ip", "127.0.0.1"));
  ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
  join(true);
  mx_cell* users = mx_cell_find_child(session_, "users");
  ASSERT_NE(nullptr, users);
  auto share_of = [](uint64_t uin) {
    return mx_cell_find(("channel.room.sub-video-in-" + std::to_string(uin)).c_str());
  };
  auto relay_state = [](const char* key) {
    Var st(mavix_get_property("lan-relay.state"));
    return mx_vdict_get_bool(st.v, key, false);
  };
  ASSERT_TRUE(until([&] { return relay_state("bind"); }));
  // No LAN: a withdrawn share goes at once.
  give_members(users, {{900007, 0x10}});
  ASSERT_NE(nullptr, share_of(900007));
  give_members(users, {{900007, 0x00}});
  EXPECT_EQ(nullptr, share_of(900007));
  // A LAN peer whose requests the relay's host channel answers: the relay receives.
  auto peer = peers::PeerProcess::start(std::vector<std::string>{
      "/usr/bin/python3", std::string(SUITE_SOURCE_DIR) + "/peers/lan_relay_peer/lan_relay_peer.py",
      "--lifetime", "60"});
  Var addr(mx_variant_new_dict());
  mx_vdict_set_str(addr.v, "ip", "127.0.0.1");
  mx_vdict_set_int32(addr.v, "port", 9);
  ASSERT_EQ(0, mavix_set_property("lan-relay.peer-addr", addr.v));
  auto peer_do = [&](const std::string& json) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(peer->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string text = "CTRL " + json;
    sendto(ctrl_fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  };
  // The peer's requests go to the host channel's port as it is now (a parallel test may have
  // taken the kept one during a rebind); a rebind switches receiving off. The relay's state
  // changes in the core cycle; the users cell's cycle after it takes it.
  auto lan = [&](bool on) {
    if (on) {
      ASSERT_TRUE(until([&] { return relay_state("bind"); }));
      Var host(mavix_get_property("lan-relay.host-addr"));
      const uint32_t host_port = mx_vdict_get_uint32(host.v, "port", 0);
      ASSERT_NE(0u, host_port);
      peer_do(R"({"do": "request", "to": )" + std::to_string(host_port) + "}");
    } else {
      const size_t stopped = count_in(*peer, "DID stop-requests");
      peer_do(R"({"do": "stop-requests"})");
      ASSERT_TRUE(until([&] { return count_in(*peer, "DID stop-requests") > stopped; }));
      mavix_cycle(0);  // a request sent before the stop is handled before the rebind
      ASSERT_EQ(0, mavix_execute("lan-relay.s_rebind", nullptr));
    }
    ASSERT_TRUE(until([&] { return relay_state("recv") == on; }));
    mavix_cycle(0);
  };
  const std::string removed = "remove in track[room.sub-video-in-";
  // The log's writer runs on a thread of its own: a count is taken once it has caught up.
  auto logged = [&](const std::string& text, size_t n) {
    until([&] { return engine_log_lines(text) >= n; }, 5000);
    return engine_log_lines(text);
  };
  lan(true);
  // Shared, withdrawn: held by the LAN, the same track kept; shared again: kept alive.
  give_members(users, {{900007, 0x10}});
  mx_cell* held = share_of(900007);
  ASSERT_NE(nullptr, held);
  EXPECT_TRUE(mx_cell_is_started(held));
  give_members(users, {{900007, 0x00}});
  EXPECT_EQ(held, share_of(900007));
  EXPECT_EQ(1u, logged("sub video 900007 removed but hold by LAN.", 1));
  EXPECT_EQ(1u, logged("hold by LAN", 1));  // none while the relay did not receive
  give_members(users, {{900007, 0x10}});
  EXPECT_EQ(held, share_of(900007));
  EXPECT_EQ(1u, logged("sub video 900007 re-added, keep alived by LAN.", 1));
  EXPECT_EQ(1u, logged(removed + "900007", 1));  // only the first share's, before the LAN
  // Withdrawn again, then another member shares: the held one is closed.
  give_members(users, {{900007, 0x00}});
  EXPECT_EQ(held, share_of(900007));
  give_members(users, {{900007, 0x00}, {900008, 0x10}});
  EXPECT_EQ(nullptr, share_of(900007));
  EXPECT_EQ(nullptr, mx_cell_find("channel.room.aux-msg-in-stream-900007"));
  ASSERT_NE(nullptr, share_of(900008));
  EXPECT_EQ(1u, logged("sub video 900008 added, close 900007 hold by LAN.", 1));
  // 900008 withdrawn (held), then the app gives up the share view: the held share is closed,
  // by the users cell's next cycle ("close directly") or by the answer to a view request
  // already in flight, whichever comes first.
  give_members(users, {{900007, 0x00}, {900008, 0x00}});
  ASSERT_NE(nullptr, share_of(900008));
  Var off(mx_variant_new_dict());
  mx_vdict_set_bool(off.v, "sub_video", true);
  mx_vdict_set_uint64(off.v, "uin", 900008);
  mx_vdict_set_bool(off.v, "enabled", false);
  ASSERT_EQ(0, mx_cell_signal_emit(users, "s_req_view", off.v));
  ASSERT_TRUE(until([&] { return share_of(900008) == nullptr; }));
  const std::string directly = "sub video 900008 removed but hold by LAN, close directly.";
  const std::string answered = "sub video 900008 stopped, remove on lan close.";
  until([&] { return engine_log_lines(directly) + engine_log_lines(answered) >= 1; }, 5000);
  EXPECT_EQ(1u, engine_log_lines(directly) + engine_log_lines(answered));
  // Held when the relay stops receiving (a rebind switches it off): removed on the LAN's close.
  give_members(users, {{900007, 0x10}, {900008, 0x00}});
  ASSERT_NE(nullptr, share_of(900007));
  give_members(users, {{900007, 0x00}, {900008, 0x00}});
  ASSERT_NE(nullptr, share_of(900007));
  lan(false);
  EXPECT_EQ(nullptr, share_of(900007));
  EXPECT_EQ(1u, logged("remove sub video 900007 on lan close.", 1));
  // A share shown when the relay starts receiving becomes LAN-held, its track made anew (and
  // started); when the relay stops, the held share it still shows is made anew again.
  give_members(users, {{900009, 0x10}});
  ASSERT_NE(nullptr, share_of(900009));
  lan(true);
  EXPECT_EQ(1u, logged("recreate sub track and start.", 1));
  EXPECT_EQ(1u, logged(removed + "900009", 1));
  ASSERT_NE(nullptr, share_of(900009));
  EXPECT_TRUE(mx_cell_is_started(share_of(900009)));
  give_members(users, {{900009, 0x00}});
  ASSERT_NE(nullptr, share_of(900009));  // held
  give_members(users, {{900009, 0x10}});
  lan(false);
  EXPECT_EQ(2u, logged("recreate sub track and start.", 2));
  EXPECT_EQ(2u, logged(removed + "900009", 2));
  ASSERT_NE(nullptr, share_of(900009));
  EXPECT_TRUE(mx_cell_is_started(share_of(900009)));
  // No longer LAN-held: withdrawn, it goes at once.
  give_members(users, {{900009, 0x00}});
  EXPECT_EQ(nullptr, share_of(900009));
  EXPECT_EQ(1u, logged("sub video 900009 removed but hold by LAN.", 1));  // the one above
}

// The room's media socket binds the address its route to the access server leaves from
// (loopback here), not every interface: its port on another loopback address stays free.
TEST_F(RoomControl, TheMediaSocketBindsTheAddressTheAccessServerIsReachedFrom) {
  join();
  auto* c = reinterpret_cast<mx_av_connector*>(
      static_cast<mx_av_session*>(session_->priv)->base.connector);
  ASSERT_NE(nullptr, c);
  mx_connection* conn = c->base.channel ? c->base.channel->conn : nullptr;
  ASSERT_NE(nullptr, conn);
  const int port = conn->local_port;
  ASSERT_GT(port, 0);
  EXPECT_EQ(EADDRINUSE, mx_test::udp_bind_error("127.0.0.1", port));
  EXPECT_EQ(0, mx_test::udp_bind_error("127.0.0.2", port));
}

// What the link carries reaches the session's "speed-kpbs" (1024 bit/s), which the congestion
// controller reads through its read handler.
TEST_F(RoomControl, TheLinksSendRateReachesTheSessionsSpeed) {
  join();
  // -1 without the property or its "send" value: what is missing is no rate of 0.
  auto send_kbps = []() -> int64_t {
    Var v(mavix_get_property("channel.room.session.speed-kpbs"));
    if (!v.v || !mx_vdict_contains(v.v, "send"))
      return -1;
    return mx_vdict_get_uint32(v.v, "send", 0);
  };
  ASSERT_GE(send_kbps(), 0) << "no send value in channel.room.session.speed-kpbs";
  // Media on top of the room's signalling: 200 kB in a moment.
  for (int i = 0; i < 200; ++i) {
    mx_msg* m = mx_msg_new(1100);
    uint8_t rtp[1000] = {0x80, 96, 0, static_cast<uint8_t>(i), 0, 0, 0, 0, 0x2A, 0, 0x21, 0xA1};
    memcpy(mx_msg_pos(m)->write, rtp, sizeof rtp);
    mx_msg_pos(m)->write += sizeof rtp;
    m->flags |= MX_MSG_RAW | MX_MSG_ENCODED;
    mx_signal_emit(session_->s_in, m);
    mx_msg_unref(m);
  }
  ASSERT_TRUE(until([&] { return send_kbps() > 0; }));
  // What was read is the session's own speed, as the link noted it: the control's read handler
  // answered, not the connection's rate in bytes that its channel keeps under the same name.
  auto noted = [&] { return std::atomic_ref<uint32_t>(ctrl()->send_speed).load(); };
  ASSERT_TRUE(until([&] {
    const uint32_t before = noted();
    const int64_t read = send_kbps();
    return before > 0 && before == noted() && read == before;
  })) << "read "
      << send_kbps() << ", noted " << noted();
}

// The create-room reply's ability options switch this side's encoder preferences: the hardware
// flag, and whether the server may set the frame rate (bit 2) and the QP (bit 4).
class RoomAbility : public RoomControl {
 protected:
  std::vector<std::string> server_args() const override {
    return {"--hwacc-flag", "0x5", "--ability-enable", "0x4"};
  }
};

TEST_F(RoomAbility, TheCreateRoomReplySetsTheEncoderSwitches) {
  join();
  auto value = [](const char* path) {
    Var v(mavix_get_property(path));
    return v.v ? mx_variant_get_int64(v.v) : int64_t{-1};
  };
  ASSERT_TRUE(until([&] { return value("preference.video.hwflag") == 5; }));
  EXPECT_EQ(0, value("preference.video.server-fps-flag"));
  EXPECT_NE(0, value("preference.video.server-qp-flag"));
}

}  // namespace av_session_ctrl_itest
