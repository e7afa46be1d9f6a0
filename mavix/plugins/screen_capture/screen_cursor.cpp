#include "plugins/screen_capture/screen_cursor.h"

#include <cstring>

#include "base/mx_variant.h"
#include "media/mx_media_frame.h"

namespace mx_screen_cursor {

void Sampler::reset() {
  *this = Sampler();
}

bool Sampler::round(int64_t now, Source& source, const Inputs& in, Frame* out) {
  *out = Frame();
  if (in.composite_cursor)
    return false;
  bool check = last_check_ < 0 || now - last_check_ > kCheckMs;
  bool refresh = last_refresh_ < 0 || now - last_refresh_ > kRefreshMs;
  CursorImage image;
  bool taken = false;
  bool changed = false;
  if (check || refresh) {
    taken = source.cursor(&image);
    last_check_ = now;
    if (refresh)
      last_refresh_ = now;
    // A new cursor may keep the old hot spot: the server's cursor serial tells it apart.
    if (taken && check)
      changed =
          !have_cursor_ || image.xhot != hot_x_ || image.yhot != hot_y_ || image.serial != serial_;
  }
  int hot_x = hot_x_, hot_y = hot_y_;
  if (taken) {
    hot_x = image.xhot;
    hot_y = image.yhot;
  }
  if (taken && (changed || refresh) && image.width > 0 && image.height > 0 &&
      image.pixels.size() >= static_cast<size_t>(image.width) * image.height) {
    out->has_image = true;
    out->width = bitmap_w_ = static_cast<uint32_t>(image.width);
    out->height = bitmap_h_ = static_cast<uint32_t>(image.height);
    out->data.resize(static_cast<size_t>(image.width) * image.height * 4);
    // The words are native-endian ARGB: on this little-endian host B, G, R, A in memory.
    std::memcpy(out->data.data(), image.pixels.data(), out->data.size());
  }
  int mx = 0, my = 0;
  bool have_pointer = source.pointer(&mx, &my);
  bool moved = have_pointer && (!have_pointer_ || mx != mouse_x_ || my != mouse_y_);
  bool due = false;
  if (have_pointer && (out->has_image || moved)) {
    Rect area;
    bool have_area = true;
    if (in.window_id != 0) {
      have_area = source.window_bounds(in.window_id, &area);
    } else if (in.left == in.right && in.top == in.bottom) {
      area = in.display;
    } else {
      area = {in.left, in.top, in.right - in.left, in.bottom - in.top};
    }
    if (have_area && in.frame_width != 0 && in.frame_height != 0 && area.width > 0 &&
        area.height > 0) {
      out->left = static_cast<double>(mx - area.x - hot_x);
      out->top = static_cast<double>(my - area.y - hot_y);
      out->area_width = static_cast<uint32_t>(area.width);
      out->area_height = static_cast<uint32_t>(area.height);
      if (!out->has_image) {
        out->width = bitmap_w_;
        out->height = bitmap_h_;
      }
      due = true;
    }
  }
  if (have_pointer) {
    have_pointer_ = true;
    mouse_x_ = mx;
    mouse_y_ = my;
  }
  if (taken) {
    have_cursor_ = true;
    hot_x_ = image.xhot;
    hot_y_ = image.yhot;
    serial_ = image.serial;
  }
  return due;
}

void fill_data_frame(mx_media_frame* frame, const Frame& f, int32_t vw, int32_t vh) {
  mx_variant_s* d = mx_data_frame_get(frame);
  if (!d)
    return;
  mx_vdict_set_uint32(d, "inum", 1);
  mx_vdict_set_uint32(d, "vw", static_cast<uint32_t>(vw));
  mx_vdict_set_uint32(d, "vh", static_cast<uint32_t>(vh));
  mx_variant_s* imgs = mx_vdict_peek(d, "imgs");
  if (mx_variant_type(imgs) != MX_VT_ARRAY) {
    mx_variant_s* a = mx_variant_new_array();
    mx_vdict_set(d, "imgs", a);
    mx_variant_release(a);
    imgs = mx_vdict_peek(d, "imgs");
  }
  if (mx_variant_array_size(imgs) == 0) {
    mx_variant_s* e = mx_variant_new_dict();
    mx_variant_array_append(imgs, e);
    mx_variant_release(e);
  }
  // Entries beyond the one image lose their bitmap.
  for (uint32_t i = 1; i < mx_variant_array_size(imgs); ++i)
    mx_vdict_remove(mx_variant_array_peek(imgs, i), "data");
  mx_variant_s* img = mx_variant_array_peek(imgs, 0);
  mx_vdict_set_uint8(img, "bm", 0);
  mx_vdict_set_bool(img, "v", true);
  mx_vdict_set_double(img, "l", f.left);
  mx_vdict_set_double(img, "t", f.top);
  mx_vdict_set_uint32(img, "w", f.width);
  mx_vdict_set_uint32(img, "h", f.height);
  mx_vdict_set_uint32(img, "cw", f.area_width);
  mx_vdict_set_uint32(img, "ch", f.area_height);
  if (f.has_image)
    mx_vdict_set_buf(img, "data", f.data.data(), f.data.size());
  else
    mx_vdict_remove(img, "data");
}

}  // namespace mx_screen_cursor
