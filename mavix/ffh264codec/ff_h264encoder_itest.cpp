// The software H.264 encoder through the codec interface: what it writes decodes with libavcodec,
// it reopens on a size change, and its query and option answers follow the encoder's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/mx_nal.h"

namespace {

struct Ff264eiPacket {
  std::vector<uint8_t> bytes;
  uint32_t kind;
  uint32_t qp;
};

void ff264ei_collect(mx_media_codec* c, mx_media_packet* p, void*) {
  auto* out = static_cast<std::vector<Ff264eiPacket>*>(c->user);
  out->push_back({std::vector<uint8_t>(p->data, p->data + p->used), p->words[MX_PACKET_WORD_KIND],
                  p->words[MX_PACKET_WORD_QP]});
}

struct Ff264eiSettings {
  uint32_t rate_ctrl = 2;
  uint32_t profile = 100;
  uint32_t complexity = 1;
  uint32_t qp_min = 20, qp_max = 45;
  uint32_t bitrate = 600;
};

mx_media_codec* ff264ei_open(std::vector<Ff264eiPacket>* out, const Ff264eiSettings& s) {
  mx_media_codec* c = mx_media_codec_new("ff264 test");
  c->width = 320;
  c->height = 180;
  c->bitrate = s.bitrate;
  c->fps = 30;
  c->gop = 3000;
  c->qp_min = s.qp_min;
  c->qp_max = s.qp_max;
  c->rate_ctrl = s.rate_ctrl;
  c->complexity = s.complexity;
  c->profile = s.profile;
  EXPECT_EQ(mx_media_codec_open(c, &mx_ff264enc_desc, nullptr, 0), 0);
  c->user = out;
  c->packet_cb = ff264ei_collect;
  return c;
}

// A frame of `format` with moving content, or random samples (far too costly for a small
// rate); planar, semi-planar and packed layouts.
mx_media_frame* ff264ei_frame(int32_t format,
                              int w,
                              int h,
                              int crop_bottom,
                              int index,
                              bool noise = false) {
  mx_video_format f = mx_video_format_make(format, w, h);
  f.crop_bottom = crop_bottom;
  mx_media_frame* frame = mx_video_frame_alloc_default(nullptr, f);
  if (!frame)
    return nullptr;
  mx_media_frame_mem m{};
  if (mx_video_frame_map(frame, &m, MX_MAP_WRITE) != 0) {
    mx_media_frame_unref(frame);
    return nullptr;
  }
  uint32_t seed = 0x2545f491u * static_cast<uint32_t>(index + 1);
  for (int p = 0; p < m.count; ++p) {
    for (int y = 0; y < m.height[p]; ++y) {
      uint8_t* row = m.data[p] + y * m.stride[p];
      for (int x = 0; x < m.stride[p]; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = noise ? static_cast<uint8_t>(seed >> 24)
                       : static_cast<uint8_t>(p == 0 ? ((x + index * 3) / 8 * 37 + y * 2)
                                                     : 128 + (x % 9));
      }
    }
  }
  mx_video_frame_unmap(frame, MX_MAP_WRITE);
  return frame;
}

struct Ff264eiDecoded {
  std::vector<std::pair<int, int>> sizes;
  std::string error;
};

Ff264eiDecoded ff264ei_decode(const std::vector<Ff264eiPacket>& packets) {
  Ff264eiDecoded d;
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM;
  avcodec_open2(ctx, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->decode_error_flags)
        d.error = "decode error flags";
      d.sizes.emplace_back(frame->width, frame->height);
      av_frame_unref(frame);
    }
  };
  for (const Ff264eiPacket& p : packets) {
    pkt->data = const_cast<uint8_t*>(p.bytes.data());
    pkt->size = static_cast<int>(p.bytes.size());
    if (avcodec_send_packet(ctx, pkt) < 0)
      d.error = "a packet was rejected";
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

// As the encoder control does, the frame type is set before every frame: I first, then P.
int32_t ff264ei_encode(mx_media_codec* c,
                       int32_t format,
                       int w,
                       int h,
                       int crop_bottom,
                       int i,
                       bool noise = false) {
  mx_media_frame* f = ff264ei_frame(format, w, h, crop_bottom, i, noise);
  if (!f)
    return -999;
  if (i > 0) {
    mx_variant_s* o = mx_variant_new_dict();
    mx_vdict_set_int32(o, "frame_type", 1);
    mx_media_codec_set_option(c, o);
    mx_variant_release(o);
  }
  int32_t rc = mx_media_codec_encode(c, f, nullptr);
  mx_media_frame_unref(f);
  return rc;
}

struct Ff264eiCase {
  const char* name;
  int32_t format;
  int crop_bottom;
  Ff264eiSettings settings;
  int visible_height;
};

class Ff264encStreams : public testing::TestWithParam<Ff264eiCase> {};

TEST_P(Ff264encStreams, EveryPacketDecodes) {
  const Ff264eiCase& k = GetParam();
  std::vector<Ff264eiPacket> packets;
  mx_media_codec* c = ff264ei_open(&packets, k.settings);
  int frames = 10;
  for (int i = 0; i < 10; ++i) {
    const int32_t rc = ff264ei_encode(c, k.format, 320, 180, k.crop_bottom, i);
    // The rate control may drop a P frame on a buffer underflow (-205, no packet).
    if (rc == -205 && i > 0) {
      --frames;
      continue;
    }
    ASSERT_EQ(rc, 0) << "frame " << i;
  }
  mx_media_codec_close(c);
  mx_media_codec_unref(c);

  EXPECT_GE(frames, 5);
  ASSERT_EQ(packets.size(), static_cast<size_t>(frames));
  EXPECT_EQ(packets[0].kind, static_cast<uint32_t>(MX_H264_FRAME_IDR));
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].kind, static_cast<uint32_t>(MX_H264_FRAME_P)) << i;
  for (const Ff264eiPacket& p : packets) {
    EXPECT_GE(p.qp, k.settings.rate_ctrl == 7 || k.settings.rate_ctrl == 1 ? 35u : 0u);
    EXPECT_LE(p.qp, 51u);
  }
  Ff264eiDecoded d = ff264ei_decode(packets);
  EXPECT_EQ(d.error, "");
  ASSERT_EQ(d.sizes.size(), static_cast<size_t>(frames));
  for (auto [w, h] : d.sizes) {
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, k.visible_height);
  }
}

