// The H.265 encoder adaptor through the codec interface: what it writes decodes in libavcodec,
// libde265 and the engine's own HEVC decoder to the encoder's reconstruction, its inputs of every
// layout come out as the picture they hold, and its options, queries, re-creation and latched
// failures follow the encoder's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "LibEncoder/h265_enc.h"
#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "hevc_harness.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/vk_h265encoder_old.h"

namespace {

using h265_harness::Picture;

struct H265aiPacket {
  std::vector<uint8_t> bytes;
  uint32_t kind;
  uint32_t qp;
};

void h265ai_collect(mx_media_codec* c, mx_media_packet* p, void*) {
  auto* out = static_cast<std::vector<H265aiPacket>*>(c->user);
  out->push_back({std::vector<uint8_t>(p->data, p->data + p->used), p->words[MX_PACKET_WORD_KIND],
                  p->words[MX_PACKET_WORD_QP]});
}

mx_media_codec* h265ai_open(std::vector<H265aiPacket>* out, int w, int h, int qp) {
  mx_media_codec* c = mx_media_codec_new("h265 adaptor test");
  c->width = static_cast<uint32_t>(w);
  c->height = static_cast<uint32_t>(h);
  c->bitrate = 1500;
  c->fps = 30;
  c->gop = 3000;
  c->qp_min = static_cast<uint32_t>(qp);
  c->qp_max = static_cast<uint32_t>(qp);
  c->complexity = 1;
  c->threads = 1;
  c->profile = 1;
  EXPECT_EQ(mx_media_codec_open(c, &mx_h265enc_desc, nullptr, 0), 0);
  c->user = out;
  c->packet_cb = h265ai_collect;
  return c;
}

int32_t h265ai_option(mx_media_codec* c, const char* key, int32_t value) {
  mx_variant_s* o = mx_variant_new_dict();
  mx_vdict_set_int32(o, key, value);
  int32_t rc = mx_media_codec_set_option(c, o);
  mx_variant_release(o);
  return rc;
}

struct H265aiLayout {
  int32_t format;  // 6 or 21 planar, 9 or 24 semi-planar
  int32_t alignment;
  int32_t crop_left, crop_top;  // the picture sits this far inside a larger frame
  int32_t crop_right = 0, crop_bottom = 0;
};

// A frame holding `pic` in the given layout.
mx_media_frame* h265ai_frame(const Picture& pic, const H265aiLayout& l) {
  mx_video_format f = mx_video_format_make(l.format, pic.width + l.crop_left + l.crop_right,
                                           pic.height + l.crop_top + l.crop_bottom);
  f.crop_left = l.crop_left;
  f.crop_top = l.crop_top;
  f.crop_right = l.crop_right;
  f.crop_bottom = l.crop_bottom;
  mx_media_frame* frame = mx_video_frame_alloc(l.alignment, nullptr, f);
  if (!frame)
    return nullptr;
  mx_media_frame_mem m{};
  if (mx_video_frame_map(frame, &m, MX_MAP_WRITE) != 0) {
    mx_media_frame_unref(frame);
    return nullptr;
  }
  // The mapped planes start at the crop origin.
  const bool semi = l.format == 9 || l.format == 24;
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x)
      m.data[0][y * m.stride[0] + x] = pic.At(0, x, y);
  }
  for (int y = 0; y < pic.height / 2; ++y) {
    for (int x = 0; x < pic.width / 2; ++x) {
      const int cy = y, cx = x;
      if (semi) {
        m.data[1][cy * m.stride[1] + 2 * cx] = pic.At(1, x, y);
        m.data[1][cy * m.stride[1] + 2 * cx + 1] = pic.At(2, x, y);
      } else {
        m.data[1][cy * m.stride[1] + cx] = pic.At(1, x, y);
        m.data[2][cy * m.stride[2] + cx] = pic.At(2, x, y);
      }
    }
  }
  mx_video_frame_unmap(frame, MX_MAP_WRITE);
  return frame;
}

int32_t h265ai_encode(mx_media_codec* c, const Picture& pic, const H265aiLayout& l) {
  mx_media_frame* frame = h265ai_frame(pic, l);
  EXPECT_NE(frame, nullptr);
  if (!frame)
    return MX_EFAIL;
  int32_t rc = mx_media_codec_encode(c, frame, nullptr);
  mx_media_frame_unref(frame);
  return rc;
}

