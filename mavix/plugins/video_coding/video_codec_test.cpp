// The video codec cell in a channel of the engine's cell tree: a sending cell encodes captured
// frames with the engine's x264 into packages, a receiving cell rebuilds them in its jitter
// buffer and decodes them with the software H.264 decoder; frame checks, package routing,
// freezes, the LAN relay configuration, registration and the experiment statistics.
#include "plugins/video_coding/video_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_property.h"
#include "base/mx_test_clock.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "media/mx_media_test_util.h"
#include "net/mx_buffer.h"
#include "net/mx_msg.h"
#include "plugins/av_session/av_fast_ctrl.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_decoder_statistic.h"
#include "plugins/video_coding/video_encoder_test_util.h"
#include "plugins/video_coding/video_jitter_buffer.h"
#include "plugins/video_coding/video_stream_decoder.h"
#include "plugins/video_coding/video_stream_encoder.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_rtp_packetizer.h"

namespace {

using venc_test::Bytes;

struct VcPictures {
  std::mutex m;
  std::vector<mx_media_frame*> frames;
  ~VcPictures() {
    for (mx_media_frame* f : frames)
      mx_media_frame_unref(f);
  }
  size_t size() {
    std::lock_guard<std::mutex> l(m);
    return frames.size();
  }
};

int32_t vc_collect_picture(void* ctx, void* data) {
  auto* p = static_cast<VcPictures*>(ctx);
  std::lock_guard<std::mutex> l(p->m);
  p->frames.push_back(mx_media_frame_ref(static_cast<mx_media_frame*>(data)));
  return 0;
}

// Packages leaving the sending cell go to the receiving one as received messages.
int32_t vc_forward_package(void* ctx, void* data) {
  auto* receiver = static_cast<mx_cell*>(ctx);
  auto* rec = static_cast<mx_video_pkg_record*>(data);
  const uint8_t* h = rec->header;
  Bytes b(h, h + rec->length);
  mx_msg* m = vpk_test::message_of(b);
  // As the RTP receiver names it: the member of the receiving track.
  m->sender = mx_vdict_get_uint64(receiver->params, "uin", 0);
  mx_signal_emit(receiver->s_in, m);
  mx_msg_unref(m);
  return 0;
}

int32_t vc_count(void* ctx, void*) {
  ++*static_cast<std::atomic<int>*>(ctx);
  return 0;
}

// Transport cells that only pass data on, for tracks whose transport is not under test.
void* vc_pass_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
  return nullptr;
}
const mx_cell_class kVcPassTransport = {
    "vct.transport-only", vc_pass_new, nullptr, nullptr, nullptr, nullptr, nullptr};

std::vector<uint32_t> vc_qos(uint32_t w, uint32_t h) {
  std::vector<uint32_t> q(kMxQosSlots, 0);
  q[0] = 5, q[1] = w, q[2] = h, q[3] = 15, q[4] = 800, q[5] = 4, q[6] = 2, q[7] = 20;
  q[8] = 18, q[9] = 40;
  return q;
}

class VideoCodecTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    for (const mx_cell_class* c :
         {&mx_video_codec_class, &mx_video_jitter_buffer_class, &mx_video_stream_decoder_class,
          &mx_frame_rate_filter_class, &mx_video_decoder_statistic_class,
          &mx_video_stream_encoder_class, &kVcPassTransport})
      ASSERT_EQ(0, mx_cell_class_register(c));
    // The stream records are process-wide: the test gives them back as it found them.
    saved_[0] = *mx_video_config_get(0);
    saved_[1] = *mx_video_config_get(1);
    mx_video_config* cfg = mx_video_config_get(0);
    cfg->bUseHW = 0;
    cfg->bHwDec = 0;
    cfg->nBrondelScene = -1;
    for (int i = 0; i < 3; ++i)
      cfg->FecPercent[i] = 0;
    ASSERT_EQ(0, mx_cell_create(root(), &channel_, nullptr, "ch", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &session_, nullptr, "session", nullptr));
    ASSERT_EQ(0, mx_cell_create(session_, &reporter_, nullptr, "reporter", nullptr));
    for (const char* id : {"send-ctrl", "qoe"}) {
      mx_cell* c = nullptr;
      ASSERT_EQ(0, mx_cell_create(channel_, &c, nullptr, id, nullptr));
      mx_cell_signal_bind_ctx(c, "s_reg_codec", vc_count, &registrations_);
    }
    mx_cell_signal_bind_ctx(reporter_, "s_experi_stat", vc_count, &experiments_);
    ASSERT_EQ(0, mx_cell_create(channel_, &out_stream_, nullptr, "video-out", nullptr));
    ASSERT_EQ(0, mx_cell_create(channel_, &in_stream_, nullptr, "video-in", nullptr));
  }
  void TearDown() override {
    for (mx_cell* c : made_)
      mx_cell_cycle_stop(c);
    mx_test::CoreTest::TearDown();
    *mx_video_config_get(0) = saved_[0];
    *mx_video_config_get(1) = saved_[1];
  }
  mx_cell* make_codec(mx_cell* stream, bool send, bool sub_video, uint64_t uin) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_str(p, "codec", send ? "encode" : "decode");
    mx_vdict_set_bool(p, "sub_video", sub_video);
    mx_vdict_set_uint64(p, "uin", uin);
    mx_vdict_set_int32(p, "media-src", 3);
    mx_cell* c = nullptr;
    EXPECT_EQ(0, mx_cell_create(stream, &c, "video_codec", send ? "codec-out" : "codec-in", p));
    mx_variant_release(p);
    if (c)
      made_.push_back(c);
    return c;
  }
  static mx_video_codec* vc(mx_cell* c) { return static_cast<mx_video_codec*>(c->priv); }
  // Hands the sending cell's encoder the QoS record for w x h and waits for its worker.
  mx_video_stream_encoder* configure(mx_cell* sender, int w, int h) {
    std::vector<uint32_t> q = vc_qos(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_ptr(d, "qos", q.data());
    EXPECT_EQ(0, mx_cell_signal_emit(sender, "s_video_qos", d));
    mx_variant_release(d);
    auto* enc = static_cast<mx_video_stream_encoder*>(vc(sender)->encoder->priv);
    EXPECT_TRUE(venc_test::on_worker(enc->scheduler, [] {}));
    return enc;
  }
  // Configures the sending cell's encoder for w x h and sends `frames` captured frames 67 ms
  // apart from now; their capture times.
  std::vector<uint64_t> send_frames(mx_cell* sender, int w, int h, int frames) {
    std::vector<uint64_t> sent;
    mx_video_stream_encoder* enc = configure(sender, w, h);
    EXPECT_TRUE(enc->big_ready);
    const uint64_t t0 = static_cast<uint64_t>(mx_time_tick_ms());
    for (int i = 0; i < frames; ++i) {
      sent.push_back(t0 + static_cast<uint64_t>(i) * 67);
      mx_media_frame* f = venc_test::make_frame(w, h, sent.back(), i);
      EXPECT_EQ(0, mx_signal_emit(sender->s_in, f));
      mx_media_frame_unref(f);
      EXPECT_TRUE(venc_test::on_worker(enc->scheduler, [] {}));
    }
    return sent;
  }
  mx_cell* channel_ = nullptr;
  mx_cell* session_ = nullptr;
  mx_cell* reporter_ = nullptr;
  mx_cell* out_stream_ = nullptr;
  mx_cell* in_stream_ = nullptr;
  std::vector<mx_cell*> made_;
  mx_video_config saved_[2] = {};
  std::atomic<int> registrations_{0};
  std::atomic<int> experiments_{0};
};

