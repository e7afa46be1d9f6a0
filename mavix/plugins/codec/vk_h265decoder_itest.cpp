// The software H.265 decoder through the codec interface, on streams x265 writes at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "peers/harness/temp_dir.h"
#include "plugins/codec/codec_decode_test_util.h"
#include "plugins/codec/mx_codec_registry.h"

namespace {

using codec_test::Collected;
using codec_test::decode_bytes;
using codec_test::frame_psnr;
using codec_test::open_decoder;
using codec_test::split_access_units;

class H265Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec_test::tool_present("x265"))
      GTEST_SKIP() << "x265 missing (scripts/deps)";
  }
  std::vector<std::vector<uint8_t>> stream(int w,
                                           int h,
                                           int frames,
                                           const std::string& options,
                                           int first = 0) {
    std::string out = dir_.file("s.hevc");
    EXPECT_TRUE(codec_test::x265_stream(dir_.path(), out, w, h, frames,
                                        "--aud --qp 18 --bframes 0 --preset ultrafast " + options,
                                        first));
    return split_access_units(codec_test::read_file(out), true);
  }
  static int32_t query_int(mx_media_codec* c, const char* key) {
    const char* keys[] = {key};
    mx_variant_s* d = mx_media_codec_query(c, keys, 1);
    int32_t v = mx_vdict_get_int32(d, key, -1);
    mx_variant_release(d);
    return v;
  }
  peers::TempDir dir_;
};

TEST_F(H265Decoder, DecodesSizeFormatAndContent) {
  struct Case {
    const char* name;
    int w, h;
    std::string options;
    int32_t format;
  };
  const Case cases[] = {
      {"video range", 320, 240, "--range limited", 6},
      {"full range", 320, 240, "--range full", 21},
      {"range unspecified", 256, 128, "", 6},
  };
  for (const Case& c : cases) {
    auto units = stream(c.w, c.h, 5, c.options);
    ASSERT_EQ(units.size(), 5u) << c.name;
    Collected out;
    mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
    for (const auto& u : units)
      EXPECT_EQ(decode_bytes(codec, u), 0) << c.name;
    ASSERT_EQ(out.frames.size(), 5u) << c.name;
    for (size_t i = 0; i < out.frames.size(); ++i) {
      mx_media_frame* f = out.frames[i];
      EXPECT_EQ(f->format.video.width, c.w) << c.name;
      EXPECT_EQ(f->format.video.height, c.h) << c.name;
      EXPECT_EQ(f->format.video.format, c.format) << c.name;
      EXPECT_GT(frame_psnr(f, static_cast<int>(i)), 38.0) << c.name << " frame " << i;
    }
    EXPECT_EQ(query_int(codec, "dec_width"), c.w);
    EXPECT_EQ(query_int(codec, "dec_height"), c.h);
    EXPECT_EQ(query_int(codec, "error_code"), 0);
    out.clear();
    mx_media_codec_unref(codec);
  }
}

// With the cores the stream decoder gives H.265 (4), every packet's picture still comes out of
// its own decode call, in order: a cast shows each frame as it arrives.
TEST_F(H265Decoder, WithSeveralCoresEachPacketsPictureComesOutOfItsOwnCall) {
  auto units = stream(640, 360, 6, "--wpp");
  ASSERT_EQ(units.size(), 6u);
  Collected out;
  mx_media_codec* codec = mx_media_codec_new(nullptr);
  codec->threads = 4;
  ASSERT_EQ(mx_media_codec_open(codec, &mx_h265dec_desc, nullptr, 0), 0);
  codec->user = &out;
  codec->frame_cb = codec_test::collect_frame;
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_EQ(decode_bytes(codec, units[i]), 0) << i;
    ASSERT_EQ(out.frames.size(), i + 1) << "the picture of packet " << i;
    EXPECT_GT(frame_psnr(out.frames[i], static_cast<int>(i)), 38.0) << i;
  }
  out.clear();
  mx_media_codec_unref(codec);
}

