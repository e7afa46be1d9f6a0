// The harness's own parts: sizes and command lines, raw files, comparison, PSNR, generators and
// decoders fed with malformed streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "hevc_check.h"
#include "hevc_harness.h"

namespace h265_harness {
namespace {

TEST(HarnessArgs, Sizes) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  } const kCases[] = {{"416x240", true, 416, 240},
                      {"641x481", true, 641, 481},
                      {"1x1", true, 1, 1},
                      {"16384x16384", true, 16384, 16384},
                      {"0x240", false, 0, 0},
                      {"416x0", false, 0, 0},
                      {"16385x2", false, 0, 0},
                      {"416", false, 0, 0},
                      {"x240", false, 0, 0},
                      {"416x", false, 0, 0},
                      {"416x240x3", false, 0, 0},
                      {"-416x240", false, 0, 0},
                      {"416 x240", false, 0, 0},
                      {"416X240", false, 0, 0},
                      {"99999999999x1", false, 0, 0},
                      {"", false, 0, 0}};
  for (const Case& c : kCases) {
    int w = -1, h = -1;
    EXPECT_EQ(ParseSize(c.text, &w, &h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.w) << c.text;
      EXPECT_EQ(h, c.h) << c.text;
    }
  }
}

TEST(HarnessArgs, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* errorPart;  // nullptr: accepted
  } const kCases[] = {
      {{"decode", "--stream", "s.hevc", "--size", "416x240"}, nullptr},
      {{"decode", "--stream", "s", "--size", "2x2", "--recon", "r", "--decoder", "libde265"},
       nullptr},
      {{"generate", "--content", "pan", "--size", "641x481", "--frames", "3", "--seed", "7",
        "--out", "o.yuv"},
       nullptr},
      {{}, "no job"},
      {{"encode"}, "unknown job"},
      {{"decode", "--size", "416x240"}, "--stream is required"},
      {{"decode", "--stream", "s"}, "--size is required"},
      {{"decode", "--stream", "s", "--size", "416x240", "--stream", "t"}, "twice"},
      {{"decode", "--stream"}, "needs a value"},
      {{"decode", "--stream", "", "--size", "4x4"}, "needs a value"},
      {{"decode", "--stream", "s", "--size", "4x4", "--decoder", "ffmpeg"}, "unknown decoder"},
      {{"decode", "--stream", "s", "--size", "4x4", "--frames", "3"}, "unknown option"},
      {{"decode", "--stream", "s", "--size", "4y4"}, "bad size"},
      {{"generate", "--content", "video", "--size", "4x4", "--frames", "1", "--seed", "1", "--out",
        "o"},
       "unknown content"},
      {{"generate", "--content", "pan", "--size", "4x4", "--frames", "0", "--seed", "1", "--out",
        "o"},
       "bad frame count"},
      {{"generate", "--content", "pan", "--size", "4x4", "--frames", "1e3", "--seed", "1", "--out",
        "o"},
       "bad frame count"},
      {{"generate", "--content", "pan", "--size", "4x4", "--frames", "2", "--seed", "4294967296",
        "--out", "o"},
       "bad seed"},
      {{"generate", "--content", "pan", "--size", "4x4", "--frames", "2", "--seed", "1"},
       "--out is required"},
      {{"generate", "--stream", "s", "--size", "4x4"}, "unknown option"},
  };
  for (const Case& c : kCases) {
    CheckArgs a;
    std::string err;
    const bool ok = ParseCheckArgs(c.args, &a, &err);
    std::string joined;
    for (const auto& s : c.args)
      joined += s + " ";
    if (c.errorPart == nullptr) {
      EXPECT_TRUE(ok) << joined << ": " << err;
    } else {
      EXPECT_FALSE(ok) << joined;
      EXPECT_NE(err.find(c.errorPart), std::string::npos) << joined << ": " << err;
    }
  }
  CheckArgs a;
  std::string err;
  ASSERT_TRUE(ParseCheckArgs({"decode", "--stream", "s", "--size", "8x6"}, &a, &err));
  EXPECT_EQ(a.decoders.size(), 2u);  // both decoders unless one is named
  EXPECT_EQ(a.width, 8);
  EXPECT_EQ(a.height, 6);
}

std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "h265_harness_" + std::to_string(getpid()) + "_" +
         name;
}

TEST(HarnessFiles, RawPicturesRoundTripAndBadSizesFail) {
  std::vector<Picture> pics;
  std::string err;
  ASSERT_TRUE(GenerateContent(Content::kGradient, 641, 481, 2, 3, &pics, &err)) << err;
  ASSERT_EQ(pics[0].PlaneWidth(1), 321);
  ASSERT_EQ(pics[0].PlaneHeight(2), 241);
  const std::string path = TempPath("roundtrip.yuv");
  ASSERT_TRUE(WriteYuvFile(path, pics, &err)) << err;
  std::vector<Picture> back;
  ASSERT_TRUE(ReadYuvFile(path, 641, 481, &back, &err)) << err;
  EXPECT_EQ(back, pics);
  // The same bytes read at another size are not a whole number of pictures.
  EXPECT_FALSE(ReadYuvFile(path, 640, 480, &back, &err));
  EXPECT_NE(err.find("not a whole number"), std::string::npos);
  EXPECT_FALSE(ReadYuvFile(path, 0, 480, &back, &err));
  EXPECT_FALSE(ReadYuvFile(TempPath("missing.yuv"), 641, 481, &back, &err));
  std::remove(path.c_str());
}