bool vc_wait(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST_F(VideoCodecTest, CapturedFramesComeOutOfTheReceivingCellDecoded) {
  mx_cell* sender = make_codec(out_stream_, true, false, 1001);
  mx_cell* receiver = make_codec(in_stream_, false, false, 1001);
  ASSERT_TRUE(sender && receiver);
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  EXPECT_EQ(2, registrations_.load()) << "registered on send-ctrl and qoe";
  ASSERT_NE(nullptr, vc(sender)->encoder);
  ASSERT_NE(nullptr, vc(receiver)->jitter);
  ASSERT_NE(nullptr, vc(receiver)->decoder);
  EXPECT_STREQ("video_jitter_buffer_1001", vc(receiver)->jitter->id);
  EXPECT_STREQ("stream_decoder_1001", vc(receiver)->decoder->id);
  VcPictures pictures;
  mx_signal_connect(receiver->s_out, vc_collect_picture, &pictures);
  mx_signal_connect(sender->s_out, vc_forward_package, receiver);
  constexpr int kFrames = 12;
  const std::vector<uint64_t> sent = send_frames(sender, 320, 180, kFrames);
  ASSERT_TRUE(vc_wait([&] { return pictures.size() >= static_cast<size_t>(kFrames); }))
      << pictures.size() << " pictures";
  std::lock_guard<std::mutex> l(pictures.m);
  for (int i = 0; i < kFrames; ++i) {
    mx_media_frame* f = pictures.frames[static_cast<size_t>(i)];
    const mx_video_format& vf = f->format.video;
    ASSERT_EQ(320, vf.width - vf.crop_left - vf.crop_right);
    ASSERT_EQ(180, vf.height - vf.crop_top - vf.crop_bottom);
    EXPECT_EQ(sent[static_cast<size_t>(i)], f->capture_time) << "frame " << i;
    EXPECT_STREQ("video-in", f->source);
    EXPECT_STREQ("ch", f->parent);
    auto* attached = static_cast<mx_variant_s*>(f->user_data);
    ASSERT_NE(nullptr, attached);
    EXPECT_EQ(2u, mx_vdict_get_uint32(attached, "subtype", 0));
    mx_media_frame_mem m{};
    ASSERT_EQ(0, mx_video_frame_map(f, &m, MX_MAP_READ));
    Bytes got;
    for (int r = 0; r < 180; ++r)
      got.insert(got.end(), m.data[0] + r * m.stride[0], m.data[0] + r * m.stride[0] + 320);
    mx_video_frame_unmap(f, MX_MAP_READ);
    Bytes want = venc_test::picture_bytes(320, 180, i);
    want.resize(320 * 180);
    EXPECT_GT(venc_test::psnr(want, got), 30.0) << "frame " << i;
  }
}

// Each encoder preset set alone reaches the stream's record under its own name, and only it:
// the presets line of the cell's setup names it with its value and every other one unset, and
// the encoder's QoS set-up applies it alone.
TEST_F(VideoCodecTest, EachEncoderPresetReachesTheEncoderUnderItsOwnName) {
  mx_cell* prefs = nullptr;
  mx_cell* video_prefs = nullptr;
  ASSERT_EQ(0, mx_cell_create(root(), &prefs, nullptr, "preference", nullptr));
  ASSERT_EQ(0, mx_cell_create(prefs, &video_prefs, nullptr, "video", nullptr));
  struct Case {
    const char* preference;
    const char* name;  // in the presets line and the encoder's line
    int32_t mx_video_config::*field;
    int32_t value;
    bool in_presets_line;
  };
  const Case cases[] = {
      {"encode_hardware", "nConfigHWEnc", &mx_video_config::nConfigHWEnc, 0, true},
      {"config_codectype", "nConfigCodecType", &mx_video_config::nConfigCodecType, 3, true},
      {"config_fps", "nConfigFps", &mx_video_config::nConfigFps, 12, true},
      {"config_bitrate", "nConfigBitrate", &mx_video_config::nConfigBitrate, 700, true},
      {"config_goptype", "nConfigGoptype", &mx_video_config::nConfigGoptype, 3, true},
      {"config_width", "nConfigWidth", &mx_video_config::nConfigWidth, 640, true},
      {"config_height", "nConfigHeight", &mx_video_config::nConfigHeight, 368, true},
      {"config_defaultqp", "nConfigDefaultQP", &mx_video_config::nConfigDefaultQP, 27, true},
      {"enable_encmode_touping", "nEnEncModeTouping", &mx_video_config::nEnEncModeTouping, 2,
       false},
  };
  ASSERT_EQ(0, mx_cell_cycle_start(session_));
  std::vector<mx_property*> props;
  for (const Case& c : cases) {
    props.push_back(mx_cell_property_new(video_prefs, c.preference,
                                         MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE));
    ASSERT_NE(nullptr, props.back()) << c.preference;
    ASSERT_EQ(0, mx_property_set_int32(props.back(), -1));
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference);
    mx_property* own = props[static_cast<size_t>(&c - cases)];
    ASSERT_EQ(0, mx_property_set_int32(own, c.value));
    mx_cell* stream = nullptr;
    ASSERT_EQ(0, mx_cell_create(channel_, &stream, nullptr,
                                ("preset-out-" + std::to_string(n++)).c_str(), nullptr));
    std::vector<std::string> lines;
    {
      mx_test::LogCapture log;
      mx_cell* sender = make_codec(stream, true, false, 40);
      ASSERT_NE(nullptr, sender);
      ASSERT_EQ(0, mx_cell_cycle_start(sender));
      configure(sender, 320, 180);
      lines = log.lines();
    }
    ASSERT_EQ(0, mx_property_set_int32(own, -1));
    const mx_video_config* cfg = mx_video_config_get(0);
    for (const Case& other : cases)
      EXPECT_EQ(&other == &c ? c.value : -1, cfg->*other.field) << other.name;
    // The presets line: "SetVidConfigEncParam name:value,name:value,...".
    std::map<std::string, int32_t> logged;
    std::vector<std::string> applied;
    for (const std::string& l : lines) {
      size_t at = l.find("SetVidConfigEncParam ");
      if (at != std::string::npos) {
        std::string rest = l.substr(at + strlen("SetVidConfigEncParam "));
        size_t pos = 0;
        while (pos < rest.size()) {
          size_t comma = rest.find(',', pos);
          std::string item = rest.substr(pos, comma == std::string::npos ? comma : comma - pos);
          size_t colon = item.find(':');
          if (colon != std::string::npos)
            logged[item.substr(0, colon)] = std::atoi(item.c_str() + colon + 1);
          pos = comma == std::string::npos ? rest.size() : comma + 1;
        }
      }
      at = l.find("SetConfigVidParam ");
      if (at != std::string::npos)
        applied.push_back(l.substr(at + strlen("SetConfigVidParam ")));
    }
    ASSERT_EQ(8u, logged.size());
    for (const Case& other : cases) {
      if (other.in_presets_line) {
        EXPECT_EQ(&other == &c ? c.value : -1, logged[other.name]) << other.name;
      }
    }
    ASSERT_EQ(1u, applied.size());
    EXPECT_EQ(0u, applied[0].rfind(std::string(c.name) + ":" + std::to_string(c.value), 0))
        << applied[0];
  }
}

