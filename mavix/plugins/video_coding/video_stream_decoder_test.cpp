// The video stream decoder: the queue trim at an I frame, the reference rules, the history of
// frames under reference control and the requests it raises, the request timings on the driven
// clock, the decode-time feedback and the switch to software for a picture too big for the
// hardware decoder.
#include "plugins/video_coding/video_stream_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/codec_test_bits.h"
#include "plugins/codec/h264_syntax_test_util.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/vaapi_common.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_decoder_statistic.h"

namespace {

struct VsdRequests {
  std::vector<std::vector<uint32_t>> records;
  static int32_t take(void* ctx, void* data) {
    auto* d = static_cast<mx_variant_s*>(data);
    mx_variant_s* buf = mx_vdict_peek(d, "fastctrl");
    EXPECT_EQ(static_cast<uint32_t>(kMxFastCtrlBytes), mx_variant_length(buf));
    const auto* w = static_cast<const uint32_t*>(mx_variant_get_buf(buf));
    static_cast<VsdRequests*>(ctx)->records.emplace_back(w, w + kMxFastCtrlBytes / 4);
    return 0;
  }
};

struct VsdCall {
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

// Runs `fn` as a task of the decoder's scheduler and waits for it.
bool venc_test_on_worker(mx_video_stream_decoder* d, std::function<void()> fn) {
  VsdCall call;
  call.fn = std::move(fn);
  if (mx_codec_scheduler_push(
          d->scheduler, &call,
          [](void*, void* data) {
            auto* c = static_cast<VsdCall*>(data);
            c->fn();
            std::lock_guard<std::mutex> l(c->m);
            c->done = true;
            c->cv.notify_all();
          },
          nullptr, 1, 3, false) != 0)
    return false;
  std::unique_lock<std::mutex> l(call.m);
  return call.cv.wait_for(l, std::chrono::seconds(20), [&] { return call.done; });
}

class StreamDecoderTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&mx_video_stream_decoder_class));
    ASSERT_EQ(0, mx_cell_class_register(&mx_video_decoder_statistic_class));
    cfg_ = mx_video_config_get(0);
    saved_ = *cfg_;
    cfg_->nBrondelScene = -1;
    cfg_->bHwDec = 0;
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_uint32(p, "index", 3);
    mx_vdict_set_uint64(p, "tinyid", 77);
    mx_vdict_set_uint8(p, "stream-type", 2);
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "video_stream_decoder", "stream_decoder_77", p));
    mx_variant_release(p);
    d_ = static_cast<mx_video_stream_decoder*>(cell_->priv);
    ASSERT_STREQ("d-3", d_->name);
    ASSERT_NE(nullptr, d_->stat1);
    mx_signal_connect(mx_cell_signal_get(cell_, "s_fast_ctrl"), VsdRequests::take, &requests_);
  }
  void TearDown() override {
    mx_cell_destroy_child(root(), cell_);
    mx_test::CoreTest::TearDown();
    *cfg_ = saved_;
  }
  // A decoder object in place, as after a creation (software H.264).
  void give_decoder() {
    mx_media_codec_desc* list = mx_media_codec_find_decoders(kMxFourccH264);
    ASSERT_NE(nullptr, list);
    d_->codec = mx_media_codec_new(nullptr);
    ASSERT_EQ(0, mx_media_codec_open(d_->codec, list, nullptr, 0));
    mx_media_codec_list_free(list);
    d_->initialised = true;
    d_->codec_type = 3;
  }
  static mx_vsd_input input(uint32_t type, uint32_t g, uint32_t f, uint32_t r, uint32_t ts) {
    mx_vsd_input x{};
    x.frame_type = type, x.gidx = g, x.fidx = f, x.ref_index = r, x.timestamp = ts;
    x.codec_type = 3;
    x.sub_type = 2;
    return x;
  }
  static FrameForDec* frame(uint32_t type, uint32_t g, uint32_t f) {
    FrameForDec* r = mx_video_frame_record_new();
    r->frame_type = type, r->gidx = g, r->fidx = f;
    return r;
  }
  mx_cell* cell_ = nullptr;
  mx_video_stream_decoder* d_ = nullptr;
  mx_video_config* cfg_ = nullptr;
  mx_video_config saved_{};
  VsdRequests requests_;
};

