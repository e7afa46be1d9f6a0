#include "media/mx_video_format.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/pixelbuffer/pixel_buffer.h"

namespace pb = platform::pixelbuffer;

namespace {

struct SizeCase {
  int32_t format, width, height, alignment;
  std::vector<int32_t> strides, rows;
};

TEST(VideoFormat, BufferSizes) {
  const SizeCase cases[] = {
      {6, 641, 481, 32, {672, 352, 352}, {481, 241, 241}},
      {4, 641, 481, 1, {1924}, {481}},  // alignment below 5 counts as 4
      {4, 640, 2, 8, {1920}, {2}},
      {27, 5, 3, 1, {8}, {3}},
      {16, 641, 2, 1, {1284}, {2}},  // a pair of pixels takes four bytes
      {18, 4, 1, 32, {32}, {1}},
      {9, 641, 481, 1, {641, 642}, {481, 241}},
      {7, 5, 5, 1, {5, 3, 3}, {5, 5, 5}},
      {8, 5, 5, 16, {16, 16, 16}, {5, 5, 5}},
      {25, 10, 10, 32, {32, 32, 32}, {10, 5, 5}},
      {0, 3, 3, 1, {12}, {3}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.format);
    int32_t strides[kMxFramePlanes] = {};
    int32_t rows[kMxFramePlanes] = {};
    uint32_t total =
        mx_video_format_buffer_size(c.format, c.width, c.height, c.alignment, strides, rows);
    uint32_t expect = 0;
    for (size_t p = 0; p < c.strides.size(); ++p) {
      EXPECT_EQ(strides[p], c.strides[p]) << "plane " << p;
      EXPECT_EQ(rows[p], c.rows[p]) << "plane " << p;
      expect += static_cast<uint32_t>(c.strides[p] * c.rows[p]);
    }
    EXPECT_EQ(strides[c.strides.size()], 0);
    EXPECT_EQ(total, expect);
  }
  EXPECT_EQ(mx_video_format_buffer_size(6, 0, 10, 32, nullptr, nullptr), 0u);
  EXPECT_EQ(mx_video_format_buffer_size(6, 10, 0, 32, nullptr, nullptr), 0u);
  EXPECT_EQ(mx_video_format_buffer_size(-1, 10, 10, 32, nullptr, nullptr), 0u);
  EXPECT_EQ(mx_video_format_buffer_size(28, 10, 10, 32, nullptr, nullptr), 0u);
}

TEST(VideoFormat, PixelBufferMapBothWays) {
  const std::pair<int32_t, uint32_t> mapped[] = {
      {0, 32},
      {1, pb::k32BGRA},
      {2, pb::k32ABGR},
      {3, pb::k32RGBA},
      {4, 24},
      {5, pb::k24BGR},
      {6, pb::k420Planar},
      {9, pb::k420BiPlanarVideo},
      {21, pb::k420PlanarFull},
      {24, pb::k420BiPlanarFull},
      {16, pb::k422YUYV},
      {18, pb::k422UYVY},
  };
  std::set<int32_t> seen;
  for (auto [format, pixel] : mapped) {
    EXPECT_EQ(mx_video_format_to_pixel_format(format), pixel) << format;
    EXPECT_EQ(mx_video_format_from_pixel_format(pixel), format) << format;
    seen.insert(format);
  }
  for (int32_t f = -1; f < kMxVideoFormatCount; ++f) {
    if (!seen.count(f)) {
      EXPECT_EQ(mx_video_format_to_pixel_format(f), 0u) << f;
    }
  }
  EXPECT_EQ(mx_video_format_from_pixel_format(0), -1);
  EXPECT_EQ(mx_video_format_from_pixel_format(pb::fourcc('x', '4', '2', '0')), -1);
}

TEST(VideoFormat, Predicates) {
  const std::set<int32_t> full = {0, 1, 2, 3, 4, 5, 21, 22, 23, 24, 27};
  for (int32_t f = 0; f < kMxVideoFormatCount; ++f) {
    EXPECT_EQ(mx_video_format_is_full_range(f), full.count(f) == 1) << f;
    EXPECT_EQ(mx_video_format_is_rgb(f), f < 6) << f;
  }
  EXPECT_FALSE(mx_video_format_is_full_range(-1));
  EXPECT_EQ(mx_video_format_plane_count(9), 2);
  EXPECT_EQ(mx_video_format_plane_bytes(9, 1), 2);
  EXPECT_EQ(mx_video_format_plane_bytes(25, 2), 2);
  EXPECT_EQ(mx_video_format_plane_bytes(6, 3), 0);
}

struct AudioCase {
  int32_t format, channels, samples, alignment;
  uint32_t plane, buffer;
};

TEST(AudioFormat, PlaneAndBufferSizes) {
  const AudioCase cases[] = {
      {1, 2, 480, 1, 1920, 1920},  // interleaved 16-bit stereo
      {7, 2, 480, 1, 960, 1920},   // planar: one plane per channel
      {1, 1, 10, 16, 32, 32},      // 20 bytes rounded up to 16
      {1, 1, 10, 0, 64, 64},       // alignment 0: samples rounded up to 32 first
      {9, 3, 1, 1, 8, 24},        {0, 1, 3, 1, 3, 3},   {2, 0, 10, 1, 0, 0},
      {2, 1, 0, 1, 0, 0},         {12, 1, 10, 1, 0, 0},  // no such format
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(mx_audio_plane_size(c.format, c.channels, c.samples, c.alignment), c.plane);
    EXPECT_EQ(mx_audio_buffer_size(c.format, c.channels, c.samples, c.alignment), c.buffer);
  }
  EXPECT_TRUE(mx_audio_format_is_planar(6));
  EXPECT_FALSE(mx_audio_format_is_planar(5));
  EXPECT_EQ(mx_audio_format_sample_bytes(3), 8);
}

// ---- conversions -------------------------------------------------------------------------

constexpr int kW = 16;
constexpr int kH = 8;

struct Rgb {
  int r, g, b;
};

const std::set<std::pair<int, int>>& pairs() {
  static const std::set<std::pair<int, int>> p = {
      {0, 1},   {0, 6},  {0, 7},   {0, 8},  {0, 9},   {0, 10}, {0, 21}, {0, 22}, {0, 23},  {0, 24},
      {1, 0},   {1, 6},  {2, 0},   {2, 6},  {2, 9},   {3, 0},  {3, 6},  {4, 0},  {4, 6},   {4, 9},
      {6, 0},   {6, 1},  {6, 7},   {6, 8},  {6, 9},   {6, 10}, {6, 25}, {7, 0},  {7, 1},   {7, 6},
      {8, 0},   {8, 6},  {9, 0},   {9, 6},  {9, 10},  {10, 0}, {10, 6}, {10, 9}, {13, 0},  {13, 6},
      {13, 9},  {16, 0}, {16, 6},  {16, 9}, {18, 0},  {18, 6}, {18, 9}, {21, 0}, {21, 22}, {21, 23},
      {21, 24}, {22, 0}, {22, 21}, {23, 0}, {24, 21}, {25, 0}, {26, 0},
  };
  return p;
}

struct Frame {
  mx_media_frame* f;
  mx_media_frame_mem m{};
  explicit Frame(int32_t format, int w = kW, int h = kH)
      : f(mx_video_frame_alloc(1, nullptr, mx_video_format_make(format, w, h))) {
    EXPECT_EQ(mx_media_frame_map(f, &m, MX_MAP_WRITE), 0);
  }
  ~Frame() {
    mx_media_frame_unmap(f, MX_MAP_WRITE);
    mx_media_frame_unref(f);
  }
};

void fill_argb(Frame& a, Rgb top, Rgb bottom) {
  for (int y = 0; y < kH; ++y) {
    Rgb c = y < kH / 2 ? top : bottom;
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = a.m.data[0] + y * a.m.stride[0] + x * 4;
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
      p[3] = 255;
    }
  }
}

