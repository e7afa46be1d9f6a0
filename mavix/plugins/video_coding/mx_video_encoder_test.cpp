// The encoder control over the engine's x264 through the codec interface: GOP lengths, frame types
// by GOP type, pacing, key-frame requests and their throttling, the GOP index seed, the small
// view's scaling and the big view's refusal, the codec choice as the registry stands.
#include "plugins/video_coding/mx_video_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "media/mx_media_frame.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_encoder_test_util.h"
#include "plugins/video_coding/video_packet_sender.h"
#include "rtp/mx_video_pkg_header.h"

namespace {

int64_t g_venc_clock = 0;
int64_t venc_test_now() {
  return g_venc_clock;
}

struct VencSink {
  std::mutex m;
  int packages = 0;
  std::vector<venc_test::Bytes> all;
};

void venc_sink_send(void* owner, const mx_video_pkg_record* record, uint32_t length) {
  auto* s = static_cast<VencSink*>(owner);
  std::lock_guard<std::mutex> l(s->m);
  ++s->packages;
  s->all.emplace_back(record->header, record->header + length);
}

class EncoderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = mx_video_config{};
    for (int i = 0; i < 3; ++i) {
      config_.Mtu[i] = 1100;
      config_.MinPkgSize[i] = 500;
    }
    config_.max_packages_per_frame = 150;
    config_.saved_gop_index[0] = config_.saved_gop_index[1] = -1;
    mx_video_packet_sender_init(&sender_, &sink_, venc_sink_send, &config_);
    Start(&sender_);
    scheduler_ = mx_codec_scheduler_new(nullptr);
    ASSERT_NE(scheduler_, nullptr);
    ASSERT_EQ(0, mx_codec_scheduler_start(scheduler_));
  }
  void TearDown() override {
    delete enc_;
    mx_codec_scheduler_stop(scheduler_);
    mx_codec_scheduler_free(scheduler_);
  }
  mx_video_encoder* make(int32_t sub_type = 2) {
    enc_ = new mx_video_encoder(nullptr, scheduler_, "e-test", 0, &config_, &sender_, nullptr,
                                sub_type);
    return enc_;
  }
  // H.264 High, encode mode 4 (no 15 frame/s cap), 320x180 unless given.
  int32_t init(uint32_t gop_type,
               int32_t gop,
               int32_t fps,
               int32_t seed = 1,
               int w = 320,
               int h = 180) {
    return enc_->Init(5, w, h, fps, 600, gop, 45, 18, 0, 0, 0, 4, 1, gop_type, seed);
  }
  // Encodes frames at `fps` on the worker and gives each one's output frame type (-1: none).
  std::vector<int32_t> encode_run(int count, int fps, int w = 320, int h = 180) {
    std::vector<int32_t> types;
    for (int i = 0; i < count; ++i) {
      mx_media_frame* f =
          venc_test::make_frame(w, h, 100000 + static_cast<uint64_t>(next_ * 1000 / fps), next_);
      ++next_;
      int32_t out = -1;
      EXPECT_TRUE(venc_test::on_worker(scheduler_, [&] {
        const int32_t before = enc_->m_nEncodeIndex;
        enc_->EncodeFrame(f, 0);
        out = before;
      }));
      // The packet went through codecDoneCallback before the barrier.
      types.push_back(enc_->m_nEncodeIndex > out ? enc_->m_nOutFrameType : -1);
      mx_media_frame_unref(f);
    }
    return types;
  }
  mx_video_config config_{};
  VideoPacketSender sender_;
  VencSink sink_;
  mx_codec_scheduler* scheduler_ = nullptr;
  mx_video_encoder* enc_ = nullptr;
  int next_ = 0;
};

