// The software H.264 decoder through the codec interface, on streams x264 writes at test time.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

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

class FfH264Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codec_test::tool_present("x264"))
      GTEST_SKIP() << "x264 missing (scripts/deps)";
  }
  std::vector<std::vector<uint8_t>> stream(int w,
                                           int h,
                                           int frames,
                                           const std::string& options,
                                           int first = 0) {
    std::string out = dir_.file("s.264");
    EXPECT_TRUE(
        codec_test::x264_stream(dir_.path(), out, w, h, frames, "--aud --qp 18 " + options, first));
    return split_access_units(codec_test::read_file(out), false);
  }
  peers::TempDir dir_;
};

TEST_F(FfH264Decoder, DecodesSizeFormatAndContent) {
  struct Case {
    const char* name;
    int w, h;
    std::string options;
    int32_t format;
  };
  const Case cases[] = {
      {"video range", 320, 240, "--range tv --colormatrix bt709", 6},
      {"full range", 320, 240, "--input-range pc --range pc", 21},
      {"range unspecified, cropped size", 200, 120, "", 6},
  };
  for (const Case& c : cases) {
    auto units = stream(c.w, c.h, 6, "--bframes 0 " + c.options);
    ASSERT_EQ(units.size(), 6u) << c.name;
    Collected out;
    mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
    for (const auto& u : units)
      EXPECT_EQ(decode_bytes(codec, u), 0) << c.name;
    ASSERT_EQ(out.frames.size(), 6u) << c.name;
    for (size_t i = 0; i < out.frames.size(); ++i) {
      mx_media_frame* f = out.frames[i];
      EXPECT_EQ(f->format.video.width, c.w) << c.name;
      EXPECT_EQ(f->format.video.height, c.h) << c.name;
      EXPECT_EQ(f->format.video.format, c.format) << c.name;
      EXPECT_GT(frame_psnr(f, static_cast<int>(i)), 38.0) << c.name << " frame " << i;
    }
    EXPECT_EQ(codec->width, static_cast<uint32_t>(c.w));
    EXPECT_EQ(codec->input_format, static_cast<uint32_t>(c.format));
    out.clear();
    mx_media_codec_unref(codec);
  }
}

TEST_F(FfH264Decoder, PacketsBeforeTheFirstSpsAreRefusedWithoutLatching) {
  mx_test::LogCapture log;
  auto units = stream(176, 144, 3, "--bframes 0 --keyint 1");
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
  // The slice alone, without its parameter sets.
  std::vector<uint8_t> slice_only;
  {
    const auto& u = units[1];
    for (size_t i = 0; i + 3 < u.size(); ++i) {
      if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 0x1f) == 5) {
        slice_only.assign(u.begin() + static_cast<long>(i), u.end());
        break;
      }
    }
  }
  ASSERT_FALSE(slice_only.empty());
  EXPECT_EQ(decode_bytes(codec, slice_only), -120);
  EXPECT_EQ(codec->error, 0);
  EXPECT_EQ(decode_bytes(codec, units[0]), 0);
  EXPECT_EQ(out.frames.size(), 1u);
  out.clear();
  mx_media_codec_unref(codec);
  EXPECT_TRUE(log.contains("packet cannot be decoded"));
}

TEST_F(FfH264Decoder, ReorderingDelaysThenDeliversEveryPicture) {
  auto units = stream(176, 144, 12, "--bframes 3 --b-pyramid none --keyint 60");
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
  std::vector<int32_t> results;
  for (const auto& u : units)
    results.push_back(decode_bytes(codec, u));
  EXPECT_EQ(results.front(), -2);  // held for reordering
  // Whatever came out is in display order and matches its source picture.
  ASSERT_GE(out.frames.size(), 8u);
  for (size_t i = 0; i < out.frames.size(); ++i)
    EXPECT_GT(frame_psnr(out.frames[i], static_cast<int>(i)), 38.0) << i;
  out.clear();
  mx_media_codec_unref(codec);
}

