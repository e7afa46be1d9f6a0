// The views a host places: a root view over one render surface (an X11 child window of a window
// the host names, drawn with OpenGL), with one video view per source id and overlay layers,
// drawn whenever the surface draws. Video views bind themselves to the render device.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/mx_geometry.h"
#include "plugins/video_render/common/render_base.h"
#include "plugins/video_render/common/render_view_target.h"

struct mx_media_frame;
struct render_surface_s;
struct render_texture_s;

namespace render {

struct ViewRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(float px, float py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const ViewRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// The draw rectangle of a picture of tw x th in a view of vw x vh (rotated pictures: the
// caller passes the view's sides exchanged).
ViewRect scale_rect(int32_t scale_type, float tw, float th, float vw, float vh);

struct render_layer_data_s {
  bool visible = false;
  double left = 0, top = 0;
  uint32_t container_width = 0, container_height = 0;
  int32_t blend_mode = 0;
};

class RootView;
class VideoView;

class VideoViewDelegate {
 public:
  virtual ~VideoViewDelegate() = default;
  virtual void onDrawBegin(VideoView*) {}
  virtual void onDrawEnd(VideoView*) {}
  virtual void onImageSizeChange(VideoView*, mx_size) {}
};

class VideoLayer {
 public:
  VideoLayer(RootView* root, VideoView* parent);
  ~VideoLayer();
  bool update(mx_media_frame* frame, const render_layer_data_s& data);
  void draw(MXCanvasBase* canvas, int32_t rotate, float cx, float cy);
  void invalidateDrawRect();
  void calculateDrawRect(int32_t rotate);
  const ViewRect& drawRect() const { return draw_rect_; }
  const render_layer_data_s& data() const { return data_; }

 private:
  render_layer_data_s data_;
  render_texture_s* texture_ = nullptr;
  std::mutex lock_;
  RootView* root_;
  VideoView* view_;
  ViewRect draw_rect_;
};

class VideoView : public VideoViewTarget {
 public:
  struct Color {
    double r = 0, g = 0, b = 0, a = 1;
  };
  VideoView(const std::string& source, RootView* root);
  ~VideoView() override;

  const std::string& viewId() const { return view_id_; }
  void setFrame(const ViewRect& frame);
  const ViewRect& frame() const { return frame_; }
  void setClip(const ViewRect& clip) { clip_ = clip; }
  void setSizeType(int32_t type);
  int32_t sizeType() const { return size_type_; }
  void setScaleType(int32_t type);
  int32_t scaleType() const { return scale_type_; }
  void setMirrorHorizontal(bool on) { mirror_ = on; }
  void setBackgroundColor(const Color& c) { background_ = c; }
  void setDelegate(VideoViewDelegate* d) { delegate_ = d; }
  ViewRect drawRect();
  int32_t bindResult() const { return bind_result_; }
  size_t layerCount();
  const VideoLayer* layer(size_t i);

  int32_t updateFrame(mx_media_frame* frame) override;
  int32_t updateLayers(mx_media_frame* frame) override;
  void layout(const ViewRect& bounds);
  void calculateDrawRect();
  void draw(MXCanvasBase* canvas);

 private:
  void takeNewestFrame();

  RootView* root_;
  render_texture_s* texture_ = nullptr;
  std::mutex texture_lock_;
  // The newest picture not drawn yet, handed over by updateFrame under its own lock: the thread
  // that delivers pictures never waits for a draw.
  mx_media_frame* newest_ = nullptr;
  std::mutex newest_lock_;
  mx_size newest_size_{0, 0};
  int32_t newest_rotation_ = 0;
  ViewRect draw_rect_;
  mx_size texture_size_{0, 0};
  std::vector<std::unique_ptr<VideoLayer>> layers_;
  uint32_t total_frames_ = 0;
  uint64_t last_tick_ = 0;
  double average_ms_ = 0;
  bool first_draw_ = true;
  bool mirror_ = false;
  int32_t size_type_ = 0;
  int32_t scale_type_ = 2;
  std::string view_id_;
  VideoViewDelegate* delegate_ = nullptr;
  ViewRect frame_;
  ViewRect clip_;
  Color background_;
  int32_t bind_result_ = 0;
};

class RootView : public SurfaceDelegate {
 public:
  // Over a surface of its own (null: nothing is drawn); the root's bounds come with layout.
  explicit RootView(render_surface_s* surface);
  ~RootView() override;

  VideoView* addVideoviewWithSource(const std::string& source);
  void removeVideoviewWithSource(const std::string& source);
  void removeAllVideoview();
  void switchWithFront(const std::string& source);
  void switchWithBack(const std::string& source);
  void bringToFront(const std::string& source);
  void bringToBack(const std::string& source);
  VideoView* getVideoviewWithSource(const std::string& source);
  VideoView* videoviewHitTest(float x, float y);
  std::vector<VideoView*> videoviews();
  void invalidate();
  // New bounds (points) and backing scale: the surface's size and scale, every view's layout.
  void layoutSubviews(float width, float height, float scale_x = 1, float scale_y = 1);
  void setHidden(bool hidden) { hidden_ = hidden; }
  void setVisible(bool visible) { visible_ = visible; }

  bool draw(MXCanvasBase* canvas) override;
  bool enableDraw() override;

  render_surface_s* renderSurface() const { return surface_; }
  const std::string& viewId() const { return view_id_; }

 private:
  int index_of(const std::string& source);
  render_surface_s* surface_;
  std::vector<std::unique_ptr<VideoView>> views_;
  std::recursive_mutex views_lock_;
  std::string view_id_ = "video-render";
  ViewRect bounds_;
  bool hidden_ = false;
  bool visible_ = true;
};

}  // namespace render
