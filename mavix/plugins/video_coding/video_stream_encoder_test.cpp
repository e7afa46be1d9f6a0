// The video stream encoder cell on its scheduler over the engine's x264: QoS records become
// encoder commands, captured frames leave as packages that read back through the frame package
// and decode with libavcodec, waiting frames are replaced and counted as dropped, the still screen
// is re-encoded, and the GOP index continues across re-creation.
#include "plugins/video_coding/video_stream_encoder.h"

#include <gtest/gtest.h>

#include "plugins/codec/vaapi_common.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mx_test_clock.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "media/mx_media_frame.h"
#include "net/mx_buffer.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/mx_video_encoder.h"
#include "plugins/video_coding/vid_sample_data.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_encoder_test_util.h"
#include "plugins/video_coding/video_pkg_test_util.h"

namespace {

using venc_test::Bytes;

struct VsePackages {
  std::mutex m;
  std::vector<Bytes> all;
  std::vector<Bytes> take() {
    std::lock_guard<std::mutex> l(m);
    return all;
  }
};

int32_t vse_collect(void* ctx, void* data) {
  auto* p = static_cast<VsePackages*>(ctx);
  auto* rec = static_cast<mx_video_pkg_record*>(data);
  std::lock_guard<std::mutex> l(p->m);
  const uint8_t* h = rec->header;
  p->all.emplace_back(h, h + rec->length);
  return 0;
}

// Holds the worker inside a task until opened.
struct VseGate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
};

void vse_gate_run(void*, void* data) {
  auto* g = static_cast<VseGate*>(data);
  std::unique_lock<std::mutex> l(g->m);
  g->entered = true;
  g->cv.notify_all();
  g->cv.wait(l, [&] { return g->open; });
}

// A QoS record for a major stream of H.264 High at the given size.
std::vector<uint32_t> vse_qos(uint32_t codec, uint32_t w, uint32_t h, uint32_t gop_type = 2) {
  std::vector<uint32_t> q(kMxQosSlots, 0);
  q[0] = codec, q[1] = w, q[2] = h, q[3] = 15, q[4] = 600, q[5] = 4, q[6] = gop_type, q[7] = 20;
  q[8] = 18, q[9] = 45;
  return q;
}

class StreamEncoderTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    mx_video_config* c = mx_video_config_get(0);
    c->saved_gop_index[0] = c->saved_gop_index[1] = -1;
    c->bUseHW = 0;
    for (int i = 0; i < 3; ++i)
      c->FecPercent[i] = 0;
    ASSERT_EQ(0, mx_cell_class_register(&mx_video_stream_encoder_class));
    mx_variant_s* params = mx_variant_new_dict();
    mx_vdict_set_uint32(params, "data-type", 0);
    ASSERT_EQ(0, mx_cell_create(root(), &cell_, "video_stream_encoder", "se-main", params));
    mx_variant_release(params);
    ASSERT_EQ(0, mx_cell_cycle_start(cell_));
    e_ = static_cast<mx_video_stream_encoder*>(cell_->priv);
    ASSERT_NE(nullptr, e_);
    ASSERT_TRUE(e_->started);
    mx_signal_connect(cell_->s_out, vse_collect, &packages_);
  }
  void TearDown() override {
    gate_.open = true;
    gate_.cv.notify_all();
    mx_cell_cycle_stop(cell_);
    mx_test::CoreTest::TearDown();
  }
  int32_t configure(std::vector<uint32_t>& q) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_ptr(d, "qos", q.data());
    const int32_t rc = mx_cell_signal_emit(cell_, "s_config", d);
    mx_variant_release(d);
    return rc;
  }
  bool settle() {
    return venc_test::on_worker(e_->scheduler, [] {});
  }
  void close_gate() {
    gate_.open = false;
    ASSERT_EQ(0,
              mx_codec_scheduler_push(e_->scheduler, &gate_, vse_gate_run, nullptr, 1, 3, false));
    std::unique_lock<std::mutex> l(gate_.m);
    ASSERT_TRUE(gate_.cv.wait_for(l, std::chrono::seconds(20), [&] { return gate_.entered; }));
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> l(gate_.m);
      gate_.open = true;
      gate_.entered = false;
    }
    gate_.cv.notify_all();
  }
  int32_t send(int w, int h, uint64_t ts, int index) {
    mx_media_frame* f = venc_test::make_frame(w, h, ts, index);
    const int32_t rc = mx_signal_emit(cell_->s_in, f);
    mx_media_frame_unref(f);
    return rc;
  }
  // The commands waiting on the scheduler, in order (the worker is held at the gate).
  std::vector<mx_vse_command> waiting_commands() {
    std::vector<mx_vse_command> out;
    mx_codec_scheduler_remove_if(
        e_->scheduler,
        [](const mx_codec_task* t, bool*, void* ctx) {
          if (t->kind == 2)
            static_cast<std::vector<mx_vse_command>*>(ctx)->push_back(
                *static_cast<const mx_vse_command*>(t->data));
          return false;
        },
        1, true, false, &out);
    return out;
  }
  mx_cell* cell_ = nullptr;
  mx_video_stream_encoder* e_ = nullptr;
  VsePackages packages_;
  VseGate gate_;
};