TEST_F(StreamDecoderTest, SixtyQueuedFramesAreTrimmedUpToTheirIFrame) {
  // The scheduler is not started: the frames wait in its queue, as when the decoder falls
  // behind.
  for (uint32_t i = 0; i < 60; ++i) {
    FrameForDec* f = frame(i == 29 ? 0 : 1, 4, i);
    ASSERT_EQ(0, mx_codec_scheduler_push(
                     d_->scheduler, f, [](void*, void*) {},
                     [](void* p) { mx_video_frame_record_unref(static_cast<FrameForDec*>(p)); }, 1,
                     1, false));
  }
  EXPECT_EQ(60, mx_codec_scheduler_kind_count(d_->scheduler, 1, false));
  FrameForDec* f = frame(1, 4, 60);
  ASSERT_EQ(0, mx_video_stream_decoder_input(d_, f));
  mx_video_frame_record_unref(f);
  EXPECT_EQ(60 - 29 + 1, mx_codec_scheduler_kind_count(d_->scheduler, 1, false));
  // Above a hundred every queued frame goes.
  for (uint32_t i = 0; i < 70; ++i) {
    FrameForDec* g = frame(1, 5, i);
    mx_video_stream_decoder_input(d_, g);
    mx_video_frame_record_unref(g);
  }
  EXPECT_EQ(1, mx_codec_scheduler_kind_count(d_->scheduler, 1, false));
}

TEST_F(StreamDecoderTest, ReferencesAreFreshForFiveThousandMilliseconds) {
  d_->codec_type = 3;
  d_->last_gidx = 5, d_->last_fidx = 7, d_->last_ts = 1000;
  d_->last_i = 0, d_->last_i_ts = 900;
  d_->last_gf = 4, d_->last_gf_ts = 950;
  d_->last_sp = 6, d_->last_sp_ts = 990;
  struct Case {
    uint32_t type, g, r, ts;
    bool ok;
  };
  const Case cases[] = {
      {1, 5, 7, 6000, true},  {1, 5, 7, 6001, false}, {1, 6, 7, 2000, false},
      {1, 5, 6, 2000, false}, {2, 5, 7, 5999, true},  {2, 5, 6, 5989, true},
      {3, 5, 7, 2000, false}, {3, 5, 4, 5950, true},  {3, 5, 4, 5951, false},
      {4, 6, 0, 5899, true},  {4, 5, 0, 2000, false}, {4, 7, 4, 2000, false},
      {8, 9, 9, 99999, true}, {5, 5, 7, 2000, false}, {6, 5, 7, 2000, false},
      {9, 5, 7, 2000, false},
  };
  for (const Case& c : cases) {
    mx_vsd_input x = input(c.type, c.g, 9, c.r, c.ts);
    EXPECT_EQ(c.ok, mx_vsd_decodable(d_, &x))
        << "type " << c.type << " g " << c.g << " r " << c.r << " ts " << c.ts;
  }
  d_->codec_type = 2;  // no codec: only reference-controlled frames can be decodable
  mx_vsd_input p = input(1, 5, 9, 7, 2000);
  EXPECT_FALSE(mx_vsd_decodable(d_, &p));
}

TEST_F(StreamDecoderTest, AReferenceControlledFrameChecksThePreviousGop) {
  d_->codec_type = 3;
  mx_vsd_history_record(d_, 4, 0, 0, true);
  mx_vsd_history_record(d_, 4, 7, 10, true);
  mx_vsd_history_record(d_, 255, 7, 20, true);
  struct Case {
    uint32_t g, f, r;
    bool ok;
  };
  // Reference above its own fidx: the GOP before (255 before 1).
  for (const Case& c : {Case{5, 2, 10, true}, Case{5, 12, 10, false}, Case{4, 12, 10, true},
                        Case{1, 3, 20, true}, Case{1, 3, 21, false}}) {
    d_->ref_gidx = d_->ref_fidx = 0;
    mx_vsd_input x = input(7, c.g, c.f, c.r, 0);
    EXPECT_EQ(c.ok, mx_vsd_decodable(d_, &x)) << c.g << "/" << c.f << " ref " << c.r;
  }
  // Out of order against the reference point: not decodable, the history untouched.
  d_->ref_gidx = 6, d_->ref_fidx = 3;
  const int32_t before = d_->history_count;
  mx_vsd_input late = input(7, 5, 9, 8, 0);
  EXPECT_FALSE(mx_vsd_decodable(d_, &late));
  EXPECT_EQ(before, d_->history_count);
}

