// The frame transport's pipelines: which cells a track gets, in which order they are chained,
// what params they are made with, and that a rebuild leaves one set of links.
#include "transport/mx_frame_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_audio_engine.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_test_util.h"

namespace {

std::vector<std::string> g_ftt_trace;
int g_ftt_sunk = 0;

// A cell that notes its id on every input and passes the data on, and notes configurations.
int32_t ftt_pass_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  g_ftt_trace.push_back(cell->id);
  return cell->s_out ? mx_signal_emit(cell->s_out, data) : 0;
}
int32_t ftt_pass_conf(void* ctx, void*) {
  g_ftt_trace.push_back(std::string("conf:") + static_cast<mx_cell*>(ctx)->id);
  return 0;
}
void* ftt_pass_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
int32_t ftt_pass_setup(mx_cell* cell, mx_variant_s* params) {
  if (mx_variant_type(params) == MX_VT_DICT) {
    mx_variant_s* copy = mx_variant_copy(nullptr, params);
    mx_vdict_remove(copy, "id");
    mx_variant_copy(cell->params, copy);
    mx_variant_release(copy);
  }
  mx_signal_connect(cell->s_in, ftt_pass_in, cell);
  mx_cell_signal_bind(cell, "s_conf", ftt_pass_conf);
  return 0;
}
const mx_cell_class kFttPass = {"ftt.pass", ftt_pass_new, nullptr, ftt_pass_setup,
                                nullptr,    nullptr,      nullptr};
const mx_cell_class kFttAudioCodec = {"audio-codec", ftt_pass_new, nullptr, ftt_pass_setup,
                                      nullptr,       nullptr,      nullptr};
// Stands for the outside audio engine's codec, as the room's tracks name it.
const mx_cell_class kFttEngineCodec = {
    kMxAudioEngineCodec, ftt_pass_new, nullptr, ftt_pass_setup, nullptr, nullptr, nullptr};

int32_t ftt_sink(void*, void*) {
  ++g_ftt_sunk;
  return 0;
}

class FrameTransportTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    mx_cell_class_clear_registered();
    ASSERT_EQ(0, mx_cell_class_register(&kFttPass));
    ASSERT_EQ(0, mx_cell_class_register(&kFttAudioCodec));
    ASSERT_EQ(0, mx_cell_class_register(&kFttEngineCodec));
    g_ftt_trace.clear();
    g_ftt_sunk = 0;
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "ch", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &stream_, nullptr, "st", nullptr));
  }
  // The cells name their classes' registered copies: those go after the cells.
  void TearDown() override {
    mx_test::CoreTest::TearDown();
    mx_cell_class_clear_registered();
  }
  int32_t make(const char* json) {
    mx_variant_s* p = mx_media_test::json(json);
    int32_t rc = mx_cell_create(stream_, &ft_, "frame-transport", "frame-transport", p);
    mx_variant_release(p);
    if (ft_ && ft_->s_out)
      mx_signal_connect(ft_->s_out, ftt_sink, nullptr);
    return rc;
  }
  // One datum through the pipeline: the ids it passed.
  std::vector<std::string> pass() {
    g_ftt_trace.clear();
    int marker = 0;
    if (ft_ && ft_->s_in)
      mx_signal_emit(ft_->s_in, &marker);
    return g_ftt_trace;
  }
  mx_cell* kid(const char* id) { return mx_cell_find_child(ft_, id); }
  mx_cell* beside(const char* id) { return mx_cell_find_child(stream_, id); }
  static std::string cls(mx_cell* c) { return c && c->cls ? c->cls->name : "(none)"; }

  mx_cell* channel_ = nullptr;
  mx_cell* stream_ = nullptr;
  mx_cell* ft_ = nullptr;
};

using FttTrace = std::vector<std::string>;

