#include "plugins/video_render/common/render_base.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/mx_geometry.h"
#include "base/mx_log.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "plugins/video_render/video_render_module.h"

namespace render {

bool rect_is_empty(const Rect& r) {
  auto tiny = [](float a, float b) {
    float d = std::fabs(b - a);
    return d <= FLT_EPSILON || d <= FLT_EPSILON * std::max(std::fabs(a), std::fabs(b));
  };
  return tiny(r.left, r.right) || tiny(r.top, r.bottom);
}

Mat4 Mat4::identity() {
  Mat4 m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

Mat4 ortho_projection(float w, float h) {
  Mat4 m{};
  m.m[0] = 2.0f / w;
  m.m[5] = -2.0f / h;
  m.m[10] = -1.0f;
  m.m[12] = -1.0f;
  m.m[13] = 1.0f;
  m.m[15] = 1.0f;
  return m;
}

bool format_supported(int32_t format) {
  return mx_video_render_format_supported(format);
}

int32_t shader_code(int32_t f) {
  switch (f) {
    case 0:
      return kFormatARGB32;
    case 1:
      return kFormatBGRA32;
    case 6:
    case 7:
    case 8:
      return kFormatI4XX;
    case 9:
    case 11:
      return kFormatNVXY;
    case 10:
    case 12:
      return kFormatNVYX;
    case 21:
    case 22:
    case 23:
      return kFormatI4XXF;
    case 24:
      return kFormatNVXYF;
    case 27:
      return kFormatGrey;
    default:
      return kFormatNone;
  }
}

int32_t row_alignment(int32_t row_bytes, int32_t stride) {
  if (row_bytes <= 0 || row_bytes >= stride)
    return 1;
  int32_t d = 1;
  while (d < stride - row_bytes || row_bytes % d == 0)
    d <<= 1;
  return d;
}

// ---- canvas --------------------------------------------------------------------------------

MXCanvasBase::MXCanvasBase(MXSurfaceBase* surface)
    : surface_(surface), transform_(Mat4::identity()) {}
MXCanvasBase::~MXCanvasBase() = default;

void MXCanvasBase::save() {
  saved_.push_back({transform_, clip_, blend_mode_});
}

void MXCanvasBase::restore() {
  if (saved_.empty())
    return;
  transform_ = saved_.back().transform;
  clip_ = saved_.back().clip;
  blend_mode_ = saved_.back().blend_mode;
  saved_.pop_back();
}

void MXCanvasBase::translate(float x, float y, float z) {
  float* m = transform_.m;
  for (int r = 0; r < 4; ++r)
    m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
}

void MXCanvasBase::scale(float x, float y, float z) {
  float* m = transform_.m;
  for (int r = 0; r < 4; ++r) {
    m[r] *= x;
    m[4 + r] *= y;
    m[8 + r] *= z;
  }
}

void MXCanvasBase::rotate(float angle, float x, float y, float z) {
  float len = std::sqrt(x * x + y * y + z * z);
  if (len == 0)
    return;
  x /= len;
  y /= len;
  z /= len;
  float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  // Column-major rotation about the axis.
  float r[16] = {t * x * x + c,
                 t * x * y + s * z,
                 t * x * z - s * y,
                 0,
                 t * x * y - s * z,
                 t * y * y + c,
                 t * y * z + s * x,
                 0,
                 t * x * z + s * y,
                 t * y * z - s * x,
                 t * z * z + c,
                 0,
                 0,
                 0,
                 0,
                 1};
  Mat4 out{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += transform_.m[k * 4 + row] * r[col * 4 + k];
      out.m[col * 4 + row] = sum;
    }
  }
  transform_ = out;
}

void MXCanvasBase::clipRect(const Rect& rect) {
  const float* m = transform_.m;
  auto apply = [m](float x, float y, float* ox, float* oy) {
    *ox = m[0] * x + m[4] * y + m[12];
    *oy = m[1] * x + m[5] * y + m[13];
  };
  float x0, y0, x1, y1;
  apply(rect.left, rect.top, &x0, &y0);
  apply(rect.right, rect.bottom, &x1, &y1);
  Rect t{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  bool none = clip_.left == 0 && clip_.top == 0 && clip_.right == 0 && clip_.bottom == 0;
  if (none) {
    clip_ = t;
    return;
  }
  Rect i{std::max(clip_.left, t.left), std::max(clip_.top, t.top), std::min(clip_.right, t.right),
         std::min(clip_.bottom, t.bottom)};
  // Disjoint clips leave the all-zero clip, which clips nothing.
  clip_ = (i.right <= i.left || i.bottom <= i.top || rect_is_empty(i)) ? Rect{} : i;
}

void MXCanvasBase::setBlendMode(int32_t mode) {
  blend_mode_ = mode;
}

void MXCanvasBase::setColor(uint32_t argb) {
  color_.argb = argb;
}

// ---- texture -------------------------------------------------------------------------------

MXTextureBase::MXTextureBase() = default;

MXTextureBase::~MXTextureBase() {
  mx_media_frame_unref(frame_);
  mx_media_frame_unref(realigned_);
}

bool MXTextureBase::isValid() const {
  return frame_ && format_supported(frame_->format.video.format);
}

int32_t MXTextureBase::format() const {
  return frame_ ? frame_->format.video.format : -1;
}

mx_size MXTextureBase::size() const {
  if (!frame_)
    return {0, 0};
  const mx_video_format& f = frame_->format.video;
  return {f.width - f.crop_left - f.crop_right, f.height - f.crop_top - f.crop_bottom};
}

mx_size MXTextureBase::fullSize() const {
  return frame_ ? mx_size{frame_->format.video.width, frame_->format.video.height} : mx_size{0, 0};
}

int32_t MXTextureBase::cropLeft() const {
  return frame_ ? frame_->format.video.crop_left : 0;
}
int32_t MXTextureBase::cropTop() const {
  return frame_ ? frame_->format.video.crop_top : 0;
}
int32_t MXTextureBase::cropRight() const {
  return frame_ ? frame_->format.video.crop_right : 0;
}
int32_t MXTextureBase::cropBottom() const {
  return frame_ ? frame_->format.video.crop_bottom : 0;
}
int32_t MXTextureBase::rotation() const {
  return frame_ ? frame_->format.video.rotation : 0;
}
uint64_t MXTextureBase::timestamp() const {
  return frame_ ? frame_->capture_time : 0;
}
int32_t MXTextureBase::blendMode() const {
  return blend_mode_;
}

bool MXTextureBase::update(mx_media_frame* frame, int32_t blend_mode) {
  if (!frame || frame->type != MX_FRAME_VIDEO || !format_supported(frame->format.video.format))
    return false;
  if (frame_ && (frame_->format.video.width != frame->format.video.width ||
                 frame_->format.video.height != frame->format.video.height ||
                 frame_->format.video.format != frame->format.video.format))
    geometry_changed_ = true;
  mx_media_frame* old = frame_;
  frame_ = mx_media_frame_ref(frame);
  mx_media_frame_unref(old);
  blend_mode_ = blend_mode;
  needs_upload_ = true;
  return true;
}

mx_media_frame* MXTextureBase::realign(int32_t alignment) {
  if (!frame_)
    return nullptr;
  const mx_video_format& vf = frame_->format.video;
  int32_t needed = 1;
  mx_media_frame_mem mem{};
  if (mx_media_frame_map(frame_, &mem, MX_MAP_READ) == 0) {
    int planes = mx_video_format_plane_count(vf.format);
    for (int p = 0; p < planes && p < mem.count; ++p) {
      int32_t w = p == 0 ? vf.width
                         : (vf.width + (1 << mx_video_format_shift_x(vf.format)) - 1) >>
                               mx_video_format_shift_x(vf.format);
      int32_t row = w * mx_video_format_plane_bytes(vf.format, p);
      needed = std::max(needed, row_alignment(row, mem.stride[p]));
    }
    mx_media_frame_unmap(frame_, MX_MAP_READ);
  }
  if (needed <= alignment)
    return frame_;
  if (realigned_ && !mx_video_format_equal(&realigned_->format.video, &vf)) {
    mx_media_frame_unref(realigned_);
    realigned_ = nullptr;
  }
  if (!realigned_)
    realigned_ = mx_video_frame_alloc(alignment, nullptr, vf);
  if (!realigned_ || mx_video_frame_transfer(frame_, realigned_) != 0) {
    MX_LOGE("frame_realign.failed");
    return nullptr;
  }
  mx_media_frame_copy_meta(frame_, realigned_, false);
  mx_media_frame* old = frame_;
  frame_ = mx_media_frame_ref(realigned_);
  mx_media_frame_unref(old);
  return frame_;
}

// ---- surface -------------------------------------------------------------------------------

MXSurfaceBase::MXSurfaceBase() : projection_(Mat4::identity()) {}

MXSurfaceBase::~MXSurfaceBase() {
  delete canvas_;
}

void MXSurfaceBase::setColor(uint32_t argb) {
  clear_color_.argb = argb;
}

void MXSurfaceBase::setSize(mx_size size) {
  if (size.width == width_ && size.height == height_)
    return;
  width_ = size.width;
  height_ = size.height;
  geometry_dirty_ = true;
}

mx_size MXSurfaceBase::size() const {
  return {width_, height_};
}

void MXSurfaceBase::setScale(float x, float y) {
  if (x == scale_x_ && y == scale_y_)
    return;
  scale_x_ = x;
  scale_y_ = y;
  geometry_dirty_ = true;
}

float MXSurfaceBase::scale(bool horizontal) const {
  return horizontal ? scale_x_ : scale_y_;
}

bool MXSurfaceBase::rebuildProjection() {
  if (!geometry_dirty_ || width_ <= 0 || height_ <= 0)
    return false;
  projection_ = ortho_projection(static_cast<float>(width_), static_cast<float>(height_));
  geometry_dirty_ = false;
  return true;
}

}  // namespace render

// ---- the C interface -----------------------------------------------------------------------

render_surface_s* render_surface_of(render::MXSurfaceBase* s) {
  return reinterpret_cast<render_surface_s*>(s);
}
render::MXSurfaceBase* render_surface_object(render_surface_s* s) {
  return reinterpret_cast<render::MXSurfaceBase*>(s);
}
render_canvas_s* render_canvas_of(render::MXCanvasBase* c) {
  return reinterpret_cast<render_canvas_s*>(c);
}

namespace {
render::MXCanvasBase* canvas_obj(render_canvas_s* c) {
  return reinterpret_cast<render::MXCanvasBase*>(c);
}
render::MXTextureBase* texture_obj(render_texture_s* t) {
  return reinterpret_cast<render::MXTextureBase*>(t);
}
}  // namespace

void render_surface_free(render_surface_s* s) {
  delete render_surface_object(s);
}
render_texture_s* render_surface_create_texture(render_surface_s* s) {
  return s ? reinterpret_cast<render_texture_s*>(render_surface_object(s)->createTexture())
           : nullptr;
}
void render_surface_resize(render_surface_s* s, const mx_size* size) {
  if (s && size)
    render_surface_object(s)->setSize(*size);
}
void render_surface_rescale(render_surface_s* s, float x, float y) {
  if (s)
    render_surface_object(s)->setScale(x, y);
}
void render_surface_invalidate(render_surface_s* s) {
  if (s)
    render_surface_object(s)->invalidate();
}
void render_surface_bind_delegate(render_surface_s* s, render::SurfaceDelegate* d) {
  if (s)
    render_surface_object(s)->setDelegate(d);
}
void render_canvas_save(render_canvas_s* c) {
  if (c)
    canvas_obj(c)->save();
}
void render_canvas_restore(render_canvas_s* c) {
  if (c)
    canvas_obj(c)->restore();
}
void render_canvas_clip(render_canvas_s* c, const render::Rect* r) {
  if (c && r)
    canvas_obj(c)->clipRect(*r);
}
void render_canvas_translate(render_canvas_s* c, float x, float y, float z) {
  if (c)
    canvas_obj(c)->translate(x, y, z);
}
void render_canvas_rotate(render_canvas_s* c, float angle, float x, float y, float z) {
  if (c)
    canvas_obj(c)->rotate(angle, x, y, z);
}
void render_canvas_color(render_canvas_s* c, uint32_t argb) {
  if (c)
    canvas_obj(c)->setColor(argb);
}
void render_canvas_fill_rect(render_canvas_s* c, const render::Rect* r) {
  if (c && r)
    canvas_obj(c)->fillRect(*r);
}
void render_canvas_draw_texture(render_canvas_s* c, render_texture_s* t, const render::Rect* r) {
  if (c && t && r)
    canvas_obj(c)->drawTexture(texture_obj(t), *r);
}
void render_texture_free(render_texture_s* t) {
  delete texture_obj(t);
}
bool render_texture_is_valid(render_texture_s* t) {
  return t && texture_obj(t)->isValid();
}
mx_size render_texture_size(render_texture_s* t) {
  return t ? texture_obj(t)->size() : mx_size{0, 0};
}
int32_t render_texture_rotation(render_texture_s* t) {
  return t ? texture_obj(t)->rotation() : 0;
}
int32_t render_texture_format(render_texture_s* t) {
  return t ? texture_obj(t)->format() : -1;
}
bool render_texture_update(render_texture_s* t, mx_media_frame* f, int32_t blend_mode) {
  return t && f && texture_obj(t)->update(f, blend_mode);
}
