// Channels and streams through the exported join and leave, with stand-in session, receive
// control and codec classes (the real ones belong to later layers).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_neighbours.h"
#include "device/mx_device.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_media.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_channel.h"
#include "media/mx_media_test_util.h"
#include "transport/mx_congestion_ctrl.h"

namespace {

using mavix_test::Var;

// Empty texts read back as null: never build a std::string from that.
std::string channel_text(const mx_variant_s* d, const char* key) {
  const char* s = mx_vdict_get_str(d, key, nullptr);
  return s ? s : "";
}

// ---- stand-ins ----------------------------------------------------------------------------

// A session that reports its connection result and then goes on using itself, as a real
// one does after its signal returns.
struct Session {
  int32_t last_result;
  int32_t after;
};

int32_t session_connect(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* s = static_cast<Session*>(cell->priv);
  s->last_result = mx_cell_signal_emit(cell, "s_conn", data);
  s->after = 1;  // the session is still alive here
  return 0;
}

void* session_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN;
  return mx_mem_alloc(sizeof(Session));
}
void session_destroy(mx_cell* cell) {
  mx_mem_free(cell->priv);
}
int32_t session_setup(mx_cell* cell, mx_variant_s* params) {
  if (mx_session_check_params(params) != 0)
    return -3;
  mx_cell_signal_new(cell, "s_conn");
  mx_cell_signal_bind(cell, "s_test_connect", session_connect);
  mx_cell* conn = nullptr;
  return mx_cell_create(cell, &conn, nullptr, "conn", nullptr);
}
// A class of its own, named through the join's session "type": the room session's class stays
// the real one for every other suite.
const mx_cell_class kSession = {
    "channels.session", session_new, session_destroy, session_setup, nullptr, nullptr, nullptr};

std::vector<std::string> g_regs;
int32_t record_reg(void* context, void* data) {
  auto* v = static_cast<mx_variant_s*>(data);
  std::string what = static_cast<const char*>(context);
  what +=
      mx_vdict_get_ptr(v, "receiver", nullptr) || mx_vdict_get_bool(v, "reg", false) ? "+" : "-";
  what +=
      std::to_string(mx_vdict_get_uint32(v, mx_vdict_contains(v, "index") ? "index" : "ssrc", 0));
  g_regs.push_back(what);
  return 0;
}

int32_t plain_setup(mx_cell* cell, mx_variant_s*) {
  if (mx_str_equal(cell->cls->name, "packet-deliver.rtp"))
    mx_cell_signal_bind_ctx(cell, "s_reg", record_reg, const_cast<char*>("deliver"));
  return 0;
}
// The channel asks its send control for "gcc": the congestion-control base stands in for it.
const mx_cell_class kChannelGcc = {"gcc",
                                   mx_congestion_ctrl_class.new_,
                                   mx_congestion_ctrl_class.destroy,
                                   mx_congestion_ctrl_class.setup,
                                   mx_congestion_ctrl_class.cycle_start,
                                   nullptr,
                                   mx_congestion_ctrl_class.cycle_stop};
const mx_cell_class kRecvCtrl = {"recv-ctrl", nullptr, nullptr, plain_setup,
                                 nullptr,     nullptr, nullptr};
const mx_cell_class kQoe = {"qoe", nullptr, nullptr, plain_setup, nullptr, nullptr, nullptr};
const mx_cell_class kDeliver = {
    "packet-deliver.rtp", nullptr, nullptr, plain_setup, nullptr, nullptr, nullptr};

// The codec cells are the video issues': a codec that counts the frames reaching it through
// the stream's frame transport.
int g_transport_frames = 0;
int32_t count_frame(void*, void*) {
  ++g_transport_frames;
  return 0;
}
void* counting_codec_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
int32_t counting_codec_setup(mx_cell* cell, mx_variant_s*) {
  return mx_signal_connect(cell->s_in, count_frame, nullptr);
}
const mx_cell_class kCountingCodec = {"channel-test.codec",
                                      counting_codec_new,
                                      nullptr,
                                      counting_codec_setup,
                                      nullptr,
                                      nullptr,
                                      nullptr};