// A picture of format `f` showing `c`, made without the routine under test where possible.
bool paint(Frame& out, int f, Rgb c) {
  if (f == 0) {
    fill_argb(out, c, c);
    return true;
  }
  Frame argb(0);
  fill_argb(argb, c, c);
  if (pairs().count({0, f}))
    return mx_video_convert(&argb.m, &out.m, 0, f, kW, kH, false) == 0;
  Frame i420(6);
  if (mx_video_convert(&argb.m, &i420.m, 0, 6, kW, kH, false) != 0)
    return false;
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = out.m.data[0] + y * out.m.stride[0];
    for (int x = 0; x < kW; ++x) {
      uint8_t Y = i420.m.data[0][y * i420.m.stride[0] + x];
      uint8_t U = i420.m.data[1][(y / 2) * i420.m.stride[1] + x / 2];
      uint8_t V = i420.m.data[2][(y / 2) * i420.m.stride[2] + x / 2];
      switch (f) {
        case 2: {  // bytes R G B A
          uint8_t px[] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255};
          memcpy(row + x * 4, px, 4);
          break;
        }
        case 3: {  // bytes A B G R
          uint8_t px[] = {255, uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)};
          memcpy(row + x * 4, px, 4);
          break;
        }
        case 4: {  // bytes B G R
          uint8_t px[] = {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)};
          memcpy(row + x * 3, px, 3);
          break;
        }
        case 16: {  // Y0 U Y1 V
          uint8_t* p = row + (x / 2) * 4;
          p[(x & 1) * 2] = Y;
          p[1] = U;
          p[3] = V;
          break;
        }
        case 18: {  // U Y0 V Y1
          uint8_t* p = row + (x / 2) * 4;
          p[1 + (x & 1) * 2] = Y;
          p[0] = U;
          p[2] = V;
          break;
        }
        default:
          break;
      }
    }
  }
  switch (f) {
    case 13:  // I420 with the V plane second
      libyuv::I420Copy(i420.m.data[0], i420.m.stride[0], i420.m.data[2], i420.m.stride[2],
                       i420.m.data[1], i420.m.stride[1], out.m.data[0], out.m.stride[0],
                       out.m.data[1], out.m.stride[1], out.m.data[2], out.m.stride[2], kW, kH);
      break;
    case 25:
    case 26:
      return mx_video_convert(&i420.m, &out.m, 6, 25, kW, kH, false) == 0;
    default:
      break;
  }
  return true;
}

