#define GL_GLEXT_PROTOTYPES 1
#include "plugins/video_render/common/render_gl.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_thread.h"
#include "media/mx_media_frame.h"
#include "media/mx_video_format.h"
#include "platform/mainthread/main_thread.h"
#include "platform/metal/metal_layer.h"
#include "plugins/video_render/linux/render_surface_metal.h"

namespace render {
namespace {

const char* const kVertexSource = R"(
in vec2 position;
in vec2 texCoordIn;
uniform mat4 model;
uniform mat4 projection;
uniform vec2 texYScale;
uniform vec2 texUVScale;
out vec2 texCoordY;
out vec2 texCoordUV;
void main() {
  gl_Position = projection * model * vec4(position, 0.0, 1.0);
  texCoordY = texCoordIn * texYScale;
  texCoordUV = texCoordIn * texUVScale;
}
)";

// Both packed layouts hold B, G, R, A bytes here (X images, capture buffers, cursor bitmaps):
// uploaded as BGRA they are drawn as read. One 8-bit plane is drawn as grey.
const char* const kFragmentSource = R"(
uniform sampler2DRect textureY;
uniform sampler2DRect textureU;
uniform sampler2DRect textureV;
uniform int format;
uniform vec4 drawColor;
in vec2 texCoordY;
in vec2 texCoordUV;
out vec4 fragColor;
void main() {
  if (format == kFormatFillRect) { fragColor = drawColor; return; }
  if (format == kFormatARGB32 || format == kFormatBGRA32) {
    fragColor = texture(textureY, texCoordY);
    return;
  }
  float y = texture(textureY, texCoordY).r;
  float u;
  float v;
  if (format == kFormatI4XX || format == kFormatI4XXF) {
    u = texture(textureU, texCoordUV).r;
    v = texture(textureV, texCoordUV).r;
  } else if (format == kFormatNVXY || format == kFormatNVXYF) {
    vec2 c = texture(textureU, texCoordUV).rg;
    u = c.x;
    v = c.y;
  } else if (format == kFormatNVYX) {
    vec2 c = texture(textureU, texCoordUV).rg;
    u = c.y;
    v = c.x;
  } else if (format == 7) {
    fragColor = vec4(y, y, y, 1.0);
    return;
  } else {
    fragColor = vec4(0.0);
    return;
  }
  u -= 128.0 / 255.0;
  v -= 128.0 / 255.0;
  if (format == kFormatI4XXF || format == kFormatNVXYF) {
    fragColor = vec4(y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u, 1.0);
  } else {
    y -= 16.0 / 255.0;
    fragColor = vec4(1.164 * y + 1.596 * v, 1.164 * y - 0.391 * u - 0.813 * v,
                     1.164 * y + 2.018 * u, 1.0);
  }
}
)";

const std::string& shader_header() {
  static const std::string header = [] {
    char buf[512];
    snprintf(buf, sizeof buf,
             "#version %d\n#define kFormatI4XX (%d)\n#define kFormatI4XXF (%d)\n#define "
             "kFormatNVXY (%d)\n#define kFormatNVXYF (%d)\n#define kFormatNVYX (%d)\n#define "
             "kFormatBGRA32 (%d)\n#define kFormatARGB32 (%d)\n#define kFormatFillRect (%d)\n",
             140, 2, 3, 4, 5, 6, 1, 0, 65535);
    return std::string(buf);
  }();
  return header;
}

