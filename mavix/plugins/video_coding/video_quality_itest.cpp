// The slice QP of x264's access units, frame by frame, against the QP libavcodec's H.264
// decoder reports for each decoded frame.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/video_enc_params.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/harness/temp_dir.h"
#include "plugins/codec/codec_decode_test_util.h"
#include "plugins/codec/codec_test_streams.h"
#include "plugins/video_coding/h264_probe.h"
#include "plugins/video_coding/video_quality.h"

namespace {

// The frame QP libavcodec exports for each access unit, decoded one at a time without delay.
std::vector<int> vqs_decoder_qps(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<int> qps;
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
  if (avcodec_open2(ctx, dec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return qps;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
      int qp = -99;
      if (sd) {
        // The decoder's base is the parameter set's; the blocks carry the macroblocks' own.
        auto* par = reinterpret_cast<AVVideoEncParams*>(sd->data);
        qp = par->qp + (par->nb_blocks ? av_video_enc_params_block(par, 0)->delta_qp : 0);
      }
      qps.push_back(qp);
      av_frame_unref(frame);
    }
  };
  for (const auto& u : units) {
    pkt->data = const_cast<uint8_t*>(u.data());
    pkt->size = static_cast<int>(u.size());
    if (avcodec_send_packet(ctx, pkt) < 0)
      break;
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return qps;
}

TEST(VideoQualityStream, SliceQpOfEveryX264Frame) {
  if (!codec_test::tool_present("x264"))
    GTEST_SKIP() << "x264 missing (scripts/deps)";
  peers::TempDir dir;
  // A rate-controlled stream, so the frames' QPs differ, and one with B frames; without
  // adaptive quantisation every macroblock has its slice's QP.
  const std::string options[] = {"--profile main --bframes 0 --bitrate 120 --aud --aq-mode 0",
                                 "--profile high --bframes 2 --crf 30 --aud --aq-mode 0"};
  for (const std::string& opt : options) {
    SCOPED_TRACE(opt);
    std::string out = dir.file("q.264");
    ASSERT_TRUE(codec_test::x264_stream(dir.path(), out, 176, 144, 24, opt));
    std::vector<uint8_t> data = codec_test::read_file(out);
    auto units = codec_test::split_access_units(data, false);
    ASSERT_EQ(units.size(), 24u);
    std::vector<int> want = vqs_decoder_qps(units);
    ASSERT_EQ(want.size(), 24u);
    if (opt.find("--bframes 0") != std::string::npos) {
      // Output order is coding order here: each unit's QP is that frame's.
      auto ctx = std::make_unique<mx_h264_probe_ctx>();
      std::vector<int> got;
      for (const auto& u : units)
        got.push_back(mx_video_qp_from_stream(u.data(), static_cast<int32_t>(u.size()), ctx.get()));
      EXPECT_EQ(got, want);
      EXPECT_GT(*std::max_element(want.begin(), want.end()),
                *std::min_element(want.begin(), want.end()));
      // A unit without a slice (the first unit's parameter sets alone) keeps the last QP.
      size_t slice_at = 0;
      for (size_t i = 0; i + 3 < units[0].size(); ++i)
        if (units[0][i] == 0 && units[0][i + 1] == 0 && units[0][i + 2] == 1 &&
            (units[0][i + 3] & 0x1f) == 5) {
          slice_at = i;
          break;
        }
      ASSERT_GT(slice_at, 0u);
      EXPECT_EQ(mx_video_qp_from_stream(units[0].data(), static_cast<int32_t>(slice_at), ctx.get()),
                want.back());
      mx_h264_probe_ctx_clear(ctx.get());
    } else {
      // With reordering the decoder reports in display order: the same QPs as a multiset.
      auto ctx = std::make_unique<mx_h264_probe_ctx>();
      std::vector<int> got;
      for (const auto& u : units)
        got.push_back(mx_video_qp_from_stream(u.data(), static_cast<int32_t>(u.size()), ctx.get()));
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      mx_h264_probe_ctx_clear(ctx.get());
    }
  }
}

}  // namespace
