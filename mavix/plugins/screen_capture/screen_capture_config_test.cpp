// The settings parser of screen-capture devices and the stream geometry and format it gives.
#include "plugins/screen_capture/screen_capture_config.h"

#include <gtest/gtest.h>

#include "base/mx_variant.h"
#include "media/mx_media_test_util.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace {

struct ScDict {
  mx_variant_s* v;
  explicit ScDict(const char* json) : v(mx_media_test::json(json)) {}
  ~ScDict() { mx_variant_release(v); }
};

TEST(ScreenCaptureConfig, SettingsTable) {
  struct Case {
    const char* name;
    mx_screen_capture_config start;
    const char* json;
    uint32_t fps, max_fps;
    mx_size size;
    uint32_t changed;
  };
  mx_screen_capture_config fresh;
  mx_screen_capture_config hd = fresh;
  hd.size = {1920, 1080};
  mx_screen_capture_config capped = fresh;
  capped.max_size = {1280, 720};
  mx_screen_capture_config fast = fresh;
  fast.fps = 50;
  const Case cases[] = {
      {"max-fps 0 is 1", fresh, R"({"max-fps": 0})", 1, 1, {0, 0}, MX_SCREEN_CHANGED_FPS},
      {"fps 100 with the default maximum",
       fresh,
       R"({"fps": 100})",
       60,
       60,
       {0, 0},
       MX_SCREEN_CHANGED_FPS},
      {"max-fps 100 is 60", fresh, R"({"max-fps": 100})", 15, 60, {0, 0}, 0},
      {"fps 30 under max-fps 20",
       fresh,
       R"({"fps": 30, "max-fps": 20})",
       20,
       20,
       {0, 0},
       MX_SCREEN_CHANGED_FPS},
      {"max-fps alone lowers the current fps",
       fast,
       R"({"max-fps": 24})",
       24,
       24,
       {0, 0},
       MX_SCREEN_CHANGED_FPS},
      {"fps 0 is 1", fresh, R"({"fps": 0})", 1, 60, {0, 0}, MX_SCREEN_CHANGED_FPS},
      {"negative fps is 1", fresh, R"({"fps": -5})", 1, 60, {0, 0}, MX_SCREEN_CHANGED_FPS},
      {"only a maximum size, current 1920x1080",
       hd,
       R"({"max-width": 1280, "max-height": 720})",
       15,
       60,
       {1280, 720},
       MX_SCREEN_CHANGED_SIZE},
      {"only a maximum size, no current size",
       fresh,
       R"({"max-width": 1280, "max-height": 720})",
       15,
       60,
       {1280, 720},
       MX_SCREEN_CHANGED_SIZE},
      {"size limited by a maximum",
       capped,
       R"({"width": 1920, "height": 1080})",
       15,
       60,
       {1280, 720},
       MX_SCREEN_CHANGED_SIZE},
      {"a zero height is no size", hd, R"({"width": 640, "height": 0})", 15, 60, {1920, 1080}, 0},
      {"one side of a maximum is none", hd, R"({"max-width": 640})", 15, 60, {1920, 1080}, 0},
      {"format", fresh, R"({"format": 1})", 15, 60, {0, 0}, MX_SCREEN_CHANGED_FORMAT},
      {"three corners are no rectangle",
       fresh,
       R"({"left": 1, "top": 2, "right": 3})",
       15,
       60,
       {0, 0},
       0},
      {"rectangle",
       fresh,
       R"({"left": 1, "top": 2, "right": 3, "bottom": 4})",
       15,
       60,
       {0, 0},
       MX_SCREEN_CHANGED_RECT},
      {"cursor and window",
       fresh,
       R"({"composite-cursor": true, "window-id": 77})",
       15,
       60,
       {0, 0},
       MX_SCREEN_CHANGED_CURSOR | MX_SCREEN_CHANGED_WINDOW},
      {"text values are ignored", fresh, R"({"fps": "30", "format": "1"})", 15, 60, {0, 0}, 0},
      {"nothing", fresh, R"({})", 15, 60, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScDict d(c.json);
    ASSERT_NE(nullptr, d.v);
    mx_screen_capture_config cfg = c.start;
    EXPECT_EQ(c.changed, mx_screen_capture_parse(&cfg, d.v));
    EXPECT_EQ(c.fps, cfg.fps);
    EXPECT_EQ(c.max_fps, cfg.max_fps);
    EXPECT_EQ(c.size.width, cfg.size.width);
    EXPECT_EQ(c.size.height, cfg.size.height);
  }
  // Not a dict: nothing happens.
  mx_screen_capture_config cfg;
  mx_variant_s* number = mx_variant_new_int32(3);
  EXPECT_EQ(0u, mx_screen_capture_parse(&cfg, number));
  EXPECT_EQ(0u, mx_screen_capture_parse(&cfg, nullptr));
  mx_variant_release(number);
  ScDict rect(R"({"left": 10, "top": 20, "right": 110, "bottom": 220, "window-id": 9})");
  mx_screen_capture_parse(&cfg, rect.v);
  EXPECT_EQ(10, cfg.left);
  EXPECT_EQ(220, cfg.bottom);
  EXPECT_EQ(9u, cfg.window_id);
}

TEST(ScreenCaptureConfig, StreamSizeAndFormat) {
  struct Size {
    mx_size capture, configured, expected;
  } sizes[] = {
      {{2880, 1800}, {1920, 1080}, {1728, 1080}}, {{1920, 1080}, {1920, 1080}, {1920, 1080}},
      {{1280, 720}, {1920, 1080}, {1280, 720}},    // never enlarged
      {{1080, 1920}, {1280, 720}, {720, 1280}},    // configured size turned to portrait
      {{1920, 1080}, {0, 0}, {1920, 1080}},        // none configured
      {{1920, 1200}, {1920, 1080}, {1728, 1080}},  // taller screen: height decides
  };
  for (const Size& s : sizes) {
    mx_size got = mx_screen_capture_stream_size(s.capture, s.configured);
    EXPECT_EQ(s.expected.width, got.width) << s.capture.width << "x" << s.capture.height;
    EXPECT_EQ(s.expected.height, got.height) << s.capture.width << "x" << s.capture.height;
  }
  namespace pb = platform::pixelbuffer;
  struct Format {
    int32_t format;
    uint32_t fourcc;
  } formats[] = {{0, pb::k32BGRA},           {1, pb::k32BGRA},           {5, pb::k32BGRA},
                 {6, pb::k420BiPlanarVideo}, {9, pb::k420BiPlanarVideo}, {21, pb::k420BiPlanarFull},
                 {24, pb::k420BiPlanarFull}};
  for (const Format& f : formats)
    EXPECT_EQ(f.fourcc, mx_screen_capture_stream_format(f.format)) << f.format;
}

}  // namespace