TEST_F(FrameTransportTest, TracksChainTheirCellsInTheOrderOfTheirRoad) {
  struct Case {
    const char* name;
    const char* params;
    FttTrace road;
  } cases[] = {
      {"video receive without a FEC dict: the packetizer passes packets through",
       R"({"video": true, "recv": true, "codec": {"type": "ftt.pass"},
           "packetizer": {"type": "ftt.pass"}, "jitter-buffer": {"type": "ftt.pass"},
           "packet-receiver": {"type": "ftt.pass"}})",
       {"packet-receiver", "jitter-buffer", "codec"}},
      {"video receive with a FEC dict",
       R"({"video": true, "recv": true, "codec": {"type": "ftt.pass"},
           "packetizer": {"type": "ftt.pass"}, "jitter-buffer": {"type": "ftt.pass"},
           "packet-fec": {"type": "ftt.pass"}, "packet-receiver": {"type": "ftt.pass"},
           "filters": [{"type": "ftt.pass"}]})",
       {"packet-receiver", "jitter-buffer", "packet-fec", "codec", "ftt.pass-0"}},
      {"send with two filters; a FEC dict makes nothing on the send side",
       R"({"video": true, "send": true, "codec": {"type": "ftt.pass"},
           "filters": [{"type": "ftt.pass"}, {"type": "ftt.pass"}],
           "packetizer": {"type": "ftt.pass"}, "packet-fec": {"type": "ftt.pass"},
           "packet-sender": {"type": "ftt.pass"}})",
       {"ftt.pass-0", "ftt.pass-1", "codec", "packetizer", "packet-sender"}},
      {"message receive has a jitter buffer and no codec",
       R"({"msg": true, "recv": true, "packetizer": {"type": "ftt.pass"},
           "jitter-buffer": {"type": "ftt.pass"}, "packet-receiver": {"type": "ftt.pass"}})",
       {"packet-receiver", "jitter-buffer"}},
      {"audio send has no jitter buffer",
       R"({"audio": true, "send": true, "codec": {"type": "ftt.pass"},
           "packetizer": {"type": "ftt.pass"}, "jitter-buffer": {"type": "ftt.pass"},
           "packet-sender": {"type": "ftt.pass"}})",
       {"codec", "packetizer", "packet-sender"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ftt_sunk = 0;
    ASSERT_EQ(0, make(c.params));
    EXPECT_EQ(c.road, pass());
    EXPECT_EQ(1, g_ftt_sunk);  // the frame transport's s_out is the last cell's
    mx_frame_transport* ft = mx_frame_transport_of(ft_);
    ASSERT_NE(nullptr, ft);
    mx_cell* first =
        ft->kind & MX_FT_SEND ? (ft->filters.empty() ? ft->codec : ft->filters[0]) : ft->road;
    EXPECT_EQ(first->s_in, ft_->s_in);
    EXPECT_EQ(nullptr, kid(ft->kind & MX_FT_SEND ? "packet-receiver" : "packet-sender"));
    mx_cell_destroy_child(stream_, ft_);
    for (const char* id : {"codec", "ftt.pass-0", "ftt.pass-1"}) {
      if (mx_cell* b = beside(id))
        mx_cell_destroy_child(stream_, b);
    }
    ft_ = nullptr;
  }
}

TEST_F(FrameTransportTest, TransportCellsGetTheTrackParams) {
  mx_cell* stat = nullptr;
  ASSERT_EQ(0, mx_cell_create(channel_, &stat, nullptr, "transport-stat", nullptr));
  ASSERT_EQ(0, make(R"({"video": true, "recv": true, "ssrc": 4660, "uin": 77, "index": 3,
                        "codec": {"type": "ftt.pass", "profile": 1},
                        "packetizer": {"type": "ftt.pass", "session": "sess-1"},
                        "jitter-buffer": {"type": "ftt.pass"}, "packet-fec": {"type": "ftt.pass"},
                        "packet-receiver": {"type": "ftt.pass"}})"));
  for (const char* id : {"packetizer", "jitter-buffer", "packet-fec", "packet-receiver"}) {
    SCOPED_TRACE(id);
    mx_variant_s* p = kid(id) ? kid(id)->params : nullptr;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(4660u, mx_vdict_get_uint32(p, "ssrc", 0));
    EXPECT_EQ(77u, mx_vdict_get_uint64(p, "uin", 0));
    EXPECT_TRUE(mx_vdict_get_bool(p, "recv", false));
    EXPECT_TRUE(mx_vdict_get_bool(p, "video", false));
    EXPECT_FALSE(mx_vdict_get_bool(p, "audio", false));
    EXPECT_EQ(stat, mx_vdict_get_ptr(p, "stat", nullptr));
  }
  mx_variant_s* fec = kid("packet-fec")->params;
  EXPECT_STREQ("sess-1", mx_vdict_get_str(fec, "session", ""));
  EXPECT_TRUE(mx_vdict_contains(fec, "send"));
  EXPECT_FALSE(mx_vdict_get_bool(fec, "send", true));
  // The codec is the stream's child, made from the codec dict as given.
  ASSERT_NE(nullptr, beside("codec"));
  EXPECT_EQ(1, mx_vdict_get_int32(beside("codec")->params, "profile", 0));

  mx_cell_destroy_child(stream_, ft_);
  mx_cell_destroy_child(stream_, beside("codec"));
  ASSERT_EQ(0, make(R"({"audio": true, "send": true, "index": 3, "ssrc": 9,
                        "packetizer": {"type": "ftt.pass", "session": "sess-2"},
                        "packet-sender": {"type": "ftt.pass"}})"));
  mx_variant_s* ps = kid("packet-sender")->params;
  EXPECT_EQ(3, mx_vdict_get_int32(ps, "index", 0));
  EXPECT_TRUE(mx_vdict_get_bool(ps, "audio", false));
  EXPECT_TRUE(mx_vdict_contains(ps, "video"));
  EXPECT_FALSE(mx_vdict_get_bool(ps, "video", true));
  EXPECT_STREQ("sess-2", mx_vdict_get_str(ps, "session", ""));
  EXPECT_TRUE(mx_vdict_get_bool(ps, "send", false));
}