struct Event {
  std::string path, source;
  int32_t type, state, err;
  std::string msg;
};
std::vector<Event> g_events;

int32_t on_event(void* user, void* data) {
  auto* v = static_cast<mx_variant_s*>(data);
  g_events.push_back({static_cast<const char*>(user), channel_text(v, "source"),
                      mx_vdict_get_int32(v, "type", 0), mx_vdict_get_int32(v, "state", 0),
                      mx_vdict_get_int32(v, "err", 0), channel_text(v, "err-msg")});
  return 0;
}

std::vector<int32_t> types(const char* path, const char* source = nullptr) {
  std::vector<int32_t> out;
  for (const Event& e : g_events) {
    if (e.path == path && (!source || e.source == source))
      out.push_back(e.type);
  }
  return out;
}

mx_variant_s* valid_join() {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "appid", 1400046799);
  mx_vdict_set_uint64(d, "identifier", 123456789ull);
  mx_vdict_set_int32(d, "relation_id", 5);
  mx_vdict_set_str(d, "role", "user");
  return d;
}

class Channels : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    g_events.clear();
    g_regs.clear();
    g_transport_frames = 0;
    // The exported join reads the application's role configuration from the documents folder.
    std::ofstream(mavix_test::documents() + "/1400046799.conf")
        << R"({"data": {"scheme": 3, "conf": [{"role": "user", "video": {"fps": 18}}]}})";
    PassiveEngine::SetUp();
    // After the start, so that they replace the classes the engine's modules registered.
    for (const mx_cell_class* c :
         {&kSession, &kChannelGcc, &kRecvCtrl, &kQoe, &kDeliver, &kCountingCodec})
      mx_cell_class_register(c);
    ASSERT_EQ(0, mavix_handle_event("event.channel", on_event, const_cast<char*>("channel")));
    ASSERT_EQ(0, mavix_handle_event("event.stream", on_event, const_cast<char*>("stream")));
  }
  // The stand-ins must not outlive the fixture: other suites of this binary expect the
  // classes missing. The engine is down, so module classes are registered again at start.
  void TearDown() override {
    PassiveEngine::TearDown();
    mx_cell_class_clear_registered();
  }
  // The channel's join as the exported join makes it, with the stand-in session's type.
  int32_t join(const char* name) {
    Var session(valid_join());
    mx_vdict_set_str(session.v, "type", "channels.session");
    Var d(mx_variant_new_dict());
    mx_vdict_set(d.v, "session", session.v);
    mx_vdict_set_str(d.v, "display", "display.raw");
    return mx_join_channel(name, d.v);
  }
  int32_t connect(const char* channel, int32_t code) {
    mx_cell* session = mx_cell_find((std::string("channel.") + channel + ".session").c_str());
    EXPECT_NE(nullptr, session);
    if (!session)
      return -999;
    mx_cell_signal_emit(session, "s_test_connect", &code);
    return static_cast<Session*>(session->priv)->last_result;
  }
  mx_cell* channel(const char* name) {
    return mx_cell_find((std::string("channel.") + name).c_str());
  }
};

TEST_F(Channels, ConnectedChannelThenLeave) {
  ASSERT_EQ(0, join("room")) << mavix_err_msg();
  ASSERT_NE(nullptr, channel("room"));
  for (const char* id : {"transport-pool", "aux-msg-out", "aux-msg-in", "session", "display",
                         "send-ctrl", "recv-ctrl", "qoe", "packet-deliver"})
    EXPECT_NE(nullptr, mx_cell_find_child(channel("room"), id)) << id;
  EXPECT_EQ(1, mavix_test::get_int("channel.room.state"));
  EXPECT_EQ("gcc", mavix_test::get_str("channel.room.congestion"));
  EXPECT_EQ(0, connect("room", 0));
  mavix_cycle(0);
  EXPECT_EQ((std::vector<int32_t>{1, 2}), types("channel"));
  EXPECT_EQ(2, mavix_test::get_int("channel.room.state"));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  mavix_cycle(0);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), types("channel"));
  EXPECT_EQ(0, g_events.back().err);
  EXPECT_EQ(nullptr, channel("room"));
  EXPECT_EQ(-106, mavix_leave_channel("room"));
  EXPECT_STREQ("'room' not exist.", mavix_err_msg());
  EXPECT_EQ(0, mx_core_get()->channel_count);
}

