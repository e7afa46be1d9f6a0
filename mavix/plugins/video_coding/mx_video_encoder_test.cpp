// The encoder control over the engine's x264 through the codec interface: GOP lengths, frame types
// by GOP type, pacing, key-frame requests and their throttling, the GOP index seed, the small
// view's scaling and the big view's refusal, the codec choice as the registry stands.
#include "plugins/video_coding/mx_video_encoder.h"

#include <gtest/gtest.h>

#include "core/mx_test_support.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_dumper.h"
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

// The real registry with the real VA probe, which finds no device here: the hardware H.264
// encoder (row 6) is chosen and its open fails, the failure is reported with the H.264 flag, and
// the next open without hardware gets x264 (row 2); HEVC gets the engine's own encoder.
TEST_F(EncoderControlTest, RegistryHardwareOpenFailsAndSoftwareTakesOver) {
  const mx_media_codec_desc* const* reg = mx_media_codec_registry();
  mx_media_codec_desc* list = mx_media_codec_find_encoders(kMxFourccH264);
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->next);
  EXPECT_STREQ(reg[1]->name, list->name);
  EXPECT_STREQ(reg[5]->name, list->next->name);
  EXPECT_EQ(mx_media_codec_choose(list, true)->name, std::string("videotoolbox h264encoder"));
  EXPECT_EQ(mx_media_codec_choose(list, false)->name, std::string("vk ff264encoder"));
  mx_media_codec_list_free(list);
  make();
  config_.bUseHW = 1;
  {
    mx_test::LogCapture log;
    EXPECT_EQ(0, enc_->Init(5, 320, 180, 15, 600, 20, 45, 18, 1, 0, 0, 4, 1, emMe_I_P, 1));
    EXPECT_TRUE(log.contains("alloc codec context videotoolbox h264encoder"));
    EXPECT_TRUE(log.contains("h264 is not supported"));
  }
  EXPECT_EQ(3u, enc_->m_bHwEncError);
  EXPECT_EQ(1, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x100u, enc_->GetEncErrorState());
  // The frames that follow find no encoder open: the first opens hardware once more, which is
  // refused again, the second moves to x264 for good, and the third is encoded there.
  {
    mx_test::LogCapture log;
    EXPECT_EQ((std::vector<int32_t>{-1, -1, kMxFrameI}), encode_run(3, 15));
    EXPECT_TRUE(log.contains("hw encoder not open, HwEncErrorInitFlag 0"));
    EXPECT_TRUE(log.contains("hw encoder not open, HwEncErrorInitFlag 1"));
  }
  EXPECT_EQ(1, enc_->GetFailInitHwEncSwitchSw());
  EXPECT_EQ(0u, enc_->m_nHwEnc);
  EXPECT_STREQ("vk ff264encoder", enc_->m_pCodec->desc->name);
  ASSERT_EQ(1, enc_->Init(5, 320, 180, 15, 600, 20, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, 1));
  EXPECT_STREQ("vk ff264encoder", enc_->m_pCodec->desc->name);
  EXPECT_EQ(kMxFrameI, encode_run(1, 15)[0]);
  ASSERT_EQ(1, enc_->Init(6, 320, 180, 15, 600, 20, 45, 18, 0, 0, 0, 4, 1, emMe_I_P, 1));
  EXPECT_STREQ("h265 encoder old", enc_->m_pCodec->desc->name);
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