TEST_F(FrameTransportTest, AnEmptyTypeKeepsTheKeyAsClassAndTheJitterBufferIsMadeKnown) {
  EXPECT_EQ(nullptr, mx_cell_class_find("jitter-buffer"));
  ASSERT_EQ(0, make(R"({"video": true, "recv": true, "packetizer": {"type": "ftt.pass"},
                        "packet-receiver": {"type": ""}})"));
  EXPECT_EQ("packet-receiver", cls(kid("packet-receiver")));
  EXPECT_EQ("jitter-buffer", cls(kid("jitter-buffer")));
  EXPECT_NE(nullptr, mx_cell_class_find("jitter-buffer"));
  // The receiver's feedback output is the one the frame transport keeps.
  EXPECT_EQ(mx_cell_signal_get(kid("packet-receiver"), "s_feedback_out"),
            mx_frame_transport_of(ft_)->feedback_out);
  EXPECT_NE(nullptr, mx_frame_transport_of(ft_)->feedback_out);
}

TEST_F(FrameTransportTest, RebuildingLeavesOneSetOfLinks) {
  ASSERT_EQ(0, make(R"({"video": true, "send": true, "codec": {"type": "ftt.pass"},
                        "filters": [{"type": "ftt.pass"}, {"type": "ftt.pass"}],
                        "packetizer": {"type": "ftt.pass"},
                        "packet-sender": {"type": "ftt.pass"}})"));
  mx_frame_transport* ft = mx_frame_transport_of(ft_);
  ASSERT_EQ(0, mx_frame_transport_rebuild(ft_));
  ASSERT_EQ(0, mx_frame_transport_rebuild(ft_));
  EXPECT_EQ((FttTrace{"ftt.pass-0", "ftt.pass-1", "codec", "packetizer", "packet-sender"}), pass());
  EXPECT_EQ(1, g_ftt_sunk);
  // Without the second filter the first one feeds the codec, and nothing reaches the second.
  ft->filters.pop_back();
  ASSERT_EQ(0, mx_frame_transport_rebuild(ft_));
  EXPECT_EQ((FttTrace{"ftt.pass-0", "codec", "packetizer", "packet-sender"}), pass());
  EXPECT_EQ(2, g_ftt_sunk);
  // Without the first filter the pipeline starts at the codec.
  ft->filters.clear();
  ASSERT_EQ(0, mx_frame_transport_rebuild(ft_));
  EXPECT_EQ(beside("codec")->s_in, ft_->s_in);
  EXPECT_EQ((FttTrace{"codec", "packetizer", "packet-sender"}), pass());
  g_ftt_trace.clear();
  int marker = 0;
  mx_signal_emit(beside("ftt.pass-0")->s_in, &marker);
  EXPECT_EQ((FttTrace{"ftt.pass-0"}), g_ftt_trace);  // unlinked from the codec
  EXPECT_EQ(3, g_ftt_sunk);
}