// Reads a picture of format f back as ARGB, through routines other than the one under test.
bool read_back(Frame& in, int f, Frame& argb) {
  if (f == 0)
    return libyuv::ARGBCopy(in.m.data[0], in.m.stride[0], argb.m.data[0], argb.m.stride[0], kW,
                            kH) == 0;
  if (pairs().count({f, 0}))
    return mx_video_convert(&in.m, &argb.m, f, 0, kW, kH, false) == 0;
  if (f == 24) {
    Frame j420(21);
    return mx_video_convert(&in.m, &j420.m, 24, 21, kW, kH, false) == 0 &&
           mx_video_convert(&j420.m, &argb.m, 21, 0, kW, kH, false) == 0;
  }
  return false;
}

Rgb pixel(const Frame& argb, int x, int y) {
  const uint8_t* p = argb.m.data[0] + y * argb.m.stride[0] + x * 4;
  return {p[2], p[1], p[0]};
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

TEST(VideoConvert, EveryPairOfTheTable) {
  const Rgb colour{200, 60, 30};  // far from grey, so swapped chroma shows
  for (int s = 0; s < kMxVideoFormatCount; ++s) {
    for (int d = 0; d < kMxVideoFormatCount; ++d) {
      SCOPED_TRACE(testing::Message() << s << " -> " << d);
      bool listed = pairs().count({s, d}) == 1;
      EXPECT_EQ(mx_video_convert_supported(s, d), listed || s == d);
      if (s == d)
        continue;
      Frame src(s);
      Frame dst(d);
      if (!listed) {
        EXPECT_EQ(mx_video_convert(&src.m, &dst.m, s, d, kW, kH, false), -114);
        continue;
      }
      ASSERT_TRUE(paint(src, s, colour));
      ASSERT_EQ(mx_video_convert(&src.m, &dst.m, s, d, kW, kH, false), 0);
      Frame back(0);
      ASSERT_TRUE(read_back(dst, d, back));
      // The other 10-bit layout uses another matrix: only its brightness order is checked.
      if (s == 26) {
        Rgb p = pixel(back, 3, 3);
        EXPECT_GT(p.r, p.b);
        continue;
      }
      EXPECT_TRUE(near(pixel(back, 5, 5), colour, 14))
          << pixel(back, 5, 5).r << "," << pixel(back, 5, 5).g << "," << pixel(back, 5, 5).b;
    }
  }
}

TEST(VideoConvert, UnknownFormatsAndBadSizes) {
  Frame a(0);
  Frame b(6);
  EXPECT_EQ(mx_video_convert(&a.m, &b.m, -1, 6, kW, kH, false), -114);
  EXPECT_EQ(mx_video_convert(&a.m, &b.m, 0, 28, kW, kH, false), -114);
  EXPECT_EQ(mx_video_convert(&a.m, &b.m, 9, 21, kW, kH, false), -114);
  EXPECT_EQ(mx_video_convert(&a.m, &b.m, 0, 6, 0, kH, false), -1);
  EXPECT_EQ(mx_video_convert(nullptr, &b.m, 0, 6, kW, kH, false), -1);
}

TEST(VideoConvert, FlipTurnsThePictureUpsideDown) {
  const Rgb red{220, 20, 20};
  const Rgb blue{20, 20, 220};
  // Through a conversion, through the plain copy of equal formats and through the two
  // routines made of several steps.
  for (int f : {6, 0, 24, 23}) {
    SCOPED_TRACE(f);
    Frame argb(0);
    fill_argb(argb, red, blue);
    Frame mid(f);
    ASSERT_EQ(mx_video_convert(&argb.m, &mid.m, 0, f, kW, kH, true), 0);
    Frame back(0);
    ASSERT_TRUE(read_back(mid, f, back));
    EXPECT_TRUE(near(pixel(back, 2, 0), blue, 14));
    EXPECT_TRUE(near(pixel(back, 2, kH - 1), red, 14));
  }
}

TEST(VideoConvert, PackedCopyStaysInsideTheRow) {
  // Packed 4:2:2 rows are ceil(width / 2) * 4 bytes: copying width * 4 would run past them.
  const int w = 5, h = 2;
  std::vector<uint8_t> src(12 * h, 0x11), dst(12 * h + 16, 0x77);
  mx_media_frame_mem s{}, d{};
  s.count = d.count = 1;
  s.data[0] = src.data();
  d.data[0] = dst.data();
  s.stride[0] = d.stride[0] = 12;
  ASSERT_EQ(mx_video_convert(&s, &d, 16, 16, w, h, false), 0);
  EXPECT_EQ(dst[12 * h - 1], 0x11);
  EXPECT_EQ(dst[12 * h], 0x77);
}

TEST(SizeFitFill, Shapes) {
  EXPECT_TRUE(mx_size_equal(mx_size_fit({1920, 1080}, {1280, 720}), mx_size{1280, 720}));
  EXPECT_TRUE(mx_size_equal(mx_size_fit({1080, 1920}, {720, 1280}), mx_size{720, 1280}));
  EXPECT_TRUE(mx_size_equal(mx_size_fit({2880, 1800}, {1728, 1080}), mx_size{1728, 1080}));
  EXPECT_TRUE(mx_size_equal(mx_size_fit({1000, 1000}, {1280, 720}), mx_size{720, 720}));
  EXPECT_TRUE(mx_size_equal(mx_size_fill({640, 480}, {1280, 720}), mx_size{1280, 960}));
  EXPECT_TRUE(mx_size_equal(mx_size_fill({1000, 1000}, {1280, 720}), mx_size{1280, 1280}));
}

}  // namespace