TEST_F(VideoCodecTest, CapturedFramesAreCheckedAndTheFirstFiveLoggedAtInfo) {
  mx_cell* sender = make_codec(out_stream_, true, false, 7);
  ASSERT_NE(nullptr, sender);
  mx_media_frame* f = venc_test::make_frame(64, 64, 1, 0);
  EXPECT_EQ(-2, mx_video_codec_on_captured(vc(sender), f)) << "not started";
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  mx_test::LogCapture log;
  for (int i = 0; i < 6; ++i) {
    f->capture_time = 1000 + static_cast<uint64_t>(i);
    EXPECT_EQ(0, mx_video_codec_on_captured(vc(sender), f));
  }
  f->format.video.height = 0;
  EXPECT_EQ(-3, mx_video_codec_on_captured(vc(sender), f));
  f->format.video.height = 64;
  f->type = MX_FRAME_AUDIO;
  EXPECT_EQ(-3, mx_video_codec_on_captured(vc(sender), f));
  f->type = MX_FRAME_VIDEO;
  mx_media_frame_unref(f);
  int info = 0, debug = 0;
  bool resolution = false, type = false;
  for (const std::string& line : log.lines()) {
    if (line.find("captured frame ts:") != std::string::npos)
      (line.find("[I]") != std::string::npos ? info : debug) += 1;
    resolution |= line.find("invalid frame resolution 64x0") != std::string::npos;
    type |= line.find("invalid frame type:1") != std::string::npos;
  }
  EXPECT_EQ(5, info);
  EXPECT_EQ(2, debug) << "the sixth frame and the refused one at level D only";
  EXPECT_TRUE(resolution);
  EXPECT_TRUE(type);
}

TEST_F(VideoCodecTest, PackagesAreRoutedBySubTypeOfTheStreamAndSender) {
  mx_cell* main_cell = make_codec(in_stream_, false, false, 5);
  mx_cell* sub_stream = nullptr;
  ASSERT_EQ(0, mx_cell_create(channel_, &sub_stream, nullptr, "screen-in", nullptr));
  mx_cell* sub_cell = make_codec(sub_stream, false, true, 5);
  ASSERT_TRUE(main_cell && sub_cell);
  ASSERT_EQ(0, mx_cell_cycle_start(main_cell));
  ASSERT_EQ(0, mx_cell_cycle_start(sub_cell));
  struct Case {
    uint8_t sub_type;
    uint64_t sender;
    bool main_takes, sub_takes;
  };
  // A package of another sender (or of none named) is ignored.
  for (const Case& c : {Case{2, 5, true, false}, Case{3, 5, true, false}, Case{7, 5, false, true},
                        Case{6, 5, false, true}, Case{8, 5, false, false}, Case{2, 6, false, false},
                        Case{7, 6, false, false}, Case{2, 0, false, false}}) {
    Bytes pkg(20, 0);
    pkg[4] = c.sub_type;
    pkg[5] = 1;
    pkg[7] = 1;
    vc(main_cell)->pkg_received = vc(sub_cell)->pkg_received = false;
    for (mx_cell* cell : {main_cell, sub_cell}) {
      mx_msg* m = vpk_test::message_of(pkg);
      m->sender = c.sender;
      mx_signal_emit(cell->s_in, m);
      mx_msg_unref(m);
    }
    EXPECT_EQ(c.main_takes, vc(main_cell)->pkg_received) << int(c.sub_type) << " " << c.sender;
    EXPECT_EQ(c.sub_takes, vc(sub_cell)->pkg_received) << int(c.sub_type) << " " << c.sender;
  }
}