TEST_F(EncoderControlTest, GopLengthInFramesFromTenthsOfASecondAndFps) {
  struct Case {
    int32_t gop, fps, want_gop, want_real;
  } const cases[] = {
      {20, 15, 20, 30},  // 2 s at 15 frame/s
      {5, 15, 10, 15},   // below 10 tenths: 10
      {30, 30, 30, 90},
      {10, 0, 10, 10},  // no fps: a product below 1000 gives 10 frames
  };
  for (const Case& c : cases) {
    make();
    ASSERT_EQ(1, init(emMe_I_P, c.gop, c.fps)) << c.gop << "@" << c.fps;
    EXPECT_EQ(c.want_gop, enc_->m_nGop) << c.gop << "@" << c.fps;
    EXPECT_EQ(c.want_real, enc_->m_nRealGOP) << c.gop << "@" << c.fps;
    delete enc_;
    enc_ = nullptr;
  }
  make();
  ASSERT_EQ(1, init(emMe_I_P, 20, 15));
  // A gop of 0 leaves the GOP length alone; only a bitrate change never re-opens.
  mx_media_codec* codec = enc_->m_pCodec;
  enc_->SetEncParam(5, 320, 180, 15, 800, 0, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, false);
  EXPECT_EQ(20, enc_->m_nGop);
  EXPECT_EQ(codec, enc_->m_pCodec);
  const uint32_t gidx = enc_->m_nGopIndex;
  enc_->SetEncParam(5, 320, 180, 15, 800, 0, 45, 18, 1, 0, 0, 4, 1, emMe_I_P, false);
  EXPECT_EQ(gidx + 1, enc_->m_nGopIndex) << "a changed hardware flag re-opens, seeded with +1";
  EXPECT_EQ(1u, enc_->m_nHwEnc) << "x264 chosen as the first descriptor";
}

TEST_F(EncoderControlTest, GopTypeFourOnRealEncodingRestartsWithIAtFrameThirty) {
  make();
  ASSERT_EQ(1, init(emMe_I_P_P_SP, 20, 15));
  ASSERT_EQ(30, enc_->m_nRealGOP);
  const std::vector<int32_t> types = encode_run(34, 15);
  ASSERT_EQ(34u, types.size());
  EXPECT_EQ(kMxFrameI, types[0]);
  for (int i = 1; i < 30; ++i)
    EXPECT_EQ(i % 3 == 0 ? kMxFrameSP : kMxFrameP2, types[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(kMxFrameI, types[30]);
  EXPECT_EQ(kMxFrameP2, types[31]);
  EXPECT_GT(sink_.packages, 34);
}

TEST_F(EncoderControlTest, GopTypesAndTheirPeriods) {
  make();
  ASSERT_EQ(1, init(9, 20, 15));
  EXPECT_EQ(emMe_I_P, enc_->m_emGopType) << "an unknown type becomes 2";
  EXPECT_EQ(30u, enc_->m_nIGop);
  ASSERT_EQ(1, init(emMe_I_GF_P, 20, 15));
  EXPECT_EQ(emMe_I_P_SP_P, enc_->m_emGopType);
  EXPECT_EQ(2u, enc_->m_nSpGop);
  EXPECT_EQ(static_cast<uint32_t>(kMxGopNever), enc_->m_nIGop);
  // GOP type 7 runs in software even when hardware is asked.
  ASSERT_EQ(1, enc_->Init(5, 320, 180, 15, 600, 20, 45, 18, 1, 0, 0, 4, 1, emMe_NewGop, 1));
  EXPECT_EQ(0u, enc_->m_nHwEnc);
  enc_->SetQosGopType(5);
  EXPECT_EQ(emMe_I_P_SP_P, enc_->m_nEncGopType);
  enc_->SetQosGopType(0);
  EXPECT_EQ(emMe_I_P, enc_->m_nEncGopType);
}

TEST_F(EncoderControlTest, PacingGrid) {
  make();
  ASSERT_EQ(1, init(emMe_I_P, 20, 15));
  struct Step {
    uint64_t ts;
    int32_t pass;
  } const steps[] = {
      {1000, 1}, {1010, 0}, {1020, 0}, {1060, 0},
      {1066, 1}, {1076, 0}, {1732, 1},  // 600 ms late: the grid restarts
      {1740, 0}, {1798, 1},             //
      {6799, 1}, {6800, 0},             // a 5001 ms jump passes and restarts
      {6865, 1},
  };
  for (const Step& s : steps)
    EXPECT_EQ(s.pass, enc_->PaceFrame(s.ts, 0)) << s.ts;
}

TEST_F(EncoderControlTest, KeyFrameRequestsThrottledAndReasonSixRestartsTheGop) {
  make();
  enc_->m_now = venc_test_now;
  g_venc_clock = 50000;
  ASSERT_EQ(1, init(emMe_I_P, 20, 15));
  enc_->SetReqKeyFrm(1);
  EXPECT_EQ(1, enc_->m_nReqKeyAccepted);
  g_venc_clock += 500;
  enc_->SetReqKeyFrm(6);
  EXPECT_EQ(1, enc_->m_nReqKeyAccepted) << "500 ms after the last one";
  EXPECT_EQ(0, enc_->m_bUpdateGop);
  g_venc_clock += 501;
  enc_->SetReqKeyFrm(6);
  EXPECT_EQ(2, enc_->m_nReqKeyAccepted);
  EXPECT_EQ(1, enc_->m_bUpdateGop);
  EXPECT_EQ(3u, enc_->m_nReqKeyTotal);

  // On real encoding: a reason-6 request mid-GOP makes the next frame an I frame.
  ASSERT_EQ(1, init(emMe_I_P, 20, 15));
  enc_->m_ullLastReqKeyTime = 0;
  std::vector<int32_t> types = encode_run(5, 15);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 1, 1}), types);
  const uint32_t gidx = enc_->m_nGopIndex;
  g_venc_clock += 1100;  // past the throttle, short of the 3 s low-rate rule
  enc_->SetReqKeyFrm(6);
  types = encode_run(2, 15);
  EXPECT_EQ((std::vector<int32_t>{0, 1}), types);
  EXPECT_EQ(gidx + 1, enc_->m_nGopIndex);
  // Another reason waits for the GOP boundary.
  g_venc_clock += 1100;
  enc_->SetReqKeyFrm(3);
  types = encode_run(2, 15);
  EXPECT_EQ((std::vector<int32_t>{1, 1}), types);
}

