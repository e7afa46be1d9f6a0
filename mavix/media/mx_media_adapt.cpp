// The adaptation of captured video frames to a device's configured format and size.
#include "base/mx_log.h"
#include "device/mx_device.h"
#include "media/mx_video_format.h"

namespace {

mx_size adapt_visible(const mx_media_frame* f) {
  uint64_t s = mx_video_frame_get_size(f, true);
  return {static_cast<int32_t>(s & 0xffffffffu), static_cast<int32_t>(s >> 32)};
}

bool portrait(mx_size s) {
  return s.height > s.width;
}
bool landscape(mx_size s) {
  return s.width > s.height;
}

// A kept intermediate of that format and size, re-made when either changed.
mx_media_frame* intermediate(mx_media_frame** slot, int32_t format, mx_size size) {
  mx_media_frame* f = *slot;
  if (f && (f->format.video.format != format || f->format.video.width != size.width ||
            f->format.video.height != size.height)) {
    mx_media_frame_unref(f);
    f = *slot = nullptr;
  }
  if (!f)
    f = *slot = mx_video_frame_alloc_default(nullptr,
                                             mx_video_format_make(format, size.width, size.height));
  if (!f)
    MX_LOGE("video frame alloc error");
  return f;
}

mx_media_frame* output_frame(mx_media_adapter* a, uint32_t storage, int32_t format, mx_size size) {
  uint32_t kind = storage == MX_STORAGE_PIXEL_BUFFER ? MX_STORAGE_PIXEL_BUFFER : MX_STORAGE_MEMORY;
  mx_media_frame_pool* p = a->pool;
  if (p && (p->storage != kind || p->format.video.format != format ||
            p->format.video.width != size.width || p->format.video.height != size.height)) {
    mx_media_frame_pool_release(p);
    p = a->pool = nullptr;
  }
  if (!p)
    p = a->pool =
        mx_video_frame_pool_new(3, kind, mx_video_format_make(format, size.width, size.height));
  return p ? mx_media_frame_pool_get(p) : nullptr;
}

bool scale(mx_media_frame* src, mx_media_frame* dst) {
  if (mx_video_frame_scale(src, dst) == 0)
    return true;
  MX_LOGE("video frame scale unsupported");
  return false;
}

bool transfer(mx_media_frame* src, mx_media_frame* dst, bool crop, bool flip) {
  int32_t rc = crop ? mx_video_frame_crop_transfer(src, dst, flip)
                    : mx_video_frame_transfer_flip(src, dst, flip);
  if (rc == 0)
    return true;
  MX_LOGE("video frame transfer unsupported");
  return false;
}

}  // namespace

mx_media_frame* mx_media_adapt(mx_media_adapter* a,
                               mx_media_frame* in,
                               int32_t format,
                               int32_t width,
                               int32_t height,
                               int32_t mode,
                               bool force,
                               bool flip) {
  if (!a || !in || in->type != MX_FRAME_VIDEO || !mx_video_format_valid(format) || width <= 0 ||
      height <= 0)
    return nullptr;
  mx_size is = adapt_visible(in);
  mx_size target{width, height};
  if ((portrait(is) && landscape(target)) || (landscape(is) && portrait(target)))
    target = {height, width};
  int32_t in_format = in->format.video.format;
  bool scaling = false;
  mx_size out_size = is;
  mx_size scaled = is;
  if (mode == 1) {
    out_size = target;
    if (is.width < target.width || is.height < target.height) {
      scaling = true;
      scaled = mx_size_fill(is, target);
    } else if (!force && mx_size_equal(is, target) && in_format == format) {
      return mx_media_frame_ref(in);
    }
  } else {
    if (is.width > target.width || is.height > target.height) {
      scaling = true;
      scaled = out_size = mx_size_fit(is, target);
    } else if (!force && in_format == format) {
      return mx_media_frame_ref(in);
    }
  }
  mx_media_frame* out = output_frame(a, in->storage, format, out_size);
  if (!out)
    return nullptr;
  bool ok;
  if (!scaling) {
    ok = transfer(in, out, true, flip);
  } else if (mx_video_format_scalable(in_format)) {
    if (flip || !mx_size_equal(scaled, out_size) || in_format != format) {
      mx_media_frame* mid = intermediate(&a->scaled, in_format, scaled);
      ok = mid && scale(in, mid) && transfer(mid, out, true, flip);
    } else {
      ok = scale(in, out);
    }
  } else if (mx_video_format_scalable(format) && mx_size_equal(scaled, out_size)) {
    mx_media_frame* mid = intermediate(&a->converted, format, is);
    ok = mid && transfer(in, mid, false, flip) && scale(mid, out);
  } else {
    int32_t mid_format = mx_video_format_is_full_range(format) ? 21 : 6;
    mx_media_frame* conv = intermediate(&a->converted, mid_format, is);
    mx_media_frame* mid = conv ? intermediate(&a->scaled, mid_format, scaled) : nullptr;
    ok = mid && transfer(in, conv, false, false) && scale(conv, mid) &&
         transfer(mid, out, true, flip);
  }
  if (!ok) {
    mx_media_frame_unref(out);
    return nullptr;
  }
  out->format.video.rotation = in->format.video.rotation;
  mx_media_frame_copy_meta(in, out, false);
  return out;
}

void mx_media_adapter_reset(mx_media_adapter* a) {
  if (!a)
    return;
  mx_media_frame_unref(a->scaled);
  mx_media_frame_unref(a->converted);
  mx_media_frame_pool_release(a->pool);
  mx_media_frame_pool_release(a->audio_pool);
  *a = {};
}