// What the encoder is handed of the session's reference slots: a count, then six values a slot
// (two unused, gop index, frame index, valid, source), with the first slot's source.
struct VcSyncSeen {
  int calls = 0;
  int32_t video_src = -1;
  std::vector<uint32_t> words;
};
int32_t vc_on_sync_dpb(void* ctx, void* data) {
  auto* seen = static_cast<VcSyncSeen*>(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  const auto* rec = static_cast<const uint32_t*>(mx_vdict_get_ptr(d, "data", nullptr));
  ++seen->calls;
  seen->video_src = mx_vdict_get_int32(d, "video-src", -1);
  if (rec)
    seen->words.assign(rec, rec + 1 + 6 * rec[0]);
  return 0;
}

TEST_F(VideoCodecTest, TheSessionsFastControlRecordReachesTheEncoder) {
  mx_cell* sender = make_codec(out_stream_, true, false, 12);
  ASSERT_NE(nullptr, sender);
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  VcSyncSeen seen;
  ASSERT_EQ(0, mx_signal_connect(mx_cell_signal_get(vc(sender)->encoder, "s_sync_dpb"),
                                 vc_on_sync_dpb, &seen));
  mx_video_fastctrl f{};
  f.optype = 2;
  f.slot_count = 2;
  f.slots[0] = {0, 4, 17, 1, 3};
  f.slots[1] = {0, 4, 18, 0, 3};
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "data", &f);
  EXPECT_EQ(0, mx_cell_signal_emit(sender, "s_fast_ctrl", d));
  mx_variant_release(d);
  ASSERT_EQ(1, seen.calls);
  EXPECT_EQ(3, seen.video_src);
  EXPECT_EQ((std::vector<uint32_t>{2, 0, 0, 4, 17, 1, 3, 0, 0, 4, 18, 0, 3}), seen.words);
  // More slots than the record holds are not read past it.
  f.slot_count = 200;
  d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "data", &f);
  EXPECT_EQ(0, mx_cell_signal_emit(sender, "s_fast_ctrl", d));
  mx_variant_release(d);
  ASSERT_EQ(2, seen.calls);
  EXPECT_EQ(kMxFastCtrlSlots, seen.words[0]);
  // Without a record: -104.
  mx_variant_s* none = mx_variant_new_dict();
  EXPECT_EQ(-104, mx_cell_signal_emit(sender, "s_fast_ctrl", none));
  mx_variant_release(none);
}

TEST_F(VideoCodecTest, FreezesCountGapsPerShownFrame) {
  mx_cell* receiver = make_codec(in_stream_, false, false, 9);
  ASSERT_NE(nullptr, receiver);
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  mx_video_codec* c = vc(receiver);
  auto record = [](uint64_t at, uint32_t skip) {
    mx_variant_s* r = mx_variant_new_dict();
    mx_vdict_set_uint32(r, "skip_frame_num", skip);
    mx_vdict_set_uint64(r, "frame_stat_ts", at);
    mx_vdict_set_uint64(r, "frame_ts", at - 10);
    return r;
  };
  // 1200 ms over two shown frames (600 ms each) is a freeze; over three (400 ms) it is not.
  c->render_records = {record(10000, 0), record(11200, 1), record(12400, 2)};
  mx_video_codec_render_step(c);
  EXPECT_EQ(1, c->frozen_count);
  EXPECT_EQ(1200, c->frozen_time);
  EXPECT_EQ(9u, c->report_uin);
  EXPECT_EQ(12400u, c->last_render_stamp);
}

TEST_F(VideoCodecTest, LanRelayConfigurationFitsTheScreen) {
  struct Case {
    uint32_t sw, sh, w, h;
  };
  for (const Case& c : {Case{2560, 1600, 1920, 1200}, Case{1366, 768, 1376, 768},
                        Case{1600, 2560, 1920, 1200}, Case{3840, 1080, 1920, 540}}) {
    uint32_t q[75];
    mx_video_codec_lan_qos(c.sw, c.sh, q);
    EXPECT_EQ(c.w, q[1]) << c.sw << "x" << c.sh;
    EXPECT_EQ(c.h, q[2]) << c.sw << "x" << c.sh;
    EXPECT_EQ(5u, q[0]);
    EXPECT_EQ(3000u, q[4]);
    EXPECT_EQ(1u, q[33]) << "the small stream is off";
  }
  mx_cell* main_sender = make_codec(out_stream_, true, false, 3);
  ASSERT_EQ(0, mx_cell_cycle_start(main_sender));
  EXPECT_EQ(-1, mx_video_codec_on_lan_relay(vc(main_sender), true, 2560, 1600))
      << "only a sub-video sending cell relays";
  mx_cell* screen = nullptr;
  ASSERT_EQ(0, mx_cell_create(channel_, &screen, nullptr, "screen-out", nullptr));
  mx_cell* sub_sender = make_codec(screen, true, true, 3);
  ASSERT_EQ(0, mx_cell_cycle_start(sub_sender));
  ASSERT_EQ(0, mx_video_codec_on_lan_relay(vc(sub_sender), true, 2560, 1600));
  auto* enc = static_cast<mx_video_stream_encoder*>(vc(sub_sender)->encoder->priv);
  EXPECT_EQ(1920u, enc->qos[1]);
  EXPECT_EQ(1200u, enc->qos[2]);
  EXPECT_TRUE(enc->config->lan_state);
}