const Ff264eiCase kFf264eiCases[] = {
    {"i420_crop_bottom_4", 6, 4, {}, 176},
    {"i420_crop_bottom_7", 6, 7, {}, 172},
    {"nv12", 9, 0, {}, 180},
    {"abgr_converted", 2, 0, {}, 180},
    {"bgra_in_place", 1, 0, {}, 180},
    {"constant_qp", 6, 0, {7, 100, 1, 36, 44}, 180},
    {"strict_bounds", 6, 0, {1, 100, 0, 0, 51}, 180},
    {"baseline", 6, 0, {2, 66, 2, 20, 45}, 180},
    {"main_effort0", 6, 0, {3, 77, 0, 20, 45}, 180},
};

INSTANTIATE_TEST_SUITE_P(Adaptor,
                         Ff264encStreams,
                         testing::ValuesIn(kFf264eiCases),
                         [](const testing::TestParamInfo<Ff264eiCase>& i) { return i.param.name; });

TEST(Ff264encAdaptor, SizeChangeReopensWithIdr) {
  std::vector<Ff264eiPacket> packets;
  mx_media_codec* c = ff264ei_open(&packets, {});
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, i), 0);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(ff264ei_encode(c, 6, 256, 144, 0, i), 0);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  ASSERT_EQ(packets.size(), 8u);
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t want = (i == 0 || i == 4) ? MX_H264_FRAME_IDR : MX_H264_FRAME_P;
    EXPECT_EQ(packets[i].kind, want) << i;
  }
  Ff264eiDecoded d = ff264ei_decode(packets);
  EXPECT_EQ(d.error, "");
  ASSERT_EQ(d.sizes.size(), 8u);
  EXPECT_EQ(d.sizes[3], std::make_pair(320, 180));
  EXPECT_EQ(d.sizes[4], std::make_pair(256, 144));
}

