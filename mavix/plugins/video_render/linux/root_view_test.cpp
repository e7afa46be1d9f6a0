// Root and video views over a recording surface: draw rectangles per scale type and rotation,
// hit tests and ordering, overlay layers, and what reaches the canvas.
#include "plugins/video_render/linux/root_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/mx_variant.h"
#include "media/mx_media_frame.h"

namespace {

using render::Rect;
using render::ViewRect;

struct RvDraw {
  bool texture;  // else a fill
  Rect rect;
  float tx, ty;  // the transform's translation at the call
  int32_t blend;
  uint32_t color;
};

class RvCanvas : public render::MXCanvasBase {
 public:
  explicit RvCanvas(render::MXSurfaceBase* s) : MXCanvasBase(s) {}
  bool isValid() const override { return true; }
  void fillRect(const Rect& r) override {
    draws.push_back({false, r, transform_.m[12], transform_.m[13], blend_mode_, color_.argb});
  }
  void drawTexture(render::MXTextureBase* t, const Rect& r) override {
    if (on_texture)
      on_texture();
    draws.push_back({true, r, transform_.m[12], transform_.m[13], t->blendMode(), 0});
  }
  std::vector<RvDraw> draws;
  std::function<void()> on_texture;  // runs in each picture's draw call
};

class RvTexture : public render::MXTextureBase {
 public:
  bool bind(render::MXCanvasBase*) override { return true; }
};

class RvSurface : public render::MXSurfaceBase {
 public:
  RvSurface() { canvas_ = new RvCanvas(this); }
  bool isValid() const override { return true; }
  render::MXTextureBase* createTexture() override { return new RvTexture(); }
  void invalidate() override { ++invalidations; }
  void beginDraw() override {}
  void endDraw() override {}
  void draw() override {
    if (delegate_)
      drew = delegate_->draw(canvas_);
  }
  RvCanvas* recording() { return static_cast<RvCanvas*>(canvas_); }
  int invalidations = 0;
  bool drew = false;
};

mx_media_frame* RvFrame(int32_t format, int32_t w, int32_t h, int32_t rotation = 0) {
  mx_video_format vf = mx_video_format_make(format, w, h);
  vf.rotation = rotation;
  return mx_video_frame_alloc_default(nullptr, vf);
}

void RvExpect(const ViewRect& want, const ViewRect& got) {
  EXPECT_NEAR(want.x, got.x, 0.01);
  EXPECT_NEAR(want.y, got.y, 0.01);
  EXPECT_NEAR(want.width, got.width, 0.01);
  EXPECT_NEAR(want.height, got.height, 0.01);
}

TEST(RootView, DrawRectsPerScaleTypeAndRotation) {
  struct Case {
    const char* name;
    int32_t scale_type;
    int32_t w, h, rotation;
    ViewRect frame;
    ViewRect expected;
  } cases[] = {
      {"fit", 2, 1280, 720, 0, {0, 0, 640, 640}, {0, 140, 640, 360}},
      {"fill", 1, 1280, 720, 0, {0, 0, 640, 640}, {-248.89f, 0, 1137.78f, 640}},
      {"own size", 0, 1280, 720, 0, {0, 0, 640, 640}, {-320, -40, 1280, 720}},
      {"stretch", 7, 1280, 720, 0, {0, 0, 640, 640}, {0, 0, 640, 640}},
      // A quarter turn fits the picture as if the view were 360x640.
      {"fit, quarter turn", 2, 1280, 720, 1, {0, 0, 640, 360}, {0, 218.75f, 360, 202.5f}},
      {"stretch, quarter turn: not exchanged", 5, 1280, 720, 1, {0, 0, 640, 360}, {0, 0, 640, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* surface = new RvSurface();
    render::RootView root(render_surface_of(surface));
    render::VideoView* v = root.addVideoviewWithSource("a");
    v->setFrame(c.frame);
    v->setScaleType(c.scale_type);
    mx_media_frame* f = RvFrame(9, c.w, c.h, c.rotation);
    EXPECT_EQ(-4, v->updateFrame(f));
    surface->draw();
    EXPECT_TRUE(surface->drew);
    RvExpect(c.expected, v->drawRect());
    // The picture is drawn into that rectangle.
    ASSERT_EQ(1u, surface->recording()->draws.size() - 1);  // after the background fill
    const RvDraw& d = surface->recording()->draws.back();
    EXPECT_TRUE(d.texture);
    EXPECT_NEAR(c.expected.x, d.rect.left, 0.01);
    EXPECT_NEAR(c.expected.y + c.expected.height, d.rect.bottom, 0.01);
    EXPECT_EQ(2, d.blend);  // pictures are opaque
    mx_media_frame_unref(f);
  }
}

TEST(RootView, AddHitTestAndOrder) {
  auto* surface = new RvSurface();
  render::RootView root(render_surface_of(surface));
  root.layoutSubviews(1000, 800);
  render::VideoView* a = root.addVideoviewWithSource("a");
  EXPECT_EQ(a, root.addVideoviewWithSource("a"));  // the existing view
  render::VideoView* b = root.addVideoviewWithSource("b");
  render::VideoView* c = root.addVideoviewWithSource("c");
  a->setFrame({0, 0, 500, 500});
  b->setFrame({250, 250, 500, 500});
  c->setFrame({900, 700, 50, 50});
  EXPECT_EQ(b, root.videoviewHitTest(300, 300));  // the later one
  EXPECT_EQ(a, root.videoviewHitTest(100, 100));
  EXPECT_EQ(nullptr, root.videoviewHitTest(990, 10));
  EXPECT_EQ(b, root.getVideoviewWithSource("b"));
  EXPECT_EQ(nullptr, root.getVideoviewWithSource("z"));
  auto order = [&] {
    std::string s;
    for (render::VideoView* v : root.videoviews())
      s += v->viewId();
    return s;
  };
  struct Step {
    const char* name;
    void (render::RootView::*op)(const std::string&);
    const char* source;
    const char* after;
  } steps[] = {
      {"front", &render::RootView::bringToFront, "a", "bca"},
      {"back", &render::RootView::bringToBack, "c", "cba"},
      {"switch with front", &render::RootView::switchWithFront, "c", "abc"},
      {"switch with back", &render::RootView::switchWithBack, "b", "bac"},
      {"unknown changes nothing", &render::RootView::bringToFront, "z", "bac"},
  };
  for (const Step& s : steps) {
    (root.*s.op)(s.source);
    EXPECT_EQ(s.after, order()) << s.name;
  }
  EXPECT_EQ(a, root.videoviewHitTest(300, 300));  // a is now above b
  // Size type 1 follows the root's bounds.
  c->setSizeType(1);
  root.layoutSubviews(640, 480);
  RvExpect({0, 0, 640, 480}, c->frame());
  EXPECT_EQ(640, render_surface_object(root.renderSurface())->size().width);
  root.removeVideoviewWithSource("b");
  EXPECT_EQ("ac", order());
}

mx_media_frame* RvOverlay(uint32_t inum, uint8_t bm) {
  mx_media_frame* f = mx_data_frame_new();
  mx_variant_s* d = mx_data_frame_get(f);
  mx_vdict_set_uint32(d, "inum", inum);
  mx_variant_s* imgs = mx_variant_new_array();
  for (uint32_t i = 0; i < inum; ++i) {
    mx_variant_s* img = mx_variant_new_dict();
    mx_vdict_set_bool(img, "v", true);
    mx_vdict_set_double(img, "l", 320);
    mx_vdict_set_double(img, "t", 180);
    mx_vdict_set_uint32(img, "cw", 1280);
    mx_vdict_set_uint32(img, "ch", 720);
    mx_vdict_set_uint8(img, "bm", bm);
    mx_vdict_set_uint32(img, "w", 64);
    mx_vdict_set_uint32(img, "h", 32);
    std::vector<uint8_t> px(64 * 32 * 4, 0x7f);
    mx_vdict_set_buf(img, "data", px.data(), px.size());
    mx_variant_array_append(imgs, img);
    mx_variant_release(img);
  }
  mx_vdict_set(d, "imgs", imgs);
  mx_variant_release(imgs);
  return f;
}

TEST(RootView, OverlayLayers) {
  auto* surface = new RvSurface();
  render::RootView root(render_surface_of(surface));
  render::VideoView* v = root.addVideoviewWithSource("cast");
  v->setFrame({0, 0, 640, 360});
  v->setBackgroundColor({0, 0, 0, 0});  // no fill
  mx_media_frame* picture = RvFrame(24, 1280, 720);
  ASSERT_EQ(-4, v->updateFrame(picture));
  mx_media_frame* three = RvOverlay(3, 9);
  EXPECT_EQ(-4, v->updateLayers(three));
  EXPECT_EQ(3u, v->layerCount());
  mx_media_frame* two = RvOverlay(2, 12);
  EXPECT_EQ(-4, v->updateLayers(two));
  EXPECT_EQ(2u, v->layerCount());                // the last layer removed
  EXPECT_EQ(0, v->layer(0)->data().blend_mode);  // 12 is read as 0
  surface->draw();
  // The picture, then each layer at its place in the picture: half of 1280x720 shown.
  const auto& draws = surface->recording()->draws;
  ASSERT_EQ(3u, draws.size());
  EXPECT_TRUE(draws[1].texture);
  EXPECT_NEAR(160, draws[1].rect.left, 0.01);
  EXPECT_NEAR(90, draws[1].rect.top, 0.01);
  EXPECT_NEAR(160 + 32, draws[1].rect.right, 0.01);
  EXPECT_NEAR(90 + 16, draws[1].rect.bottom, 0.01);
  EXPECT_EQ(0, draws[1].blend);
  // Malformed overlays.
  mx_media_frame* bad = mx_data_frame_new();
  mx_vdict_set_uint32(mx_data_frame_get(bad), "inum", 4);  // no images
  EXPECT_EQ(-3, v->updateLayers(bad));
  EXPECT_EQ(-3, v->updateLayers(picture));
  mx_media_frame* empty = mx_data_frame_new();
  EXPECT_EQ(-3, v->updateFrame(empty));
  for (mx_media_frame* f : {picture, three, two, bad, empty})
    mx_media_frame_unref(f);
}

TEST(RootView, EmptyRootLeavesItsSurfaceAndHiddenDrawsNothing) {
  auto* surface = new RvSurface();
  render::RootView root(render_surface_of(surface));
  root.addVideoviewWithSource("x");
  EXPECT_EQ(&root, surface->delegate());
  root.setHidden(true);
  surface->draw();
  EXPECT_FALSE(surface->drew);
  root.setHidden(false);
  root.removeAllVideoview();
  EXPECT_EQ(&root, surface->delegate());  // until the next draw
  surface->draw();
  EXPECT_TRUE(surface->drew);
  EXPECT_EQ(nullptr, surface->delegate());
  // A view without a picture draws nothing.
  auto* s2 = new RvSurface();
  render::RootView r2(render_surface_of(s2));
  r2.addVideoviewWithSource("y")->setFrame({0, 0, 100, 100});
  s2->draw();
  EXPECT_TRUE(s2->recording()->draws.empty());
}

// The thread that delivers pictures never waits for a draw: a picture delivered while a draw
// is held up in the canvas is taken at once, and the next draw shows the newest picture
// delivered (the ones it replaced are never drawn).
TEST(RootView, APictureDeliveredDuringADrawWaitsForTheNextDraw) {
  auto* surface = new RvSurface();
  render::RootView root(render_surface_of(surface));
  render::VideoView* v = root.addVideoviewWithSource("cast");
  v->setFrame({0, 0, 640, 640});
  v->setScaleType(0);  // the picture at its own size: the draw rectangle tells which was drawn
  mx_media_frame* first = RvFrame(9, 1280, 720);
  mx_media_frame* second = RvFrame(9, 640, 360);
  mx_media_frame* third = RvFrame(9, 320, 180);
  ASSERT_EQ(-4, v->updateFrame(first));
  std::promise<void> in_draw, go_on;
  std::shared_future<void> released = go_on.get_future().share();
  surface->recording()->on_texture = [&in_draw, released] {
    in_draw.set_value();
    released.wait();
  };
  std::thread drawing([surface] { surface->draw(); });
  in_draw.get_future().wait();
  auto delivered = std::async(std::launch::async, [&] {
    return v->updateFrame(second) == -4 && v->updateFrame(third) == -4;
  });
  const bool at_once = delivered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  go_on.set_value();
  drawing.join();
  EXPECT_TRUE(at_once) << "the pictures waited for the draw";
  EXPECT_TRUE(delivered.get());
  RvExpect({-320, -40, 1280, 720}, v->drawRect());  // the draw held up drew the first picture
  surface->recording()->on_texture = nullptr;
  surface->draw();
  RvExpect({160, 230, 320, 180}, v->drawRect());  // the third: the second was never drawn
  const auto& draws = surface->recording()->draws;
  EXPECT_EQ(2,
            std::count_if(draws.begin(), draws.end(), [](const RvDraw& d) { return d.texture; }));
  for (mx_media_frame* f : {first, second, third})
    mx_media_frame_unref(f);
}

}  // namespace