GLuint compile(GLenum kind, const char* body) {
  GLuint s = glCreateShader(kind);
  std::string text = shader_header() + body;
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    MX_LOGE("gl.shader.compiling.%s", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

struct PlaneFormat {
  GLint internal;
  GLenum format;
};

// Per plane of an engine format; {0, 0}: none.
PlaneFormat plane_format(int32_t f, int plane) {
  switch (f) {
    case 0:
    case 1:
      return plane == 0 ? PlaneFormat{GL_RGBA, GL_BGRA} : PlaneFormat{0, 0};
    case 6:
    case 21:
    case 8:
    case 23:
      return plane < 3 ? PlaneFormat{GL_RED, GL_RED} : PlaneFormat{0, 0};
    case 9:
    case 10:
    case 24:
      if (plane == 0)
        return {GL_RED, GL_RED};
      return plane == 1 ? PlaneFormat{GL_RG, GL_RG} : PlaneFormat{0, 0};
    case 27:
      return plane == 0 ? PlaneFormat{GL_RED, GL_RED} : PlaneFormat{0, 0};
    default:
      return {0, 0};
  }
}

int plane_width(int32_t f, int plane, int32_t width) {
  if (plane == 0)
    return width;
  int s = mx_video_format_shift_x(f);
  return (width + (1 << s) - 1) >> s;
}

int plane_height(int32_t f, int plane, int32_t height) {
  if (plane == 0)
    return height;
  int s = mx_video_format_shift_y(f);
  return (height + (1 << s) - 1) >> s;
}

}  // namespace

// ---- canvas --------------------------------------------------------------------------------

MXCanvasGL::MXCanvasGL(MXSurfaceGL* surface) : MXCanvasBase(surface) {}

MXCanvasGL::~MXCanvasGL() {
  if (program_) {
    glUseProgram(0);
    glDeleteProgram(program_);
  }
  if (index_buffer_)
    glDeleteBuffers(1, &index_buffer_);
  if (vertex_buffer_)
    glDeleteBuffers(1, &vertex_buffer_);
  if (vao_)
    glDeleteVertexArrays(1, &vao_);
}

bool MXCanvasGL::useProgram() {
  if (program_) {
    glUseProgram(program_);
    return true;
  }
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource);
  GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kFragmentSource) : 0;
  if (!vs || !fs) {
    if (vs)
      glDeleteShader(vs);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glDeleteShader(vs);
  glAttachShader(p, fs);
  glDeleteShader(fs);
  glBindFragDataLocation(p, 0, "fragColor");
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    MX_LOGE("gl.shader.compiling.%s", log);
    glDeleteProgram(p);
    return false;
  }
  program_ = p;
  position_ = glGetAttribLocation(p, "position");
  tex_coord_ = glGetAttribLocation(p, "texCoordIn");
  model_ = glGetUniformLocation(p, "model");
  projection_loc_ = glGetUniformLocation(p, "projection");
  tex_y_scale_ = glGetUniformLocation(p, "texYScale");
  tex_uv_scale_ = glGetUniformLocation(p, "texUVScale");
  sampler_[0] = glGetUniformLocation(p, "textureY");
  sampler_[1] = glGetUniformLocation(p, "textureU");
  sampler_[2] = glGetUniformLocation(p, "textureV");
  format_ = glGetUniformLocation(p, "format");
  draw_color_ = glGetUniformLocation(p, "drawColor");
  glUseProgram(p);
  glUniformMatrix4fv(projection_loc_, 1, GL_FALSE, surface_->projection().m);
  return true;
}

void MXCanvasGL::drawState(const float vertices[16]) {
  switch (blend_mode_) {
    case 0:
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case 9:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR);
      break;
    case 10:
      glEnable(GL_BLEND);
      glBlendFunc(GL_DST_COLOR, GL_ZERO);
      break;
    default:
      glDisable(GL_BLEND);
  }
  if (!vao_) {
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    const GLushort indices[4] = {0, 1, 3, 2};
    glGenBuffers(1, &index_buffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glGenBuffers(1, &vertex_buffer_);
  }
  glBindVertexArray(vao_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBufferData(GL_ARRAY_BUFFER, 64, vertices, GL_STREAM_DRAW);
  glEnableVertexAttribArray(static_cast<GLuint>(position_));
  glVertexAttribPointer(static_cast<GLuint>(position_), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(tex_coord_));
  glVertexAttribPointer(static_cast<GLuint>(tex_coord_), 2, GL_FLOAT, GL_FALSE, 16,
                        reinterpret_cast<void*>(8));
  glUniformMatrix4fv(model_, 1, GL_FALSE, transform_.m);
  glUniform4f(draw_color_, ((color_.argb >> 16) & 255) / 255.0f,
              ((color_.argb >> 8) & 255) / 255.0f, (color_.argb & 255) / 255.0f,
              (color_.argb >> 24) / 255.0f);
  if (clip_.left == 0 && clip_.top == 0 && clip_.right == 0 && clip_.bottom == 0) {
    glDisable(GL_SCISSOR_TEST);
  } else {
    float sx = surface_->scale(true), sy = surface_->scale(false);
    float h = static_cast<float>(surface_->size().height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(clip_.left * sx), static_cast<GLint>((h - clip_.bottom) * sy),
              static_cast<GLsizei>((clip_.right - clip_.left) * sx),
              static_cast<GLsizei>((clip_.bottom - clip_.top) * sy));
  }
}

void MXCanvasGL::fillRect(const Rect& r) {
  if (rect_is_empty(r) || !useProgram())
    return;
  const float v[16] = {r.left,  r.top,    0, 0, r.right, r.top,    0, 0,
                       r.right, r.bottom, 0, 0, r.left,  r.bottom, 0, 0};
  drawState(v);
  glUniform1i(format_, kFormatFillRect);
  glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, nullptr);
}

