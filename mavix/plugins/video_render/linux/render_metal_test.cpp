// The Metal renderer without a Metal device (there is none on Linux): surfaces that are not
// valid and never ask their delegate to draw, textures that keep asking for an upload, and the
// device-independent rules (pipelines by blend mode, scissors, plane formats, clear colours,
// fill arguments); registration with the display link through the surface's delegate.
#include "plugins/video_render/linux/render_metal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/mx_file.h"
#include "base/mx_geometry.h"
#include "media/mx_media_frame.h"
#include "platform/mainthread/main_thread.h"
#include "plugins/video_render/linux/render_surface_metal.h"
#include "plugins/video_render/linux/vsync.h"

namespace render {
namespace {

struct RmDelegate : SurfaceDelegate {
  int enable_asked = 0, draws = 0;
  bool draw(MXCanvasBase*) override {
    ++draws;
    return true;
  }
  bool enableDraw() override {
    ++enable_asked;
    return true;
  }
};

platform::metal::Layer* RmLayer(double w, double h) {
  auto* l = new platform::metal::Layer();
  l->setBounds({w, h});
  return l;
}

TEST(RenderMetal, WithoutADeviceTheSurfaceIsNotValidAndNeverDraws) {
  MXSurfaceMetal s(RmLayer(640, 360));
  EXPECT_FALSE(s.isValid());
  EXPECT_EQ(nullptr, s.canvas());
  EXPECT_EQ(nullptr, s.layer()->device());
  EXPECT_EQ(640, s.size().width);
  EXPECT_EQ(360, s.size().height);
  RmDelegate d;
  s.setDelegate(&d);
  s.invalidate();
  s.draw();
  s.onVsync();
  EXPECT_EQ(0, d.enable_asked);
  EXPECT_EQ(0, d.draws);
  EXPECT_TRUE(s.needsDraw());  // still invalidated
  s.setDelegate(nullptr);
  // The factory's choice: Metal is not available, so a root view's surface is the OpenGL one.
  EXPECT_FALSE(mx_metal_available());
}

TEST(RenderMetal, ClearColourAndDrawableSize) {
  MXSurfaceMetal s(RmLayer(400, 300));
  struct Case {
    uint32_t argb;
    double rgba[4];
  } cases[] = {
      {0x00000000u, {0, 0, 0, 0}},
      {0xFF000000u, {0, 0, 0, 1}},
      {0x80FF4000u, {1, 64 / 255.0, 0, 128 / 255.0}},
      {0x12345678u, {0x34 / 255.0, 0x56 / 255.0, 0x78 / 255.0, 0x12 / 255.0}},
  };
  const double* start = s.clearColorComponents();
  EXPECT_EQ(1, start[3]);
  for (const Case& c : cases) {
    s.setColor(c.argb);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(c.rgba[i], s.clearColorComponents()[i]) << std::hex << c.argb << " " << i;
    EXPECT_EQ(c.argb, s.clearColor().argb);
  }
  // Scale 1 to 2 with the geometry dirty: the drawable doubles at once.
  ASSERT_TRUE(s.geometryDirty());
  s.setScale(2, 2);
  EXPECT_EQ(800, s.layer()->drawableSize().width);
  EXPECT_EQ(600, s.layer()->drawableSize().height);
  EXPECT_EQ(2, s.scale(true));
}

TEST(RenderMetal, TexturesAndCanvasWithoutADevice) {
  MXSurfaceMetal s(RmLayer(64, 64));
  std::unique_ptr<MXTextureBase> t(s.createTexture());
  EXPECT_EQ(1u, t->flags);
  EXPECT_FALSE(t->bind(nullptr));  // no frame held
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(9, 16, 16));
  ASSERT_NE(nullptr, f);
  ASSERT_TRUE(t->update(f, 2));
  EXPECT_TRUE(t->needsUpload());
  EXPECT_TRUE(t->bind(nullptr));
  EXPECT_TRUE(t->needsUpload());  // the failed upload is tried again at the next bind
  mx_media_frame_unref(f);
  MXCanvasMetal c(&s, nullptr);
  EXPECT_FALSE(c.isValid());
  c.setBlendMode(3);
  c.fillRect({0, 0, 10, 10});
  c.drawTexture(t.get(), {0, 0, 10, 10});
  EXPECT_EQ(3, c.blendMode());  // drawTexture's save/restore leaves the canvas as it was
}

TEST(RenderMetal, PipelinesScissorsAndPlaneFormats) {
  struct Blend {
    int32_t mode, pipeline;
  } blends[] = {{0, 0}, {1, 2}, {2, 2}, {3, 2}, {9, 9}, {10, 10}, {11, 2}, {-1, 2}};
  for (const Blend& b : blends)
    EXPECT_EQ(b.pipeline, metal::pipeline_for_blend(b.mode)) << b.mode;

  struct Sc {
    const char* name;
    Rect clip;
    bool has_clip;
    float sx, sy;
    metal::Scissor want;
  } scissors[] = {
      {"no clip", {}, false, 1, 1, {0, 0, 640, 360}},
      {"no clip, scale 2", {}, false, 2, 2, {0, 0, 1280, 720}},
      {"clip inside", {10, 20, 110, 220}, true, 2, 2, {20, 40, 200, 400}},
      {"clip over the edge", {600, 300, 700, 400}, true, 1, 1, {600, 300, 40, 60}},
      {"clip outside", {700, 0, 800, 100}, true, 1, 1, {0, 0, 0, 0}},
  };
  for (const Sc& c : scissors) {
    metal::Scissor got = metal::scissor(640, 360, c.clip, c.has_clip, c.sx, c.sy);
    EXPECT_EQ(c.want.x, got.x) << c.name;
    EXPECT_EQ(c.want.y, got.y) << c.name;
    EXPECT_EQ(c.want.width, got.width) << c.name;
    EXPECT_EQ(c.want.height, got.height) << c.name;
  }

  using PF = platform::metal::PixelFormat;
  struct Planes {
    int32_t code;
    PF p0, p1, p2;
  } planes[] = {
      {0, PF::kBGRA8Unorm, PF::kInvalid, PF::kInvalid},
      {1, PF::kBGRA8Unorm, PF::kInvalid, PF::kInvalid},
      {2, PF::kR8Unorm, PF::kR8Unorm, PF::kR8Unorm},
      {3, PF::kR8Unorm, PF::kR8Unorm, PF::kR8Unorm},
      {4, PF::kR8Unorm, PF::kRG8Unorm, PF::kInvalid},
      {5, PF::kR8Unorm, PF::kRG8Unorm, PF::kInvalid},
      {6, PF::kR8Unorm, PF::kRG8Unorm, PF::kInvalid},
      {7, PF::kInvalid, PF::kInvalid, PF::kInvalid},
      {8, PF::kInvalid, PF::kInvalid, PF::kInvalid},
  };
  for (const Planes& p : planes) {
    EXPECT_EQ(p.p0, metal::plane_pixel_format(p.code, 0)) << p.code;
    EXPECT_EQ(p.p1, metal::plane_pixel_format(p.code, 1)) << p.code;
    EXPECT_EQ(p.p2, metal::plane_pixel_format(p.code, 2)) << p.code;
  }
  // Format 24 (NV12 full range) draws through code 5: two planes, R8 and RG8.
  EXPECT_EQ(5, shader_code(24));

  render_color_u c{0x80FF4000u};
  metal::FragmentIn fill = metal::fill_arguments(c);
  EXPECT_EQ(65535u, fill.format);
  EXPECT_FLOAT_EQ(1.0f, fill.draw_color[0]);
  EXPECT_FLOAT_EQ(64 / 255.0f, fill.draw_color[1]);
  EXPECT_FLOAT_EQ(0.0f, fill.draw_color[2]);
  EXPECT_FLOAT_EQ(128 / 255.0f, fill.draw_color[3]);
  metal::FragmentIn tex = metal::texture_arguments(4);
  EXPECT_EQ(4u, tex.format);
  EXPECT_EQ(0.0f, tex.draw_color[3]);
  EXPECT_EQ(65535, metal::kFormatCodes[7]);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(i, metal::kFormatCodes[i]);
}

TEST(RenderMetal, SurfacesWithADelegateAreOnTheDisplayLink) {
  VsyncHolder& h = VsyncHolder::shared();
  ASSERT_TRUE(h.targets().empty());
  RmDelegate d;
  auto a = std::make_unique<MXSurfaceMetal>(RmLayer(10, 10));
  auto b = std::make_unique<MXSurfaceMetal>(RmLayer(10, 10));
  a->setDelegate(&d);
  ASSERT_NE(nullptr, h.vsync());
  EXPECT_FALSE(h.vsync()->paused());
  b->setDelegate(&d);
  a->setDelegate(&d);                                                // once only
  EXPECT_EQ((std::vector<IVsync*>{b.get(), a.get()}), h.targets());  // newest first
  b.reset();  // a surface leaves the link when it goes
  EXPECT_EQ((std::vector<IVsync*>{a.get()}), h.targets());
  a->setDelegate(nullptr);
  EXPECT_TRUE(h.targets().empty());
  EXPECT_EQ(nullptr, h.vsync());  // the last one gone: the link is released
  // Ticks it posted meanwhile find no Vsync; they are not left for later tests.
  platform::mainthread::discardPending();
}

}  // namespace
}  // namespace render