TEST_F(FfH264Decoder, ChangedSpsBuildsANewContextWhileOldPicturesStayValid) {
  mx_test::LogCapture log;
  auto first = stream(320, 240, 3, "--bframes 0");
  auto second = stream(176, 144, 3, "--bframes 0", 10);
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
  for (const auto& u : first)
    ASSERT_EQ(decode_bytes(codec, u), 0);
  // The same parameter sets again keep the context.
  ASSERT_EQ(decode_bytes(codec, first[0]), 0);
  ASSERT_EQ(out.frames.size(), 4u);
  for (const auto& u : second)
    ASSERT_EQ(decode_bytes(codec, u), 0);
  ASSERT_EQ(out.frames.size(), 7u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.frames[i]->format.video.width, 320);
    EXPECT_GT(frame_psnr(out.frames[i], i), 38.0) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.frames[4 + i]->format.video.width, 176);
    EXPECT_GT(frame_psnr(out.frames[4 + i], 10 + i), 38.0) << i;
  }
  // Released after close, the pictures free the contexts they kept.
  mx_media_codec_close(codec);
  mx_media_codec_unref(codec);
  EXPECT_GT(frame_psnr(out.frames[1], 1), 38.0);
  out.clear();
  int changes = 0;
  for (const std::string& l : log.lines())
    changes += l.find("seq parameter set changed") != std::string::npos;
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(log.contains("codec ref free:"));
}

// The threads of this process, as the kernel lists them.
size_t process_threads() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

std::mutex g_av_lines_lock;
std::vector<std::string> g_av_lines;
void keep_av_line(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING)
    return;
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> l(g_av_lines_lock);
  g_av_lines.emplace_back(text);
}

// The decoder works on the threads its owner gives it, with buffers libavcodec takes as safe on
// them: libavcodec says nothing, and every picture of a four-slice stream comes out whole.
TEST_F(FfH264Decoder, DecodesOnTheThreadsItIsGivenWithoutComplaint) {
  auto units = stream(640, 368, 6, "--bframes 0 --slices 4");
  ASSERT_EQ(units.size(), 6u);
  av_log_set_callback(keep_av_line);
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    g_av_lines.clear();
    Collected out;
    mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
    codec->threads = threads;
    const size_t before = process_threads();
    EXPECT_EQ(decode_bytes(codec, units[0]), 0);
    const size_t during = process_threads();
    for (size_t i = 1; i < units.size(); ++i)
      EXPECT_EQ(decode_bytes(codec, units[i]), 0) << i;
    ASSERT_EQ(out.frames.size(), 6u);
    for (size_t i = 0; i < out.frames.size(); ++i)
      EXPECT_GT(frame_psnr(out.frames[i], static_cast<int>(i)), 38.0) << i;
    if (threads == 1) {
      EXPECT_EQ(during, before);
    } else {
      EXPECT_GE(during, before + threads - 1);
    }
    out.clear();
    mx_media_codec_unref(codec);
    std::lock_guard<std::mutex> l(g_av_lines_lock);
    EXPECT_TRUE(g_av_lines.empty()) << g_av_lines.front();
  }
  av_log_set_callback(av_log_default_callback);
}

TEST_F(FfH264Decoder, AnswersItsQueries) {
  Collected out;
  mx_media_codec* codec = open_decoder(&mx_ff264dec_desc, &out);
  const char* keys[] = {"hw", "async", "dec_width"};
  mx_variant_s* d = mx_media_codec_query(codec, keys, 3);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(mx_vdict_contains(d, "hw"));
  EXPECT_TRUE(mx_vdict_contains(d, "async"));
  EXPECT_FALSE(mx_vdict_contains(d, "dec_width"));
  EXPECT_EQ(mx_vdict_get_uint32(d, "hw", 99), 0u);
  mx_variant_release(d);
  mx_media_codec_unref(codec);
}

}  // namespace
