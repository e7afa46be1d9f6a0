// The device frame adaptation: output sizes per mode and orientation, and pixels equal to
// the libyuv calls the adaptation stands for.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "device/mx_device.h"
#include "media/mx_video_format.h"

namespace {

mx_media_frame* argb(int32_t w, int32_t h) {
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(0, w, h));
  mx_media_frame_mem m{};
  mx_media_frame_map(f, &m, MX_MAP_WRITE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = m.data[0] + y * m.stride[0] + x * 4;
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  }
  mx_media_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

struct Mapped {
  mx_media_frame* f;
  mx_media_frame_mem m{};
  explicit Mapped(mx_media_frame* frame) : f(frame) { mx_video_frame_map(f, &m, MX_MAP_READ); }
  ~Mapped() { mx_video_frame_unmap(f, MX_MAP_READ); }
};

// Planes of an I420 picture, tightly packed.
struct I420 {
  int w, h;
  std::vector<uint8_t> y, u, v;
  I420(int width, int height)
      : w(width),
        h(height),
        y(static_cast<size_t>(width) * height),
        u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)),
        v(u.size()) {}
  int cw() const { return (w + 1) / 2; }
};

void expect_same_i420(const I420& want, mx_media_frame* got) {
  ASSERT_EQ(6, got->format.video.format);
  ASSERT_EQ(want.w, got->format.video.width);
  ASSERT_EQ(want.h, got->format.video.height);
  Mapped m(got);
  for (int r = 0; r < want.h; ++r)
    ASSERT_EQ(0, memcmp(m.m.data[0] + r * m.m.stride[0], &want.y[r * want.w], want.w)) << r;
  for (int r = 0; r < (want.h + 1) / 2; ++r) {
    ASSERT_EQ(0, memcmp(m.m.data[1] + r * m.m.stride[1], &want.u[r * want.cw()], want.cw()));
    ASSERT_EQ(0, memcmp(m.m.data[2] + r * m.m.stride[2], &want.v[r * want.cw()], want.cw()));
  }
}

// libyuv: scale ARGB to (sw, sh), then convert the centred (w, h) window to I420.
I420 direct_argb(mx_media_frame* in, int sw, int sh, int w, int h) {
  Mapped src(in);
  std::vector<uint8_t> scaled(static_cast<size_t>(sw) * sh * 4);
  libyuv::ARGBScale(src.m.data[0], src.m.stride[0], in->format.video.width, in->format.video.height,
                    scaled.data(), sw * 4, sw, sh, libyuv::kFilterBilinear);
  int ox = (sw - w) / 2;
  int oy = (sh - h) / 2;
  I420 out(w, h);
  libyuv::ARGBToI420(scaled.data() + oy * sw * 4 + ox * 4, sw * 4, out.y.data(), w, out.u.data(),
                     out.cw(), out.v.data(), out.cw(), w, h);
  return out;
}

struct AdaptCase {
  int in_w, in_h, w, h, mode;
  int out_w, out_h;
};

TEST(MediaAdapt, OutputSizesAndPixels) {
  const AdaptCase cases[] = {
      {1920, 1080, 1280, 720, 2, 1280, 720},  // fit, scaled
      {1080, 1920, 1280, 720, 2, 720, 1280},  // portrait input: the target turns
      {640, 480, 1280, 720, 1, 1280, 720},    // cover: scaled to 1280 x 960, cut
      {1000, 1000, 1280, 720, 2, 720, 720},   // fit keeps the shape
      {2880, 1800, 1728, 1080, 2, 1728, 1080},
  };
  for (const AdaptCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_w << "x" << c.in_h << " mode " << c.mode);
    mx_media_adapter a{};
    mx_media_frame* in = argb(c.in_w, c.in_h);
    mx_media_frame* out = mx_media_adapt(&a, in, 6, c.w, c.h, c.mode, false, false);
    ASSERT_NE(nullptr, out);
    mx_size target = {c.out_w, c.out_h};
    mx_size scaled = c.mode == 1 ? mx_size_fill({c.in_w, c.in_h}, target)
                                 : mx_size_fit({c.in_w, c.in_h}, target);
    expect_same_i420(direct_argb(in, scaled.width, scaled.height, c.out_w, c.out_h), out);
    mx_media_frame_unref(out);
    mx_media_frame_unref(in);
    mx_media_adapter_reset(&a);
  }
}

TEST(MediaAdapt, UnchangedInputIsReturnedAsIs) {
  mx_media_adapter a{};
  mx_media_frame* in = argb(640, 360);
  // Fit: smaller than the target and in its format.
  mx_media_frame* same = mx_media_adapt(&a, in, 0, 1280, 720, 2, false, false);
  EXPECT_EQ(in, same);
  EXPECT_EQ(2, in->refs);
  mx_media_frame_unref(same);
  // Cover: exactly the target.
  same = mx_media_adapt(&a, in, 0, 640, 360, 1, false, false);
  EXPECT_EQ(in, same);
  mx_media_frame_unref(same);
  // Forced: a copy.
  mx_media_frame* copy = mx_media_adapt(&a, in, 0, 640, 360, 1, true, false);
  EXPECT_NE(in, copy);
  EXPECT_EQ(640, copy->format.video.width);
  mx_media_frame_unref(copy);
  EXPECT_EQ(nullptr, mx_media_adapt(&a, in, -1, 640, 360, 1, false, false));
  EXPECT_EQ(nullptr, mx_media_adapt(&a, in, 6, 0, 360, 1, false, false));
  EXPECT_EQ(nullptr, mx_media_adapt(&a, nullptr, 6, 640, 360, 1, false, false));
  mx_media_frame_unref(in);
  mx_media_adapter_reset(&a);
}