std::vector<Picture> h265ai_content(h265_harness::Content content, int w, int h, int frames) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(h265_harness::GenerateContent(content, w, h, frames, 11, &pics, &err)) << err;
  return pics;
}

std::vector<uint8_t> h265ai_stream(const std::vector<H265aiPacket>& packets) {
  std::vector<uint8_t> s;
  for (const H265aiPacket& p : packets)
    s.insert(s.end(), p.bytes.begin(), p.bytes.end());
  return s;
}

std::vector<Picture> h265ai_decode(h265_harness::Decoder d, const std::vector<uint8_t>& stream) {
  std::vector<Picture> out;
  std::string err;
  EXPECT_TRUE(h265_harness::DecodeStream(d, stream, &out, &err))
      << h265_harness::DecoderName(d) << ": " << err;
  return out;
}

// The engine's own HEVC decoder, packet by packet, as the stream decoder drives it.
struct H265aiEngineDecoded {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
};
void h265ai_frame_out(mx_media_codec* c, mx_media_frame* f, void*) {
  static_cast<H265aiEngineDecoded*>(c->user)->sizes.emplace_back(f->format.video.width,
                                                                 f->format.video.height);
  mx_media_frame_unref(f);
}
H265aiEngineDecoded h265ai_engine_decode(const std::vector<H265aiPacket>& packets) {
  H265aiEngineDecoded out;
  mx_media_codec* d = mx_media_codec_new("h265 adaptor test decoder");
  EXPECT_EQ(mx_media_codec_open(d, &mx_h265dec_desc, nullptr, 0), 0);
  d->user = &out;
  d->frame_cb = h265ai_frame_out;
  for (const H265aiPacket& p : packets) {
    mx_media_packet* pkt = mx_media_packet_new(static_cast<uint32_t>(p.bytes.size()));
    mx_media_packet_append(pkt, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    EXPECT_EQ(mx_media_codec_decode(d, pkt, nullptr), 0);
    mx_media_packet_unref(pkt);
  }
  mx_media_codec_close(d);
  mx_media_codec_unref(d);
  return out;
}

constexpr H265aiLayout kPackedI420 = {6, 1, 0, 0};

// PSNR-Y over the top-left w x h of two pictures.
double h265ai_psnr_region(const Picture& a, const Picture& b, int w, int h) {
  double sse = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = static_cast<double>(a.At(0, x, y)) - static_cast<double>(b.At(0, x, y));
      sse += d * d;
    }
  }
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * w * h / sse);
}