TEST_F(VideoCodecTest, ExperimentStatisticsGoOncePerReceivingCell) {
  mx_cell* receiver = make_codec(in_stream_, false, false, 11);
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  mx_video_codec* c = vc(receiver);
  mx_cell_signal_emit(reporter_, "s_experi_report", nullptr);
  EXPECT_EQ(0, experiments_.load()) << "nothing rendered yet";
  c->render_records = {mx_variant_new_dict()};
  mx_vdict_set_uint64(c->render_records[0], "frame_stat_ts", 500);
  mx_video_codec_render_step(c);
  mx_cell_signal_emit(reporter_, "s_experi_report", nullptr);
  mx_cell_signal_emit(reporter_, "s_experi_report", nullptr);
  mx_cell_cycle_stop(receiver);
  EXPECT_EQ(1, experiments_.load());
}

TEST_F(VideoCodecTest, VideoStatisticsCarryBothDirections) {
  mx_cell* sender = make_codec(out_stream_, true, false, 21);
  mx_cell* receiver = make_codec(in_stream_, false, false, 22);
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  mx_variant_s* a = mx_variant_new_array();
  ASSERT_EQ(0, mx_cell_signal_emit(reporter_, "s_video_stat", a));
  // The main stream sends two entries (big and small), the receiver one.
  ASSERT_EQ(3u, mx_variant_array_size(a));
  int dirs[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    mx_variant_s* e = mx_variant_array_peek(a, i);
    dirs[mx_vdict_get_int32(e, "DIR", 0)] += 1;
    const int32_t size = mx_vdict_get_int32(e, "size", 0);
    EXPECT_EQ(mx_vdict_get_int32(e, "DIR", 0) == 2 ? 144 : 212, size);
  }
  EXPECT_EQ(2, dirs[1]);
  EXPECT_EQ(1, dirs[2]);
  mx_variant_release(a);
}

// A video track's codec dict makes the video codec cell beside the frame transport, told its
// direction and user when the dict leaves them out.
TEST_F(VideoCodecTest, AVideoTrackMakesTheVideoCodecCellFromItsCodecDict) {
  struct Case {
    const char* json;
    bool sending;
    uint64_t uin;
  };
  const std::string road =
      R"("packetizer": {"type": "vct.transport-only"}, "jitter-buffer": {"type": "vct.transport-only"},
         "packet-receiver": {"type": "vct.transport-only"}, "packet-sender": {"type": "vct.transport-only"})";
  for (const Case& c :
       {Case{R"("recv": true, "uin": 4321, "codec": {})", false, 4321},
        Case{R"("send": true, "uin": 8, "codec": {"type": "video_codec"})", true, 8},
        Case{R"("recv": true, "uin": 5, "codec": {"uin": 6})", false, 6}}) {
    mx_cell* stream = nullptr;
    ASSERT_EQ(0, mx_cell_create(channel_, &stream, nullptr, "track", nullptr));
    const std::string json = std::string("{\"video\": true, ") + c.json + ", " + road + "}";
    mx_variant_s* p = mx_media_test::json(json.c_str());
    mx_cell* ft = nullptr;
    ASSERT_EQ(0, mx_cell_create(stream, &ft, "frame-transport", "frame-transport", p)) << c.json;
    mx_variant_release(p);
    mx_cell* codec = mx_cell_find_child(stream, "codec");
    ASSERT_NE(nullptr, codec) << c.json;
    ASSERT_STREQ("video_codec", codec->cls->name);
    EXPECT_EQ(c.sending, vc(codec)->sending) << c.json;
    EXPECT_EQ(c.uin, vc(codec)->uin) << c.json;
    mx_cell_destroy_child(channel_, stream);
  }
}

// The packet as the RTP receiver hands it on: the wire bytes in a new packet, the legacy header
// rebuilt in front of the payload by the receiving packetizer, the message to the codec cell.
struct VcWire {
  mx_cell* rx_packetizer = nullptr;
  mx_cell* receiver = nullptr;
  int packets = 0;
};