namespace {

// A stand-in hardware H.264 encoder (no hardware codec runs here): opens, fails and answers with
// the packet kind the test asks for.
struct FakeHwState {
  int opens = 0;
  bool fail_open = false;
  int fail_encodes = 0;
  uint32_t kind = 3;
  uint32_t fps = 0, bitrate = 0;  // the last 'fps' and 'bitrate' options (0: none)
};
FakeHwState g_fake_hw;

const mx_option kFakeHwOptions[1] = {{"", nullptr, 0, 0, {0}, {0}, {0}, 0}};

int32_t fake_hw_open(mx_media_codec* c) {
  ++g_fake_hw.opens;
  mx_media_codec_set_skip_output_parse(c, true);
  return g_fake_hw.fail_open ? -1 : 0;
}

int32_t fake_hw_encode(mx_media_codec* c, mx_media_frame*, void* attach) {
  if (g_fake_hw.fail_encodes > 0) {
    --g_fake_hw.fail_encodes;
    return -1;
  }
  mx_media_packet* p = mx_media_packet_new(64);
  const uint8_t bytes[16] = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  mx_media_packet_append(p, bytes, sizeof bytes);
  p->words[MX_PACKET_WORD_KIND] = g_fake_hw.kind;
  p->words[MX_PACKET_WORD_QP] = 30;
  mx_media_codec_output_packet(c, p, attach);
  return 0;
}

int32_t fake_hw_set_option(mx_media_codec*, mx_variant_s* options) {
  g_fake_hw.fps = mx_vdict_get_uint32(options, "fps", g_fake_hw.fps);
  g_fake_hw.bitrate = mx_vdict_get_uint32(options, "bitrate", g_fake_hw.bitrate);
  return 0;
}

void fake_hw_close(mx_media_codec*) {}

mx_media_codec_desc fake_hw_desc(uint32_t caps) {
  mx_media_codec_desc d{};
  d.name = "test hw h264 encoder";
  d.priv_size = 8;
  d.media_kind = 2;
  d.fourcc = kMxFourccH264;
  d.family = 90;
  d.caps = caps;
  d.open = fake_hw_open;
  d.encode = fake_hw_encode;
  d.set_option = fake_hw_set_option;
  d.close = fake_hw_close;
  d.options = kFakeHwOptions;
  return d;
}

uint32_t g_fake_caps = MX_CODEC_CAP_HARDWARE;

// The registry's list with the stand-in hardware row in front of it.
mx_media_codec_desc* fake_find_encoders(uint32_t fourcc) {
  mx_media_codec_desc* list = mx_media_codec_find_encoders(fourcc);
  if (fourcc != kMxFourccH264)
    return list;
  auto* d = static_cast<mx_media_codec_desc*>(malloc(sizeof(mx_media_codec_desc)));
  *d = fake_hw_desc(g_fake_caps);
  d->next = list;
  return d;
}

class EncoderFallbackTest : public EncoderControlTest {
 protected:
  void SetUp() override {
    EncoderControlTest::SetUp();
    g_fake_hw = FakeHwState{};
    g_fake_caps = MX_CODEC_CAP_HARDWARE;
    config_.bUseHW = 1;
  }
  int32_t init_hw(uint32_t gop_type = emMe_I_P) {
    enc_->m_findEncoders = fake_find_encoders;
    enc_->SetOrigSize(320, 180);
    return enc_->Init(5, 320, 180, 15, 600, 20, 45, 18, 1, 0, 0, 4, 1, gop_type, 1);
  }
};

TEST_F(EncoderFallbackTest, ReopensHardwareTwiceThenSoftwareWithTheH264Flag) {
  make();
  ASSERT_EQ(1, init_hw());
  EXPECT_STREQ("test hw h264 encoder", enc_->m_pCodec->desc->name);
  EXPECT_EQ(1, enc_->IsHwEnc());
  g_fake_hw.fail_encodes = 1;
  encode_run(2, 15);  // an error, then a success
  g_fake_hw.fail_encodes = 1;
  encode_run(2, 15);  // another error: hardware again
  EXPECT_EQ(3, g_fake_hw.opens);
  EXPECT_EQ(1u, enc_->m_nHwEnc);
  EXPECT_EQ(0, enc_->GetFailInitHwEncSwitchSw());
  EXPECT_EQ(1, enc_->GetEncErrOrNoAbility()) << "an H.264 hardware error";
  EXPECT_EQ(1, enc_->GetLastHwError());
  EXPECT_EQ(0x1000000u | 0x10u, enc_->GetEncErrorState());
  // Two errors in a row leave hardware.
  g_fake_hw.fail_encodes = 2;
  encode_run(2, 15);
  EXPECT_EQ(4, g_fake_hw.opens);
  EXPECT_EQ(0u, enc_->m_nHwEnc);
  EXPECT_EQ(1, enc_->GetFailInitHwEncSwitchSw());
  EXPECT_STREQ("vk ff264encoder", enc_->m_pCodec->desc->name);
  const std::vector<int32_t> types = encode_run(2, 15);
  EXPECT_EQ(kMxFrameI, types[0]) << "x264 encodes from the re-open on";
  // The failure is read once.
  EXPECT_EQ(1, enc_->Query(28));
  EXPECT_EQ(0, enc_->Query(28));
  EXPECT_EQ(5, enc_->Query(29));
  EXPECT_EQ(0, enc_->Query(29));
  EXPECT_EQ(1, enc_->Query(30));
  EXPECT_EQ(0, enc_->Query(30));
  EXPECT_EQ(2, enc_->Query(31));
  EXPECT_EQ(0, enc_->Query(31));
}

TEST_F(EncoderFallbackTest, FailedHardwareOpenIsReported) {
  make();
  g_fake_hw.fail_open = true;
  EXPECT_EQ(0, init_hw());
  EXPECT_EQ(3u, enc_->m_bHwEncError);
  EXPECT_EQ(1, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x100u, enc_->GetEncErrorState());
}

TEST_F(EncoderFallbackTest, HardwareFrameKindsReported) {
  struct Case {
    uint32_t caps, gop_type, kind;
    int32_t want;
  } const cases[] = {
      {MX_CODEC_CAP_HARDWARE, emMe_I_P_SP_P, 4, kMxFrameB},
      {MX_CODEC_CAP_HARDWARE, emMe_I_P, 3, kMxFrameSP},  // P reported as SP under GOP type 2
      {MX_CODEC_CAP_HARDWARE, emMe_I_P_SP_P, 3, kMxFrameP},
      {MX_CODEC_CAP_HARDWARE | MX_CODEC_CAP_NATIVE_FRAME_TYPES, emMe_I_P_SP_P, 4, kMxFrameP2},
  };
  for (const Case& c : cases) {
    make();
    g_fake_caps = c.caps;
    g_fake_hw.kind = 1;
    ASSERT_EQ(1, init_hw(c.gop_type));
    encode_run(1, 15);
    g_fake_hw.kind = c.kind;
    EXPECT_EQ((std::vector<int32_t>{c.want}), encode_run(1, 15)) << c.kind << " " << c.gop_type;
    delete enc_;
    enc_ = nullptr;
  }
  // A key packet for a frame decided as P goes out as I and starts a new output GOP index.
  make();
  g_fake_caps = MX_CODEC_CAP_HARDWARE;
  g_fake_hw.kind = 1;
  ASSERT_EQ(1, init_hw());
  encode_run(1, 15);
  const uint32_t out_gidx = enc_->m_nEncDoneGopIndex;
  g_fake_hw.kind = 3;
  encode_run(2, 15);
  EXPECT_EQ(out_gidx, enc_->m_nEncDoneGopIndex);
  g_fake_hw.kind = 2;
  EXPECT_EQ((std::vector<int32_t>{kMxFrameI}), encode_run(1, 15));
  EXPECT_EQ(out_gidx % 255 + 1, enc_->m_nEncDoneGopIndex);
  EXPECT_EQ(0, enc_->m_nEncDoneFrameIdx - 1);
}

// A fixture tree for the battery and CPU probes.
struct ProbeTree {
  std::string root;
  uint64_t ticks = 1000000000000ull;
  ProbeTree() {
    char tmpl[] = "/tmp/venc-probeXXXXXX";
    root = mkdtemp(tmpl);
    std::string bat = root + "/sys/class/power_supply/BAT0";
    std::system(("mkdir -p " + bat + " " + root + "/proc").c_str());
    write(bat + "/type", "Battery\n");
    battery(80);
  }
  ~ProbeTree() { std::system(("rm -rf " + root).c_str()); }
  // Replaced whole, so that a probe reading at the same time never sees half a file.
  static void write(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
  void battery(int percent) {
    write(root + "/sys/class/power_supply/BAT0/capacity", std::to_string(percent) + "\n");
  }
  // The next sample spends `busy` of 100 ticks in use.
  void cpu(int busy) {
    static uint64_t use = 0, idle = 0;
    use += static_cast<uint64_t>(busy);
    idle += static_cast<uint64_t>(100 - busy);
    write(root + "/proc/stat", "cpu  0 0 0 0\ncpu0 " + std::to_string(ticks + use) + " 0 0 " +
                                   std::to_string(ticks + idle) + "\n");
  }
};

TEST_F(EncoderControlTest, SoftwareCapacityFromBatteryAndCpuProbes) {
  ProbeTree tree;
  make();
  enc_->m_szProbeRoot = tree.root.c_str();
  enc_->m_nCodecType = 6;  // software HEVC, as the H.265 adaptor will give it
  enc_->m_nFps_Enc = 2;
  tree.cpu(10);
  enc_->CheckSwCapacity();  // a quiet CPU clears the shared counter
  tree.cpu(10);
  enc_->CheckSwCapacity();
  EXPECT_EQ(0u, enc_->m_uSwEncAbilityError);
  tree.battery(25);
  enc_->CheckSwCapacity();
  EXPECT_EQ(4u, enc_->m_uSwEncAbilityError);
  EXPECT_EQ(4, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x8u, enc_->GetEncErrorState());
  tree.battery(80);
  // Six busy samples (3 x 2 frame/s) make the CPU-busy error; two streams probe at once.
  mx_video_encoder other(nullptr, scheduler_, "e-other", 0, &config_, &sender_, nullptr, 7);
  other.m_szProbeRoot = tree.root.c_str();
  other.m_nFps_Enc = 50;
  std::thread t([&] {
    for (int i = 0; i < 40; ++i)
      other.CheckSwCapacity();
  });
  for (int i = 0; i < 40; ++i) {
    tree.cpu(95);
    enc_->CheckSwCapacity();
  }
  t.join();
  EXPECT_EQ(1u, enc_->m_uSwEncAbilityError);
  EXPECT_EQ(4, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x1u, enc_->GetEncErrorState());
}

// The same capacity checks on the encode path of a real software HEVC encoder (the engine's own,
// in encode mode 7): a low battery, then a busy CPU, each advised once as "no ability".
TEST_F(EncoderControlTest, SoftwareHevcCapacityOnTheRealEncoder) {
  ProbeTree tree;
  make();
  enc_->m_szProbeRoot = tree.root.c_str();
  ASSERT_EQ(1, enc_->Init(6, 320, 180, 15, 600, 20, 45, 18, 0, 0, 0, 7, 1, emMe_I_P, 1));
  ASSERT_STREQ("h265 encoder old", enc_->m_pCodec->desc->name);
  tree.cpu(10);
  const std::vector<int32_t> first = encode_run(3, 15);
  EXPECT_EQ(kMxFrameI, first[0]) << "the HEVC encoder's first packet is an IDR";
  EXPECT_EQ(0u, enc_->m_uSwEncAbilityError);
  EXPECT_EQ(0, enc_->GetEncErrOrNoAbility());
  tree.battery(25);
  encode_run(1, 15);
  EXPECT_EQ(4u, enc_->m_uSwEncAbilityError);
  EXPECT_EQ(4, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x8u, enc_->GetEncErrorState());
  tree.battery(80);
  tree.cpu(10);
  encode_run(1, 15);  // a quiet sample clears the shared busy counter
  EXPECT_EQ(0, enc_->GetEncErrOrNoAbility());
  // Two busy samples per frame of the rate in a row (15 frame/s).
  int busy = 0;
  for (; busy < 100 && enc_->m_uSwEncAbilityError == 0; ++busy) {
    tree.cpu(95);
    encode_run(1, 15);
  }
  EXPECT_EQ(1u, enc_->m_uSwEncAbilityError)
      << busy << " fps " << enc_->m_nFps_Enc << " hp " << static_cast<int>(enc_->m_bHPCPU);
  EXPECT_EQ(4, enc_->GetEncErrOrNoAbility());
  EXPECT_EQ(0x1000000u | 0x1u, enc_->GetEncErrorState());
  EXPECT_GT(sink_.packages, 0);
}

}  // namespace

namespace {

TEST_F(EncoderControlTest, SoftwareHevcThreadsByModeAndHeight) {
  struct Case {
    int32_t codec_type, w, h;
    uint32_t enc_mode, threads, hp_cpu;
  };
  // Only screen mode (7) spreads the rows; the high-performance flag drops with it.
  const Case cases[] = {
      {6, 1920, 1080, 7, 4, 0}, {7, 1920, 1080, 7, 4, 0}, {6, 1280, 720, 7, 2, 0},
      {6, 320, 180, 7, 2, 0},   {6, 1920, 1080, 4, 1, 1},
  };
  for (const Case& k : cases) {
    make();
    ASSERT_EQ(1, enc_->Init(k.codec_type, k.w, k.h, 15, 600, 20, 45, 18, 0, 0, 0, k.enc_mode, 1,
                            emMe_I_P, 1));
    ASSERT_STREQ("h265 encoder old", enc_->m_pCodec->desc->name);
    EXPECT_EQ(k.threads, enc_->m_pCodec->threads)
        << k.codec_type << " " << k.w << "x" << k.h << " mode " << k.enc_mode;
    EXPECT_EQ(static_cast<int32_t>(k.threads), enc_->Query(25));
    EXPECT_EQ(k.hp_cpu, enc_->m_bHPCPU);
    const std::vector<int32_t> types = encode_run(2, 15, k.w, k.h);
    EXPECT_EQ(kMxFrameI, types[0]) << "the wavefront encoder codes at this thread count";
    delete enc_;
    enc_ = nullptr;
  }
}

// The receiver's own H.265 decoder ("vk h265decoder", which the stream decoder opens), fed one
// coded frame a packet as the stream decoder feeds it: the I420 pictures it delivers (visible
// size), or none where a packet fails.
struct VencEngineDecoded {
  std::vector<venc_test::Bytes> pictures;
  int failures = 0;
};
void venc_engine_frame(mx_media_codec* c, mx_media_frame* f, void*) {
  auto* out = static_cast<VencEngineDecoded*>(c->user);
  mx_media_frame_mem m{};
  if (mx_video_frame_map(f, &m, MX_MAP_READ) == 0) {
    const int w = f->format.video.width, h = f->format.video.height;
    venc_test::Bytes pic;
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      for (int r = 0; r < ph; ++r)
        pic.insert(pic.end(), m.data[p] + r * m.stride[p], m.data[p] + r * m.stride[p] + pw);
    }
    out->pictures.push_back(std::move(pic));
    mx_video_frame_unmap(f, MX_MAP_READ);
  }
  mx_media_frame_unref(f);
}
VencEngineDecoded venc_engine_decode(const std::vector<venc_test::Bytes>& frames) {
  VencEngineDecoded out;
  mx_media_codec* d = mx_media_codec_new("codec type test decoder");
  EXPECT_EQ(mx_media_codec_open(d, &mx_h265dec_desc, nullptr, 0), 0);
  d->user = &out;
  d->frame_cb = venc_engine_frame;
  for (const venc_test::Bytes& f : frames) {
    mx_media_packet* pkt = mx_media_packet_new(static_cast<uint32_t>(f.size()));
    mx_media_packet_append(pkt, f.data(), static_cast<uint32_t>(f.size()));
    if (mx_media_codec_decode(d, pkt, nullptr) != 0)
      ++out.failures;
    mx_media_packet_unref(pkt);
  }
  mx_media_codec_close(d);
  mx_media_codec_unref(d);
  return out;
}

// Each codec type of the software encoders, in the encode modes a room asks for (4, and the
// screen-content 7, whose HEVC rows go to threads), decodes to the pictures it was given: in
// libavcodec and, for the H.265 types (6 Main, 7 range extensions), in the receiver's own decoder
// packet by packet. A picture that is not the source's (type 7 once came as a palette stream,
// which neither decoder reads: PSNR-Y near 10 dB) fails on its PSNR-Y.
TEST_F(EncoderControlTest, EveryCodecTypeDecodesToItsPicturesInModesFourAndSeven) {
  struct Case {
    int32_t codec_type;
    uint32_t enc_mode;
  };
  const Case cases[] = {{5, 4}, {6, 4}, {6, 7}, {7, 4}, {7, 7}};
  const int w = 320, h = 180, count = 8;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "codec type " << k.codec_type << " mode " << k.enc_mode);
    sink_.all.clear();
    next_ = 0;
    make();
    ASSERT_EQ(1, enc_->Init(k.codec_type, w, h, 15, 600, 20, 45, 18, 0, 0, 0, k.enc_mode, 1,
                            emMe_I_P, 1));
    const bool hevc = k.codec_type >= 6;
    ASSERT_STREQ(hevc ? "h265 encoder old" : "vk ff264encoder", enc_->m_pCodec->desc->name);
    const std::vector<int32_t> types = encode_run(count, 15, w, h);
    // The pictures that came out, in order.
    std::vector<int> shown;
    for (int i = 0; i < count; ++i) {
      if (types[static_cast<size_t>(i)] >= 0)
        shown.push_back(i);
    }
    ASSERT_GE(shown.size(), 6u);
    std::vector<venc_test::Bytes> frames;
    {
      std::lock_guard<std::mutex> l(sink_.m);
      frames = venc_test::frames_from_packages(sink_.all);
    }
    ASSERT_EQ(frames.size(), shown.size());
    venc_test::Bytes stream;
    for (const venc_test::Bytes& f : frames)
      stream.insert(stream.end(), f.begin(), f.end());
    const venc_test::Decoded av =
        venc_test::decode_stream(stream, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    EXPECT_TRUE(av.ok);
    ASSERT_EQ(av.frames.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_GT(venc_test::psnr_y(venc_test::picture_bytes(w, h, shown[i]), av.frames[i], w, h),
                32.0)
          << "libavcodec, picture " << shown[i];
    if (hevc) {
      const VencEngineDecoded engine = venc_engine_decode(frames);
      EXPECT_EQ(engine.failures, 0);
      ASSERT_EQ(engine.pictures.size(), shown.size());
      for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_GT(
            venc_test::psnr_y(venc_test::picture_bytes(w, h, shown[i]), engine.pictures[i], w, h),
            32.0)
            << "the receiver's decoder, picture " << shown[i];
    }
    delete enc_;
    enc_ = nullptr;
  }
}

TEST_F(EncoderControlTest, StillScreenSkippingInScreenMode) {
  make();
  config_.SrvFpsFlg = 1;
  ASSERT_EQ(1, enc_->Init(5, 1280, 720, 15, 1500, 20, 45, 18, 0, 0, 0, 7, 1, emMe_I_P, 1));
  ASSERT_NE(nullptr, enc_->m_pAnalyser);
  EXPECT_EQ(34320, enc_->m_nScenceThd);
  mx_media_frame* f = venc_test::make_frame(1280, 720, 0, 0);
  int32_t encoded = 0;
  for (int i = 0; i < 30; ++i) {
    f->capture_time = 500000 + static_cast<uint64_t>(i) * 67;
    ASSERT_TRUE(venc_test::on_worker(scheduler_, [&] { encoded += enc_->EncodeFrame(f, 0); }));
  }
  mx_media_frame_unref(f);
  // The first frame, as many still frames as are in flight, then one per 300 ms.
  EXPECT_GE(encoded, 7);
  EXPECT_LE(encoded, 9);
  EXPECT_EQ(30u - static_cast<uint32_t>(encoded), enc_->m_nPreSkipCnt);
  EXPECT_EQ(static_cast<uint32_t>(4 * enc_->m_nScenceThd / 10), enc_->m_cmplx);
  // Without the server frame-rate flag every frame goes to the codec.
  config_.SrvFpsFlg = 0;
  mx_media_frame* g = venc_test::make_frame(1280, 720, 0, 0);
  const int32_t before = enc_->m_nEncodeIndex;
  for (int i = 0; i < 5; ++i) {
    g->capture_time = 600000 + static_cast<uint64_t>(i) * 67;
    ASSERT_TRUE(venc_test::on_worker(scheduler_, [&] { enc_->EncodeFrame(g, 0); }));
  }
  mx_media_frame_unref(g);
  EXPECT_EQ(before + 5, enc_->m_nEncodeIndex);
}

}  // namespace

