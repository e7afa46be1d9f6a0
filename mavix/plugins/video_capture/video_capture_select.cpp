#include "plugins/video_capture/video_capture_select.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"

namespace {

namespace cam = platform::camera;

bool taken(uint32_t fourcc) {
  return fourcc == cam::kNV12 || fourcc == cam::kYUYV || fourcc == cam::kYU12;
}

}  // namespace

void mx_video_capture_parse(mx_video_capture_config* c, const mx_variant_s* d) {
  if (!c || mx_variant_type(d) != MX_VT_DICT)
    return;
  int64_t v = 0;
  bool max_given = mx_vdict_get_integer(d, "max-fps", &v);
  if (max_given)
    c->max_fps = static_cast<uint32_t>(std::clamp<int64_t>(v, 1, 60));
  if (mx_vdict_get_integer(d, "fps", &v))
    c->fps = static_cast<uint32_t>(std::clamp<int64_t>(v, 1, c->max_fps));
  else if (max_given)
    c->fps = std::max<uint32_t>(1, std::min(c->fps, c->max_fps));
  if (mx_vdict_get_integer(d, "format", &v))
    c->format = static_cast<int32_t>(v);
  int64_t mw = 0, mh = 0, w = 0, h = 0;
  bool max_size = mx_vdict_get_integer(d, "max-width", &mw) &&
                  mx_vdict_get_integer(d, "max-height", &mh) && mw > 0 && mh > 0;
  if (max_size)
    c->max_size = {static_cast<int32_t>(mw), static_cast<int32_t>(mh)};
  if (mx_vdict_get_integer(d, "width", &w) && mx_vdict_get_integer(d, "height", &h) && w > 0 &&
      h > 0) {
    c->capture_size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (!mx_size_is_zero(c->max_size)) {
      c->capture_size.width = std::min(c->capture_size.width, c->max_size.width);
      c->capture_size.height = std::min(c->capture_size.height, c->max_size.height);
    }
  } else if (max_size) {
    if (!mx_size_is_zero(c->capture_size)) {
      c->capture_size.width = std::min(c->max_size.width, c->capture_size.width);
      c->capture_size.height = std::min(c->max_size.height, c->capture_size.height);
    } else {
      c->capture_size = c->max_size;
    }
  }
}

mx_capture_preset mx_video_capture_preset(double w,
                                          double h,
                                          const std::function<bool(mx_capture_preset)>& can) {
  auto usable = [&](mx_capture_preset p) { return can && can(p); };
  if (w <= 192 && h <= 144)
    return mx_capture_preset::kLow;
  if (w <= 320 && h <= 240 && usable(mx_capture_preset::k320x240))
    return mx_capture_preset::k320x240;
  if (w <= 352 && h <= 288 && usable(mx_capture_preset::k352x288))
    return mx_capture_preset::k352x288;
  if (w <= 480 && h <= 360)
    return mx_capture_preset::kMedium;
  if (w <= 640 && h <= 480 && usable(mx_capture_preset::k640x480))
    return mx_capture_preset::k640x480;
  if (w <= 960 && h <= 540 && usable(mx_capture_preset::k960x540))
    return mx_capture_preset::k960x540;
  if (w <= 1280 && h <= 720 && usable(mx_capture_preset::k1280x720))
    return mx_capture_preset::k1280x720;
  return mx_capture_preset::kHigh;
}

mx_size mx_video_capture_preset_size(mx_capture_preset p,
                                     const std::vector<cam::CameraFormat>& formats) {
  switch (p) {
    case mx_capture_preset::kLow:
      return {192, 144};
    case mx_capture_preset::k320x240:
      return {320, 240};
    case mx_capture_preset::k352x288:
      return {352, 288};
    case mx_capture_preset::kMedium:
      return {480, 360};
    case mx_capture_preset::k640x480:
      return {640, 480};
    case mx_capture_preset::k960x540:
      return {960, 540};
    case mx_capture_preset::k1280x720:
      return {1280, 720};
    case mx_capture_preset::kHigh: {
      mx_size best{0, 0};
      for (const cam::CameraFormat& f : formats) {
        if (taken(f.fourcc) && static_cast<int64_t>(f.width) * f.height >
                                   static_cast<int64_t>(best.width) * best.height)
          best = {f.width, f.height};
      }
      return best;
    }
  }
  return {0, 0};
}

const cam::CameraFormat* mx_video_capture_select_format(const std::vector<cam::CameraFormat>& fs,
                                                        mx_size size) {
  const cam::CameraFormat* best = nullptr;
  int64_t best_distance = INT_MAX;
  for (const cam::CameraFormat& f : fs) {
    if (!taken(f.fourcc))
      continue;
    int64_t d = std::llabs(static_cast<int64_t>(size.width) - f.width) +
                std::llabs(static_cast<int64_t>(size.height) - f.height);
    if (d < best_distance || (d == best_distance && f.fourcc == cam::kNV12)) {
      best = &f;
      best_distance = d;
    }
  }
  return best;
}

double mx_video_capture_select_rate(const cam::CameraFormat& f, uint32_t fps) {
  for (double r : f.rates) {
    if (std::fabs(r - fps) < 0.1)
      return r;
  }
  return -1;
}

int32_t mx_video_capture_engine_format(uint32_t fourcc) {
  if (fourcc == cam::kNV12)
    return 9;
  if (fourcc == cam::kYUYV)
    return 16;
  if (fourcc == cam::kYU12)
    return 6;
  return MX_EFAIL;
}