int32_t vc_over_rtp(void* ctx, void* data) {
  auto* w = static_cast<VcWire*>(ctx);
  auto* out = static_cast<mx_frame_packet*>(data);
  Bytes wire(out->header, mx_msg_pos(out->message)->write);
  mx_msg* m = mx_msg_alloc();
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, wire.data(), wire.size());
  pos->write += wire.size();
  mx_frame_packet* in = mx_frame_packet_new(m, kMxRtpMsgId);
  if (mx_signal_emit(mx_cell_signal_get(w->rx_packetizer, "s_parse"), in) == 0) {
    ++w->packets;
    mx_signal_emit(w->receiver->s_in, in->message);
  }
  mx_frame_packet_unref(in);
  return 0;
}

// The sending cell's packages through the engine's RTP video packetizer and back.
TEST_F(VideoCodecTest, PackagesCrossTheRtpPacketizerAndDecode) {
  ASSERT_EQ(0, mx_rtp_init());
  mx_transport_clock_set(nullptr);
  ASSERT_EQ(0, mx_cell_class_register(&mx_rtp_packetizer_class));
  mx_cell* recv_ctrl = nullptr;
  ASSERT_EQ(0, mx_cell_create(channel_, &recv_ctrl, nullptr, "recv-ctrl", nullptr));
  mx_cell* transport = nullptr;
  ASSERT_EQ(0, mx_cell_create(out_stream_, &transport, nullptr, "frame-transport", nullptr));
  auto packetizer = [&](const char* id, const char* direction) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_bool(p, "video", true);
    mx_vdict_set_bool(p, direction, true);
    mx_vdict_set_uint32(p, "ssrc", 0x00012AA1);
    mx_vdict_set_uint64(p, "uin", 31);  // the member of the track
    mx_cell* c = nullptr;
    EXPECT_EQ(0, mx_cell_create(transport, &c, "packetizer.rtp", id, p));
    mx_variant_release(p);
    if (c) {
      EXPECT_EQ(0, mx_cell_cycle_start(c));
      made_.push_back(c);
    }
    return c;
  };
  mx_cell* tx = packetizer("tx", "send");
  mx_cell* rx = packetizer("rx", "recv");
  mx_cell* sender = make_codec(out_stream_, true, false, 31);
  mx_cell* receiver = make_codec(in_stream_, false, false, 31);
  ASSERT_TRUE(tx && rx && sender && receiver);
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  VcWire wire{rx, receiver};
  mx_signal_link(sender->s_out, tx->s_in);
  mx_signal_connect(tx->s_out, vc_over_rtp, &wire);
  VcPictures pictures;
  mx_signal_connect(receiver->s_out, vc_collect_picture, &pictures);
  constexpr int kFrames = 8;
  const std::vector<uint64_t> sent = send_frames(sender, 640, 360, kFrames);
  ASSERT_TRUE(vc_wait([&] { return pictures.size() >= static_cast<size_t>(kFrames); }))
      << pictures.size() << " pictures from " << wire.packets << " packets";
  mx_signal_unlink(sender->s_out, tx->s_in);
  std::lock_guard<std::mutex> l(pictures.m);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(sent[static_cast<size_t>(i)], pictures.frames[static_cast<size_t>(i)]->capture_time)
        << "frame " << i;
}

// What the session does with the receiver's requests: each key-frame request of the decoder
// (its 680-byte record) goes back to the sending cell as the session's fast-control record
// (`mx_video_fastctrl`: operation, one update, reason, source).
struct VcSessionLoop {
  mx_cell* sender = nullptr;
  int requests = 0;
  static int32_t relay(void* ctx, void* data) {
    auto* loop = static_cast<VcSessionLoop*>(ctx);
    auto* d = static_cast<mx_variant_s*>(data);
    mx_variant_s* buf = mx_vdict_peek(d, "fastctrl");
    const auto* w = static_cast<const uint32_t*>(mx_variant_get_buf(buf));
    EXPECT_EQ(31u, mx_vdict_get_uint64(d, "uin", 0)) << "the sender's user";
    if (!w || w[0] != 1)
      return 0;
    ++loop->requests;
    mx_video_fastctrl record{};
    record.optype = 1;
    record.update_count = 1;
    record.reason = w[4];
    record.source = mx_vdict_get_uint32(d, "videosrc", 0);
    mx_variant_s* in = mx_variant_new_dict();
    mx_vdict_set_ptr(in, "data", &record);
    mx_cell_signal_emit(loop->sender, "s_fast_ctrl", in);
    mx_variant_release(in);
    return 0;
  }
};

struct VcLossy {
  mx_cell* receiver = nullptr;
  std::atomic<bool> dropping{false};
  int dropped = 0;
};