TEST_F(EncoderControlTest, SkippedIDecisionKeepsTheGopIndexAndRepeatsTheI) {
  make();
  ASSERT_EQ(1, init(emMe_I_P, 20, 15, 40));
  EXPECT_EQ(40u, enc_->m_nGopIndex);
  const uint32_t before = enc_->m_nGopIndex;
  ASSERT_EQ(kMxFrameI, enc_->GetFrameType());
  EXPECT_EQ(41u, enc_->m_nGopIndex);
  enc_->AfterEncode(kMxFrameI, before, 0, true);  // the codec answered -205
  EXPECT_EQ(before, enc_->m_nGopIndex);
  EXPECT_EQ(1, enc_->m_nFrameSkipflag);
  EXPECT_EQ(kMxFrameI, enc_->GetFrameType());
  enc_->AfterEncode(kMxFrameI, before, 0, false);
  EXPECT_EQ(kMxFrameP, enc_->GetFrameType());
}

TEST_F(EncoderControlTest, GopIndexSeedAndWrap) {
  make();
  EXPECT_EQ(-1, enc_->UnInit()) << "not initialised";
  ASSERT_EQ(1, init(emMe_I_P, 20, 15, 257));
  EXPECT_EQ(1u, enc_->m_nGopIndex);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(1, init(emMe_I_P, 20, 15, 256));
    EXPECT_GE(enc_->m_nGopIndex, 1u);
    EXPECT_LE(enc_->m_nGopIndex, 255u);
  }
  ASSERT_EQ(1, init(emMe_I_P, 20, 15, 255));
  EXPECT_EQ(kMxFrameI, enc_->GetFrameType());
  EXPECT_EQ(1u, enc_->m_nGopIndex) << "255 wraps to 1, never 0";
  EXPECT_EQ(1, enc_->UnInit());
  EXPECT_EQ(0, enc_->m_bInit);
}