namespace {

int64_t g_scene_clock = 0;
int64_t scene_test_now() {
  return g_scene_clock;
}

TEST(EncoderControlScene, MovingWindowsAndThirtyQuietSeconds) {
  mx_video_encoder e(nullptr, nullptr, "e-scene", 0, nullptr, nullptr, nullptr, 2);
  e.m_now = scene_test_now;
  g_scene_clock = 1000000;
  e.m_ullScene2sStart = e.m_ullScene30sStart = 1000000;
  e.m_nFpsTrue_Enc = 10;
  e.m_nScenceThd = 1000;
  // 2 s of frames, every one at 5 x the threshold: the scene is moving.
  for (int i = 0; i < 20; ++i, g_scene_clock += 100) {
    e.m_cmplx = 5000;
    e.DetectScene();
  }
  e.m_cmplx = 5000;
  e.DetectScene();
  EXPECT_EQ(2u, e.m_uInputVidSecne);
  EXPECT_EQ(1u, e.m_u2sMoveSceneNum);
  // Thirty seconds still: a 30-second window with a moving one keeps it moving, the next without
  // any switches to the static scene.
  for (int i = 0; i < 2 * 300 + 2; ++i, g_scene_clock += 100) {
    e.m_cmplx = 400;
    e.DetectScene();
  }
  EXPECT_EQ(1u, e.m_uInputVidSecne);
  EXPECT_EQ(0u, e.m_u2sMoveSceneNum);
  // Software HEVC in a moving scene without a fast-encoding record: insufficient capacity.
  e.m_nCodecType = 6;
  e.m_uInputVidSecne = 2;
  e.m_cmplx = 0;
  e.DetectScene();
  EXPECT_EQ(2u, e.m_uSwEncAbilityError);
}

}  // namespace