TEST_F(StreamEncoderTest, PackagesReadBackAndDecodeToTheInputFrames) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(e_->big_ready);
  ASSERT_FALSE(e_->small_ready) << "no minor part in the record";
  constexpr int kFrames = 12;
  const uint64_t t0 = static_cast<uint64_t>(mx_time_tick_ms()) + 100000;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(0, send(320, 180, t0 + static_cast<uint64_t>(i) * 67, i));
    ASSERT_TRUE(settle());
  }
  int frames = 0;
  const Bytes stream = venc_test::stream_from_packages(packages_.take(), &frames);
  EXPECT_GE(frames, kFrames);
  const venc_test::Decoded d = venc_test::decode_h264(stream);
  ASSERT_TRUE(d.ok);
  ASSERT_GE(d.frames.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(320, d.width);
  EXPECT_EQ(180, d.height);
  for (int i = 0; i < kFrames; ++i)
    EXPECT_GT(
        venc_test::psnr(venc_test::picture_bytes(320, 180, i), d.frames[static_cast<size_t>(i)]),
        32.0)
        << "frame " << i;
  EXPECT_EQ(static_cast<uint32_t>(kFrames), e_->received.load());
}

TEST_F(StreamEncoderTest, FramesArrivingDuringAnEncodeAreReplacedAndCounted) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  close_gate();
  const uint64_t t0 = static_cast<uint64_t>(mx_time_tick_ms()) + 100000;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(0, send(320, 180, t0 + static_cast<uint64_t>(i) * 67, i));
  EXPECT_EQ(1, mx_codec_scheduler_kind_count(e_->scheduler, 0, false));
  open_gate();
  ASSERT_TRUE(settle());
  EXPECT_EQ(1u, e_->processed);
  const std::vector<Bytes> pkgs = packages_.take();
  ASSERT_FALSE(pkgs.empty());
  // The typed part carrying the dropped count: 2 × 8.
  EXPECT_EQ(11, pkgs[0][9] & 0x1F);
  EXPECT_EQ((Bytes{4, 4, 16, 0}), Bytes(pkgs[0].begin() + 12, pkgs[0].begin() + 16));
}

TEST_F(StreamEncoderTest, EarlyAndOlderFramesAreNotEncoded) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  const uint64_t start = e_->encoder_start_time;
  ASSERT_NE(0u, start);
  int32_t early = 0, first = -1, older = -1;
  mx_media_frame* a = venc_test::make_frame(320, 180, start - 10, 0);
  mx_media_frame* b = venc_test::make_frame(320, 180, start + 100000, 1);
  mx_media_frame* c = venc_test::make_frame(320, 180, start + 99990, 2);
  ASSERT_TRUE(venc_test::on_worker(e_->scheduler, [&] {
    early = mx_video_stream_encoder_encode(e_, a, 0, 0);
    first = mx_video_stream_encoder_encode(e_, b, 0, 0);
    older = mx_video_stream_encoder_encode(e_, c, 0, 0);
  }));
  EXPECT_EQ(-2, early);
  EXPECT_EQ(0, first);
  EXPECT_EQ(0, older);
  EXPECT_EQ(1u, e_->processed);
  mx_media_frame_unref(a);
  mx_media_frame_unref(b);
  mx_media_frame_unref(c);
}

TEST_F(StreamEncoderTest, HeldFrameIsReencodedAfterThreeHundredMilliseconds) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_EQ(0, send(320, 180, static_cast<uint64_t>(mx_time_tick_ms()), 0));
  ASSERT_TRUE(settle());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t reissued = 0, processed = 0;
  int32_t last_flags = -1;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(venc_test::on_worker(e_->scheduler, [&] {
      reissued = e_->reissued;
      processed = e_->processed;
      last_flags = e_->last_flags;
    }));
    if (reissued >= 2)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(reissued, 2u);
  EXPECT_EQ(1, last_flags);
  EXPECT_GE(processed, 3u) << "the held frame goes to the encoder again";
  EXPECT_EQ(1u, e_->received.load());
}