TEST_F(EncoderControlTest, ReasonFiveSwitchesGopTypeSevenToOneEvenWhenThrottled) {
  make();
  enc_->m_now = venc_test_now;
  g_venc_clock = 90000;
  ASSERT_EQ(1, init(emMe_NewGop, 20, 15));
  enc_->SetReqKeyFrm(1);
  g_venc_clock += 100;
  enc_->SetReqKeyFrm(5);
  EXPECT_EQ(1, enc_->m_nReqKeyAccepted);
  encode_run(1, 15);
  EXPECT_EQ(emMe_I_P_SP_P, enc_->m_emGopType);
  EXPECT_EQ(1, enc_->m_bInit);
}

TEST_F(EncoderControlTest, SmallViewScalesWithCentreCropBigViewRefuses) {
  make(2);
  ASSERT_EQ(1, init(emMe_I_P, 20, 15, 1, 320, 176));
  EXPECT_EQ((std::vector<int32_t>{-1}), encode_run(1, 15, 640, 360));
  EXPECT_EQ(0, sink_.packages);
  delete enc_;
  make(3);
  ASSERT_EQ(1, init(emMe_I_P, 20, 15, 1, 320, 176));
  EXPECT_EQ((std::vector<int32_t>{0, 1}), encode_run(2, 15, 640, 360));
  EXPECT_GT(sink_.packages, 0);
  EXPECT_EQ(320, enc_->Query(1)) << "the input size recorded is the scaled one";
}

TEST_F(EncoderControlTest, RegistryGivesX264ForHardwareH264AndNothingForHevc) {
  mx_media_codec_desc* list = mx_media_codec_find_encoders(kMxFourccH264);
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("vk ff264encoder", list->name);
  mx_media_codec_list_free(list);
  make();
  config_.bUseHW = 1;
  ASSERT_EQ(1, enc_->Init(5, 320, 180, 15, 600, 20, 45, 18, 1, 0, 0, 4, 1, emMe_I_P, 1));
  EXPECT_STREQ("vk ff264encoder", enc_->m_pCodec->desc->name);
  EXPECT_EQ(0u, enc_->m_nHwEnc);
  EXPECT_EQ(1, enc_->m_bHwUnavailable);
  EXPECT_EQ(0, enc_->Init(6, 320, 180, 15, 600, 20, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, 1))
      << "no H.265 encoder is listed yet";
  EXPECT_EQ(0, enc_->Init(9, 320, 180, 15, 600, 20, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, 1));
  EXPECT_EQ(0, enc_->Init(5, 0, 180, 15, 600, 20, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, 1));
  EXPECT_EQ(0, enc_->Query(0)) << "not initialised";
}

}  // namespace