TEST_F(Channels, FailedConnectionRemovesTheChannelAfterTheEmission) {
  ASSERT_EQ(0, join("room"));
  EXPECT_EQ(-151, connect("room", -60));  // ends the emission; the session lived on after it
  mx_cell* session = mx_cell_find("channel.room.session");
  ASSERT_NE(nullptr, session);  // still there until the next cycle
  EXPECT_EQ(1, static_cast<Session*>(session->priv)->after);
  mavix_cycle(0);
  EXPECT_EQ(nullptr, channel("room"));
  EXPECT_EQ((std::vector<int32_t>{1, 3}), types("channel"));
  EXPECT_EQ(-60, g_events.back().err);
  EXPECT_EQ("channel connection failed!", g_events.back().msg);
  EXPECT_EQ(0, mx_core_get()->channel_count);
  // Nothing of it is left to stop the next one.
  ASSERT_EQ(0, join("again"));
  EXPECT_EQ(0, mavix_leave_channel("again"));
}

TEST_F(Channels, FailedChannelLeftBeforeItsCleanupIsCountedOnce) {
  ASSERT_EQ(0, join("room"));
  EXPECT_EQ(-151, connect("room", -152));
  ASSERT_EQ(0, mavix_leave_channel("room"));
  mavix_cycle(0);
  EXPECT_EQ(0, mx_core_get()->channel_count);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), types("channel"));  // no second close
}