// The adaptor's figures line, every 150 packets and when the instance goes: each packet of a
// low-delay stream gives its picture at once; a stream with B pictures makes the decoder hold
// pictures back (packets without a picture), which the line tells.
TEST_F(H265Decoder, StatsLineTellsPicturesHeldBack) {
  struct Case {
    const char* name;
    std::string options;
    uint32_t threads;
    bool held;
    const char* threading;
  };
  const Case cases[] = {
      {"low delay, one core", "", 1, false, "threads=1 thread_type=none"},
      {"low delay, four cores", "--wpp", 4, false, "threads=4 thread_type=slice"},
      {"B pictures", "--bframes 3 --b-adapt 0", 1, true, "threads=1 thread_type=none"},
  };
  for (const Case& c : cases) {
    auto units = stream(320, 240, 8, c.options);
    ASSERT_EQ(units.size(), 8u) << c.name;
    Collected out;
    mx_media_codec* codec = mx_media_codec_new(nullptr);
    codec->threads = c.threads;
    ASSERT_EQ(mx_media_codec_open(codec, &mx_h265dec_desc, nullptr, 0), 0) << c.name;
    codec->user = &out;
    codec->frame_cb = codec_test::collect_frame;
    std::vector<std::string> lines;
    {
      mx_test::LogCapture log;
      for (const auto& u : units)
        EXPECT_EQ(decode_bytes(codec, u), 0) << c.name;
      mx_media_codec_close(codec);
      for (const std::string& l : log.lines()) {
        if (l.find("decode stats:") != std::string::npos)
          lines.push_back(l);
      }
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    const std::string& l = lines[0];
    EXPECT_NE(l.find("packets=8 pictures=" + std::to_string(out.frames.size()) + " "),
              std::string::npos)
        << c.name << ": " << l;
    EXPECT_NE(l.find(c.threading), std::string::npos) << c.name << ": " << l;
    if (c.held) {
      EXPECT_LT(out.frames.size(), 8u) << c.name;
      EXPECT_EQ(l.find("without_picture=0 "), std::string::npos) << c.name << ": " << l;
    } else {
      EXPECT_EQ(out.frames.size(), 8u) << c.name;
      EXPECT_NE(l.find("without_picture=0 several=0 "), std::string::npos) << c.name << ": " << l;
    }
    out.clear();
    mx_media_codec_unref(codec);
  }
}

TEST_F(H265Decoder, PictureAboveTheOldFixedBufferDecodes) {
  // 2688 x 1632 needs more than a 6,144,000-byte 4:2:0 buffer.
  auto units = stream(2688, 1632, 2, "");
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
  for (const auto& u : units)
    EXPECT_EQ(decode_bytes(codec, u), 0);
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_EQ(out.frames[1]->format.video.width, 2688);
  EXPECT_GT(frame_psnr(out.frames[1], 1), 38.0);
  out.clear();
  mx_media_codec_unref(codec);
}

TEST_F(H265Decoder, FirstPacketWithoutSpsIsRefusedWithoutLatching) {
  auto units = stream(192, 128, 2, "");
  std::vector<uint8_t> slice_only;
  const auto& u = units[0];
  for (size_t i = 0; i + 3 < u.size(); ++i) {
    int type = (u[i + 3] >> 1) & 0x3f;
    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && type >= 16 && type <= 21) {
      slice_only.assign(u.begin() + static_cast<long>(i), u.end());
      break;
    }
  }
  ASSERT_FALSE(slice_only.empty());
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
  EXPECT_EQ(decode_bytes(codec, slice_only), -1);
  EXPECT_EQ(codec->error, 0);
  EXPECT_EQ(decode_bytes(codec, units[0]), 0);
  EXPECT_EQ(out.frames.size(), 1u);
  out.clear();
  mx_media_codec_unref(codec);
}

TEST_F(H265Decoder, ResolutionChangeGetsANewInstance) {
  mx_test::LogCapture log;
  auto first = stream(320, 240, 3, "");
  auto second = stream(192, 128, 3, "", 20);
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
  for (const auto& u : first)
    ASSERT_EQ(decode_bytes(codec, u), 0);
  EXPECT_EQ(query_int(codec, "dec_width"), 320);
  for (const auto& u : second)
    ASSERT_EQ(decode_bytes(codec, u), 0);
  EXPECT_EQ(query_int(codec, "dec_width"), 192);
  EXPECT_EQ(query_int(codec, "dec_height"), 128);
  ASSERT_EQ(out.frames.size(), 6u);
  EXPECT_EQ(out.frames[2]->format.video.width, 320);
  EXPECT_GT(frame_psnr(out.frames[2], 2), 38.0);
  EXPECT_EQ(out.frames[3]->format.video.width, 192);
  EXPECT_GT(frame_psnr(out.frames[5], 22), 38.0);
  out.clear();
  mx_media_codec_unref(codec);
  int changes = 0;
  for (const std::string& l : log.lines())
    changes += l.find("seq parameter set changed") != std::string::npos;
  EXPECT_EQ(changes, 2);
}

TEST_F(H265Decoder, ErrorCodeAccumulates) {
  auto units = stream(192, 128, 3, "");
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
  ASSERT_EQ(decode_bytes(codec, units[0]), 0);
  EXPECT_EQ(query_int(codec, "error_code"), 0);
  // A slice whose header names a parameter set that was never sent.
  const std::vector<uint8_t> bad_pps = {0, 0, 1, 0x02, 0x01, 0xd0, 0xff, 0xff, 0xff, 0x80};
  decode_bytes(codec, bad_pps);
  auto first = static_cast<uint32_t>(query_int(codec, "error_code"));
  EXPECT_NE(first, 0u);
  const std::vector<uint8_t> bad_vps = {0, 0, 1, 0x40, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff};
  decode_bytes(codec, bad_vps);
  decode_bytes(codec, bad_pps);
  auto second = static_cast<uint32_t>(query_int(codec, "error_code"));
  EXPECT_EQ(second & first, first);
  out.clear();
  mx_media_codec_unref(codec);
}

TEST_F(H265Decoder, Queries) {
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_h265dec_desc, &out);
  const char* hw[] = {"hw"};
  mx_variant_s* d = mx_media_codec_query(codec, hw, 1);
  EXPECT_TRUE(mx_vdict_contains(d, "hw"));
  EXPECT_EQ(mx_vdict_get_uint32(d, "hw", 9), 0u);
  EXPECT_FALSE(mx_vdict_contains(d, "dec_width"));
  mx_variant_release(d);
  const char* some[] = {"dec_width", "unknown"};
  d = mx_media_codec_query(codec, some, 2);
  EXPECT_TRUE(mx_vdict_contains(d, "dec_width"));
  EXPECT_FALSE(mx_vdict_contains(d, "unknown"));
  EXPECT_FALSE(mx_vdict_contains(d, "dec_height"));
  mx_variant_release(d);
  EXPECT_EQ(mx_media_codec_query(codec, nullptr, 1), nullptr);
  mx_media_codec_unref(codec);
}

}  // namespace