namespace {

TEST(EncoderControlRate, EncodeBitrateAfterTheFecShare) {
  struct Case {
    int32_t bitrate;
    uint32_t i_fec, p_fec, out_band, hw;
    int32_t fps, want, want_fps;
  } const cases[] = {
      {1000, 20, 0, 0, 0, 15, 813, 15},
      {1000, 20, 0, 1, 0, 15, 970, 15},  // FEC out of band
      {1000, 20, 0, 0, 1, 15, 990, 15},  // hardware, P-package FEC 0
      {40, 0, 0, 0, 0, 15, 37, 15},
      {40, 40, 0, 0, 0, 15, 30, 12},  // a low rate with FEC cuts the frame rate
  };
  for (const Case& c : cases) {
    mx_video_config cfg{};
    cfg.FecPercent[0] = c.i_fec;
    cfg.FecPercent[2] = c.p_fec;
    mx_video_encoder e(nullptr, nullptr, "e-rate", 0, &cfg, nullptr, nullptr, 2);
    e.m_nBitrate = c.bitrate;
    e.m_nFecOutBand = c.out_band;
    e.m_nHwEnc = c.hw;
    e.m_nFps_Enc = c.fps;
    EXPECT_EQ(1, e.UpdateEncBitrate());
    EXPECT_EQ(static_cast<uint32_t>(c.want), e.m_nEncBitrate) << c.bitrate << " " << c.i_fec;
    EXPECT_EQ(c.want_fps, e.m_nFps_Enc) << c.bitrate << " " << c.i_fec;
  }
  mx_video_encoder bare(nullptr, nullptr, "e-rate", 0, nullptr, nullptr, nullptr, 2);
  bare.m_nBitrate = 1000;
  EXPECT_EQ(0, bare.UpdateEncBitrate()) << "no configuration record";
  EXPECT_EQ(970u, bare.m_nEncBitrate);
}

int64_t g_tp_clock = 0;
int64_t tp_test_now() {
  return g_tp_clock;
}

TEST(EncoderControlRate, OutputBitrateOverTheLastSecondOfFifteenFrames) {
  mx_video_encoder e(nullptr, nullptr, "e-tp", 0, nullptr, nullptr, nullptr, 2);
  e.m_now = tp_test_now;
  g_tp_clock = 10000;
  for (int i = 0; i < 14; ++i, g_tp_clock += 100) {
    e.UpdateTpBitrate(1, 1000, 30);
    EXPECT_EQ(0, e.m_nTpBitrate) << "fewer than 15 frames";
  }
  e.UpdateTpBitrate(1, 1000, 30);  // 15 frames, 100 ms apart: 10 of them in the last second
  EXPECT_EQ(15, e.m_nEncGopNum);
  EXPECT_EQ(15000, e.m_nEncGopBitrate);
  EXPECT_EQ(10, e.m_nTpFrmNum);
  EXPECT_EQ(10 * 1000 * 8 / 900, e.m_nTpBitrate);
  g_tp_clock += 100;
  e.UpdateTpBitrate(0, 5000, 30);
  EXPECT_EQ(15, e.m_nEncGopNum) << "the oldest goes";
  EXPECT_EQ(19000, e.m_nEncGopBitrate);
}

}  // namespace