void MXCanvasGL::drawTexture(MXTextureBase* t, const Rect& r) {
  if (!t || !t->isValid() || rect_is_empty(r) || !useProgram())
    return;
  mx_size visible = t->size();
  mx_size full = t->fullSize();
  float u0 = static_cast<float>(t->cropLeft()) / full.width;
  float v0 = static_cast<float>(t->cropTop()) / full.height;
  float u1 = static_cast<float>(visible.width + t->cropLeft()) / full.width;
  float v1 = static_cast<float>(visible.height + t->cropTop()) / full.height;
  const float v[16] = {r.left,  r.top,    u0, v0, r.right, r.top,    u1, v0,
                       r.right, r.bottom, u1, v1, r.left,  r.bottom, u0, v1};
  save();
  setBlendMode(t->blendMode());
  drawState(v);
  glUniform1i(format_, shader_code(t->format()));
  if (t->bind(this))
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, nullptr);
  restore();
}

// ---- textures ------------------------------------------------------------------------------

MXTextureGL::MXTextureGL(MXSurfaceGL* surface) : surface_(surface) {
  flags = 1;
}

MXTextureGL::~MXTextureGL() {
  for (uint32_t& n : names_) {
    if (n && surface_)
      surface_->retire(n);
    n = 0;
  }
}

bool MXTextureGL::uploadMemory(mx_media_frame* frame) {
  if (!frame || frame != frame_)
    return false;
  mx_media_frame* f = realign(8);
  if (!f)
    return false;
  mx_media_frame_mem mem{};
  if (mx_media_frame_map(f, &mem, MX_MAP_READ) != 0)
    return false;
  static GLint remembered = [] {
    GLint a = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &a);
    return a;
  }();
  const mx_video_format& vf = f->format.video;
  int planes = mx_video_format_plane_count(vf.format);
  for (int i = 0; i < planes && i < mem.count; ++i) {
    PlaneFormat pf = plane_format(vf.format, i);
    if (!pf.internal)
      continue;
    if (!names_[i]) {
      glGenTextures(1, &names_[i]);
      glBindTexture(GL_TEXTURE_RECTANGLE, names_[i]);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    int w = plane_width(vf.format, i, vf.width);
    int h = plane_height(vf.format, i, vf.height);
    int bytes = mx_video_format_plane_bytes(vf.format, i);
    glPixelStorei(GL_UNPACK_ALIGNMENT, row_alignment(w * bytes, mem.stride[i]));
    // The row length says the stride outright, so any stride uploads right.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bytes ? mem.stride[i] / bytes : 0);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_RECTANGLE, names_[i]);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, pf.internal, w, h, 0, pf.format, GL_UNSIGNED_BYTE,
                 mem.data[i]);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, remembered);
  mx_media_frame_unmap(f, MX_MAP_READ);
  return true;
}