TEST_F(StreamEncoderTest, CloseAndCreateContinuesTheGopIndex) {
  // The saved index before the first create; the index after the first I frame; the seed that
  // the next create starts from (0: the saved 255 gives seed 256, which draws a random index).
  struct Case {
    int32_t saved;
    uint32_t first;
    uint32_t next;
  } cases[] = {{9, 11, 12}, {253, 255, 0}, {254, 1, 2}};
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    q[0] = 1;
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
    ASSERT_FALSE(e_->big_ready);
    mx_video_config_get(0)->saved_gop_index[0] = c.saved;
    q[0] = 5;
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
    ASSERT_EQ(0, send(320, 180, static_cast<uint64_t>(mx_time_tick_ms()) + 100000, 0));
    ASSERT_TRUE(settle());
    const uint32_t gidx = e_->big->m_nGopIndex;
    EXPECT_EQ(c.first, gidx);
    q[0] = 1;
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(e_->big_ready);
    EXPECT_EQ(static_cast<int32_t>(gidx), mx_video_config_get(0)->saved_gop_index[0]);
    q[0] = 5;
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(e_->big_ready);
    if (c.next) {
      EXPECT_EQ(c.next, e_->big->m_nGopIndex);
    } else {
      EXPECT_GE(e_->big->m_nGopIndex, 1u);
      EXPECT_LE(e_->big->m_nGopIndex, 255u);
    }
  }
}

TEST_F(StreamEncoderTest, ResetSmallGivesQpThirtySevenUnlessTheSchemeIsFive) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  q[33] = 5, q[34] = 160, q[35] = 90, q[36] = 15, q[37] = 200, q[38] = 4, q[39] = 2, q[41] = 20,
  q[42] = 40;
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(e_->small_ready);
  EXPECT_EQ(40u, e_->small->m_nMaxQp) << "the small view is made with the record's QPs";
  struct Case {
    int32_t scheme;
    uint32_t max_qp, min_qp;
  };
  uint32_t fps = 15;
  for (const Case& c : {Case{-1, 37, 37}, Case{5, 40, 20}, Case{4, 37, 37}}) {
    SCOPED_TRACE(c.scheme);
    mx_video_config_get(0)->nBrondelScene = c.scheme;
    q[36] = fps = fps == 15 ? 10 : 15;  // a new frame rate resets the small view
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
    EXPECT_EQ(c.max_qp, e_->small->m_nMaxQp);
    EXPECT_EQ(c.min_qp, e_->small->m_nMinQp);
    EXPECT_EQ(200, e_->small->m_nBitrate) << "the minor stream keeps its bitrate";
  }
  mx_video_config_get(0)->nBrondelScene = -1;
}

TEST_F(StreamEncoderTest, EncoderImplTwoMakesEveryCommandSoftware) {
  mx_video_sysinfo* sys = mx_video_sysinfo_get();
  const bool saved = sys->hw_avc_enc;
  sys->hw_avc_enc = true;
  for (uint16_t impl : {uint16_t{0}, uint16_t{2}}) {
    SCOPED_TRACE(impl);
    e_->encoder_impl = impl;
    std::vector<uint32_t> q = vse_qos(5, 320, 180);
    q[23] = 1;  // the server asks for the hardware encoder
    close_gate();
    ASSERT_EQ(0, configure(q));
    const std::vector<mx_vse_command> waiting = waiting_commands();
    open_gate();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(1u, waiting[0].hw) << "the command as queued";
    ASSERT_TRUE(e_->big_ready);
    if (impl == 2) {
      EXPECT_EQ(0u, e_->big->m_nHwEnc);
      EXPECT_EQ(0, e_->big->m_bHwUnavailable);
      EXPECT_EQ(0, mx_video_config_get(0)->bUseHW);
    } else if (!mx_vaapi_probe().h264_enc) {
      // Hardware asked gets the hardware row; without a VA device its open fails and is
      // reported as a failed hardware open, for the error handling to move to software.
      EXPECT_EQ(1u, e_->big->m_nHwEnc);
      EXPECT_EQ(3u, e_->big->m_bHwEncError);
      EXPECT_EQ(0, e_->big->m_bHwUnavailable);
    }
    q[0] = 1;
    ASSERT_EQ(0, configure(q));
    ASSERT_TRUE(settle());
  }
  sys->hw_avc_enc = saved;
}