TEST(HarnessCompare, FirstDifferenceNamesPicturePlaneCtuAndSample) {
  std::vector<Picture> a;
  std::string err;
  ASSERT_TRUE(GenerateContent(Content::kNoise, 200, 130, 3, 9, &a, &err)) << err;
  EXPECT_FALSE(FirstDifference(a, a).has_value());
  struct Case {
    int picture, plane, x, y, ctuX, ctuY;
  } const kCases[] = {{0, 0, 0, 0, 0, 0},
                      {2, 0, 199, 129, 3, 2},
                      {1, 1, 40, 33, 1, 1},
                      {1, 2, 99, 64, 3, 2},
                      {2, 0, 64, 63, 1, 0}};
  for (const Case& c : kCases) {
    std::vector<Picture> b = a;
    b[c.picture].At(c.plane, c.x, c.y) ^= 1;
    auto d = FirstDifference(a, b);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->picture, c.picture);
    EXPECT_EQ(d->plane, c.plane);
    EXPECT_EQ(d->x, c.x);
    EXPECT_EQ(d->y, c.y);
    EXPECT_EQ(d->ctuX, c.ctuX);
    EXPECT_EQ(d->ctuY, c.ctuY);
    EXPECT_EQ(d->expected, a[c.picture].At(c.plane, c.x, c.y));
    EXPECT_EQ(d->actual, b[c.picture].At(c.plane, c.x, c.y));
  }
  std::vector<Picture> fewer(a.begin(), a.begin() + 2);
  auto d = FirstDifference(a, fewer);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->picture, 2);
  EXPECT_EQ(d->plane, -1);
}

TEST(HarnessCompare, PsnrY) {
  Picture a(4, 4), b(4, 4);
  EXPECT_TRUE(std::isinf(PsnrY(a, b)));
  b.At(0, 1, 1) = 1;  // one squared error of 1 over 16 samples
  EXPECT_NEAR(PsnrY(a, b), 10 * std::log10(255.0 * 255.0 * 16), 1e-9);
  b.At(1, 0, 0) = 200;  // chroma does not count
  EXPECT_NEAR(PsnrY(a, b), 10 * std::log10(255.0 * 255.0 * 16), 1e-9);
}

TEST(HarnessContent, SeededAnyOddSizeAndMoving) {
  for (Content c : kAllContent) {
    std::vector<Picture> a, b, other;
    std::string err;
    ASSERT_TRUE(GenerateContent(c, 641, 481, 3, 5, &a, &err)) << ContentName(c) << ": " << err;
    ASSERT_TRUE(GenerateContent(c, 641, 481, 3, 5, &b, &err));
    ASSERT_TRUE(GenerateContent(c, 641, 481, 3, 6, &other, &err));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a, b) << ContentName(c) << " is not reproducible";
    EXPECT_FALSE(a[0] == a[2]) << ContentName(c) << " does not change over time";
    if (c != Content::kGradient && c != Content::kScrollWhole && c != Content::kScrollOdd &&
        c != Content::kText) {
      EXPECT_FALSE(a == other) << ContentName(c) << " ignores its seed";
    }
    // Not a flat picture: screen and natural content both have detail.
    int minY = 255, maxY = 0;
    for (uint8_t v : a[1].planes[0])
      minY = std::min<int>(minY, v), maxY = std::max<int>(maxY, v);
    EXPECT_GT(maxY - minY, 40) << ContentName(c);
    Content parsed;
    EXPECT_TRUE(ParseContent(ContentName(c), &parsed));
    EXPECT_EQ(parsed, c);
  }
  std::vector<Picture> p;
  std::string err;
  EXPECT_FALSE(GenerateContent(Content::kPan, 0, 10, 1, 1, &p, &err));
  EXPECT_FALSE(GenerateContent(Content::kPan, 10, 10, 0, 1, &p, &err));
}

TEST(HarnessDecode, MalformedStreamsFailWithoutPictures) {
  std::vector<std::vector<uint8_t>> streams;
  streams.push_back({});
  streams.push_back({0, 0, 0, 1});
  streams.push_back({0, 0, 0, 1, 0x40, 0x01, 0xff, 0xff, 0xff});  // a VPS header and garbage
  std::vector<uint8_t> noise(4096);
  uint32_t x = 12345;
  for (auto& b : noise)
    b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  streams.push_back(noise);
  for (const auto& s : streams) {
    for (Decoder d : {Decoder::kAvcodec, Decoder::kLibde265}) {
      std::vector<Picture> out;
      std::string err;
      EXPECT_FALSE(DecodeStream(d, s, &out, &err)) << DecoderName(d) << " " << s.size();
      EXPECT_FALSE(err.empty());
    }
  }
}

}  // namespace
}  // namespace h265_harness
