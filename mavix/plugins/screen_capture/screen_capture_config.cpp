#include "plugins/screen_capture/screen_capture_config.h"

#include <algorithm>

#include "base/mx_variant.h"
#include "media/mx_video_format.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace {

// Integers of any width and sign, booleans as 0/1 and doubles cut to whole numbers, as hosts send
// them; false when absent or not a number.
bool number_of(const mx_variant_s* dict, const char* key, int64_t* out) {
  if (mx_vdict_get_integer(dict, key, out))
    return true;
  const mx_variant_s* v = mx_vdict_peek(dict, key);
  switch (mx_variant_type(v)) {
    case MX_VT_BOOL:
      *out = mx_variant_get_bool(v) ? 1 : 0;
      return true;
    case MX_VT_DOUBLE:
      *out = static_cast<int64_t>(mx_variant_get_double(v));
      return true;
    default:
      return false;
  }
}

uint32_t clamp_fps(int64_t v, uint32_t max) {
  if (v < 1)
    return 1;
  return static_cast<uint32_t>(std::min<int64_t>(v, max));
}

}  // namespace

uint32_t mx_screen_capture_parse(mx_screen_capture_config* c, const mx_variant_s* dict) {
  if (!c || mx_variant_type(dict) != MX_VT_DICT)
    return 0;
  const mx_screen_capture_config before = *c;
  int64_t v = 0;
  bool max_fps_given = number_of(dict, "max-fps", &v);
  if (max_fps_given)
    c->max_fps = v >= 60 ? 60 : (v > 1 ? static_cast<uint32_t>(v) : 1);
  if (number_of(dict, "fps", &v))
    c->fps = clamp_fps(v, c->max_fps);
  else if (max_fps_given)
    c->fps = clamp_fps(c->fps, c->max_fps);
  if (number_of(dict, "format", &v))
    c->format = static_cast<int32_t>(v);
  int64_t mw = 0, mh = 0, w = 0, h = 0;
  bool max_given =
      number_of(dict, "max-width", &mw) && number_of(dict, "max-height", &mh) && mw > 0 && mh > 0;
  if (max_given)
    c->max_size = {static_cast<int32_t>(mw), static_cast<int32_t>(mh)};
  if (number_of(dict, "width", &w) && number_of(dict, "height", &h) && w > 0 && h > 0) {
    c->size = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (!mx_size_is_zero(c->max_size)) {
      c->size.width = std::min(c->size.width, c->max_size.width);
      c->size.height = std::min(c->size.height, c->max_size.height);
    }
  } else if (max_given) {
    if (mx_size_is_zero(c->size)) {
      c->size = c->max_size;
    } else {
      c->size.width = std::min(c->size.width, c->max_size.width);
      c->size.height = std::min(c->size.height, c->max_size.height);
    }
  }
  int64_t l = 0, t = 0, r = 0, b = 0;
  if (number_of(dict, "left", &l) && number_of(dict, "top", &t) && number_of(dict, "right", &r) &&
      number_of(dict, "bottom", &b)) {
    c->left = static_cast<int32_t>(l);
    c->top = static_cast<int32_t>(t);
    c->right = static_cast<int32_t>(r);
    c->bottom = static_cast<int32_t>(b);
  }
  if (number_of(dict, "composite-cursor", &v))
    c->composite_cursor = v != 0;
  if (number_of(dict, "window-id", &v))
    c->window_id = static_cast<uint32_t>(v);

  uint32_t changed = 0;
  if (c->format != before.format)
    changed |= MX_SCREEN_CHANGED_FORMAT;
  if (!mx_size_equal(c->size, before.size))
    changed |= MX_SCREEN_CHANGED_SIZE;
  if (c->left != before.left || c->top != before.top || c->right != before.right ||
      c->bottom != before.bottom)
    changed |= MX_SCREEN_CHANGED_RECT;
  if (c->fps != before.fps)
    changed |= MX_SCREEN_CHANGED_FPS;
  if (c->composite_cursor != before.composite_cursor)
    changed |= MX_SCREEN_CHANGED_CURSOR;
  if (c->window_id != before.window_id)
    changed |= MX_SCREEN_CHANGED_WINDOW;
  return changed;
}

mx_size mx_screen_capture_stream_size(mx_size capture, mx_size configured) {
  if (configured.width <= 0 || configured.height <= 0)
    return capture;
  bool capture_landscape = capture.width >= capture.height;
  bool configured_landscape = configured.width >= configured.height;
  if (capture_landscape != configured_landscape)
    configured = {configured.height, configured.width};
  if (configured.width < capture.width || configured.height < capture.height)
    return mx_size_fit(capture, configured);
  return capture;
}

uint32_t mx_screen_capture_stream_format(int32_t format) {
  namespace pb = platform::pixelbuffer;
  if (format >= 0 && format < 6)
    return pb::k32BGRA;
  return mx_video_format_is_full_range(format) ? pb::k420BiPlanarFull : pb::k420BiPlanarVideo;
}