TEST_F(StreamEncoderTest, QosConfigurationCommands) {
  close_gate();
  std::vector<uint32_t> q = vse_qos(3, 320, 180, 5);
  ASSERT_EQ(0, configure(q));
  std::vector<mx_vse_command> c = waiting_commands();
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ(kMxVseCreateBig, c[0].cmd);
  EXPECT_EQ(1u, c[0].gop_type) << "GOP type 5 becomes 1";
  EXPECT_EQ(kMxVseSetFec, c[1].cmd);
  // Unchanged: only the FEC arguments.
  ASSERT_EQ(0, configure(q));
  c = waiting_commands();
  ASSERT_EQ(3u, c.size());
  EXPECT_EQ(kMxVseSetFec, c[2].cmd);
  // A bitrate target equal to the current one does nothing; a new one resets with its QP.
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "bitrate", 600000);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_config", d));
  mx_variant_release(d);
  EXPECT_EQ(3u, waiting_commands().size());
  d = mx_variant_new_dict();
  mx_vdict_set_uint32(d, "bitrate", 800000);
  mx_vdict_set_uint32(d, "br_qp", 30);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_config", d));
  mx_variant_release(d);
  c = waiting_commands();
  ASSERT_EQ(5u, c.size());
  EXPECT_EQ(kMxVseResetBig, c[3].cmd);
  EXPECT_EQ(800u, c[3].bitrate);
  EXPECT_EQ(30u, c[3].max_qp);
  EXPECT_EQ(30u, c[3].min_qp);
  // Codec type 1 closes the big encoder.
  q[0] = 1;
  ASSERT_EQ(0, configure(q));
  c = waiting_commands();
  ASSERT_EQ(7u, c.size());
  EXPECT_EQ(kMxVseCloseBig, c[5].cmd);
  // A null record is refused.
  d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "qos", nullptr);
  EXPECT_EQ(-3, mx_cell_signal_emit(cell_, "s_config", d));
  mx_variant_release(d);
  open_gate();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(e_->big_ready);
  // The status of a stream whose major codec type is 1: type, re-encode rate and codec type.
  uint32_t big[kMxSendStatusSlots], small[kMxSendStatusSlots];
  std::fill(std::begin(big), std::end(big), 7u);
  ASSERT_EQ(0, mx_video_stream_encoder_fill_status(e_, big, small));
  for (int i = 0; i < kMxSendStatusSlots; ++i)
    EXPECT_EQ(i == 18 ? 1u : 0u, big[i]) << i;
  EXPECT_EQ(1u, small[0]);
}

}  // namespace

namespace {

TEST_F(StreamEncoderTest, StatisticsFillAllSlots) {
  EXPECT_EQ(-3, mx_cell_signal_emit(cell_, "s_stat", nullptr));
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_EQ(0, send(320, 180, static_cast<uint64_t>(mx_time_tick_ms()) + 100000, 0));
  ASSERT_TRUE(settle());
  std::vector<uint32_t> out(kMxStreamStatSlots + 1, 0xdeadbeef);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_stat", out.data()));
  EXPECT_EQ(320u, out[2]);
  EXPECT_EQ(180u, out[3]);
  EXPECT_EQ(5u, out[4]);
  EXPECT_EQ(0u, out[40]) << "no small encoder";
  EXPECT_EQ(0xdeadbeefu, out[kMxStreamStatSlots]) << "187 slots and no more";
  uint32_t big[kMxSendStatusSlots];
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "status-big", big);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", d));
  mx_variant_release(d);
  EXPECT_EQ(0u, big[0]);
  EXPECT_EQ(320u, big[1]);
  EXPECT_EQ(5u, big[18]);
  d = mx_variant_new_dict();
  EXPECT_EQ(-3, mx_cell_signal_emit(cell_, "s_status", d));
  mx_variant_release(d);
}