int32_t vc_lossy_forward(void* ctx, void* data) {
  auto* l = static_cast<VcLossy*>(ctx);
  if (l->dropping) {
    ++l->dropped;
    return 0;
  }
  return vc_forward_package(l->receiver, data);
}

// A loss burst: the frames after it cannot be decoded, the decoder asks for a key frame, the
// request reaches the sender through the session, and every frame from the new I frame on is
// decoded again.
TEST_F(VideoCodecTest, ALossBurstEndsWithAKeyFrameTheReceiverAskedFor) {
  mx_test::ManualClock clock;
  mx_cell* prefs = nullptr;
  mx_cell* video_prefs = nullptr;
  ASSERT_EQ(0, mx_cell_create(root(), &prefs, nullptr, "preference", nullptr));
  ASSERT_EQ(0, mx_cell_create(prefs, &video_prefs, nullptr, "video", nullptr));
  mx_property* ask = mx_cell_property_new(video_prefs, "request_i_frame",
                                          MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
  ASSERT_NE(nullptr, ask);
  mx_property_set_bool(ask, true);
  ASSERT_EQ(0, mx_cell_cycle_start(session_));
  mx_cell* sender = make_codec(out_stream_, true, false, 31);
  mx_cell* receiver = make_codec(in_stream_, false, false, 31);
  ASSERT_EQ(0, mx_cell_cycle_start(sender));
  ASSERT_EQ(0, mx_cell_cycle_start(receiver));
  VcSessionLoop loop{sender};
  mx_cell_signal_bind_ctx(session_, "s_video_fastctrl", VcSessionLoop::relay, &loop);
  VcLossy lossy;
  lossy.receiver = receiver;
  mx_signal_connect(sender->s_out, vc_lossy_forward, &lossy);
  VcPictures pictures;
  mx_signal_connect(receiver->s_out, vc_collect_picture, &pictures);
  std::vector<uint32_t> q = vc_qos(320, 180);
  q[7] = 300;  // no I frame of its own during the run
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "qos", q.data());
  ASSERT_EQ(0, mx_cell_signal_emit(sender, "s_video_qos", d));
  mx_variant_release(d);
  auto* enc = static_cast<mx_video_stream_encoder*>(vc(sender)->encoder->priv);
  ASSERT_TRUE(venc_test::on_worker(enc->scheduler, [] {}));
  ASSERT_TRUE(enc->big_ready);
  std::vector<uint64_t> sent;
  for (int i = 0; i < 40; ++i) {
    lossy.dropping = i >= 6 && i < 9;
    const uint64_t ts = static_cast<uint64_t>(mx_time_tick_ms());
    mx_media_frame* f = venc_test::make_frame(320, 180, ts, i);
    ASSERT_EQ(0, mx_signal_emit(sender->s_in, f));
    mx_media_frame_unref(f);
    ASSERT_TRUE(venc_test::on_worker(enc->scheduler, [] {}));
    sent.push_back(ts);
    // The decoder's requests reach the core thread through the cell's next cycle.
    auto* dec = static_cast<mx_video_stream_decoder*>(vc(receiver)->decoder->priv);
    ASSERT_TRUE(venc_test::on_worker(dec->scheduler, [] {}));
    cycle();
    clock.advance_us(66667);
  }
  ASSERT_GT(lossy.dropped, 0);
  EXPECT_GE(loop.requests, 1) << "a key-frame request left the receiver";
  ASSERT_TRUE(vc_wait([&] { return pictures.size() >= 10; }));
  std::lock_guard<std::mutex> l(pictures.m);
  std::vector<uint64_t> shown;
  for (mx_media_frame* f : pictures.frames)
    shown.push_back(f->capture_time);
  // Before the loss every frame; after it a gap, then from the key frame on every frame again.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(sent[static_cast<size_t>(i)], shown[static_cast<size_t>(i)]) << i;
  auto resumed = std::find_if(sent.begin() + 9, sent.end(), [&](uint64_t t) {
    return std::find(shown.begin(), shown.end(), t) != shown.end();
  });
  ASSERT_NE(sent.end(), resumed) << "frames came again";
  const size_t from = static_cast<size_t>(resumed - sent.begin());
  EXPECT_LT(from, 20u) << "within a second of the loss";
  const size_t at =
      static_cast<size_t>(std::find(shown.begin(), shown.end(), *resumed) - shown.begin());
  ASSERT_EQ(sent.size() - from, shown.size() - at) << "no gap after the key frame";
  for (size_t k = 0; k < sent.size() - from; ++k)
    EXPECT_EQ(sent[from + k], shown[at + k]);
}

}  // namespace