namespace {

TEST(EncoderControlQp, LongTimeQpFollowsTheOutputRateAndTheScene) {
  struct Case {
    int32_t tp, scene;
    uint32_t cmplx;
    int32_t frame_type;
    uint32_t want_qp, want_max;
  } const cases[] = {
      // max QP 30, TuopingQp 30, encode bitrate 1000, threshold 1000
      {100, 2000, 100, 1, 26, 26},    // far below the rate, a simple frame: 4 lower
      {300, 500, 5000, 1, 26, 26},    // below a third in a quiet scene: max - 4
      {1600, 5000, 5000, 1, 39, 39},  // far above the rate in a busy scene: max + 9
      {1100, 5000, 5000, 1, 34, 34},  // above it: max + 4
      {800, 3000, 5000, 1, 30, 30},   // n = max = TuopingQp: nothing to send
      {1600, 5000, 5000, 0, 39, 34},  // an I frame: 3 more, at most 34
  };
  for (const Case& c : cases) {
    mx_video_encoder e(nullptr, nullptr, "e-qp", 0, nullptr, nullptr, nullptr, 2);
    e.m_nEncodeIndex = 21;
    e.m_nMaxQp = e.TuopingQp = e.m_nTpQpMax = 30;
    e.m_nEncBitrate = 1000;
    e.m_nScenceThd = 1000;
    e.m_nTpBitrate = c.tp;
    e.m_nTpFrmNum = 15;
    e.m_nScenceCmplx = c.scene;
    e.m_cmplx = c.cmplx;
    e.AdjustQpLongTime(c.frame_type);
    EXPECT_EQ(c.want_qp, e.TuopingQp) << c.tp << " " << c.scene;
    EXPECT_EQ(c.want_max, e.m_nTpQpMax) << c.tp << " " << c.scene;
  }
  // Nothing in the first 20 frames.
  mx_video_encoder e(nullptr, nullptr, "e-qp", 0, nullptr, nullptr, nullptr, 2);
  e.m_nEncodeIndex = 20;
  e.m_nMaxQp = e.TuopingQp = e.m_nTpQpMax = 30;
  e.m_nTpBitrate = 1, e.m_nTpFrmNum = 1, e.m_nEncBitrate = 1000;
  e.AdjustQpLongTime(1);
  EXPECT_EQ(30u, e.TuopingQp);
}

// The encoder's dumps as the engine's preferences ask, under a private log directory: the
// pictures handed to the codec and the coded frames that came back.
class EncoderDumpTest : public EncoderControlTest {
 protected:
  void SetUp() override {
    platform::mainthread::discardPending();
    ASSERT_EQ(0, mx_core_setup(nullptr));
    EncoderControlTest::SetUp();
    mx_video_dumper_set_log_dir(dir_.path().c_str());
    ASSERT_EQ(0, mx_cell_create(mx_core_get()->root, &prefs_, nullptr, "preference", nullptr));
  }
  void TearDown() override {
    EncoderControlTest::TearDown();
    mx_video_dumper_set_log_dir(nullptr);
    mx_core_teardown();
    platform::mainthread::discardPending();
  }
  void set_pref(const char* name, mx_variant_s* value) {
    mx_property* p =
        mx_cell_property_new(video_, name, MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
    ASSERT_NE(nullptr, p) << name;
    ASSERT_EQ(0, mx_property_set_value(p, value)) << name;
    mx_variant_release(value);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static venc_test::Bytes read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return venc_test::Bytes(std::istreambuf_iterator<char>(f), {});
  }
  static uint32_t u32(const venc_test::Bytes& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size())
      memcpy(&v, b.data() + at, 4);
    return v;
  }
  peers::TempDir dir_;
  mx_cell* prefs_ = nullptr;
  mx_cell* video_ = nullptr;
};

mx_variant_s* dump_setting(bool enable, int32_t max_count, const char* suffix) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_bool(d, "enable", enable);
  if (max_count)
    mx_vdict_set_int32(d, "max-count", max_count);
  if (suffix)
    mx_vdict_set_str(d, "suffix", suffix);
  return d;
}

