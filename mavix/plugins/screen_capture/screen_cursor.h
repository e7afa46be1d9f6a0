// The cursor sampling of a screen-capture device, one round at a time on a clock the caller
// gives: when to look at the cursor, when its image changed, and what the cursor data frame of
// the round carries.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/displaystream/x11_desktop.h"

struct mx_media_frame;

namespace mx_screen_cursor {

using platform::displaystream::CursorImage;
using platform::displaystream::Rect;

class Source {
 public:
  virtual ~Source() = default;
  virtual bool cursor(CursorImage* out) = 0;
  virtual bool pointer(int* x, int* y) = 0;
  virtual bool window_bounds(uint32_t window, Rect* out) = 0;
};

// What a round reads of the device (under its locks, by the caller).
struct Inputs {
  bool composite_cursor = false;
  uint32_t window_id = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // capture rectangle
  Rect display;                                      // the display's bounds
  int32_t frame_width = 0;                           // size of the last emitted video frame
  int32_t frame_height = 0;
};

struct Frame {
  bool has_image = false;
  uint32_t width = 0, height = 0;  // bitmap size
  std::vector<uint8_t> data;       // premultiplied BGRA rows (has_image only)
  double left = 0, top = 0;
  uint32_t area_width = 0, area_height = 0;
};

constexpr int64_t kCheckMs = 200;
constexpr int64_t kRefreshMs = 2000;
constexpr int64_t kTickMs = 16;

class Sampler {
 public:
  void reset();
  // One round at `now_ms`; true when a cursor data frame is due, described by `out`.
  bool round(int64_t now_ms, Source& source, const Inputs& in, Frame* out);

 private:
  int64_t last_check_ = -1;
  int64_t last_refresh_ = -1;
  bool have_cursor_ = false;
  int hot_x_ = 0, hot_y_ = 0;
  uint32_t serial_ = 0;
  bool have_pointer_ = false;
  int mouse_x_ = 0, mouse_y_ = 0;
  uint32_t bitmap_w_ = 0, bitmap_h_ = 0;
};

// The cursor data frame: {"inum" 1, "vw", "vh", "imgs": [{...}]}, "data" only
// with an image; `frame` is a data frame from the device's pool.
void fill_data_frame(mx_media_frame* frame, const Frame& f, int32_t vw, int32_t vh);

}  // namespace mx_screen_cursor
