// Grabs of a private X server on which the test paints known colours.
#include "platform/screengrab/screen_grab.h"

#include "peers/harness/peer_process.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>

namespace {

class ScreenGrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers::PeerProcess::Options options;
    options.argv = {"sh", "-c",
                    "exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 640x480x24 "
                    "2>/dev/null"};
    options.waitForPort = false;
    server_ = peers::PeerProcess::start(options);
    ASSERT_TRUE(server_->waitForOutput("", std::chrono::seconds(20)));
    display_ = ":" + server_->output().front();
    connection_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  void TearDown() override {
    if (connection_)
      xcb_disconnect(connection_);
  }

  // An unmanaged window of one colour (0xRRGGBB) at the given place.
  void Paint(int x, int y, int w, int h, uint32_t rgb) {
    const xcb_window_t win = xcb_generate_id(connection_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, win, screen_->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, win);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  static uint32_t Pixel(const platform::screengrab::GrabbedImage& img, int x, int y) {
    const uint8_t* p = img.bytes.data() + y * img.bytesPerRow + x * 4;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }

  std::unique_ptr<peers::PeerProcess> server_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(ScreenGrabTest, GrabsThePaintedPixelsAndCutsTheRectangleToTheScreen) {
  Paint(100, 50, 40, 30, 0xff0000);
  Paint(140, 50, 40, 30, 0x00ff00);
  Paint(600, 440, 40, 40, 0x0000ff);
  auto grabber = platform::screengrab::ScreenGrabber::open(display_.c_str());
  ASSERT_TRUE(grabber);
  EXPECT_EQ(grabber->screenWidth(), 640);
  EXPECT_EQ(grabber->screenHeight(), 480);

  struct Case {
    const char* name;
    platform::screengrab::GrabRect rect;
    int width, height;
    int px, py;
    uint32_t rgb;
  } cases[] = {
      {"inside the red window", {100, 50, 40, 30}, 40, 30, 39, 29, 0xff0000},
      {"across both windows, the green half", {120, 60, 40, 10}, 40, 10, 25, 5, 0x00ff00},
      {"across both windows, the red half", {120, 60, 40, 10}, 40, 10, 19, 5, 0xff0000},
      {"cut at the bottom-right corner", {620, 460, 100, 100}, 20, 20, 19, 19, 0x0000ff},
      {"cut at the top-left corner", {-40, -40, 240, 120}, 200, 80, 100, 50, 0xff0000},
      {"the whole screen", {0, 0, 640, 480}, 640, 480, 150, 60, 0x00ff00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::screengrab::GrabbedImage img;
    std::string error;
    ASSERT_TRUE(grabber->grab(c.rect, &img, &error)) << error;
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    ASSERT_EQ(img.bytes.size(), static_cast<size_t>(img.bytesPerRow) * img.height);
    EXPECT_EQ(Pixel(img, c.px, c.py), c.rgb);
  }
  EXPECT_TRUE(grabber->sharedMemory());
}

TEST_F(ScreenGrabTest, ARectangleOffTheScreenOrEmptyGivesNothing) {
  auto grabber = platform::screengrab::ScreenGrabber::open(display_.c_str());
  ASSERT_TRUE(grabber);
  for (platform::screengrab::GrabRect r : {platform::screengrab::GrabRect{640, 0, 10, 10},
                                           platform::screengrab::GrabRect{0, -20, 10, 20},
                                           platform::screengrab::GrabRect{10, 10, 0, 5},
                                           platform::screengrab::GrabRect{10, 10, -5, 5}}) {
    platform::screengrab::GrabbedImage img;
    std::string error;
    EXPECT_FALSE(grabber->grab(r, &img, &error)) << r.x << "," << r.y;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ScreenGrabOpen, ADisplayThatIsNotThereIsReported) {
  std::string error;
  EXPECT_FALSE(platform::screengrab::ScreenGrabber::open(":997", &error));
  EXPECT_EQ(error, "the display cannot be reached");
}

}  // namespace