// Three seconds of 15 fps input on the driven clock: the windows give the rates the encoder
// produced and the status records carry them.
TEST_F(StreamEncoderTest, StatisticsWindowsGiveTheRatesOfTheStream) {
  mx_test::ManualClock clock;
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(e_->big_ready);
  constexpr int kFrames = 45;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(0, send(320, 180, static_cast<uint64_t>(mx_time_tick_ms()), i));
    ASSERT_TRUE(settle());
    clock.advance_us(66667);
  }
  std::vector<uint32_t> out(kMxStreamStatSlots, 0);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_stat", out.data()));
  // Encoded frames per second x 10 (the adaptor may drop a few of them).
  EXPECT_GE(out[0], 100u);
  EXPECT_LE(out[0], 160u);
  EXPECT_GT(out[10], 0u) << "send bitrate of the output window";
  EXPECT_GT(out[6], 0u) << "the packet writer's bitrate";
  EXPECT_GE(out[5], 100u) << "the packet writer's frames per second x 10";
  EXPECT_GT(out[1], 0u) << "bytes sent by the writers";
  EXPECT_EQ(5u, out[88]) << "codec type";
  EXPECT_EQ(0u, out[9]) << "no deviation for a software encoder";
  EXPECT_EQ(255u, out[35]) << "every query so far found software H.264";
  EXPECT_EQ(0u, out[30]) << "no time on a hardware codec";
  EXPECT_GT(out[91], 0u) << "frames of the last window";
  EXPECT_GE(out[84], out[82]) << "QP maximum not below its minimum";
  EXPECT_GT(out[83], 0u) << "mean QP";
  EXPECT_GE(out[94], out[0]) << "frames handled include the encoded ones";
  EXPECT_EQ(150u, out[97]) << "the encode frame rate";
  uint32_t big[kMxSendStatusSlots];
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_ptr(d, "status-big", big);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_status", d));
  mx_variant_release(d);
  EXPECT_GT(big[6], 0u);
  EXPECT_EQ(big[6], big[19]);
  EXPECT_GE(big[47], 140u) << "input frames per second x 10";
  EXPECT_LE(big[47], 160u);
  EXPECT_GT(big[9], 0u) << "mean QP";
  std::atomic<int32_t> cost{-1}, skips{-1};
  ASSERT_TRUE(venc_test::on_worker(e_->scheduler, [&] {
    cost = e_->big->Query(13);
    skips = e_->big->Query(21);
  }));
  EXPECT_GE(cost.load(), 0);
  EXPECT_EQ(0, skips.load()) << "a moving picture skips nothing";
}

// The small record carries what the small encoder was given; closing an encoder clears its slots
// and its statistics block and stops the send-time timer of its kind.
TEST_F(StreamEncoderTest, SmallRecordAndClosingEncoders) {
  std::vector<uint32_t> q = vse_qos(5, 320, 180);
  q[kMxQosMinor] = 5, q[kMxQosMinor + 1] = 320, q[kMxQosMinor + 2] = 180;
  q[kMxQosMinor + 3] = 15, q[kMxQosMinor + 6] = 2, q[kMxQosMinor + 8] = 18;
  q[kMxQosMinor + 9] = 45;
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(e_->big_ready);
  ASSERT_TRUE(e_->small_ready);
  // Pictures smaller than both encoders reach them unscaled.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, send(240, 136, static_cast<uint64_t>(mx_time_tick_ms()) + 100000 + i * 70, i));
    ASSERT_TRUE(settle());
  }
  uint32_t big[kMxSendStatusSlots], small[kMxSendStatusSlots];
  ASSERT_EQ(0, mx_video_stream_encoder_fill_status(e_, big, small));
  EXPECT_EQ(240u, big[1]);
  EXPECT_EQ(136u, big[2]);
  EXPECT_EQ(240u, small[1]) << "the small encoder's input, not the size it was made for";
  EXPECT_EQ(136u, small[2]);
  std::vector<uint32_t> out(kMxStreamStatSlots, 0);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_stat", out.data()));
  EXPECT_EQ(320u, out[40]) << "the small stream's size of its create";
  ASSERT_NE(nullptr, e_->big->m_pStats);
  ASSERT_GT(e_->big->m_pStats->frames.count + e_->big->m_pStats->frames.total_count, 0u);
  // Both parts off: the encoders close.
  q[0] = 1, q[kMxQosMinor] = 1;
  ASSERT_EQ(0, configure(q));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(e_->big_ready);
  EXPECT_FALSE(e_->small_ready);
  ASSERT_EQ(0, mx_cell_signal_emit(cell_, "s_stat", out.data()));
  for (int i = 2; i < 78; ++i)
    EXPECT_EQ(0u, out[i]) << i;
  ASSERT_NE(nullptr, e_->big);
  EXPECT_EQ(0u, e_->big->m_pStats->frames.count + e_->big->m_pStats->frames.total_count)
      << "the statistics block starts again";
  CVidSampleData* sample = mx_vid_sample_data_get();
  for (int kind : {0, 1}) {
    ASSERT_NE(nullptr, sample->timers[kind]) << kind;
    EXPECT_EQ(0u, sample->timers[kind]->start) << "the send-time timer of kind " << kind;
  }
  const uint32_t value = mx_vid_sample_data_value(sample, 0);
  mx_test::ManualClock clock;
  clock.advance_us(1000000);
  EXPECT_EQ(value, mx_vid_sample_data_value(sample, 0)) << "a stopped timer keeps its value";
}

}  // namespace