TEST(H265EncoderAdaptor, StreamsDecodeToTheReconstructionPictureByPicture) {
  const int w = 256, h = 144;
  for (h265_harness::Content content :
       {h265_harness::Content::kText, h265_harness::Content::kPanels}) {
    SCOPED_TRACE(h265_harness::ContentName(content));
    const std::vector<Picture> pics = h265ai_content(content, w, h, 6);
    std::vector<H265aiPacket> packets;
    mx_media_codec* c = h265ai_open(&packets, w, h, 27);
    // Before the first frame there is no encoder to take an option.
    EXPECT_EQ(h265ai_option(c, "frame_type", 1), MX_ECODEC);
    ASSERT_EQ(h265ai_encode(c, pics[0], kPackedI420), 0);
    // The reconstruction dump of the encoder starts with the second picture.
    VCodec* enc = mx_h265enc_encoder_for_test(c);
    ASSERT_NE(enc, nullptr);
    const std::string dump =
        ::testing::TempDir() + "h265_adaptor_recon_" + h265_harness::ContentName(content) + ".yuv";
    ASSERT_EQ(enc->Control(kCtlDumpPath, const_cast<char*>(dump.c_str())), 1);
    for (size_t i = 1; i < pics.size(); ++i) {
      EXPECT_EQ(h265ai_option(c, "frame_type", 1), 0);
      ASSERT_EQ(h265ai_encode(c, pics[i], kPackedI420), 0) << i;
    }
    mx_media_codec_close(c);
    mx_media_codec_unref(c);

    ASSERT_EQ(packets.size(), pics.size());
    EXPECT_EQ(packets[0].kind, 1u);  // IDR: frame_type 0 after creation
    for (size_t i = 1; i < packets.size(); ++i)
      EXPECT_EQ(packets[i].kind, 3u) << i;
    for (const H265aiPacket& p : packets)
      EXPECT_EQ(p.qp, 27u);

    std::vector<Picture> recon;
    std::string err;
    ASSERT_TRUE(h265_harness::ReadYuvFile(dump, w, h, &recon, &err)) << err;
    std::remove(dump.c_str());
    ASSERT_EQ(recon.size(), pics.size() - 1);
    const std::vector<uint8_t> stream = h265ai_stream(packets);
    for (h265_harness::Decoder d :
         {h265_harness::Decoder::kAvcodec, h265_harness::Decoder::kLibde265}) {
      std::vector<Picture> decoded = h265ai_decode(d, stream);
      ASSERT_EQ(decoded.size(), pics.size()) << h265_harness::DecoderName(d);
      EXPECT_GT(h265_harness::PsnrY(decoded[0], pics[0]), 30.0);
      decoded.erase(decoded.begin());
      auto diff = h265_harness::FirstDifference(recon, decoded);
      EXPECT_FALSE(diff.has_value())
          << h265_harness::DecoderName(d) << ": " << (diff ? diff->Describe() : "");
    }
    const H265aiEngineDecoded engine = h265ai_engine_decode(packets);
    EXPECT_EQ(engine.sizes.size(), pics.size());
  }
}

// Every input layout reaches the encoder as the picture it holds: planar frames of the right
// range and size in place, others copied or converted into the packed picture.
TEST(H265EncoderAdaptor, InputLayoutsComeOutAsTheirPicture) {
  const int w = 192, h = 112;
  const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kPanels, w, h, 1);
  struct Case {
    const char* name;
    H265aiLayout layout;
    const char* open_line;  // what the creation logs: range and whether it transfers
  };
  const Case cases[] = {
      {"planar packed", {6, 1, 0, 0}, "fullrange:0 encode[192x112] crop[0:0:0:0] transfer:0"},
      {"planar full range", {21, 1, 0, 0}, "fullrange:1 encode[192x112] crop[0:0:0:0] transfer:0"},
      {"planar with row padding", {6, 128, 0, 0}, "fullrange:0 encode[192x112]"},
      {"planar cropped at the origin",
       {6, 1, 16, 8},
       "fullrange:0 encode[192x112] crop[0:0:0:0] "
       "transfer:1"},
      {"NV12", {9, 32, 0, 0}, "pixelfmt:9:6 fullrange:0 encode[192x112] crop[0:0:0:0] transfer:1"},
      {"NV12 full range",
       {24, 32, 0, 0},
       "pixelfmt:24:21 fullrange:1 encode[192x112] crop[0:0:0:0] "
       "transfer:1"},
      // A crop at the right and bottom: the picture plus a black two-sample pad.
      {"planar cropped at the right and bottom",
       {6, 1, 0, 0, 1, 1},
       "fullrange:0 encode[194x114] crop[0:0:2:2] transfer:1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<H265aiPacket> packets;
    mx_media_codec* c = h265ai_open(&packets, w, h, 22);
    {
      mx_test::LogCapture log;
      ASSERT_EQ(h265ai_encode(c, pics[0], k.layout), 0);
      EXPECT_TRUE(log.contains(k.open_line));
    }
    mx_media_codec_close(c);
    mx_media_codec_unref(c);
    ASSERT_EQ(packets.size(), 1u);
    // The harness's libavcodec path takes video range only; libde265 reads both.
    std::vector<Picture> decoded =
        h265ai_decode(h265_harness::Decoder::kLibde265, h265ai_stream(packets));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_GT(h265ai_psnr_region(decoded[0], pics[0], w, h), 38.0);
  }
}