TEST_F(StreamDecoderTest, MissingFramesBecomeADpbReportThenAKeyFrameRequest) {
  mx_vsd_history_record(d_, 3, 0, 0, true);
  EXPECT_EQ(0, d_->request_pending);
  mx_vsd_history_record(d_, 3, 7, 3, false);
  ASSERT_EQ(3u, d_->missing.size());
  EXPECT_EQ(3, d_->missing[0].fidx) << "newest first";
  EXPECT_EQ(2, d_->missing[1].fidx);
  EXPECT_EQ(1, d_->missing[2].fidx);
  EXPECT_EQ(2, d_->request_pending);
  // Nine failing in a row (the first one above counted 1 + its gap of 2).
  mx_vsd_history_record(d_, 3, 0, 0, true);
  for (int32_t f = 1; f <= 9; ++f)
    mx_vsd_history_record(d_, 3, 7, f, false);
  EXPECT_EQ(1, d_->request_pending);
  EXPECT_EQ(2, d_->reason);
  EXPECT_EQ(8u, d_->missing.size()) << "at most eight";
}

TEST_F(StreamDecoderTest, DpbCtrlTwoSendsOnlyKeyFrameRequests) {
  give_decoder();
  d_->dpb_ctrl = 2;
  mx_vsd_history_record(d_, 3, 0, 0, true);
  mx_vsd_history_record(d_, 3, 7, 2, false);
  ASSERT_EQ(2, d_->request_pending);
  mx_vsd_pending_step(d_, 1);
  EXPECT_TRUE(requests_.records.empty()) << "no DPB report";
  EXPECT_EQ(2, d_->request_pending) << "the report stays pending";
  d_->request_pending = 1;
  d_->reason = 3;
  d_->last_gidx = 3, d_->last_fidx = 0;
  mx_vsd_pending_step(d_, 1);
  ASSERT_EQ(1u, requests_.records.size());
  const std::vector<uint32_t>& r = requests_.records[0];
  EXPECT_EQ(1u, r[0]);
  EXPECT_EQ(1u, r[1]);
  EXPECT_EQ(3u, r[2]);
  EXPECT_EQ(3u, r[4]);
  EXPECT_EQ(0, d_->request_pending);
  d_->dpb_ctrl = 0;
  mx_vsd_history_record(d_, 3, 7, 4, false);
  mx_vsd_pending_step(d_, 1);
  ASSERT_EQ(2u, requests_.records.size());
  EXPECT_EQ(2u, requests_.records[1][0]);
  EXPECT_EQ(static_cast<uint32_t>(d_->missing.size()), requests_.records[1][6]);
  EXPECT_EQ(4u, requests_.records[1][11]) << "the newest missing frame first";
  mx_vsd_release_decoder(d_);
}

TEST_F(StreamDecoderTest, RequestIFrameWaitsTwoHundredMillisecondsAfterAGoodDecode) {
  mx_test::ManualClock clock;
  d_->request_i_frame = true;
  d_->last_good_time = static_cast<uint64_t>(mx_time_tick_ms());
  clock.advance_us(150000);
  mx_vsd_input p = input(1, 4, 5, 4, 0);
  mx_vsd_request_rule(d_, &p);
  EXPECT_EQ(0, d_->request_pending);
  clock.advance_us(100000);
  mx_vsd_request_rule(d_, &p);
  EXPECT_EQ(1, d_->request_pending);
  EXPECT_EQ(6, d_->reason);
}

TEST_F(StreamDecoderTest, SceneFiveSendsDirectRequestsAtMostEveryHalfSecond) {
  cfg_->nBrondelScene = 5;
  for (int64_t apart : {400, 600}) {
    mx_test::ManualClock clock;
    requests_.records.clear();
    d_->last_i_request = 0;
    d_->m_nDecIFrameCnt = 0;
    mx_vsd_input p = input(1, 4, 5, 4, 0);
    mx_vsd_request_rule(d_, &p);
    clock.advance_us(apart * 1000);
    mx_vsd_request_rule(d_, &p);
    EXPECT_EQ(apart == 400 ? 1u : 2u, requests_.records.size()) << apart << " ms apart";
    ASSERT_FALSE(requests_.records.empty());
    EXPECT_EQ(10u, requests_.records[0][4]) << "no I frame decoded yet";
  }
}

TEST_F(StreamDecoderTest, SlowDecodesGiveUpNonReferenceFrames) {
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 41; ++i)
      mx_vsd_feedback(d_, 60);
    if (round == 1) {
      EXPECT_EQ(1u, d_->dec_time_high);
    }
  }
  EXPECT_TRUE(d_->abandon);
  FrameForDec* f = frame(2, 4, 3);
  mx_vsd_decode_task(d_, f);
  mx_video_frame_record_unref(f);
  EXPECT_EQ(1, d_->abandon_count);
}