TEST_F(EncoderDumpTest, DumpsFollowThePreferences) {
  enum Pref { kNone, kOff, kOn };
  struct Case {
    const char* what;
    int32_t sub_type;
    int32_t record_yuv, record_stream;  // -1: not set
    Pref yuv_setting, stream_setting;
    int32_t max_count;
    const char* suffix;
    const char* want_yuv;  // file name pattern, or null
    const char* want_stream;
    uint32_t want_yuv_records;  // 0: every picture handed to the codec
  } const cases[] = {
      {"nothing asked", 2, -1, -1, kNone, kNone, 0, nullptr, nullptr, nullptr, 0},
      {"record flags 0", 2, 0, 0, kNone, kNone, 0, nullptr, nullptr, nullptr, 0},
      {"record both", 2, 1, 1, kNone, kNone, 0, nullptr, "frame-in-0-big-\\d{13}\\.xdata",
       "stream-out-0-big-\\d{13}\\.h264", 0},
      {"small view", 3, 1, -1, kNone, kNone, 0, nullptr, "frame-in-0-small-\\d{13}\\.xdata",
       nullptr, 0},
      {"enabled settings", 7, -1, -1, kOn, kOn, 2, ".raw", "frame-in-0-sub-\\d{13}\\.raw",
       "stream-out-0-sub-\\d{13}\\.raw", 2},
      {"settings win over the flags", 2, 1, 1, kOff, kOff, 0, nullptr, nullptr, nullptr, 0},
  };
  constexpr int kFrames = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(e.path());
    // A fresh preference cell per case.
    mx_cell_destroy_child(prefs_, video_);
    video_ = nullptr;
    ASSERT_EQ(0, mx_cell_create(prefs_, &video_, nullptr, "video", nullptr));
    if (c.record_yuv >= 0)
      set_pref("record_enc_yuv", mx_variant_new_int32(c.record_yuv));
    if (c.record_stream >= 0)
      set_pref("record_enc_h264", mx_variant_new_int32(c.record_stream));
    if (c.yuv_setting != kNone)
      set_pref("dump_encode_yuv", dump_setting(c.yuv_setting == kOn, c.max_count, c.suffix));
    if (c.stream_setting != kNone)
      set_pref("dump_encode_stream", dump_setting(c.stream_setting == kOn, c.max_count, c.suffix));
    make(c.sub_type);
    ASSERT_EQ(1, init(emMe_I_P, 20, 15));
    int handed = 0;
    for (int i = 0; i < kFrames; ++i) {
      mx_media_frame* f =
          venc_test::make_frame(320, 180, 100000 + static_cast<uint64_t>(i * 1000 / 15), i);
      ASSERT_TRUE(venc_test::on_worker(scheduler_, [&] { handed += enc_->EncodeFrame(f, 0); }));
      mx_media_frame_unref(f);
    }
    ASSERT_EQ(kFrames, handed) << "every frame reached the codec";
    const int32_t coded = enc_->m_nEncodeIndex;
    ASSERT_TRUE(venc_test::on_worker(scheduler_, [&] { enc_->UnInit(); }));
    std::string yuv, stream;
    std::vector<std::string> names = files();
    for (const std::string& n : names) {
      if (c.want_yuv && std::regex_match(n, std::regex(c.want_yuv)))
        yuv = n;
      else if (c.want_stream && std::regex_match(n, std::regex(c.want_stream)))
        stream = n;
    }
    EXPECT_EQ((c.want_yuv ? 2u : 0u) + (c.want_stream ? 2u : 0u), names.size())
        << "a data file and its index per dump, nothing else";
    if (c.want_yuv) {
      ASSERT_FALSE(yuv.empty());
      const venc_test::Bytes idx = read(dir_.file(yuv + ".idx"));
      const venc_test::Bytes data = read(dir_.file(yuv));
      ASSERT_GE(idx.size(), 40u + 132u);
      const uint32_t records = u32(idx, 24);
      EXPECT_EQ(c.want_yuv_records ? c.want_yuv_records : static_cast<uint32_t>(kFrames), records);
      EXPECT_EQ(40u + records * 132u, idx.size());
      EXPECT_EQ(data.size(), u32(idx, 32));
      // The first picture as given: I420 at the input size, its luma rows as made.
      const size_t r0 = 40;
      EXPECT_EQ(6u, u32(idx, r0 + 4));
      EXPECT_EQ(320u, u32(idx, r0 + 8));
      EXPECT_EQ(180u, u32(idx, r0 + 12));
      const uint32_t stride = u32(idx, r0 + 40);
      const venc_test::Bytes want = venc_test::picture_bytes(320, 180, 0);
      ASSERT_GE(data.size(), static_cast<size_t>(stride) * 180);
      for (int r = 0; r < 180; ++r)
        ASSERT_EQ(0,
                  memcmp(data.data() + static_cast<size_t>(r) * stride, want.data() + r * 320, 320))
            << "luma row " << r;
    }
    if (c.want_stream) {
      ASSERT_FALSE(stream.empty());
      const venc_test::Bytes idx = read(dir_.file(stream + ".idx"));
      const venc_test::Bytes data = read(dir_.file(stream));
      ASSERT_GE(idx.size(), 40u + 64u);
      const uint32_t records = u32(idx, 24);
      EXPECT_EQ(40u + records * 64u, idx.size());
      EXPECT_EQ(data.size(), u32(idx, 32));
      if (c.max_count)
        EXPECT_EQ(static_cast<uint32_t>(c.max_count), records);
      else
        EXPECT_EQ(static_cast<uint32_t>(coded), records) << "every coded frame";
      uint64_t sum = 0;
      for (uint32_t i = 0; i < records; ++i) {
        const size_t r = 40 + i * 64;
        EXPECT_EQ(sum, u32(idx, r + 8)) << "offset of frame " << i;
        sum += u32(idx, r + 4);
        EXPECT_EQ(32u, u32(idx, r + 32));
        EXPECT_EQ(i, u32(idx, r + 40)) << "fidx";
        EXPECT_EQ(i == 0 ? 0u : 1u, u32(idx, r + 48)) << "I, then P";
        const uint32_t qp = u32(idx, r + 60);
        EXPECT_TRUE(qp >= 18 && qp <= 45) << qp;
      }
      EXPECT_EQ(sum, data.size());
      const venc_test::Decoded dec = venc_test::decode_h264(data);
      ASSERT_TRUE(dec.ok);
      EXPECT_EQ(records, dec.frames.size()) << "the dump decodes frame by frame";
    }
    delete enc_;
    enc_ = nullptr;
  }
}