TEST_F(Channels, JoinRules) {
  ASSERT_EQ(0, join("room"));
  Var same(mx_variant_new_dict());
  Var session(mx_variant_new_dict());
  mx_vdict_set_str(session.v, "type", "channels.session");
  mx_vdict_set(same.v, "session", session.v);
  EXPECT_EQ(-3, mx_join_channel("other", same.v));
  EXPECT_STREQ("too many channels(1/1) in mavix.", mavix_err_msg());
  // The limit comes before the name.
  EXPECT_EQ(-3, mx_join_channel("room", same.v));
  EXPECT_STREQ("too many channels(1/1) in mavix.", mavix_err_msg());
  ASSERT_EQ(0, mavix_leave_channel("room"));

  struct Case {
    const char* json;
    int32_t rc;
    const char* text;
  } cases[] = {
      {R"({"session": {"type": ""}})", -3, "session type empty."},
      {R"({"session": 5})", -3, "invalid param."},
      {R"({})", -3, "invalid param."},
      {R"([1])", -3, "invalid param."},
      {R"({"session": {"type": "no-such-session"}})", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Var v(mx_media_test::json(c.json));
    EXPECT_EQ(c.rc, mx_join_channel("room", v.v));
    if (c.text) {
      EXPECT_STREQ(c.text, mavix_err_msg());
    }
    EXPECT_EQ(nullptr, channel("room"));
  }
  EXPECT_EQ(0, mx_core_get()->channel_count);
}

struct InputCase {
  const char* stream;
  const char* input;
  int32_t rc;
  const char* text;
};

TEST_F(Channels, StreamsAndTheirInputs) {
  ASSERT_EQ(0, join("room"));
  mx_cell* ch = channel("room");
  // The real send control takes the registrations; the test listens beside it.
  mx_signal* reg_sender = mx_cell_signal_get(mx_cell_find_child(ch, "send-ctrl"), "s_reg_sender");
  ASSERT_NE(nullptr, reg_sender);
  mx_signal_connect(reg_sender, record_reg, const_cast<char*>("sender"));
  Var camp(mx_media_test::json(R"({"type": 1})"));
  Var scrp(mx_media_test::json(R"({"type": 2})"));
  ASSERT_NE(nullptr, mx_device_root_add_device("camera", "Cam", "device", camp.v));
  ASSERT_NE(nullptr, mx_device_root_add_device("screen-capture", "Display.1", "device", scrp.v));
  struct Track {
    const char* id;
    const char* json;
  } tracks[] = {
      {"video-out", R"({"type": 2, "direct": 1, "source-type": 1, "ssrc": 11, "input": "ext1",
                       "codec": {"type": "channel-test.codec"}})"},
      {"sub-video-out", R"({"type": 2, "direct": 1, "source-type": 2, "index": 1, "ssrc": 12})"},
      {"aux-msg-out-stream", R"({"type": 3, "direct": 1, "ssrc": 13})"},
      {"video-in-7", R"({"type": 2, "direct": 2, "uin": 7, "ssrc": 14})"},
  };
  for (const Track& t : tracks) {
    Var p(mx_media_test::json(t.json));
    ASSERT_EQ(0, mx_channel_add_stream(ch, t.id, p.v)) << t.id;
  }
  Var dup(mx_media_test::json(R"({"type": 2, "direct": 1})"));
  EXPECT_EQ(-103, mx_channel_add_stream(ch, "video-out", dup.v));
  mavix_cycle(0);
  // Message streams fire nothing and are not listed.
  EXPECT_EQ((std::vector<int32_t>{1}), types("stream", "video-out"));
  EXPECT_TRUE(types("stream", "aux-msg-out-stream").empty());
  EXPECT_EQ((std::vector<std::string>{"video-out", "sub-video-out", "video-in-7"}),
            mavix_test::ids("channel.room.stream"));
  // The sub track took the default screen (the screen-capture module's first device, or none).
  EXPECT_EQ(mavix_test::get_str("device.screen-capture.default"),
            mavix_test::get_str("channel.room.sub-video-out.input"));
  EXPECT_EQ("ext1", mavix_test::get_str("channel.room.video-out.input"));
  // Each track's frame transport made its road from the modules' classes.
  struct Road {
    const char* path;
    const char* cls;
  } roads[] = {
      {"channel.room.video-out.frame-transport.packetizer", "packetizer.rtp"},
      {"channel.room.video-out.frame-transport.packet-sender", "packet-sender.rtp"},
      {"channel.room.video-out.codec", "channel-test.codec"},
      {"channel.room.video-in-7.frame-transport.packet-receiver", "packet-receiver.rtp"},
      {"channel.room.video-in-7.frame-transport.jitter-buffer", "jitter-buffer"},
      {"channel.room.video-in-7.frame-transport.packetizer", "packetizer.rtp"},
  };
  for (const Road& r : roads) {
    mx_cell* c = mx_cell_find(r.path);
    ASSERT_NE(nullptr, c) << r.path;
    EXPECT_STREQ(r.cls, c->cls->name) << r.path;
  }
  EXPECT_EQ(nullptr, mx_cell_find("channel.room.video-in-7.frame-transport.packet-sender"));

  const InputCase cases[] = {
      {"video-in-7", "ext1", -3, "can not set 'ext1' for 'video-in-7'."},
      {"aux-msg-out-stream", "ext1", -3, "can not set 'ext1' for 'aux-msg-out-stream'."},
      {"video-out", "Display.1", -3, "can not set 'Display.1' for video(0)"},
      {"video-out", "nothing", -3, "invalid capture 'nothing' for 'video-out', not exist!"},
      {"video-out", "Cam", 0, nullptr},
      {"sub-video-out", "Cam", -3,
       "only 'ext', 'screen-capture' or 'media-player' can be set for video(1)"},
      {"sub-video-out", "Display.1", 0, nullptr},
      {"sub-video-out", "ext2", 0, nullptr},
      {"sub-video-out", "", 0, nullptr},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " <- " + c.input);
    std::string path = std::string("channel.room.") + c.stream + ".input";
    EXPECT_EQ(c.rc, mavix_test::set_str(path.c_str(), c.input));
    if (c.text) {
      EXPECT_STREQ(c.text, mavix_err_msg());
    }
  }
  mavix_cycle(0);
  // Input changes after setup fire type 4.
  std::vector<int32_t> sub = types("stream", "sub-video-out");
  EXPECT_EQ(4, sub.back());
  EXPECT_EQ(1, mavix_test::get_int("channel.room.video-out.capture_type"));

  // Start the camera track: the camera is requested, frames reach the transport.
  mx_cell* video = mx_cell_find("channel.room.video-out");
  ASSERT_EQ(0, mx_cell_cycle_start(video));
  mavix_cycle(0);
  EXPECT_EQ(2, mavix_test::get_int("channel.room.video-out.state"));
  EXPECT_EQ(2, types("stream", "video-out").back());
  EXPECT_EQ((std::vector<std::string>{"deliver+11", "sender+11"}), g_regs);
  mx_cell* cam = mx_device_root_find_device("Cam");
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, 16, 16));
  mx_cell_signal_emit(cam, "s_out", f);
  EXPECT_EQ(1, g_transport_frames);
  // Removing the camera stops the track and falls back to the default camera (none).
  ASSERT_EQ(0, mx_device_root_remove_device("camera", cam));
  EXPECT_EQ(1, mavix_test::get_int("channel.room.video-out.state"));
  EXPECT_EQ("", mavix_test::get_str("channel.room.video-out.input"));
  mx_cell_signal_emit(mx_device_root_find_device("Display.1"), "s_out", f);
  EXPECT_EQ(1, g_transport_frames);
  mx_media_frame_unref(f);
  EXPECT_EQ(-3, mx_cell_cycle_start(video));  // no capture now
  EXPECT_STREQ("capture is required for 'video-out'!", mavix_err_msg());

  ASSERT_EQ(0, mx_channel_remove_stream(ch, "video-in-7"));
  EXPECT_EQ(-106, mx_channel_remove_stream(ch, "video-in-7"));
  ASSERT_EQ(0, mx_channel_remove_stream(ch, "aux-msg-out-stream"));
  mavix_cycle(0);
  EXPECT_EQ(3, types("stream", "video-in-7").back());
  EXPECT_TRUE(types("stream", "aux-msg-out-stream").empty());
  ASSERT_EQ(0, mavix_leave_channel("room"));
}

