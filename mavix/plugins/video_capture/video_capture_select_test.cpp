// Camera settings, presets, formats and frame rates chosen on fixture capability tables, as a
// V4L2 camera lists them.
#include "plugins/video_capture/video_capture_select.h"

#include <gtest/gtest.h>

#include "base/mx_variant.h"
#include "media/mx_media_test_util.h"

namespace {

namespace cam = platform::camera;
using Preset = mx_capture_preset;

// A typical USB camera: YUYV at every size, NV12 at some, MJPEG (not taken) at the large ones.
const std::vector<cam::CameraFormat> kVcWebcam = {
    {cam::kYUYV, 640, 480, {30, 15}}, {cam::kNV12, 640, 480, {30, 15}},
    {cam::kYUYV, 1280, 720, {10}},    {cam::kNV12, 1280, 720, {30, 29.97}},
    {cam::kYUYV, 320, 240, {30}},     {cam::fourcc('M', 'J', 'P', 'G'), 1920, 1080, {30}},
    {cam::kYU12, 960, 540, {24.5}},
};

TEST(VideoCaptureSelect, Settings) {
  struct Case {
    const char* name;
    mx_video_capture_config start;
    const char* json;
    uint32_t fps, max_fps;
    mx_size size;
  };
  mx_video_capture_config fresh;
  mx_video_capture_config capped = fresh;
  capped.max_size = {1280, 720};
  mx_video_capture_config sized = fresh;
  sized.capture_size = {1920, 1080};
  const Case cases[] = {
      {"fps 0 is 1", fresh, R"({"fps": 0})", 1, 60, {0, 0}},
      {"max-fps 100 is 60", fresh, R"({"max-fps": 100})", 15, 60, {0, 0}},
      {"fps 30 with max-fps 20", fresh, R"({"fps": 30, "max-fps": 20})", 20, 20, {0, 0}},
      {"1920x1080 under a 1280x720 maximum",
       capped,
       R"({"width": 1920, "height": 1080})",
       15,
       60,
       {1280, 720}},
      {"a maximum alone, no size",
       fresh,
       R"({"max-width": 640, "max-height": 480})",
       15,
       60,
       {640, 480}},
      {"a maximum alone, with a size",
       sized,
       R"({"max-width": 640, "max-height": 480})",
       15,
       60,
       {640, 480}},
      {"half a size", sized, R"({"width": 800})", 15, 60, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mx_variant_s* d = mx_media_test::json(c.json);
    mx_video_capture_config cfg = c.start;
    mx_video_capture_parse(&cfg, d);
    mx_variant_release(d);
    EXPECT_EQ(c.fps, cfg.fps);
    EXPECT_EQ(c.max_fps, cfg.max_fps);
    EXPECT_EQ(c.size.width, cfg.capture_size.width);
    EXPECT_EQ(c.size.height, cfg.capture_size.height);
  }
  mx_video_capture_config cfg;
  mx_video_capture_parse(&cfg, nullptr);
  EXPECT_EQ(15u, cfg.fps);
}

TEST(VideoCaptureSelect, Presets) {
  int asked = 0;
  auto webcam = [&](Preset p) {
    ++asked;
    mx_size s = mx_video_capture_preset_size(p, kVcWebcam);
    for (const auto& f : kVcWebcam) {
      if (f.width == s.width && f.height == s.height &&
          mx_video_capture_engine_format(f.fourcc) >= 0)
        return true;
    }
    return false;
  };
  auto none = [](Preset) { return false; };
  struct Case {
    double w, h;
    bool all;
    Preset expected;
  } cases[] = {
      {0, 0, true, Preset::kLow},  // no size configured yet
      {192, 144, true, Preset::kLow},
      {320, 240, true, Preset::k320x240},
      {352, 288, true, Preset::kMedium},  // the camera has no 352x288
      {640, 480, true, Preset::k640x480},
      {960, 540, true, Preset::k960x540},
      {1280, 720, true, Preset::k1280x720},
      {1280, 720, false, Preset::kHigh},  // without that preset
      {1920, 1080, true, Preset::kHigh},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, mx_video_capture_preset(c.w, c.h,
                                                  c.all ? std::function<bool(Preset)>(webcam)
                                                        : std::function<bool(Preset)>(none)))
        << c.w << "x" << c.h;
  }
  // 400x300 is medium without asking the camera.
  asked = 0;
  EXPECT_EQ(Preset::kMedium, mx_video_capture_preset(400, 300, webcam));
  EXPECT_EQ(0, asked);
  EXPECT_EQ(1280, mx_video_capture_preset_size(Preset::kHigh, kVcWebcam).width);
}

TEST(VideoCaptureSelect, FormatsAndRates) {
  struct Case {
    const char* name;
    mx_size size;
    uint32_t fourcc;
    int32_t width;
  } cases[] = {
      {"a tie prefers NV12", {640, 480}, cam::kNV12, 640},
      {"nearest, NV12 on a tie", {1280, 720}, cam::kNV12, 1280},
      {"nearest I420", {1000, 560}, cam::kYU12, 960},
      {"MJPEG is never chosen", {1920, 1080}, cam::kNV12, 1280},
      {"small", {300, 200}, cam::kYUYV, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cam::CameraFormat* f = mx_video_capture_select_format(kVcWebcam, c.size);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(c.fourcc, f->fourcc);
    EXPECT_EQ(c.width, f->width);
  }
  EXPECT_EQ(nullptr, mx_video_capture_select_format({}, {640, 480}));
  EXPECT_EQ(nullptr, mx_video_capture_select_format(
                         {{cam::fourcc('M', 'J', 'P', 'G'), 640, 480, {30}}}, {640, 480}));
  const cam::CameraFormat& hd = kVcWebcam[3];
  EXPECT_DOUBLE_EQ(30, mx_video_capture_select_rate(hd, 30));
  EXPECT_LT(mx_video_capture_select_rate(hd, 25), 0);            // the camera keeps its own rate
  EXPECT_LT(mx_video_capture_select_rate(kVcWebcam[6], 24), 0);  // 24.5 is not within 0.1
  EXPECT_DOUBLE_EQ(10, mx_video_capture_select_rate(kVcWebcam[2], 10));
  EXPECT_EQ(9, mx_video_capture_engine_format(cam::kNV12));
  EXPECT_EQ(16, mx_video_capture_engine_format(cam::kYUYV));
  EXPECT_EQ(6, mx_video_capture_engine_format(cam::kYU12));
  EXPECT_EQ(-1, mx_video_capture_engine_format(cam::fourcc('M', 'J', 'P', 'G')));
}

}  // namespace