TEST(H265EncoderAdaptor, ANewSizeRecreatesTheEncoderAndStartsWithAnIdr) {
  const std::vector<Picture> small = h265ai_content(h265_harness::Content::kText, 160, 96, 3);
  const std::vector<Picture> large = h265ai_content(h265_harness::Content::kText, 224, 128, 2);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 160, 96, 30);
  ASSERT_EQ(h265ai_encode(c, small[0], kPackedI420), 0);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(h265ai_option(c, "frame_type", 1), 0);
    ASSERT_EQ(h265ai_encode(c, small[static_cast<size_t>(i)], kPackedI420), 0);
  }
  const VCodec* first = mx_h265enc_encoder_for_test(c);
  EXPECT_EQ(h265ai_option(c, "frame_type", 1), 0);  // in force until the re-creation
  {
    mx_test::LogCapture log;
    ASSERT_EQ(h265ai_encode(c, large[0], kPackedI420), 0);
    EXPECT_TRUE(log.contains("encode[224x128]"));
  }
  EXPECT_NE(mx_h265enc_encoder_for_test(c), nullptr);
  EXPECT_EQ(h265ai_option(c, "frame_type", 1), 0);
  ASSERT_EQ(h265ai_encode(c, large[1], kPackedI420), 0);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  (void)first;

  ASSERT_EQ(packets.size(), 5u);
  const uint32_t kinds[] = {1, 3, 3, 1, 3};
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].kind, kinds[i]) << i;
  const std::vector<uint8_t> stream = h265ai_stream(packets);
  for (h265_harness::Decoder d :
       {h265_harness::Decoder::kAvcodec, h265_harness::Decoder::kLibde265}) {
    std::vector<Picture> decoded = h265ai_decode(d, stream);
    ASSERT_EQ(decoded.size(), 5u) << h265_harness::DecoderName(d);
    EXPECT_EQ(decoded[2].width, 160);
    EXPECT_EQ(decoded[3].width, 224);
    EXPECT_EQ(decoded[4].height, 128);
    EXPECT_GT(h265_harness::PsnrY(decoded[4], large[1]), 30.0);
  }
  const H265aiEngineDecoded engine = h265ai_engine_decode(packets);
  ASSERT_EQ(engine.sizes.size(), 5u);
  EXPECT_EQ(engine.sizes[4], std::make_pair(224u, 128u));
}

