// Cursor sampling on a clock driven by hand: when the image travels, when only positions do,
// and what the cursor data frame holds.
#include "plugins/screen_capture/screen_cursor.h"

#include <gtest/gtest.h>

#include "base/mx_variant.h"
#include "media/mx_media_frame.h"

namespace {

using mx_screen_cursor::CursorImage;
using CursorRect = mx_screen_cursor::Rect;

class FakeCursorSource : public mx_screen_cursor::Source {
 public:
  bool cursor(CursorImage* out) override {
    ++cursor_reads;
    *out = image;
    return have_cursor;
  }
  bool pointer(int* x, int* y) override {
    *x = px;
    *y = py;
    return true;
  }
  bool window_bounds(uint32_t window, CursorRect* out) override {
    if (window != known_window)
      return false;
    *out = window_rect;
    return true;
  }
  CursorImage image = Shape(16, 24, 1, 2, 7, 0xff102030u);
  bool have_cursor = true;
  int px = 500, py = 400;
  uint32_t known_window = 0;
  CursorRect window_rect;
  int cursor_reads = 0;

  static CursorImage Shape(int w, int h, int xhot, int yhot, uint32_t serial, uint32_t px) {
    CursorImage c;
    c.width = w;
    c.height = h;
    c.xhot = xhot;
    c.yhot = yhot;
    c.serial = serial;
    c.pixels.assign(static_cast<size_t>(w) * h, px);
    return c;
  }
};

mx_screen_cursor::Inputs DisplayInputs() {
  mx_screen_cursor::Inputs in;
  in.display = {100, 50, 1920, 1080};
  in.frame_width = 1280;
  in.frame_height = 720;
  return in;
}

TEST(ScreenCursor, ImageOnceThenPositionsThenNothing) {
  FakeCursorSource src;
  mx_screen_cursor::Sampler s;
  mx_screen_cursor::Inputs in = DisplayInputs();
  mx_screen_cursor::Frame f;
  // First round: the image and the position relative to the display and the hot spot.
  ASSERT_TRUE(s.round(1000, src, in, &f));
  EXPECT_TRUE(f.has_image);
  EXPECT_EQ(16u, f.width);
  EXPECT_EQ(24u, f.height);
  ASSERT_EQ(16u * 24u * 4u, f.data.size());
  EXPECT_EQ(0x30, f.data[0]);  // blue byte first
  EXPECT_EQ(0xff, f.data[3]);
  EXPECT_DOUBLE_EQ(500 - 100 - 1, f.left);
  EXPECT_DOUBLE_EQ(400 - 50 - 2, f.top);
  EXPECT_EQ(1920u, f.area_width);
  EXPECT_EQ(1080u, f.area_height);
  // A still cursor: nothing, also at the checks, until the refresh is due.
  for (int64_t t = 1016; t <= 2990; t += 16)
    ASSERT_FALSE(s.round(t, src, in, &f)) << t;
  // A move: the position alone, with the size of the bitmap already sent.
  src.px += 10;
  ASSERT_TRUE(s.round(2995, src, in, &f));
  EXPECT_FALSE(f.has_image);
  EXPECT_TRUE(f.data.empty());
  EXPECT_EQ(16u, f.width);
  EXPECT_DOUBLE_EQ(510 - 100 - 1, f.left);
  // The refresh, more than 2 s after the last one, sends the image again.
  ASSERT_TRUE(s.round(3001, src, in, &f));
  EXPECT_TRUE(f.has_image);
}

TEST(ScreenCursor, ChangeDetectedByHotSpotOrSerial) {
  struct Case {
    const char* name;
    CursorImage next;
    bool image_expected;
  } cases[] = {
      {"same cursor", FakeCursorSource::Shape(16, 24, 1, 2, 7, 0xff102030u), false},
      {"new hot spot", FakeCursorSource::Shape(16, 24, 4, 4, 7, 0xff102030u), true},
      // Two cursors with one hot spot differ only by the server's serial.
      {"new serial, same hot spot", FakeCursorSource::Shape(32, 32, 1, 2, 8, 0xff000000u), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursorSource src;
    mx_screen_cursor::Sampler s;
    mx_screen_cursor::Inputs in = DisplayInputs();
    mx_screen_cursor::Frame f;
    ASSERT_TRUE(s.round(0, src, in, &f));
    src.image = c.next;
    // Seen at the next check (more than 200 ms later), not before.
    EXPECT_FALSE(s.round(150, src, in, &f));
    EXPECT_EQ(c.image_expected, s.round(250, src, in, &f));
    EXPECT_EQ(c.image_expected, f.has_image);
    if (c.image_expected) {
      EXPECT_EQ(static_cast<size_t>(c.next.width) * c.next.height * 4, f.data.size());
    }
  }
}

TEST(ScreenCursor, AreasAndWhatSuppressesFrames) {
  struct Case {
    const char* name;
    int32_t left, top, right, bottom;
    uint32_t window;
    int32_t frame_w;
    bool composite;
    bool due;
    double l, t;
    uint32_t cw, ch;
  } cases[] = {
      {"capture rectangle", 200, 100, 1000, 700, 0, 1280, false, true, 500 - 200 - 1, 400 - 100 - 2,
       800, 600},
      {"equal corners: the display", 300, 300, 300, 300, 0, 1280, false, true, 500 - 100 - 1,
       400 - 50 - 2, 1920, 1080},
      {"window bounds", 0, 0, 0, 0, 42, 1280, false, true, 500 - 40 - 1, 400 - 30 - 2, 640, 480},
      {"window gone", 0, 0, 0, 0, 43, 1280, false, false, 0, 0, 0, 0},
      {"no frame yet", 0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0},
      {"composited cursor", 0, 0, 0, 0, 0, 1280, true, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursorSource src;
    src.known_window = 42;
    src.window_rect = {40, 30, 640, 480};
    mx_screen_cursor::Sampler s;
    mx_screen_cursor::Inputs in = DisplayInputs();
    in.left = c.left;
    in.top = c.top;
    in.right = c.right;
    in.bottom = c.bottom;
    in.window_id = c.window;
    in.frame_width = in.frame_height = c.frame_w;
    in.composite_cursor = c.composite;
    mx_screen_cursor::Frame f;
    EXPECT_EQ(c.due, s.round(10, src, in, &f));
    if (!c.due)
      continue;
    EXPECT_DOUBLE_EQ(c.l, f.left);
    EXPECT_DOUBLE_EQ(c.t, f.top);
    EXPECT_EQ(c.cw, f.area_width);
    EXPECT_EQ(c.ch, f.area_height);
  }
  // A composited cursor is never read.
  FakeCursorSource src;
  mx_screen_cursor::Sampler s;
  mx_screen_cursor::Inputs in = DisplayInputs();
  in.composite_cursor = true;
  mx_screen_cursor::Frame f;
  EXPECT_FALSE(s.round(0, src, in, &f));
  EXPECT_EQ(0, src.cursor_reads);
}

TEST(ScreenCursor, DataFrameKeysAndRemovedBitmap) {
  mx_media_frame_pool* pool = mx_data_frame_pool_new(3, 0);
  ASSERT_NE(nullptr, pool);
  mx_media_frame* frame = mx_media_frame_pool_get(pool);
  ASSERT_NE(nullptr, frame);
  mx_screen_cursor::Frame f;
  f.has_image = true;
  f.width = 2;
  f.height = 1;
  f.data = {1, 2, 3, 4, 5, 6, 7, 8};
  f.left = -3.5;
  f.top = 7;
  f.area_width = 800;
  f.area_height = 600;
  mx_screen_cursor::fill_data_frame(frame, f, 1280, 720);
  mx_variant_s* d = mx_data_frame_get(frame);
  EXPECT_EQ(1u, mx_vdict_get_uint32(d, "inum", 0));
  EXPECT_EQ(1280u, mx_vdict_get_uint32(d, "vw", 0));
  EXPECT_EQ(720u, mx_vdict_get_uint32(d, "vh", 0));
  mx_variant_s* imgs = mx_vdict_peek(d, "imgs");
  ASSERT_EQ(1u, mx_variant_array_size(imgs));
  mx_variant_s* img = mx_variant_array_peek(imgs, 0);
  EXPECT_EQ(0, mx_vdict_get_uint8(img, "bm", 9));
  EXPECT_TRUE(mx_vdict_get_bool(img, "v", false));
  EXPECT_DOUBLE_EQ(-3.5, mx_vdict_get_double(img, "l", 0));
  EXPECT_DOUBLE_EQ(7, mx_vdict_get_double(img, "t", 0));
  EXPECT_EQ(2u, mx_vdict_get_uint32(img, "w", 0));
  EXPECT_EQ(800u, mx_vdict_get_uint32(img, "cw", 0));
  EXPECT_EQ(600u, mx_vdict_get_uint32(img, "ch", 0));
  mx_variant_s* data = mx_vdict_peek(img, "data");
  ASSERT_EQ(8u, mx_variant_length(data));
  EXPECT_EQ(5, static_cast<uint8_t*>(mx_variant_get_buf(data))[4]);
  // The same pooled frame reused for a position only: the bitmap key goes.
  f.has_image = false;
  mx_screen_cursor::fill_data_frame(frame, f, 1280, 720);
  EXPECT_FALSE(mx_vdict_contains(mx_variant_array_peek(mx_vdict_peek(d, "imgs"), 0), "data"));
  mx_media_frame_unref(frame);
  mx_media_frame_pool_release(pool);
}

}  // namespace
