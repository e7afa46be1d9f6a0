// The renderer's three abstract classes: a surface (drawable, size, scale, clear colour and
// projection, one canvas), a canvas (transform, clip, blend mode and colour, with rectangles
// and textures drawn by the renderer) and a texture (the latest frame of one picture, uploaded
// on demand); the shared format table, shader codes and colour conversion; the small C
// interface the views use over opaque handles.
#pragma once

#include <cstdint>
#include <vector>

struct mx_media_frame;
struct mx_size;

namespace render {

struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};
bool rect_is_empty(const Rect& r);

union render_color_u {
  uint32_t argb;
  uint8_t bytes[4];
};

struct Mat4 {
  float m[16];  // column-major
  static Mat4 identity();
};
Mat4 ortho_projection(float width, float height);

enum : int32_t {
  kFormatARGB32 = 0,
  kFormatBGRA32 = 1,
  kFormatI4XX = 2,
  kFormatI4XXF = 3,
  kFormatNVXY = 4,
  kFormatNVXYF = 5,
  kFormatNVYX = 6,
  kFormatGrey = 7,  // one 8-bit plane
  kFormatNone = 8,
  kFormatFillRect = 65535,
};

bool format_supported(int32_t format);
int32_t shader_code(int32_t format);
// The power of two a plane's rows need (1 when they need no padding).
int32_t row_alignment(int32_t row_bytes, int32_t stride);

class MXSurfaceBase;
class MXTextureBase;

class MXCanvasBase {
 public:
  explicit MXCanvasBase(MXSurfaceBase* surface);
  virtual ~MXCanvasBase();
  virtual bool isValid() const = 0;
  virtual void save();
  virtual void clipRect(const Rect& rect);
  virtual void translate(float x, float y, float z);
  virtual void scale(float x, float y, float z);
  virtual void rotate(float angle, float x, float y, float z);
  virtual void setBlendMode(int32_t mode);
  virtual void setColor(uint32_t argb);
  virtual void restore();
  virtual void fillRect(const Rect& rect) = 0;
  virtual void drawTexture(MXTextureBase* texture, const Rect& rect) = 0;

  const Mat4& transform() const { return transform_; }
  const Rect& clip() const { return clip_; }
  int32_t blendMode() const { return blend_mode_; }
  render_color_u color() const { return color_; }
  MXSurfaceBase* surface() const { return surface_; }

 protected:
  struct State {
    Mat4 transform;
    Rect clip;
    int32_t blend_mode;
  };
  MXSurfaceBase* surface_;
  Mat4 transform_;
  Rect clip_;
  int32_t blend_mode_ = 0;
  render_color_u color_{0xFFFFFFFFu};
  std::vector<State> saved_;
};

class MXTextureBase {
 public:
  MXTextureBase();
  virtual ~MXTextureBase();
  virtual bool isValid() const;
  virtual int32_t format() const;
  virtual mx_size size() const;      // visible
  virtual mx_size fullSize() const;  // uncropped
  virtual int32_t cropLeft() const;
  virtual int32_t cropTop() const;
  virtual int32_t cropRight() const;
  virtual int32_t cropBottom() const;
  virtual int32_t rotation() const;
  virtual uint64_t timestamp() const;
  virtual int32_t blendMode() const;
  virtual bool update(mx_media_frame* frame, int32_t blend_mode);
  virtual bool bind(MXCanvasBase* canvas) = 0;
  // The held frame when its rows need no more than `alignment`, else a copy with rows of
  // that alignment (which the texture then holds); null when the copy fails.
  virtual mx_media_frame* realign(int32_t alignment);

  uint32_t flags = 0;
  bool needsUpload() const { return needs_upload_; }
  bool geometryChanged() const { return geometry_changed_; }
  mx_media_frame* frame() const { return frame_; }

 protected:
  mx_media_frame* frame_ = nullptr;
  mx_media_frame* realigned_ = nullptr;
  bool needs_upload_ = false;
  bool geometry_changed_ = false;
  int32_t blend_mode_ = 0;
};

// Called once per display refresh for surfaces that draw on the display link.
class IVsync {
 public:
  virtual ~IVsync() = default;
  virtual void onVsync() = 0;
};

// What draws a surface's contents (the root view).
class SurfaceDelegate {
 public:
  virtual ~SurfaceDelegate() = default;
  virtual bool draw(MXCanvasBase* canvas) = 0;
  virtual bool enableDraw() = 0;
};

class MXSurfaceBase {
 public:
  MXSurfaceBase();
  virtual ~MXSurfaceBase();
  virtual bool isValid() const = 0;
  virtual MXCanvasBase* canvas() const { return canvas_; }
  virtual MXTextureBase* createTexture() = 0;
  virtual void setColor(uint32_t argb);
  virtual void setSize(mx_size size);
  virtual mx_size size() const;
  virtual void setScale(float x, float y);
  virtual float scale(bool horizontal) const;
  virtual const Mat4& projection() const { return projection_; }
  virtual void invalidate() = 0;
  virtual void beginDraw() = 0;
  virtual void endDraw() = 0;
  virtual void setDelegate(SurfaceDelegate* delegate) { delegate_ = delegate; }
  virtual void draw() = 0;

  SurfaceDelegate* delegate() const { return delegate_; }
  bool geometryDirty() const { return geometry_dirty_; }
  render_color_u clearColor() const { return clear_color_; }

 protected:
  // Rebuilds the projection when size or scale changed since the last draw.
  bool rebuildProjection();
  MXCanvasBase* canvas_ = nullptr;
  Mat4 projection_;
  render_color_u clear_color_{0};
  int32_t width_ = 0, height_ = 0;
  float scale_x_ = 1.0f, scale_y_ = 1.0f;
  bool geometry_dirty_ = true;
  SurfaceDelegate* delegate_ = nullptr;
};

}  // namespace render

// The views' handles.
struct render_surface_s;
struct render_canvas_s;
struct render_texture_s;

render_surface_s* render_surface_of(render::MXSurfaceBase* surface);
render::MXSurfaceBase* render_surface_object(render_surface_s* surface);
void render_surface_free(render_surface_s* surface);
render_texture_s* render_surface_create_texture(render_surface_s* surface);
void render_surface_resize(render_surface_s* surface, const mx_size* size);
void render_surface_rescale(render_surface_s* surface, float x, float y);
void render_surface_invalidate(render_surface_s* surface);
void render_surface_bind_delegate(render_surface_s* surface, render::SurfaceDelegate* delegate);
render_canvas_s* render_canvas_of(render::MXCanvasBase* canvas);
void render_canvas_save(render_canvas_s* canvas);
void render_canvas_restore(render_canvas_s* canvas);
void render_canvas_clip(render_canvas_s* canvas, const render::Rect* rect);
void render_canvas_translate(render_canvas_s* canvas, float x, float y, float z);
void render_canvas_rotate(render_canvas_s* canvas, float angle, float x, float y, float z);
void render_canvas_color(render_canvas_s* canvas, uint32_t argb);
void render_canvas_fill_rect(render_canvas_s* canvas, const render::Rect* rect);
void render_canvas_draw_texture(render_canvas_s* canvas,
                                render_texture_s* texture,
                                const render::Rect* rect);
void render_texture_free(render_texture_s* texture);
bool render_texture_is_valid(render_texture_s* texture);
mx_size render_texture_size(render_texture_s* texture);
int32_t render_texture_rotation(render_texture_s* texture);
int32_t render_texture_format(render_texture_s* texture);
bool render_texture_update(render_texture_s* texture, mx_media_frame* frame, int32_t blend_mode);