TEST(Ff264encAdaptor, QueryAndOptionsNeedAnOpenEncoder) {
  std::vector<Ff264eiPacket> packets;
  mx_media_codec* c = ff264ei_open(&packets, {});
  const char* keys[] = {"hw", "async", "unknown"};
  EXPECT_EQ(mx_media_codec_query(c, keys, 3), nullptr);
  mx_variant_s* opts = mx_variant_new_dict();
  mx_vdict_set_int32(opts, "bitrate", 900);
  EXPECT_EQ(mx_media_codec_set_option(c, opts), -120);
  mx_variant_s* not_dict = mx_variant_new_int32(5);

  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 0), 0);
  mx_variant_s* answer = mx_media_codec_query(c, keys, 3);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(mx_vdict_get_uint32(answer, "hw", 7), 0u);
  EXPECT_EQ(mx_vdict_get_uint32(answer, "async", 7), 0u);
  EXPECT_EQ(mx_vdict_get(answer, "unknown"), nullptr);
  mx_variant_release(answer);

  EXPECT_EQ(mx_media_codec_set_option(c, not_dict), -120);
  EXPECT_EQ(mx_media_codec_set_option(c, opts), 0);
  EXPECT_EQ(c->bitrate, 900u);
  // A rate x264 refuses keeps the old one.
  mx_variant_s* bad = mx_variant_new_dict();
  mx_vdict_set_int32(bad, "fps", 0);
  EXPECT_EQ(mx_media_codec_set_option(c, bad), 0);
  EXPECT_EQ(c->fps, 30u);
  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 1), 0);
  mx_variant_release(bad);
  mx_variant_release(not_dict);
  mx_variant_release(opts);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  EXPECT_EQ(packets.size(), 2u);
}

// A P frame that underflows the buffer is dropped: -205 and no packet, and the next picture
// takes its POC. The frames after the drops are coded and decode as one stream.
TEST(Ff264encAdaptor, UnderflowDropsTheFrameWithoutAPacket) {
  std::vector<Ff264eiPacket> packets;
  Ff264eiSettings s;
  s.rate_ctrl = 2;
  s.qp_max = 30;
  s.bitrate = 300;  // a 90 kbit buffer: a noise picture at QP 30 or less overruns it
  mx_media_codec* c = ff264ei_open(&packets, s);
  const char* keys[] = {"cur_poc"};
  auto cur_poc = [&]() {
    mx_variant_s* a = mx_media_codec_query(c, keys, 1);
    const int32_t poc = a ? mx_vdict_get_int32(a, "cur_poc", -9) : -9;
    mx_variant_release(a);
    return poc;
  };
  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 0), 0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(ff264ei_encode(c, 6, 320, 180, 0, i, true), MX_ENO_OUTPUT) << "frame " << i;
    EXPECT_EQ(packets.size(), 1u) << "a dropped frame gives no packet, frame " << i;
  }
  for (int i = 5; i <= 9; ++i) {
    ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, i), 0) << "frame " << i;
    EXPECT_EQ(cur_poc(), 2 * (i - 4)) << "frame " << i;
  }
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[0].kind, static_cast<uint32_t>(MX_H264_FRAME_IDR));
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].kind, static_cast<uint32_t>(MX_H264_FRAME_P)) << i;
  Ff264eiDecoded d = ff264ei_decode(packets);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.sizes.size(), 6u);
}

TEST(Ff264encAdaptor, OpenNeedsSizeRateAndFrameRate) {
  const char* fields[] = {"width", "height", "bitrate", "fps"};
  for (const char* field : fields) {
    mx_media_codec* c = mx_media_codec_new("ff264 test");
    c->width = 320;
    c->height = 180;
    c->bitrate = 600;
    c->fps = 30;
    if (std::string(field) == "width")
      c->width = 0;
    else if (std::string(field) == "height")
      c->height = 0;
    else if (std::string(field) == "bitrate")
      c->bitrate = 0;
    else
      c->fps = 0;
    EXPECT_EQ(mx_media_codec_open(c, &mx_ff264enc_desc, nullptr, 0), -104) << field;
    mx_media_codec_unref(c);
  }
}

}  // namespace