bool MXTextureGL::bind(MXCanvasBase* canvas) {
  auto* gl = static_cast<MXCanvasGL*>(canvas);
  mx_media_frame* f = mx_media_frame_ref(frame_);
  if (!f)
    return false;
  // Pixel buffers here are memory too (no surface binding on this platform): both upload.
  if (needs_upload_)
    needs_upload_ = !uploadMemory(f);
  const mx_video_format& vf = frame_->format.video;
  glUniform2f(gl->texYScaleLocation(), static_cast<float>(vf.width), static_cast<float>(vf.height));
  glUniform2f(gl->texUVScaleLocation(), static_cast<float>(plane_width(vf.format, 1, vf.width)),
              static_cast<float>(plane_height(vf.format, 1, vf.height)));
  int planes = mx_video_format_plane_count(vf.format);
  for (int i = 0; i < planes && i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_RECTANGLE, names_[i]);
    glUniform1i(gl->samplerLocation(i), i);
  }
  mx_media_frame_unref(f);
  return true;
}

// ---- surface -------------------------------------------------------------------------------

MXSurfaceGL::MXSurfaceGL(GLRootLayer* layer) : layer_(layer), alive_(std::make_shared<bool>(true)) {
  canvas_ = new MXCanvasGL(this);
}

MXSurfaceGL::~MXSurfaceGL() {
  *alive_ = false;
  if (layer_ && layer_->makeCurrent()) {
    if (!retired_.empty())
      glDeleteTextures(static_cast<GLsizei>(retired_.size()), retired_.data());
    delete canvas_;
    canvas_ = nullptr;
  }
  delete canvas_;
  canvas_ = nullptr;
}

bool MXSurfaceGL::isValid() const {
  return layer_ && canvas_;
}

MXTextureBase* MXSurfaceGL::createTexture() {
  return new MXTextureGL(this);
}

void MXSurfaceGL::invalidate() {
  // Drawing runs on the main thread; a surface that goes before the task runs is skipped. One
  // draw waits at a time and shows what is newest when it runs: frames that come faster than
  // the surface draws them do not pile up draws of pictures already replaced.
  if (draw_posted_.exchange(true))
    return;
  std::weak_ptr<bool> alive = alive_;
  platform::mainthread::post([this, alive] {
    auto a = alive.lock();
    if (!a || !*a)
      return;
    draw_posted_.store(false);
    draw();
  });
}

void MXSurfaceGL::beginDraw() {
  if (!retired_.empty()) {
    glDeleteTextures(static_cast<GLsizei>(retired_.size()), retired_.data());
    retired_.clear();
  }
  auto* gl = static_cast<MXCanvasGL*>(canvas_);
  mx_size s = size();
  glViewport(0, 0, static_cast<GLsizei>(s.width * scale_x_),
             static_cast<GLsizei>(s.height * scale_y_));
  if (rebuildProjection() && gl->useProgram())
    glUniformMatrix4fv(gl->projectionLocation(), 1, GL_FALSE, projection_.m);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(((clear_color_.argb >> 16) & 255) / 255.0f,
               ((clear_color_.argb >> 8) & 255) / 255.0f, (clear_color_.argb & 255) / 255.0f,
               (clear_color_.argb >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void MXSurfaceGL::endDraw() {}

void MXSurfaceGL::draw() {
  if (!layer_ || !layer_->makeCurrent())
    return;
  beginDraw();
  bool drawn = delegate_ && delegate_->draw(canvas_);
  endDraw();
  glFinish();
  layer_->swap();
  if (!drawn && delegate_)
    invalidate();
}

// ---- the layer -----------------------------------------------------------------------------

std::unique_ptr<GLRootLayer> GLRootLayer::Create(const char* display_name,
                                                 uint32_t parent,
                                                 int x,
                                                 int y,
                                                 int width,
                                                 int height) {
  std::unique_ptr<GLRootLayer> l(new GLRootLayer());
  Display* d = XOpenDisplay(display_name);
  if (!d)
    return nullptr;
  l->display_ = d;
  EGLDisplay ed = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(d));
  if (ed == EGL_NO_DISPLAY || !eglInitialize(ed, nullptr, nullptr))
    return nullptr;
  l->egl_display_ = ed;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE,
                                 EGL_WINDOW_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  if (!eglChooseConfig(ed, config_attrs, &config, 1, &count) || count < 1)
    return nullptr;
  EGLint visual_id = 0;
  eglGetConfigAttrib(ed, config, EGL_NATIVE_VISUAL_ID, &visual_id);
  XVisualInfo want{};
  want.visualid = static_cast<VisualID>(visual_id);
  int n = 0;
  XVisualInfo* vi = XGetVisualInfo(d, VisualIDMask, &want, &n);
  Window parent_window = parent ? parent : DefaultRootWindow(d);
  XSetWindowAttributes attrs{};
  unsigned long mask = CWBorderPixel | CWBackPixel;
  Visual* visual = CopyFromParent;
  int depth = CopyFromParent;
  if (vi) {
    attrs.colormap = XCreateColormap(d, parent_window, vi->visual, AllocNone);
    mask |= CWColormap;
    visual = vi->visual;
    depth = vi->depth;
  }
  Window w =
      XCreateWindow(d, parent_window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), 0, depth, InputOutput, visual, mask, &attrs);
  if (vi)
    XFree(vi);
  XMapWindow(d, w);
  XSync(d, False);
  l->window_ = static_cast<uint32_t>(w);
  EGLSurface es = eglCreateWindowSurface(ed, config, static_cast<EGLNativeWindowType>(w), nullptr);
  if (es == EGL_NO_SURFACE)
    return nullptr;
  l->egl_surface_ = es;
  eglBindAPI(EGL_OPENGL_API);
  const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                              3,
                              EGL_CONTEXT_MINOR_VERSION,
                              2,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_NONE};
  EGLContext ctx = eglCreateContext(ed, config, EGL_NO_CONTEXT, ctx_attrs);
  if (ctx == EGL_NO_CONTEXT)
    return nullptr;
  l->egl_context_ = ctx;
  return l;
}