// The adaptor's figures line: one for every 150 pictures and one for the rest when the encoder
// goes, each with the encoder's threads and whether its rows run as wavefronts; without
// wavefronts the rows never wait.
TEST(H265EncoderAdaptor, StatsLineEveryHundredFiftyPicturesAndWhenTheEncoderGoes) {
  struct Case {
    uint32_t threads;
    int w, h;
    const char* threading;
  };
  const Case cases[] = {
      {1, 64, 64,
       "threads=1 wavefront=0 row_above_wait_ms=0.00 thread_wait_ms=0.00"},  // the caller's
      {4, 128, 256, "threads=4 wavefront=1 "},                               // four CTU rows
      {4, 128, 64, "threads=1 wavefront=1 "},  // one CTU row: one task, one worker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads " << c.w << "x" << c.h);
    const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kText, c.w, c.h, 2);
    std::vector<H265aiPacket> packets;
    mx_media_codec* codec = h265ai_open(&packets, c.w, c.h, 37);
    codec->threads = c.threads;
    std::vector<std::string> lines;
    {
      mx_test::LogCapture log;
      for (int i = 0; i < 152; ++i) {
        if (i > 0) {
          EXPECT_EQ(h265ai_option(codec, "frame_type", 1), 0);
        }
        ASSERT_EQ(h265ai_encode(codec, pics[static_cast<size_t>(i % 2)], kPackedI420), 0) << i;
      }
      mx_media_codec_close(codec);
      for (const std::string& l : log.lines()) {
        if (l.find("encode stats:") != std::string::npos)
          lines.push_back(l);
      }
    }
    mx_media_codec_unref(codec);
    EXPECT_EQ(packets.size(), 152u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("pictures=150 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("pictures=2 "), std::string::npos) << lines[1];
    for (const std::string& l : lines) {
      EXPECT_NE(l.find("without_output=0 "), std::string::npos) << l;
      EXPECT_NE(l.find(c.threading), std::string::npos) << l;
    }
  }
}

TEST(H265EncoderAdaptor, OptionsReachTheEncoderAndTheCodecFields) {
  const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kPanels, 128, 64, 2);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 128, 64, 30);
  EXPECT_EQ(h265ai_option(c, "bitrate", 900), MX_ECODEC);
  EXPECT_EQ(c->bitrate, 1500u);  // refused and lost before the first frame
  ASSERT_EQ(h265ai_encode(c, pics[0], kPackedI420), 0);

  mx_variant_s* o = mx_variant_new_dict();
  mx_vdict_set_uint32(o, "bitrate", 900);
  mx_vdict_set_uint32(o, "fps", 15);
  mx_vdict_set_uint32(o, "gop", 60);
  mx_vdict_set_uint32(o, "i_gop", 4);
  mx_vdict_set_uint32(o, "gf_gop", 5);
  mx_vdict_set_uint32(o, "sp_gop", 6);
  mx_vdict_set_uint32(o, "qp_min", 24);
  mx_vdict_set_uint32(o, "qp_max", 24);
  mx_vdict_set_uint32(o, "loss_flag", 1);
  mx_vdict_set_uint32(o, "no_such_option", 1);
  {
    mx_test::LogCapture log;
    EXPECT_EQ(mx_media_codec_set_option(c, o), 0);
    EXPECT_TRUE(log.contains("not support no_such_option"));
  }
  mx_variant_release(o);
  EXPECT_EQ(c->bitrate, 900u);
  EXPECT_EQ(c->fps, 15u);
  EXPECT_EQ(c->gop, 60u);
  EXPECT_EQ(c->i_gop, 4u);
  EXPECT_EQ(c->gf_gop, 5u);
  EXPECT_EQ(c->sp_gop, 6u);
  VCodec* enc = mx_h265enc_encoder_for_test(c);
  int32_t value = 0;
  ASSERT_EQ(enc->Control(kCtlGetBitrate, &value), 1);
  EXPECT_EQ(value, 900);
  uint8_t fps = 0;
  ASSERT_EQ(enc->Control(kCtlGetFrameRate, &fps), 1);
  EXPECT_EQ(fps, 15);
  // The new QP range is the encoder's fixed QP now.
  EXPECT_EQ(h265ai_option(c, "frame_type", 0), 0);
  ASSERT_EQ(h265ai_encode(c, pics[1], kPackedI420), 0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].qp, 24u);
  EXPECT_EQ(packets[1].kind, 1u);

  mx_variant_s* not_dict = mx_variant_new_int32(1);
  EXPECT_EQ(mx_media_codec_set_option(c, not_dict), MX_ECODEC);
  mx_variant_release(not_dict);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

// Whether an access unit holds an IDR slice (NAL unit type 19 or 20 after a start code).
bool h265ai_has_idr(const std::vector<uint8_t>& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      const int type = (au[i + 3] >> 1) & 0x3F;
      if (type == 19 || type == 20)
        return true;
    }
  }
  return false;
}

// The encoder control moves a fixed QP by setting both bounds in one call: the stream goes on
// with P pictures at the new QP. Bound by bound, the first would open a QP range for a moment
// (CU QP deltas on, then off again), and each move would start the stream again with an IDR.
TEST(H265EncoderAdaptor, BothQpBoundsInOneCallMoveAFixedQpWithoutAnIdr) {
  const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kPanels, 128, 128, 2);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 128, 128, 30);
  ASSERT_EQ(h265ai_encode(c, pics[0], kPackedI420), 0);
  const uint32_t qps[] = {26, 34, 22, 22, 37};
  for (uint32_t qp : qps) {
    mx_variant_s* o = mx_variant_new_dict();
    mx_vdict_set_uint32(o, "qp_min", qp);
    mx_vdict_set_uint32(o, "qp_max", qp);
    mx_vdict_set_uint32(o, "frame_type", 1);
    EXPECT_EQ(mx_media_codec_set_option(c, o), 0);
    mx_variant_release(o);
    ASSERT_EQ(h265ai_encode(c, pics[packets.size() % 2], kPackedI420), 0);
  }
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
  ASSERT_EQ(packets.size(), 1 + std::size(qps));
  EXPECT_TRUE(h265ai_has_idr(packets[0].bytes));
  for (size_t i = 0; i < std::size(qps); ++i) {
    SCOPED_TRACE(::testing::Message() << "QP " << qps[i]);
    EXPECT_FALSE(h265ai_has_idr(packets[i + 1].bytes));
    EXPECT_EQ(packets[i + 1].qp, qps[i]);
  }
  const std::vector<Picture> decoded =
      h265ai_decode(h265_harness::Decoder::kAvcodec, h265ai_stream(packets));
  ASSERT_EQ(decoded.size(), packets.size());
  EXPECT_GT(h265_harness::PsnrY(decoded[3], pics[1]), 30.0);
}