namespace {

void ff264ei_set(mx_media_codec* c, const char* key, int32_t value) {
  mx_variant_s* o = mx_variant_new_dict();
  mx_vdict_set_int32(o, key, value);
  EXPECT_EQ(mx_media_codec_set_option(c, o), 0) << key;
  mx_variant_release(o);
}

struct Ff264eiQpcCase {
  const char* name;
  uint32_t qp_min, qp_max;  // constant QP (rate_ctrl 7) opens at their middle
  int32_t qp_c;
};

// 'qp_c' moves the bound it passes, so the new constant is coded as it is.
const Ff264eiQpcCase kFf264eiQpcCases[] = {
    {"raises_the_maximum", 20, 35, 40},
    {"lowers_the_minimum", 45, 45, 40},
    {"inside_the_bounds", 20, 45, 24},
};

class Ff264encQpc : public testing::TestWithParam<Ff264eiQpcCase> {};

TEST_P(Ff264encQpc, NextFrameIsCodedAtTheConstant) {
  const Ff264eiQpcCase& q = GetParam();
  std::vector<Ff264eiPacket> packets;
  Ff264eiSettings s;
  s.rate_ctrl = 7;
  s.qp_min = q.qp_min;
  s.qp_max = q.qp_max;
  mx_media_codec* c = ff264ei_open(&packets, s);
  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 0), 0);
  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 1), 0);
  ff264ei_set(c, "qp_c", q.qp_c);
  ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, 2), 0);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].qp, (q.qp_min + q.qp_max + 1) / 2);
  EXPECT_EQ(packets[2].qp, static_cast<uint32_t>(q.qp_c));
  EXPECT_EQ(ff264ei_decode(packets).error, "");
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

INSTANTIATE_TEST_SUITE_P(Adaptor,
                         Ff264encQpc,
                         testing::ValuesIn(kFf264eiQpcCases),
                         [](const testing::TestParamInfo<Ff264eiQpcCase>& i) {
                           return i.param.name;
                         });

// The queries describe the frame last encoded; a loss mark keeps later frames off that frame.
TEST(Ff264encAdaptor, QueriesFollowTheFrameLastEncodedAndLossMarks) {
  std::vector<Ff264eiPacket> packets;
  mx_media_codec* c = ff264ei_open(&packets, {});
  const char* keys[] = {"cur_poc", "ref_poc", "frame_priority", "qp_avg", "support-ref-ctrl"};
  for (int i = 0; i < 4; ++i) {
    if (i == 3)
      ff264ei_set(c, "loss_flag", 4);
    ASSERT_EQ(ff264ei_encode(c, 6, 320, 180, 0, i), 0);
    mx_variant_s* a = mx_media_codec_query(c, keys, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mx_vdict_get_int32(a, "cur_poc", -9), 2 * i);
    // Frame 3 may not refer to 4, which was marked lost: it goes back to 2.
    const int32_t want_ref = i == 0 ? -1 : i == 3 ? 2 : 2 * (i - 1);
    EXPECT_EQ(mx_vdict_get_int32(a, "ref_poc", -9), want_ref) << i;
    EXPECT_EQ(mx_vdict_get_int32(a, "frame_priority", -9), 1);
    EXPECT_EQ(mx_vdict_get_uint32(a, "support-ref-ctrl", 0), 1u);
    const float qp_avg = mx_vdict_get_float(a, "qp_avg", -1.0f);
    EXPECT_GT(qp_avg, 0.0f);
    EXPECT_EQ(packets.back().qp, static_cast<uint32_t>(qp_avg)) << "packet QP is the average";
    mx_variant_release(a);
  }
  EXPECT_EQ(ff264ei_decode(packets).error, "");
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

}  // namespace
