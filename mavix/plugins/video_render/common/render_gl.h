// The OpenGL renderer: a canvas with one shader program, textures uploaded plane by plane into
// rectangle textures, and the surface that draws a layer (an X11 window with an EGL context).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/video_render/common/render_base.h"

namespace render {

class GLRootLayer;
class MXSurfaceGL;

class MXCanvasGL : public MXCanvasBase {
 public:
  explicit MXCanvasGL(MXSurfaceGL* surface);
  ~MXCanvasGL() override;
  bool isValid() const override { return surface_ != nullptr; }
  void fillRect(const Rect& rect) override;
  void drawTexture(MXTextureBase* texture, const Rect& rect) override;

  bool useProgram();  // builds it on first use; false when it cannot be built
  uint32_t program() const { return program_; }
  int32_t samplerLocation(int i) const { return sampler_[i]; }
  int32_t texYScaleLocation() const { return tex_y_scale_; }
  int32_t texUVScaleLocation() const { return tex_uv_scale_; }
  int32_t projectionLocation() const { return projection_loc_; }

 private:
  void drawState(const float vertices[16]);
  uint32_t program_ = 0;
  int32_t position_ = -1, tex_coord_ = -1;
  int32_t model_ = -1, projection_loc_ = -1, tex_y_scale_ = -1, tex_uv_scale_ = -1;
  int32_t sampler_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t format_ = -1, draw_color_ = -1;
  uint32_t vao_ = 0, index_buffer_ = 0, vertex_buffer_ = 0;
};

class MXTextureGL : public MXTextureBase {
 public:
  explicit MXTextureGL(MXSurfaceGL* surface);
  ~MXTextureGL() override;
  bool bind(MXCanvasBase* canvas) override;
  bool uploadMemory(mx_media_frame* frame);

 private:
  MXSurfaceGL* surface_;
  uint32_t names_[8] = {};
};

class MXSurfaceGL : public MXSurfaceBase {
 public:
  explicit MXSurfaceGL(GLRootLayer* layer);  // the layer is the surface's from here on
  ~MXSurfaceGL() override;
  bool isValid() const override;
  MXTextureBase* createTexture() override;
  void invalidate() override;
  void beginDraw() override;
  void endDraw() override;
  void draw() override;
  void retire(uint32_t name) { retired_.push_back(name); }
  GLRootLayer* layer() const { return layer_.get(); }

 private:
  std::unique_ptr<GLRootLayer> layer_;
  std::vector<uint32_t> retired_;
  std::shared_ptr<bool> alive_;
  std::atomic<bool> draw_posted_{false};  // a draw waits on the main thread
};

// An X11 child window of a window the host names, with an EGL surface and an OpenGL 3.2 core
// context made current on the drawing thread.
class GLRootLayer {
 public:
  // Null without a display, EGL or a context.
  static std::unique_ptr<GLRootLayer> Create(const char* display,
                                             uint32_t parent_window,
                                             int x,
                                             int y,
                                             int width,
                                             int height);
  ~GLRootLayer();
  bool makeCurrent();
  void swap();
  uint32_t window() const { return window_; }
  void resize(int width, int height);
  bool visible();

 private:
  GLRootLayer() = default;
  void* display_ = nullptr;  // Display*
  uint32_t window_ = 0;
  void* egl_display_ = nullptr;
  void* egl_surface_ = nullptr;
  void* egl_context_ = nullptr;
};

}  // namespace render

// The surface for a root view's layer (Metal when available, else OpenGL); null when the
// surface is not valid.
render_surface_s* render_surface_create(render::GLRootLayer* layer);
