// A root view drawn with OpenGL (Mesa's llvmpipe) in a window of a private Xvfb, with two views
// fed I420, NV12 and BGRA frames through the render device: the colours read back from the
// window at known points for the scale types and a quarter turn. One screenshot is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/mx_string.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "media/mx_media_frame.h"
#include "peers/harness/peer_process.h"
#include "platform/mainthread/main_thread.h"
#include "plugins/video_render/linux/root_view_gl.h"
#include "suite_test_path.h"

namespace {

struct RgbPixel {
  int r, g, b;
};

// A frame of one colour: BGRA bytes, or the Y, U, V of a video-range colour.
mx_media_frame* GlSolid(int32_t format, int w, int h, int a, int b, int c, int rotation = 0) {
  mx_video_format vf = mx_video_format_make(format, w, h);
  vf.rotation = rotation;
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, vf);
  mx_media_frame_mem m{};
  mx_media_frame_map(f, &m, MX_MAP_WRITE);
  for (int y = 0; y < h; ++y) {
    if (format == 1) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = m.data[0] + y * m.stride[0] + x * 4;
        p[0] = static_cast<uint8_t>(a);
        p[1] = static_cast<uint8_t>(b);
        p[2] = static_cast<uint8_t>(c);
        p[3] = 255;
      }
    } else {
      memset(m.data[0] + y * m.stride[0], a, static_cast<size_t>(w));
    }
  }
  for (int y = 0; y < (h + 1) / 2 && format != 1; ++y) {
    if (format == 6) {
      memset(m.data[1] + y * m.stride[1], b, static_cast<size_t>((w + 1) / 2));
      memset(m.data[2] + y * m.stride[2], c, static_cast<size_t>((w + 1) / 2));
    } else {
      for (int x = 0; x < (w + 1) / 2; ++x) {
        m.data[1][y * m.stride[1] + 2 * x] = static_cast<uint8_t>(b);
        m.data[1][y * m.stride[1] + 2 * x + 1] = static_cast<uint8_t>(c);
      }
    }
  }
  mx_media_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

class RootViewE2e : public mavix_test::PassiveEngine {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options x;
    x.argv = {"sh", "-c",
              "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x720x24 2>/dev/null"};
    x.waitForPort = false;
    xvfb_ = peers::PeerProcess::start(x);
    ASSERT_TRUE(xvfb_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + xvfb_->output().front();
    setenv("DISPLAY", display_.c_str(), 1);
    // Connected before the engine starts its threads: the first X connection of a process sets
    // up libXau's file-name buffer without a lock, and a second one made at the same moment on
    // another thread frees it under the first (heap corruption, one run in five).
    int screen = 0;
    c_ = xcb_connect(display_.c_str(), &screen);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    PassiveEngine::SetUp();
    ASSERT_NE(nullptr, mx_cell_find("device.video-render"));
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    host_ = xcb_generate_id(c_);
    uint32_t values[] = {0x404040, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, host_, s->root, 0, 0, 640, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, host_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    root_ = render::CreateRootViewInWindow(display_.c_str(), host_, 0, 0, 640, 360);
    ASSERT_NE(nullptr, root_);
  }
  void TearDown() override {
    root_.reset();
    platform::mainthread::runUntilIdle(100);
    if (c_)
      xcb_disconnect(c_);
    PassiveEngine::TearDown();
    xvfb_.reset();
  }
  void Feed(mx_media_frame* f, const char* source) {
    f->source = mx_strdup(source);
    EXPECT_EQ(-4, mx_cell_signal_emit(mx_cell_find("device.video-render"), "s_in", f));
    mx_media_frame_unref(f);
  }
  // Runs the posted draws and reads the window back (B, G, R, X rows).
  std::vector<uint8_t> Snapshot() {
    platform::mainthread::runUntilIdle(100);
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, host_, 0, 0, 640, 360, ~0u), nullptr);
    std::vector<uint8_t> out;
    if (img) {
      const uint8_t* d = xcb_get_image_data(img);
      out.assign(d, d + xcb_get_image_data_length(img));
      free(img);
    }
    return out;
  }
  static RgbPixel At(const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = px.data() + (static_cast<size_t>(y) * 640 + x) * 4;
    return {p[2], p[1], p[0]};
  }
  static void Keep(const std::vector<uint8_t>& px, const char* name) {
    std::string dir = std::string(SUITE_BINARY_DIR) + "/test-artifacts";
    mkdir(dir.c_str(), 0755);
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (!f)
      return;
    fprintf(f, "P6\n640 360\n255\n");
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
      uint8_t rgb[3] = {px[i + 2], px[i + 1], px[i]};
      fwrite(rgb, 1, 3, f);
    }
    fclose(f);
  }

  std::unique_ptr<peers::PeerProcess> xvfb_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t host_ = 0;
  std::unique_ptr<render::RootView> root_;
};

void GlExpectNear(const RgbPixel& want, const RgbPixel& got, const char* where) {
  EXPECT_NEAR(want.r, got.r, 14) << where;
  EXPECT_NEAR(want.g, got.g, 14) << where;
  EXPECT_NEAR(want.b, got.b, 14) << where;
}

TEST_F(RootViewE2e, FormatsScaleTypesAndAQuarterTurn) {
  render::VideoView* left = root_->addVideoviewWithSource("left");
  render::VideoView* right = root_->addVideoviewWithSource("right");
  ASSERT_EQ(0, left->bindResult());
  left->setFrame({0, 0, 320, 360});
  right->setFrame({320, 0, 320, 360});
  const RgbPixel black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  struct Point {
    int x, y;
    RgbPixel colour;
  };
  struct Case {
    const char* name;
    int32_t format;
    int a, b, c;  // BGRA bytes, or Y, U, V
    int32_t rotation;
    int32_t left_scale, right_scale;
    std::vector<Point> points;
  } cases[] = {
      // Fit: 160x90 in 320x360 is 320x180 at y 90, black above and below.
      {"I420 red, fit",
       6,
       81,
       90,
       240,
       0,
       2,
       2,
       {{160, 180, red}, {160, 40, black}, {160, 320, black}}},
      {"NV12 green, fit", 9, 145, 54, 34, 0, 2, 2, {{480, 180, green}, {480, 40, black}}},
      // Fill covers the view; the picture's own size is 160x90 in the middle.
      {"BGRA blue, fill and own size",
       1,
       255,
       0,
       0,
       0,
       1,
       0,
       {{160, 10, blue}, {480, 180, blue}, {330, 180, black}, {480, 150, blue}, {480, 120, black}}},
      // A quarter turn: the 90x160 picture fitted upright, full height, 202.5 wide.
      {"I420 red, quarter turn",
       6,
       81,
       90,
       240,
       1,
       2,
       2,
       {{160, 10, red}, {160, 350, red}, {30, 180, black}, {290, 180, black}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    left->setScaleType(c.left_scale);
    right->setScaleType(c.right_scale);
    Feed(GlSolid(c.format, 160, 90, c.a, c.b, c.c, c.rotation), "left");
    Feed(GlSolid(c.format, 160, 90, c.a, c.b, c.c, c.rotation), "right");
    std::vector<uint8_t> px = Snapshot();
    ASSERT_EQ(640u * 360u * 4u, px.size());
    for (const Point& p : c.points) {
      std::string where = std::to_string(p.x) + "," + std::to_string(p.y);
      GlExpectNear(p.colour, At(px, p.x, p.y), where.c_str());
    }
    if (c.rotation == 1)
      Keep(px, "root_view_quarter_turn.ppm");
  }
}

}  // namespace