TEST(MediaAdapt, OutputFramesComeFromTheKeptPool) {
  mx_media_adapter a{};
  mx_media_frame* in = argb(1920, 1080);
  mx_media_frame* first = mx_media_adapt(&a, in, 9, 1280, 720, 2, false, false);
  ASSERT_NE(nullptr, first);
  in->format.video.rotation = 90;
  mx_media_frame* kept = a.scaled;
  mx_media_frame_unref(first);
  mx_media_frame* second = mx_media_adapt(&a, in, 9, 1280, 720, 2, false, false);
  EXPECT_EQ(first, second);   // recycled
  EXPECT_EQ(kept, a.scaled);  // the intermediate stays
  EXPECT_EQ(90, second->format.video.rotation);
  mx_media_frame_unref(second);
  // Another target size: a new pool.
  mx_media_frame* other = mx_media_adapt(&a, in, 9, 640, 360, 2, false, false);
  EXPECT_EQ(640, other->format.video.width);
  mx_media_frame_unref(other);
  mx_media_frame_unref(in);
  mx_media_adapter_reset(&a);
}

TEST(MediaAdapt, NonScalableInputGoesThroughI420) {
  // NV12 in, I420 out: converted at the input size, then scaled into the output.
  mx_media_adapter a{};
  mx_media_frame* src = argb(320, 180);
  mx_media_frame* nv12 = mx_video_frame_alloc_default(nullptr, mx_video_format_make(9, 320, 180));
  ASSERT_EQ(0, mx_video_frame_transfer(src, nv12));
  mx_media_frame* out = mx_media_adapt(&a, nv12, 6, 160, 90, 2, false, false);
  ASSERT_NE(nullptr, out);
  I420 mid(320, 180), want(160, 90);
  {
    Mapped m(nv12);
    libyuv::NV12ToI420(m.m.data[0], m.m.stride[0], m.m.data[1], m.m.stride[1], mid.y.data(), 320,
                       mid.u.data(), mid.cw(), mid.v.data(), mid.cw(), 320, 180);
  }
  libyuv::I420Scale(mid.y.data(), 320, mid.u.data(), mid.cw(), mid.v.data(), mid.cw(), 320, 180,
                    want.y.data(), 160, want.u.data(), want.cw(), want.v.data(), want.cw(), 160, 90,
                    libyuv::kFilterBilinear);
  expect_same_i420(want, out);
  mx_media_frame_unref(out);
  // NV12 to a non-scalable format with scaling: through I420 twice and a conversion.
  mx_media_frame* nv21 = mx_media_adapt(&a, nv12, 10, 160, 90, 2, false, false);
  ASSERT_NE(nullptr, nv21);
  EXPECT_EQ(10, nv21->format.video.format);
  EXPECT_EQ(160, nv21->format.video.width);
  mx_media_frame_unref(nv21);
  for (mx_media_frame* f : {src, nv12})
    mx_media_frame_unref(f);
  mx_media_adapter_reset(&a);
}

TEST(MediaAdapt, ScaleFillCutsTheCentre) {
  mx_media_frame* in = argb(1920, 1080);
  mx_media_frame* out = mx_video_frame_alloc_default(nullptr, mx_video_format_make(0, 640, 640));
  ASSERT_EQ(0, mx_video_frame_scale_fill(in, out));
  std::vector<uint8_t> want(640 * 640 * 4);
  {
    Mapped m(in);
    libyuv::ARGBScale(m.m.data[0] + 420 * 4, m.m.stride[0], 1080, 1080, want.data(), 640 * 4, 640,
                      640, libyuv::kFilterBilinear);
  }
  Mapped got(out);
  for (int r = 0; r < 640; ++r)
    ASSERT_EQ(0, memcmp(got.m.data[0] + r * got.m.stride[0], &want[r * 640 * 4], 640 * 4)) << r;
  mx_media_frame* i420 = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, 64, 64));
  mx_media_frame* nv12 = mx_video_frame_alloc_default(nullptr, mx_video_format_make(9, 64, 64));
  EXPECT_EQ(-114, mx_video_frame_scale_fill(in, i420));    // formats differ
  EXPECT_EQ(-114, mx_video_frame_scale_fill(nv12, nv12));  // not scalable
  EXPECT_EQ(-114, mx_video_frame_scale(nv12, nv12));
  for (mx_media_frame* f : {in, out, i420, nv12})
    mx_media_frame_unref(f);
}

TEST(MediaAdapt, CropTransferRules) {
  mx_media_frame* big = argb(64, 64);
  mx_media_frame* small = mx_video_frame_alloc_default(nullptr, mx_video_format_make(0, 32, 16));
  EXPECT_EQ(-1, mx_video_frame_crop_transfer(small, big, false));  // source smaller
  ASSERT_EQ(0, mx_video_frame_crop_transfer(big, small, false));
  Mapped b(big), s(small);
  // The centred window starts at (16, 24).
  EXPECT_EQ(0, memcmp(s.m.data[0], b.m.data[0] + 24 * b.m.stride[0] + 16 * 4, 32 * 4));
  mx_media_frame_unref(big);
  mx_media_frame_unref(small);
}

}  // namespace