TEST_F(FrameTransportTest, StreamConfigurationsReachTheCellsThatReadThem) {
  ASSERT_EQ(0, make(R"({"video": true, "recv": true, "codec": {"type": "ftt.pass"},
                        "filters": [{"type": "ftt.pass"}], "packetizer": {"type": "ftt.pass"},
                        "jitter-buffer": {"type": "ftt.pass"}, "packet-fec": {"type": "ftt.pass"},
                        "packet-receiver": {"type": "ftt.pass"}})"));
  g_ftt_trace.clear();
  mx_variant_s* conf = mx_variant_new_dict();
  mx_cell_signal_emit(stream_, "s_conf", conf);
  mx_variant_release(conf);
  EXPECT_EQ((FttTrace{"conf:ftt.pass-0", "conf:codec", "conf:packetizer", "conf:packet-fec",
                      "conf:packet-receiver"}),
            g_ftt_trace);
  // Gone with the frame transport.
  mx_cell_destroy_child(stream_, ft_);
  g_ftt_trace.clear();
  conf = mx_variant_new_dict();
  mx_cell_signal_emit(stream_, "s_conf", conf);
  mx_variant_release(conf);
  EXPECT_TRUE(g_ftt_trace.empty());
}

TEST_F(FrameTransportTest, ExternalAudioDevicesGetTheAudioCodec) {
  mx_variant_s* conf = mx_media_test::json(R"({"ext-audio-playback": true})");
  mx_cell_param_set(channel_, "track-conf", conf);
  mx_variant_release(conf);
  ASSERT_EQ(0, make(R"({"audio": true, "recv": true, "uin": 12, "codec": {"type": "ftt.pass"},
                        "packetizer": {"type": "ftt.pass"}, "jitter-buffer": {"type": "ftt.pass"},
                        "packet-receiver": {"type": "ftt.pass"}})"));
  mx_cell* codec = beside("codec");
  EXPECT_EQ("audio-codec", cls(codec));
  ASSERT_NE(nullptr, codec);
  EXPECT_FALSE(mx_vdict_get_bool(codec->params, "encode", true));
  EXPECT_EQ(12u, mx_vdict_get_uint64(codec->params, "uin", 0));
  EXPECT_EQ((FttTrace{"packet-receiver", "jitter-buffer", "codec"}), pass());
  // It conceals a lost packet: the jitter buffer does not hold the sound for its resend.
  ASSERT_NE(nullptr, kid("jitter-buffer"));
  EXPECT_TRUE(mx_vdict_get_bool(kid("jitter-buffer")->params, "conceal-audio", false));
}

// Sound played by a codec of the track's own is held for a gap as the jitter buffer's rule says;
// sound that the room's track gives the outside audio engine's codec (no track set-up naming
// the engine) is not, nor is the engine's sound sent.
TEST_F(FrameTransportTest, OnlyTheOutsideAudioEnginesSoundIsNotHeldForAGap) {
  struct {
    const char* direction;
    const char* codec;
    bool conceals;
  } const cases[] = {{"recv", "ftt.pass", false},
                     {"recv", kMxAudioEngineCodec, true},
                     {"send", kMxAudioEngineCodec, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.codec);
    const std::string conf = std::string(R"({"audio": true, ")") + c.direction +
                             R"(": true, "codec": {"type": ")" + c.codec +
                             R"("}, "packetizer": {"type": "ftt.pass"}, "jitter-buffer": {"type":
                             "ftt.pass"}, "packet-receiver": {"type": "ftt.pass"},
                             "packet-sender": {"type": "ftt.pass"}})";
    ASSERT_EQ(0, make(conf.c_str()));
    mx_cell* jitter = kid("jitter-buffer");
    EXPECT_EQ(c.conceals, jitter && mx_vdict_get_bool(jitter->params, "conceal-audio", false));
    // Nor asked for again once a resend would come too late.
    mx_cell* road = kid("packet-receiver");
    EXPECT_EQ(c.conceals, road && mx_vdict_get_bool(road->params, "conceal-audio", false));
    mx_cell_destroy_child(stream_, ft_);
    ft_ = nullptr;
  }
}

TEST_F(FrameTransportTest, ATrackWhoseTransportCellCannotBeMadeLeavesNothingBehind) {
  EXPECT_NE(0, make(R"({"video": true, "send": true, "codec": {"type": "ftt.pass"},
                        "filters": [{"type": "ftt.pass"}], "packetizer": {"type": "ftt.pass"},
                        "packet-sender": {"type": "no-such-class"}})"));
  EXPECT_EQ(nullptr, ft_);
  EXPECT_EQ(nullptr, stream_->children);
}

}  // namespace
