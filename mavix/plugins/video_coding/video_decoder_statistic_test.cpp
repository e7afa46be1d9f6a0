// The frame-rate filter's pacing (plain, after a jump, with frame skips and on the LAN relay) and
// the decoder statistics' freezes, display times and receive figures on the driven clock.
#include "plugins/video_coding/video_decoder_statistic.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/mx_test_clock.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "plugins/video_coding/video_stream_decoder.h"

namespace {

struct FrfPassed {
  std::vector<uint64_t> ts;
  static int32_t take(void* ctx, void* data) {
    static_cast<FrfPassed*>(ctx)->ts.push_back(static_cast<mx_media_frame*>(data)->capture_time);
    return 0;
  }
};

class FrameRateFilterTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&mx_frame_rate_filter_class));
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "frame_rate_filter", "frf", nullptr));
    f_ = static_cast<mx_frame_rate_filter*>(cell_->priv);
    mx_signal_connect(cell_->s_out, FrfPassed::take, &passed_);
    frame_ = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, 16, 16));
  }
  void TearDown() override {
    mx_media_frame_unref(frame_);
    mx_test::CoreTest::TearDown();
  }
  void set(const char* prop, const char* key, uint32_t v) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, key, v);
    ASSERT_EQ(0, mx_cell_property_set(cell_, prop, d));
    mx_variant_release(d);
  }
  std::vector<uint64_t> feed(std::vector<uint64_t> times) {
    passed_.ts.clear();
    for (uint64_t t : times) {
      frame_->capture_time = t;
      mx_signal_emit(cell_->s_in, frame_);
    }
    return passed_.ts;
  }
  mx_cell* cell_ = nullptr;
  mx_frame_rate_filter* f_ = nullptr;
  mx_media_frame* frame_ = nullptr;
  FrfPassed passed_;
};

TEST_F(FrameRateFilterTest, PassesOneFramePerInterval) {
  EXPECT_EQ((std::vector<uint64_t>{100, 120}), feed({100, 120})) << "no rate: everything passes";
  set("params", "encode-fps", 25);
  EXPECT_EQ(25u, f_->encode_fps);
  f_->due = 10000;
  f_->fps = 0;
  EXPECT_EQ((std::vector<uint64_t>{10000, 10040, 10080}),
            feed({10000, 10020, 10040, 10050, 10080}));
  // 600 ms past the due time: the pacing restarts at the frame.
  EXPECT_EQ((std::vector<uint64_t>{10720, 10760}), feed({10720, 10740, 10760}));
  // A jump of five seconds or more.
  EXPECT_EQ((std::vector<uint64_t>{30000}), feed({30000, 30010}));
}

TEST_F(FrameRateFilterTest, SkipsAndUnsentPackagesStretchTheInterval) {
  set("params", "encode-fps", 25);
  struct Case {
    uint32_t left, total, interval;
  };
  uint64_t t = 50000;
  for (const Case& c : {Case{1, 2, 80}, Case{0, 2, 184}, Case{1, 9, 184}}) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "enabled", 1);
    mx_vdict_set_uint32(d, "left", c.left);
    mx_vdict_set_uint32(d, "total", c.total);
    mx_cell_property_set(cell_, "skip-info", d);
    mx_variant_release(d);
    t += 1000;  // each frame well after the last one's due time
    ASSERT_EQ(1u, feed({t}).size());
    EXPECT_EQ(c.interval, f_->interval) << c.left << "/" << c.total;
  }
  mx_variant_s* off = mx_variant_new_dict();
  mx_vdict_set_uint32(off, "enabled", 0);
  mx_cell_property_set(cell_, "skip-info", off);
  mx_variant_release(off);
  mx_variant_s* lan = mx_variant_new_dict();
  mx_vdict_set_bool(lan, "lan-relay", true);
  mx_cell_property_set(cell_, "params", lan);
  mx_variant_release(lan);
  ASSERT_TRUE(f_->lan_relay);
  for (uint32_t unsent : {600u, 6000u}) {
    set("params", "packet-unsend", unsent);
    feed({90000 + unsent});
    EXPECT_EQ(200u, f_->interval) << unsent << " unsent: 5 fps";
  }
  set("params", "packet-unsend", 100);
  feed({200000});
  EXPECT_EQ(40u, f_->interval) << "below 126 unsent nothing changes";
}

class DecoderStatisticTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_cell_class_register(&mx_video_decoder_statistic_class));
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_ptr(p, "recv_video_stat", &record_);
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "video_decoder_statistic", "stat1", p));
    mx_variant_release(p);
    s_ = static_cast<mx_video_decoder_statistic*>(cell_->priv);
  }
  void update(int32_t src, uint32_t skip) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_int32(d, "width", 640);
    mx_vdict_set_int32(d, "height", 360);
    mx_vdict_set_int32(d, "src-type", src);
    mx_vdict_set_int32(d, "frame-type", 1);
    mx_vdict_set_uint32(d, "frame-len", 4000);
    mx_vdict_set_int32(d, "quality-param", 40);
    mx_vdict_set_int32(d, "hwstatus", 0);
    mx_vdict_set_uint32(d, "skip-frame-num", skip);
    mx_vdict_set_uint32(d, "dec-threads", 2);
    ASSERT_EQ(0, mx_cell_property_set(cell_, "update", d));
    mx_variant_release(d);
  }
  mx_video_recv_stat record_{};
  mx_cell* cell_ = nullptr;
  mx_video_decoder_statistic* s_ = nullptr;
};

TEST_F(DecoderStatisticTest, SetupNeedsTheRecord) {
  mx_cell* bad = nullptr;
  EXPECT_NE(0, mx_cell_create(root(), &bad, "video_decoder_statistic", "stat2", nullptr));
}

TEST_F(DecoderStatisticTest, GapsAreFreezesByStreamKindAndShownFrames) {
  mx_test::ManualClock clock;
  struct Case {
    int32_t src;
    uint32_t skip;
    int64_t gap_ms;
    uint32_t freezes;
  };
  // 350 ms is a freeze on a main stream, not on sub-video; 900 ms over three frames is 300 ms.
  for (const Case& c : {Case{2, 0, 350, 1}, Case{7, 0, 350, 0}, Case{2, 2, 900, 0},
                        Case{2, 1, 900, 1}, Case{7, 0, 501, 1}}) {
    s_->last_update = 0;
    s_->freeze_count = 0;
    update(c.src, 0);
    clock.advance_us(c.gap_ms * 1000);
    update(c.src, c.skip);
    EXPECT_EQ(c.freezes, s_->freeze_count) << c.src << " " << c.gap_ms << " skip " << c.skip;
  }
  EXPECT_EQ(640u, record_.width);
  EXPECT_EQ(2u, record_.threads);
  EXPECT_EQ(2u, record_.source_class) << "sub-video";
  // The four-second period hands the freezes over.
  clock.advance_us(4000 * 1000);
  update(2, 0);
  EXPECT_GE(record_.freeze_count, 1u);
  EXPECT_GE(record_.freeze_time_s, 4u);
  EXPECT_EQ(0u, s_->freeze_count);
  EXPECT_TRUE(s_->scores.empty());
}

TEST_F(DecoderStatisticTest, SizesAfterDecodingGiveTheRates) {
  mx_test::ManualClock clock;
  for (int i = 0; i < 45; ++i) {
    mx_variant_s* v = mx_variant_new_uint32(5000);
    mx_cell_property_set(cell_, "recv-size-after-decode", v);
    mx_variant_release(v);
    clock.advance_us(66667);
  }
  update(2, 0);
  EXPECT_NEAR(150, static_cast<int>(record_.fps_x10), 10);
  EXPECT_NEAR(600, static_cast<int>(record_.bitrate_kbps), 40) << "15 x 5000 bytes per second";
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_uint32(e, "dec-errcodetype", 6);
  mx_cell_property_set(cell_, "update_codec_error", e);
  mx_variant_release(e);
  EXPECT_EQ(6u, record_.error_type);
  mx_variant_s* b = mx_variant_new_dict();
  mx_vdict_set_int32(b, "cx", 8);
  mx_vdict_set_int32(b, "cy", 4);
  mx_cell_property_set(cell_, "update-frame-blank", b);
  mx_variant_release(b);
  EXPECT_EQ(8, record_.cx);
  EXPECT_EQ(4, record_.cy);
}

}  // namespace