// The skip window counts frames dropped before the codec; frames handled count every encoded one
// and those the codec skipped; the delay window follows capture to coded output.
TEST_F(EncoderControlTest, SkipHandledAndDelayWindows) {
  std::vector<uint32_t> target(187, 0);
  enc_ =
      new mx_video_encoder(nullptr, scheduler_, "e-stat", 0, &config_, &sender_, target.data(), 2);
  ASSERT_NE(nullptr, enc_->m_pStats);
  ASSERT_EQ(1, init(emMe_I_P, 20, 15));
  mx_video_enc_stats* st = enc_->m_pStats;
  // Samples of a window, whichever window they fell in.
  auto samples = [](const mx_stat_window& w) { return w.count + w.total_count; };
  struct Case {
    const char* what;
    std::function<void()> step;
    uint32_t skips, handled;
  } const cases[] = {
      {"pre-encode skip", [&] { enc_->AddSkip(); }, 1, 0},
      {"codec skip of a P decision",
       [&] { enc_->AfterEncode(kMxFrameP, enc_->m_nGopIndex, 0, true); }, 0, 1},
      {"encoded frame", [] {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t skips = samples(st->skips), handled = samples(st->handled);
    c.step();
    EXPECT_EQ(skips + c.skips, samples(st->skips));
    EXPECT_EQ(handled + c.handled, samples(st->handled));
  }
  // Coded frames 40 ms after their capture, over five seconds of capture time: the delay window
  // closes on its 4-second period with the mean delay.
  g_venc_clock = 0;
  enc_->m_now = venc_test_now;
  const uint32_t handled = samples(st->handled);
  const uint32_t skips = samples(st->skips);
  int coded = 0;
  for (int i = 0; i < 75; ++i) {
    const uint64_t ts = 200000 + static_cast<uint64_t>(i * 1000 / 15);
    g_venc_clock = static_cast<int64_t>(ts) + 40;
    mx_media_frame* f = venc_test::make_frame(320, 180, ts, i);
    ASSERT_TRUE(venc_test::on_worker(scheduler_, [&] { coded += enc_->EncodeFrame(f, 0); }));
    mx_media_frame_unref(f);
  }
  ASSERT_EQ(75, coded);
  EXPECT_EQ(handled + 75u, samples(st->handled)) << "one per frame the codec took";
  EXPECT_GT(enc_->m_stDelay.total_count, 0u) << "the window closed";
  ASSERT_GT(enc_->m_stDelay.last_count, 0u);
  EXPECT_EQ(40u, enc_->m_stDelay.last_sum / enc_->m_stDelay.last_count);
  EXPECT_EQ(skips, samples(st->skips)) << "frames at the encode rate skip nothing";
}

// The run kinds of the picture analysis on a threshold of 1000 (still value 400) at 15 frames/s:
// runs of 5 high, 8 mid or 9 low frames, still runs of 5 and 60, motion right after a still run.
TEST(EncoderControlHwRate, NeedSwitchByRunsOfComplexity) {
  struct Case {
    const char* what;
    std::vector<uint32_t> cmplx;
    std::vector<int32_t> want;
  } const cases[] = {
      {"high", {16000, 20000, 16000, 30000, 16000}, {0, 0, 0, 0, 1}},
      {"mid", {4000, 9000, 4000, 9000, 4000, 9000, 4000, 15999}, {0, 0, 0, 0, 0, 0, 0, 2}},
      {"low", {1000, 3999, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, {0, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"a high frame breaks a mid run", {4000, 4000, 4000, 16000, 4000}, {0, 0, 0, 0, 0}},
      {"still", {400, 400, 400, 400, 400}, {0, 0, 0, 0, 4}},
      {"high after still", {400, 400, 16000, 16000}, {0, 0, 0, 5}},
      {"mid after still", {400, 4000, 4000}, {0, 0, 6}},
      {"quiet after still", {400, 1000, 1500}, {0, 0, 7}},
  };
  for (const Case& c : cases) {
    mx_video_encoder e(nullptr, nullptr, "e-need", 0, nullptr, nullptr, nullptr, 2);
    e.m_nScenceThd = 1000;
    e.m_nFpsTrue_Enc = 15;
    std::vector<int32_t> got;
    for (uint32_t x : c.cmplx)
      got.push_back(e.CalcNeedSwitch(x));
    EXPECT_EQ(c.want, got) << c.what;
  }
  mx_video_encoder e(nullptr, nullptr, "e-need", 0, nullptr, nullptr, nullptr, 2);
  e.m_nScenceThd = 1000;
  e.m_nFpsTrue_Enc = 15;
  for (int i = 1; i < 60; ++i)
    EXPECT_EQ(i < 5 ? 0 : 4, e.CalcNeedSwitch(400)) << i;
  EXPECT_EQ(8, e.CalcNeedSwitch(400)) << "a still run of 12 x 5 frames";
}

// A hardware codec in screen mode: the frame rate and bitrate the analysis calls for reach the
// codec (600 kbit/s at 1280x720 leaves 8 frames/s at 19 bits per block), and the reset of an
// output that stays above twice the rate.
TEST_F(EncoderFallbackTest, HardwareRateFromThePictureAnalysis) {
  struct Case {
    const char* what;
    uint32_t cmplx;
    int frames;
    int32_t want_fps;
    uint32_t want_fps_option, want_bitrate_option;
    int32_t want_hold;
  } const cases[] = {
      {"high run", 16000, 5, 8, 8, 0, 0},
      {"mid run", 4000, 8, 8, 8, 0, 0},
      {"low run", 1000, 9, 15, 0, 0, 0},
      {"still run", 400, 5, 15, 0, 3000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    enc_->m_findEncoders = fake_find_encoders;
    ASSERT_EQ(1, enc_->Init(5, 1280, 720, 15, 600, 20, 45, 18, 1, 0, 0, 7, 1, emMe_I_P, 1));
    ASSERT_EQ(1u, enc_->m_nHwEnc);
    ASSERT_NE(nullptr, enc_->m_pAnalyser);
    enc_->m_nScenceThd = 1000;
    enc_->m_nEncodeIndex = 5;
    g_fake_hw.fps = g_fake_hw.bitrate = 0;
    for (int i = 0; i < c.frames; ++i)
      ASSERT_EQ(1, enc_->DecideHwRcParamByPicAnalyse(c.cmplx, 1280, 720));
    EXPECT_EQ(c.want_fps, enc_->m_nFps_Enc);
    EXPECT_EQ(c.want_fps_option, g_fake_hw.fps);
    EXPECT_EQ(c.want_bitrate_option, g_fake_hw.bitrate);
    EXPECT_EQ(c.want_hold, enc_->m_bStillHold);
    EXPECT_EQ(0, enc_->DecideHwRcParamByPicAnalyse(c.cmplx, 0, 720)) << "no picture";
    delete enc_;
    enc_ = nullptr;
  }
  // The reset step: every 15th analysed frame at 15 frames/s, after 14 frames whose output was
  // at least twice the rate; 4000 kbit/s at 1 frame/s leaves no step at all.
  struct Reset {
    const char* what;
    int32_t bitrate, fps_true, tp;
    uint32_t want_fps_option, want_bitrate_option, want_interval;
  } const resets[] = {
      {"twice the rate", 600, 15, 1200, 15, 600, 1},
      {"between the rate and twice", 600, 15, 1100, 0, 0, 0},
      {"at the rate", 600, 15, 600, 0, 0, 0},
      {"no step at 1 frame/s and 4000 kbit/s", 4000, 1, 9800, 0, 0, 0},
  };
  for (const Reset& r : resets) {
    SCOPED_TRACE(r.what);
    make();
    ASSERT_EQ(1, init_hw());
    enc_->m_nBitrate = r.bitrate;
    enc_->m_nFpsTrue_Enc = r.fps_true;
    enc_->m_nEncDefBitrate = static_cast<uint32_t>(r.bitrate);
    enc_->m_pCodec->fps = 10;  // the analysis had lowered the rate
    enc_->m_nTpBitrate = r.tp;
    g_fake_hw.fps = g_fake_hw.bitrate = 0;
    for (uint32_t n = 1; n <= 15; ++n) {
      enc_->m_nEncInFrmnum = n;
      enc_->DoResetEncRcParam();
    }
    EXPECT_EQ(r.want_fps_option, g_fake_hw.fps);
    EXPECT_EQ(r.want_bitrate_option, g_fake_hw.bitrate);
    EXPECT_EQ(r.want_interval, enc_->m_nResetFrmInterval);
    delete enc_;
    enc_ = nullptr;
  }
}

// The encode-time watch of a stream with a small view: windows of 41 encode times, three slow
// windows in a row and the watch gives up; a fast window clears the count.
TEST(EncoderControlTime, EncodeTimeWatchInWindowsOfFortyOneFrames) {
  struct Case {
    const char* what;
    std::vector<uint32_t> window_ms;  // one encode time per window of 41 frames
    int32_t want_count;
    uint8_t want_abandon;
  } const cases[] = {
      {"fast", {50, 50}, 0, 0},
      {"one slow window", {51}, 1, 0},
      {"a fast window clears the count", {60, 60, 20}, 0, 0},
      {"three slow windows give up", {60, 60, 60}, 0, 1},
      {"given up stays quiet", {60, 60, 60, 60}, 0, 1},
  };
  for (const Case& c : cases) {
    mx_video_config cfg{};
    cfg.main_stream = 1;
    mx_video_encoder e(nullptr, nullptr, "e-time", 0, &cfg, nullptr, nullptr, 2);
    for (uint32_t ms : c.window_ms)
      for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(e.FeedbackDecTime(ms)) << c.what;
    EXPECT_EQ(c.want_count, e.m_nDectimeLowLevelCnt) << c.what;
    EXPECT_EQ(c.want_abandon, e.m_bEncTimeAbandon) << c.what;
    EXPECT_EQ(0, e.m_nEncTimeCnt) << c.what << ": the window starts again";
  }
  mx_video_config cfg{};
  cfg.main_stream = 1;
  mx_video_encoder e(nullptr, nullptr, "e-time", 0, &cfg, nullptr, nullptr, 2);
  EXPECT_FALSE(e.FeedbackDecTime(0)) << "no time";
  EXPECT_EQ(0, e.m_nEncTimeCnt);
  cfg.main_stream = 0;
  EXPECT_FALSE(e.FeedbackDecTime(80)) << "no small view";
  EXPECT_FALSE(mx_video_encoder(nullptr, nullptr, "e-time", 0, nullptr, nullptr, nullptr, 2)
                   .FeedbackDecTime(80))
      << "no configuration";
}

}  // namespace