TEST_F(Channels, StreamEventsCarryTheTrack) {
  ASSERT_EQ(0, join("room"));
  Var p(mx_media_test::json(R"({"type": 1, "direct": 2, "uin": 9, "source-type": 3})"));
  ASSERT_EQ(0, mx_channel_add_stream(channel("room"), "audio-in-9", p.v));
  mx_cell* s = mx_cell_find("channel.room.audio-in-9");
  uint8_t active = 1;
  uint32_t quality = 4;
  mx_cell_signal_emit(s, "net-recv", &active);
  mx_cell_signal_emit(s, "net-quality", &quality);
  struct Seen {
    int32_t type, cls, direction, source_type;
    bool active;
    uint32_t quality;
    uint64_t uin;
    std::string channel;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ASSERT_EQ(
      0, mavix_handle_event(
             "event.stream",
             [](void*, void* data) -> int32_t {
               auto* v = static_cast<mx_variant_s*>(data);
               seen.push_back(
                   {mx_vdict_get_int32(v, "type", 0), mx_vdict_get_int32(v, "class", 0),
                    mx_vdict_get_int32(v, "direction", 0), mx_vdict_get_int32(v, "source-type", 0),
                    mx_vdict_get_bool(v, "active", false), mx_vdict_get_uint32(v, "quality", 0),
                    mx_vdict_get_uint64(v, "uin", 0), channel_text(v, "channel")});
               return 0;
             },
             nullptr));
  mavix_cycle(0);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(1, seen[0].type);
  EXPECT_EQ(1, seen[0].cls);
  EXPECT_EQ(2, seen[0].direction);
  EXPECT_EQ(3, seen[0].source_type);
  EXPECT_EQ(9u, seen[0].uin);
  EXPECT_EQ("room", seen[0].channel);
  EXPECT_TRUE(seen[1].active);
  EXPECT_EQ(4u, seen[2].quality);
  // A silent stream says nothing.
  Var silent(mx_variant_new_bool(true));
  mx_cell_param_set(s, "silent", silent.v);
  mx_cell_signal_emit(s, "net-quality", &quality);
  mavix_cycle(0);
  EXPECT_EQ(3u, seen.size());
  ASSERT_EQ(0, mavix_leave_channel("room"));
}

}  // namespace