TEST_F(StreamDecoderTest, ABigIFrameOnAHardwareDecoderMovesToSoftware) {
  ASSERT_EQ(0, mx_codec_scheduler_start(d_->scheduler));
  give_decoder();
  d_->m_bHwDec = true;  // as a hardware decoder would be
  codec_test::SpsSpec s;
  s.profile = 100;
  s.width_mbs_minus1 = 2560 / 16 - 1;
  s.height_units_minus1 = 1440 / 16 - 1;
  std::vector<uint8_t> nal = codec_test::annexb_nal(0x67, codec_test::make_sps(s));
  mx_media_packet* pkt = mx_media_packet_new(static_cast<uint32_t>(nal.size()));
  mx_media_packet_append(pkt, nal.data(), static_cast<uint32_t>(nal.size()));
  mx_vsd_input x = input(0, 4, 0, 0, 1000);
  x.packet = pkt;
  x.use_hw = true;
  mx_vsd_start_decode(d_, &x);
  EXPECT_TRUE(d_->m_bSwitchSwDec);
  EXPECT_FALSE(d_->m_bHwDec);
  EXPECT_FALSE(x.use_hw);
  ASSERT_NE(nullptr, d_->codec) << "a software decoder in its place";
  EXPECT_FALSE(mx_media_codec_has_caps(d_->codec->desc, MX_CODEC_CAP_HARDWARE));
  mx_media_packet_unref(pkt);
  mx_codec_scheduler_stop(d_->scheduler);
}

// The stream asks for hardware decoding (the hardware-codec mask's bit 1) on a machine whose
// VA probe found no device: the registry's hardware H.264 decoder is chosen and refuses to
// open. The decoder gives hardware up for good and the same frame goes to a software decoder;
// the next frame, still asking for hardware, stays on software.
TEST_F(StreamDecoderTest, AHardwareDecoderThatDoesNotOpenMovesTheFrameToSoftware) {
  if (mx_vaapi_probe().h264_dec)
    GTEST_SKIP() << "a VA device decodes H.264 here";
  ASSERT_EQ(0, mx_codec_scheduler_start(d_->scheduler));
  SetCodecHwFlag(0, 0x2);
  ASSERT_EQ(1, cfg_->bHwDec);
  codec_test::SpsSpec s;
  s.profile = 100;
  s.width_mbs_minus1 = 1280 / 16 - 1;
  s.height_units_minus1 = 720 / 16 - 1;
  const std::vector<uint8_t> nal = codec_test::annexb_nal(0x67, codec_test::make_sps(s));
  for (uint32_t g = 4; g <= 5; ++g) {
    FrameForDec* f = frame(0, g, 0);
    f->codec_type = 3;
    f->sub_type = 2;
    f->packet = mx_media_packet_new(static_cast<uint32_t>(nal.size()));
    mx_media_packet_append(f->packet, nal.data(), static_cast<uint32_t>(nal.size()));
    ASSERT_TRUE(venc_test_on_worker(d_, [&] { mx_vsd_decode_task(d_, f); }));
    mx_video_frame_record_unref(f);
    EXPECT_TRUE(d_->m_bSwitchSwDec) << "gop " << g;
    EXPECT_FALSE(d_->m_bHwDec) << "gop " << g;
    ASSERT_NE(nullptr, d_->codec) << "gop " << g << ": a software decoder took the frame";
    EXPECT_FALSE(mx_media_codec_has_caps(d_->codec->desc, MX_CODEC_CAP_HARDWARE)) << "gop " << g;
    EXPECT_EQ(g - 3, d_->sent_packets) << "each frame reached a decoder once";
  }
  mx_codec_scheduler_stop(d_->scheduler);
}

TEST_F(StreamDecoderTest, BrokenFramesAreKeptOnceAndAtMostEight) {
  for (int32_t i = 0; i < 12; ++i) {
    mx_variant_s* b = mx_variant_new_dict();
    mx_vdict_set_int32(b, "gop_index", 4);
    mx_vdict_set_int32(b, "frame_index", i % 10);
    mx_vdict_set_uint32(b, "jitbuffer_continus_failed_num", static_cast<uint32_t>(i));
    mx_cell_signal_emit(cell_, "s_broken_frame", b);
    mx_variant_release(b);
  }
  ASSERT_EQ(8u, d_->broken.size());
  // 0..7, then 8 and 9 push out 0 and 1, and 0 and 1 come again as new ones.
  EXPECT_EQ(4, d_->broken.front().fidx) << "the oldest went first";
  EXPECT_EQ(1, d_->broken.back().fidx);
  EXPECT_EQ(11u, d_->continuous_failures);
  // In scene mode 4 they leave as a key-frame request once eight failed in a row.
  give_decoder();
  FrameForDec* f = frame(1, 4, 20);
  f->decode_flags = 1;
  mx_vsd_broken_step(d_, f);
  mx_video_frame_record_unref(f);
  ASSERT_EQ(1u, requests_.records.size());
  EXPECT_EQ(1u, requests_.records[0][0]);
  EXPECT_EQ(2u, requests_.records[0][4]);
  EXPECT_TRUE(d_->broken.empty());
  EXPECT_EQ(0u, d_->continuous_failures);
  mx_vsd_release_decoder(d_);
}