namespace {

// One lost-or-received report record: six values, the third and fourth the frame's indices.
std::vector<uint32_t> dpb_report(std::initializer_list<std::array<uint32_t, 3>> frames) {
  std::vector<uint32_t> r;
  for (const auto& f : frames) {
    const uint32_t rec[6] = {0, 0, f[0], f[1], f[2], 0};
    r.insert(r.end(), rec, rec + 6);
  }
  return r;
}

TEST_F(EncoderControlTest, ReferenceControlRingReportsAndProtectiveIFrames) {
  make();
  ASSERT_EQ(1, init(emMe_NewGop, 20, 15));
  ASSERT_EQ(30, enc_->iNewGopIFrameInterval);
  std::vector<int32_t> types = encode_run(25, 15);
  EXPECT_EQ(kMxFrameI, types[0]);
  for (size_t i = 1; i < types.size(); ++i)
    EXPECT_EQ(kMxFrameRP, types[i]) << i;
  EXPECT_EQ(25, enc_->m_nDpbCount);
  EXPECT_EQ(1u, enc_->m_nGopIndex);
  EXPECT_EQ(24u, enc_->m_nFrameIndex);
  EXPECT_EQ(23, enc_->m_nRefFrameIndex) << "each frame refers to the one before";

  // Frame 3 lost: its POC is listed once, however often it is reported.
  std::vector<uint32_t> lost = dpb_report({{1, 3, 0}});
  enc_->OnServerSyncDpb(1, lost.data());
  EXPECT_EQ(1u, enc_->m_pLossPocList.size());
  EXPECT_EQ(6u, enc_->m_pLossPocList.front()) << "POCs advance by 2 per frame";
  std::vector<uint32_t> again = dpb_report({{1, 4, 1}, {1, 3, 0}});
  enc_->OnServerSyncDpb(2, again.data());
  EXPECT_EQ(1u, enc_->m_pLossPocList.size());
  EXPECT_EQ(1, enc_->m_nLossCnt);
  // A report 20 frames behind the newest lists the gap as 15.
  ASSERT_EQ(2u, enc_->m_pRefGapList.size());
  EXPECT_EQ(15, enc_->m_pRefGapList.front());
  // The loss goes to the codec with the next frame, which keeps off it.
  types = encode_run(6, 15);
  EXPECT_TRUE(enc_->m_pLossPocList.empty());
  // Frame 30 is the protective I frame; it empties the ring.
  EXPECT_EQ(kMxFrameI, types[5]);
  EXPECT_EQ(1, enc_->m_nDpbCount);
  std::vector<uint32_t> old = dpb_report({{1, 5, 0}});
  enc_->OnServerSyncDpb(1, old.data());
  EXPECT_TRUE(enc_->m_pLossPocList.empty()) << "nothing left to mark";

  // The stream decodes with libavcodec.
  int frames = 0;
  const venc_test::Bytes stream = venc_test::stream_from_packages(sink_.all, &frames);
  EXPECT_EQ(31, frames);
  const venc_test::Decoded d = venc_test::decode_h264(stream);
  EXPECT_TRUE(d.ok);
  ASSERT_EQ(31u, d.frames.size());
  for (int i = 0; i < 31; ++i)
    EXPECT_GT(
        venc_test::psnr(venc_test::picture_bytes(320, 180, i), d.frames[static_cast<size_t>(i)]),
        30.0)
        << i;
}

TEST_F(EncoderControlTest, ReportOrderRule) {
  make();
  ASSERT_EQ(1, init(emMe_NewGop, 20, 15));
  encode_run(2, 15);
  std::vector<uint32_t> one = dpb_report({{1, 5, 1}});
  std::vector<uint32_t> last = dpb_report({{255, 3, 1}});
  enc_->OnServerSyncDpb(1, one.data());
  EXPECT_EQ(1, enc_->m_nLastSyncGidx);
  enc_->OnServerSyncDpb(1, last.data());
  EXPECT_EQ(1, enc_->m_nLastSyncGidx) << "1 then 255 is out of order";
  EXPECT_EQ(1u, enc_->m_pRefGapList.size());
  ASSERT_EQ(1, init(emMe_NewGop, 20, 15));
  enc_->OnServerSyncDpb(1, last.data());
  EXPECT_EQ(255, enc_->m_nLastSyncGidx);
  enc_->OnServerSyncDpb(1, one.data());
  EXPECT_EQ(1, enc_->m_nLastSyncGidx) << "255 then 1 wraps";
  std::vector<uint32_t> older = dpb_report({{1, 2, 1}});
  enc_->OnServerSyncDpb(1, older.data());
  EXPECT_EQ(5, enc_->m_nLastSyncFidx) << "an older frame is refused";
}

TEST_F(EncoderControlTest, ModeTwoSendsTheServerValuesEveryTwoSeconds) {
  make();
  ASSERT_EQ(1, init(emMe_NewGop, 0, 15));
  enc_->iNewGopIFrameInterval = 0;
  enc_->SetSrvEncAdpRefFrmMd(2);
  enc_->SetSrvRefInterval(3);
  enc_->SetSrvMandatoryRef(1);
  encode_run(60, 15);
  EXPECT_EQ(10, enc_->m_nMinRefInterval) << "not before the step at frame 60";
  encode_run(1, 15);
  EXPECT_EQ(3, enc_->m_nMinRefInterval);
  encode_run(29, 15);
  EXPECT_EQ(3, enc_->m_nMinRefInterval);
  enc_->SetSrvEncAdpRefFrmMd(1);
  encode_run(30, 15);
  EXPECT_EQ(0, enc_->m_nMinRefInterval);
}

}  // namespace