TEST(H265EncoderAdaptor, QueriesAnswerFromTheEncoder) {
  const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kPanels, 128, 64, 1);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 128, 64, 30);
  const char* keys[] = {"cur_poc", "ref_poc",          "frame_priority", "async",
                        "hw",      "support-ref-ctrl", "unknown"};
  EXPECT_EQ(mx_media_codec_query(c, keys, 7), nullptr);  // no encoder yet
  ASSERT_EQ(h265ai_encode(c, pics[0], kPackedI420), 0);
  mx_variant_s* d = mx_media_codec_query(c, keys, 7);
  ASSERT_NE(d, nullptr);
  for (const char* k : {"cur_poc", "ref_poc", "frame_priority", "async", "hw"}) {
    ASSERT_NE(mx_vdict_peek(d, k), nullptr) << k;
    EXPECT_EQ(mx_variant_type(mx_vdict_peek(d, k)), MX_VT_INT32) << k;
    EXPECT_EQ(mx_vdict_get_int32(d, k, -1), 0) << k;
  }
  EXPECT_EQ(mx_variant_type(mx_vdict_peek(d, "support-ref-ctrl")), MX_VT_UINT32);
  EXPECT_EQ(mx_vdict_get_uint32(d, "support-ref-ctrl", 0), 1u);
  EXPECT_EQ(mx_vdict_peek(d, "unknown"), nullptr);
  mx_variant_release(d);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

// Frame types outside the encoder's five kinds are refused by the encoder, one frame at a time.
TEST(H265EncoderAdaptor, FrameTypesTheEncoderRefuses) {
  const std::vector<Picture> pics = h265ai_content(h265_harness::Content::kPanels, 128, 64, 3);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 128, 64, 30);
  ASSERT_EQ(h265ai_encode(c, pics[0], kPackedI420), 0);
  for (int32_t type : {8, 9}) {
    EXPECT_EQ(h265ai_option(c, "frame_type", type), 0);
    EXPECT_EQ(h265ai_encode(c, pics[1], kPackedI420), MX_EFAIL) << type;
  }
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(h265ai_option(c, "frame_type", 1), 0);
  EXPECT_EQ(h265ai_encode(c, pics[2], kPackedI420), 0);  // refusals are not latched
  EXPECT_EQ(packets.size(), 2u);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

TEST(H265EncoderAdaptor, ARefusedOpenIsLatched) {
  const std::vector<Picture> a = h265ai_content(h265_harness::Content::kPanels, 128, 64, 1);
  const std::vector<Picture> b = h265ai_content(h265_harness::Content::kPanels, 160, 64, 1);
  std::vector<H265aiPacket> packets;
  mx_media_codec* c = h265ai_open(&packets, 128, 64, 30);
  ASSERT_EQ(h265ai_encode(c, a[0], kPackedI420), 0);
  // A zero frame rate is stored for the next open, which the encoder refuses.
  EXPECT_EQ(h265ai_option(c, "fps", 0), 0);
  {
    mx_test::LogCapture log;
    EXPECT_EQ(h265ai_encode(c, b[0], kPackedI420), MX_ECODEC);
    EXPECT_TRUE(log.contains("h265_encoder [error]: h265 encoder init failed"));
  }
  EXPECT_EQ(c->error, MX_ECODEC);
  EXPECT_EQ(h265ai_encode(c, a[0], kPackedI420), MX_ECODEC);
  EXPECT_EQ(packets.size(), 1u);
  mx_media_codec_close(c);
  mx_media_codec_unref(c);
}

}  // namespace
