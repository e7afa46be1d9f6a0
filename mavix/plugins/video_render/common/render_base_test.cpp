// The renderer's shared base: canvas state, texture updates and realignment, surface geometry,
// the format table and the colour conversion.
#include "plugins/video_render/common/render_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/mx_geometry.h"
#include "media/mx_media_frame.h"

namespace {

using render::Rect;

class RbCanvas : public render::MXCanvasBase {
 public:
  RbCanvas() : MXCanvasBase(nullptr) {}
  bool isValid() const override { return true; }
  void fillRect(const Rect&) override {}
  void drawTexture(render::MXTextureBase*, const Rect&) override {}
};

class RbTexture : public render::MXTextureBase {
 public:
  bool bind(render::MXCanvasBase*) override { return true; }
};

class RbSurface : public render::MXSurfaceBase {
 public:
  bool isValid() const override { return true; }
  render::MXTextureBase* createTexture() override { return new RbTexture(); }
  void invalidate() override {}
  void beginDraw() override { rebuilt = rebuildProjection(); }
  void endDraw() override {}
  void draw() override {}
  bool rebuilt = false;
};

void RbExpectRect(const Rect& want, const Rect& got) {
  EXPECT_FLOAT_EQ(want.left, got.left);
  EXPECT_FLOAT_EQ(want.top, got.top);
  EXPECT_FLOAT_EQ(want.right, got.right);
  EXPECT_FLOAT_EQ(want.bottom, got.bottom);
}

TEST(RenderBase, ClipsTransformsAndSavedStates) {
  RbCanvas c;
  // A clip when none is set becomes the clip; it is taken through the transform.
  c.translate(10, 20, 0);
  c.clipRect({0, 0, 100, 50});
  RbExpectRect({10, 20, 110, 70}, c.clip());
  c.clipRect({50, 25, 300, 300});  // intersected
  RbExpectRect({60, 45, 110, 70}, c.clip());
  // Disjoint: no clipping at all.
  c.clipRect({500, 500, 600, 600});
  RbExpectRect({}, c.clip());
  // Save and restore bring back transform, clip and blend mode, not the colour.
  c.clipRect({0, 0, 10, 10});
  c.setBlendMode(9);
  c.save();
  c.translate(5, 5, 0);
  c.setBlendMode(10);
  c.setColor(0x80112233u);
  c.clipRect({0, 0, 100, 100});
  c.restore();
  EXPECT_EQ(9, c.blendMode());
  EXPECT_EQ(0x80112233u, c.color().argb);
  RbExpectRect({10, 20, 20, 30}, c.clip());
  EXPECT_FLOAT_EQ(10, c.transform().m[12]);
  // Restoring more often than saving leaves the state as it is.
  c.restore();
  c.restore();
  EXPECT_EQ(9, c.blendMode());
  EXPECT_FLOAT_EQ(20, c.transform().m[13]);
  // A quarter turn about z, then a translation: (1, 0) goes along the turned x axis.
  RbCanvas r;
  r.rotate(static_cast<float>(M_PI / 2), 0, 0, 1);
  r.translate(1, 0, 0);
  EXPECT_NEAR(0, r.transform().m[12], 1e-6);
  EXPECT_NEAR(1, r.transform().m[13], 1e-6);
  r.scale(2, 3, 1);
  EXPECT_NEAR(2 * std::cos(M_PI / 2), r.transform().m[0], 1e-6);
  EXPECT_NEAR(2, r.transform().m[1], 1e-6);
  EXPECT_NEAR(-3, r.transform().m[4], 1e-6);
}

TEST(RenderBase, TextureUpdatesAndSizes) {
  RbTexture t;
  EXPECT_FALSE(t.isValid());
  EXPECT_EQ(-1, t.format());
  EXPECT_EQ(0, t.size().width);
  mx_video_format vf = mx_video_format_make(9, 64, 32);
  vf.crop_left = 2;
  vf.crop_right = 4;
  vf.crop_top = 1;
  vf.rotation = 1;
  mx_media_frame* nv12 = mx_video_frame_alloc_default(nullptr, vf);
  ASSERT_TRUE(t.update(nv12, 2));
  EXPECT_TRUE(t.isValid());
  EXPECT_TRUE(t.needsUpload());
  EXPECT_FALSE(t.geometryChanged());
  EXPECT_EQ(58, t.size().width);
  EXPECT_EQ(31, t.size().height);
  EXPECT_EQ(64, t.fullSize().width);
  EXPECT_EQ(1, t.rotation());
  EXPECT_EQ(2, t.blendMode());
  // Format 2 is refused; the held frame stays.
  mx_media_frame* abgr = mx_video_frame_alloc_default(nullptr, mx_video_format_make(2, 8, 8));
  EXPECT_FALSE(t.update(abgr, 0));
  EXPECT_EQ(nv12, t.frame());
  // Another size marks the geometry as changed.
  mx_media_frame* other = mx_video_frame_alloc_default(nullptr, mx_video_format_make(9, 32, 32));
  ASSERT_TRUE(t.update(other, 0));
  EXPECT_TRUE(t.geometryChanged());
  for (mx_media_frame* f : {nv12, abgr, other})
    mx_media_frame_unref(f);
}

TEST(RenderBase, RowAlignmentAndRealign) {
  struct Case {
    int32_t row, stride, alignment;
  } cases[] = {{1280, 1280, 1}, {1278, 1280, 4}, {1280, 1344, 512},
               {1276, 1280, 8}, {100, 128, 32},  {0, 64, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.alignment, render::row_alignment(c.row, c.stride)) << c.row << "/" << c.stride;

  // Rows already 8-aligned: the frame itself.
  RbTexture aligned;
  mx_media_frame* f = mx_video_frame_alloc(8, nullptr, mx_video_format_make(1, 320, 4));
  ASSERT_TRUE(aligned.update(f, 2));
  EXPECT_EQ(f, aligned.realign(8));
  mx_media_frame_unref(f);

  // 1280-byte rows in 1344-byte strides (320 BGRA pixels padded to 336): a copy with 8-aligned
  // rows that keeps the pixels and becomes the held frame.
  const int32_t w = 320, h = 3, stride = 1344;
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x)
      bytes[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(x + y);
  mx_media_frame* padded = mx_video_frame_wrap_packed(w, h, stride, bytes.data());
  ASSERT_NE(nullptr, padded);
  padded->format.video.format = 1;
  RbTexture t;
  ASSERT_TRUE(t.update(padded, 2));
  mx_media_frame* copy = t.realign(8);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(padded, copy);
  EXPECT_EQ(copy, t.frame());
  mx_media_frame_mem m{};
  ASSERT_EQ(0, mx_media_frame_map(copy, &m, MX_MAP_READ));
  EXPECT_EQ(0, m.stride[0] % 8);
  EXPECT_LT(m.stride[0], stride);
  EXPECT_EQ(static_cast<uint8_t>(100 + 2), m.data[0][2 * m.stride[0] + 100]);
  mx_media_frame_unmap(copy, MX_MAP_READ);
  mx_media_frame_unref(padded);
}

TEST(RenderBase, SurfaceGeometryAndProjection) {
  RbSurface s;
  EXPECT_TRUE(s.geometryDirty());
  s.setSize({640, 360});
  s.beginDraw();
  EXPECT_TRUE(s.rebuilt);
  EXPECT_FALSE(s.geometryDirty());
  const float* m = s.projection().m;
  EXPECT_FLOAT_EQ(2.0f / 640, m[0]);
  EXPECT_FLOAT_EQ(-2.0f / 360, m[5]);
  EXPECT_FLOAT_EQ(-1, m[10]);
  EXPECT_FLOAT_EQ(-1, m[12]);
  EXPECT_FLOAT_EQ(1, m[13]);
  EXPECT_FLOAT_EQ(1, m[15]);
  EXPECT_FLOAT_EQ(0, m[1]);
  // Unchanged values keep it clean; a resize rebuilds at the next draw, not before.
  s.setSize({640, 360});
  s.setScale(1, 1);
  EXPECT_FALSE(s.geometryDirty());
  s.setSize({1280, 720});
  EXPECT_TRUE(s.geometryDirty());
  EXPECT_FLOAT_EQ(2.0f / 640, s.projection().m[0]);
  s.beginDraw();
  EXPECT_FLOAT_EQ(2.0f / 1280, s.projection().m[0]);
  s.setScale(2, 2);
  EXPECT_TRUE(s.geometryDirty());
  EXPECT_FLOAT_EQ(2, s.scale(true));
}

TEST(RenderBase, FormatsAndShaderCodes) {
  struct Code {
    int32_t format, code;
  } codes[] = {{0, 0},  {1, 1},  {6, 2},  {8, 2}, {9, 4},  {10, 6}, {21, 3},
               {23, 3}, {24, 5}, {27, 7}, {2, 8}, {28, 8}, {-1, 8}};
  for (const Code& c : codes)
    EXPECT_EQ(c.code, render::shader_code(c.format)) << c.format;
  for (int32_t f : {0, 1, 6, 8, 9, 10, 21, 23, 24, 27})
    EXPECT_TRUE(render::format_supported(f)) << f;
  for (int32_t f : {2, 3, 7, 11, 22, 25, 28, 100})
    EXPECT_FALSE(render::format_supported(f)) << f;

  // The colours of each code are drawn by the shader itself: render_gl_e2e.cpp.
}

}  // namespace