GLRootLayer::~GLRootLayer() {
  auto ed = static_cast<EGLDisplay>(egl_display_);
  if (ed) {
    eglMakeCurrent(ed, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl_context_)
      eglDestroyContext(ed, static_cast<EGLContext>(egl_context_));
    if (egl_surface_)
      eglDestroySurface(ed, static_cast<EGLSurface>(egl_surface_));
    eglTerminate(ed);
  }
  if (display_) {
    if (window_)
      XDestroyWindow(static_cast<Display*>(display_), window_);
    XCloseDisplay(static_cast<Display*>(display_));
  }
}

bool GLRootLayer::makeCurrent() {
  auto ed = static_cast<EGLDisplay>(egl_display_);
  auto ctx = static_cast<EGLContext>(egl_context_);
  if (!ed || !ctx)
    return false;
  if (eglGetCurrentContext() == ctx)
    return true;
  auto es = static_cast<EGLSurface>(egl_surface_);
  return eglMakeCurrent(ed, es, es, ctx) == EGL_TRUE;
}

void GLRootLayer::swap() {
  eglSwapBuffers(static_cast<EGLDisplay>(egl_display_), static_cast<EGLSurface>(egl_surface_));
  // The picture is in the window once the server has taken it.
  XSync(static_cast<Display*>(display_), False);
}

void GLRootLayer::resize(int width, int height) {
  XResizeWindow(static_cast<Display*>(display_), window_, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  XSync(static_cast<Display*>(display_), False);
}

bool GLRootLayer::visible() {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(static_cast<Display*>(display_), window_, &a))
    return false;
  return a.map_state == IsViewable;
}

}  // namespace render

render_surface_s* render_surface_create(render::GLRootLayer* layer) {
  if (!layer)
    return nullptr;
  if (mx_metal_available()) {
    // A Metal layer takes the OpenGL layer's place; a surface without a device answers null.
    delete layer;
    auto* m = new render::MXSurfaceMetal(new platform::metal::Layer());
    if (!m->isValid()) {
      delete m;
      return nullptr;
    }
    return render_surface_of(m);
  }
  auto* s = new render::MXSurfaceGL(layer);
  if (!s->isValid()) {
    delete s;
    return nullptr;
  }
  return render_surface_of(s);
}