TEST_F(StreamDecoderTest, StatusCarriesTheReceiveStatistics) {
  d_->recv_stat.fps_x10 = 150;
  d_->recv_stat.bitrate_kbps = 900;
  d_->recv_stat.source_class = 2;
  d_->error_type = 6;
  d_->pic_width = 1920, d_->pic_height = 1080;
  uint32_t s[kMxRecvStatusSlots] = {};
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", s));
  EXPECT_EQ(2u, s[0]);
  EXPECT_EQ(1920u, s[1]);
  EXPECT_EQ(1080u, s[2]);
  EXPECT_EQ(150u, s[7]);
  EXPECT_EQ(150u, s[11]);
  EXPECT_EQ(900u, s[10]);
  EXPECT_EQ(6u, s[19]);
  // With a decoder the windows since the last call go into the next one.
  give_decoder();
  for (uint64_t v : {20u, 40u})
    mx_stat_window_add(&d_->latency, v);
  mx_stat_window_add(&d_->intervals, 66);
  mx_stat_window_add(&d_->intervals, 67);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", s));
  EXPECT_EQ(0u, s[22]) << "the figures lag one call";
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", s));
  EXPECT_EQ(30u, s[22]);
  EXPECT_EQ(133u, s[32]);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", s));
  EXPECT_EQ(0u, s[22]) << "nothing decoded since";
  mx_vsd_release_decoder(d_);
}

// A GF frame two GOPs ahead waits in the cache: each later decode tries it again while its key
// is above the decoded frame's and its timestamp not below, and drops it otherwise.
TEST_F(StreamDecoderTest, AFrameThatCannotBeDecodedWaitsInTheCacheUntilItExpires) {
  ASSERT_EQ(0, mx_codec_scheduler_start(d_->scheduler));
  give_decoder();
  d_->last_gidx = 5, d_->last_fidx = 3, d_->last_ts = 900;
  FrameForDec* gf = frame(4, 7, 0);
  gf->codec_type = 3;
  gf->timestamp = 1000;
  gf->sort_key = 7 * 256;
  gf->packet = mx_media_packet_new(16);
  mx_vsd_input x = input(4, 7, 0, 0, 1000);
  EXPECT_FALSE(mx_vsd_decodable(d_, &x)) << "GOP 5 decoded last: GOP 7 cannot follow";
  mx_vsd_cache_insert(d_, gf);
  FrameForDec* earlier = frame(1, 5, 9);
  earlier->sort_key = 5 * 256 + 9;
  earlier->timestamp = 1200;
  earlier->codec_type = 3;
  earlier->packet = mx_media_packet_new(16);
  mx_vsd_cache_insert(d_, earlier);
  ASSERT_EQ(2u, d_->cache.size());
  EXPECT_EQ(earlier, d_->cache.front()) << "smallest key first";
  // After (5, 3) at 900 both are newer: the first is tried (and cannot be decoded yet).
  bool tried = false;
  ASSERT_TRUE(venc_test_on_worker(d_, [&] {
    mx_vsd_try_cache(d_, 5 * 256 + 3, 900);
    tried = true;
  }));
  EXPECT_TRUE(tried);
  ASSERT_TRUE(venc_test_on_worker(d_, [] {}));
  EXPECT_EQ(2u, d_->cache.size()) << "tried, kept";
  // After (6, 0) at 950: the P frame of GOP 5 has the smaller key and goes; the GF stays.
  ASSERT_TRUE(venc_test_on_worker(d_, [&] { mx_vsd_try_cache(d_, 6 * 256, 950); }));
  ASSERT_EQ(1u, d_->cache.size());
  EXPECT_EQ(gf, d_->cache.front());
  // A decoded frame stamped later than the GF drops it too.
  ASSERT_TRUE(venc_test_on_worker(d_, [&] { mx_vsd_try_cache(d_, 6 * 256 + 5, 1500); }));
  EXPECT_TRUE(d_->cache.empty());
  mx_codec_scheduler_stop(d_->scheduler);
}

}  // namespace
