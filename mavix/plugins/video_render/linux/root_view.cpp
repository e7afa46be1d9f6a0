#include "plugins/video_render/linux/root_view.h"

#include <algorithm>
#include <cmath>

#include "base/mx_log.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"

namespace render {
namespace {

constexpr float kPi = 3.14159265358979f;

int32_t execute_view(const char* root_id, const char* signal, mx_variant_s* dict) {
  std::string path = std::string("device.") + root_id + "." + signal;
  return mx_cast_execute(path.c_str(), dict);
}

// The overlay image's bytes as a native frame of format 0 that keeps the buffer alive.
struct LayerPixels {
  mx_variant_s* buffer;
  int32_t width, height;
};

void layer_pixels_release(void* native) {
  auto* p = static_cast<LayerPixels*>(native);
  mx_variant_release(p->buffer);
  delete p;
}

int layer_pixels_map(void* native, mx_media_frame_mem* planes, int) {
  auto* p = static_cast<LayerPixels*>(native);
  planes->count = 1;
  planes->data[0] = static_cast<uint8_t*>(mx_variant_get_buf(p->buffer));
  planes->stride[0] = p->width * 4;
  planes->height[0] = p->height;
  return 0;
}

int layer_pixels_unmap(void*, int) {
  return 0;
}

// The part of a picture shown: its size inside the crop.
mx_size visible_size(const mx_video_format& f) {
  return {f.width - f.crop_left - f.crop_right, f.height - f.crop_top - f.crop_bottom};
}

}  // namespace

ViewRect scale_rect(int32_t type, float tw, float th, float vw, float vh) {
  if (tw <= 0 || th <= 0)
    return {};
  float w, h;
  switch (type) {
    case 0:
      w = tw;
      h = th;
      break;
    case 1:
      if (vh * tw / th > vw) {
        w = vh * tw / th;
        h = vh;
      } else {
        w = vw;
        h = vw * th / tw;
      }
      break;
    case 2:
      if (vh * tw / th > vw) {
        w = vw;
        h = vw * th / tw;
      } else {
        w = vh * tw / th;
        h = vh;
      }
      break;
    default:
      return {0, 0, vw, vh};
  }
  return {(vw - w) / 2, (vh - h) / 2, w, h};
}

// ---- layers --------------------------------------------------------------------------------

VideoLayer::VideoLayer(RootView* root, VideoView* parent) : root_(root), view_(parent) {}

VideoLayer::~VideoLayer() {
  std::lock_guard<std::mutex> lock(lock_);
  render_texture_free(texture_);
}

bool VideoLayer::update(mx_media_frame* frame, const render_layer_data_s& data) {
  if (frame) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!texture_ && root_)
      texture_ = render_surface_create_texture(root_->renderSurface());
    render_texture_update(texture_, frame, data.blend_mode);
    draw_rect_ = {};
  }
  data_.blend_mode = data.blend_mode;
  if (data_.visible == data.visible && data_.left == data.left && data_.top == data.top &&
      data_.container_width == data.container_width &&
      data_.container_height == data.container_height)
    return true;
  data_ = data;
  std::lock_guard<std::mutex> lock(lock_);
  draw_rect_ = {};
  return true;
}

void VideoLayer::invalidateDrawRect() {
  std::lock_guard<std::mutex> lock(lock_);
  draw_rect_ = {};
}

// Under the layer's lock.
void VideoLayer::calculateDrawRect(int32_t r) {
  if (!draw_rect_.empty() || !render_texture_is_valid(texture_) || data_.container_width == 0 ||
      data_.container_height == 0 || !view_)
    return;
  ViewRect v = view_->drawRect();
  if (r % 2) {
    std::swap(v.x, v.y);
    std::swap(v.width, v.height);
  }
  mx_size t = render_texture_size(texture_);
  float cw = static_cast<float>(data_.container_width);
  float ch = static_cast<float>(data_.container_height);
  draw_rect_ = {v.width * static_cast<float>(data_.left) / cw + v.x,
                v.height * static_cast<float>(data_.top) / ch + v.y,
                static_cast<float>(t.width) * v.width / cw,
                static_cast<float>(t.height) * v.height / ch};
}

void VideoLayer::draw(MXCanvasBase* canvas, int32_t r, float cx, float cy) {
  if (!data_.visible)
    return;
  render_canvas_s* c = render_canvas_of(canvas);
  if (r != 0) {
    render_canvas_save(c);
    if (r % 2)
      render_canvas_translate(c, cy, cx, 0);
    else
      render_canvas_translate(c, cx, cy, 0);
    // Undoes the picture's turn: layers sit in the view's own coordinates.
    render_canvas_rotate(c, static_cast<float>(4 - r) * kPi / 2, 0, 0, 1);
    render_canvas_translate(c, -cx, -cy, 0);
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    calculateDrawRect(r);
    Rect rect{draw_rect_.x, draw_rect_.y, draw_rect_.x + draw_rect_.width,
              draw_rect_.y + draw_rect_.height};
    if (!draw_rect_.empty())
      render_canvas_draw_texture(c, texture_, &rect);
  }
  if (r != 0)
    render_canvas_restore(c);
}

// ---- video views ---------------------------------------------------------------------------

VideoView::VideoView(const std::string& source, RootView* root) : root_(root), view_id_(source) {
  view_table_add(this);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "view-id", source.c_str());
  mx_vdict_set_ptr(d, "view", this);
  const char* parent = root ? root->viewId().c_str() : "video-render";
  bind_result_ = execute_view(parent, "s_bind_view", d);
  mx_variant_release(d);
  if (bind_result_ != 0)
    MX_LOGE("render.view.%p.initWithSource.fail.%d.parent.%s.cell.%s", static_cast<void*>(this),
            bind_result_, parent, source.c_str());
  else
    MX_LOGI("render.view.%p.initWithSource.parent.%s.cell.%s", static_cast<void*>(this), parent,
            source.c_str());
}

VideoView::~VideoView() {
  // Out of the live table first: the render device skips this view from here on.
  view_table_remove(this);
  {
    std::lock_guard<std::mutex> lock(texture_lock_);
    render_texture_free(texture_);
    texture_ = nullptr;
    layers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(newest_lock_);
    mx_media_frame_unref(newest_);
    newest_ = nullptr;
  }
  const char* parent = root_ ? root_->viewId().c_str() : "video-render";
  MX_LOGI("render.view.%p.dealloc.parent.%s.cell.%s", static_cast<void*>(this), parent,
          view_id_.c_str());
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "view-id", view_id_.c_str());
  execute_view(parent, "s_unbind_view", d);
  mx_variant_release(d);
}

void VideoView::setFrame(const ViewRect& frame) {
  if (frame == frame_)
    return;
  frame_ = frame;
  {
    std::lock_guard<std::mutex> lock(texture_lock_);
    draw_rect_ = {};
  }
  if (root_)
    root_->invalidate();
}

void VideoView::setSizeType(int32_t type) {
  if (type == size_type_)
    return;
  size_type_ = type;
  if (root_)
    root_->invalidate();
}

void VideoView::setScaleType(int32_t type) {
  if (type == scale_type_)
    return;
  scale_type_ = type;
  {
    std::lock_guard<std::mutex> lock(texture_lock_);
    draw_rect_ = {};
  }
  if (root_)
    root_->invalidate();
}

ViewRect VideoView::drawRect() {
  return draw_rect_;
}

size_t VideoView::layerCount() {
  std::lock_guard<std::mutex> lock(texture_lock_);
  return layers_.size();
}

const VideoLayer* VideoView::layer(size_t i) {
  std::lock_guard<std::mutex> lock(texture_lock_);
  return i < layers_.size() ? layers_[i].get() : nullptr;
}

int32_t VideoView::updateFrame(mx_media_frame* frame) {
  if (!frame || frame->type != MX_FRAME_VIDEO)
    return MX_EINVAL;
  const mx_size visible = visible_size(frame->format.video);
  const int32_t rotation = frame->format.video.rotation;
  bool size_changed = false;
  uint32_t count = 0;
  mx_media_frame* replaced = nullptr;
  {
    std::lock_guard<std::mutex> lock(newest_lock_);
    size_changed = !mx_size_equal(visible, newest_size_) || rotation != newest_rotation_;
    newest_size_ = visible;
    newest_rotation_ = rotation;
    replaced = newest_;  // never drawn: the newer picture takes its place
    newest_ = mx_media_frame_ref(frame);
    count = ++total_frames_;
  }
  mx_media_frame_unref(replaced);
  if (size_type_ == 2) {
    frame_.width = static_cast<float>(visible.width);
    frame_.height = static_cast<float>(visible.height);
  }
  if (size_changed)
    MX_LOGI("render.view.0x%p.update_frame.size.change.w.%d.h.%d.r.%d", static_cast<void*>(this),
            visible.width, visible.height, rotation);
  uint64_t now = static_cast<uint64_t>(mx_time_tick_ms());
  if (last_tick_ != 0) {
    double interval = static_cast<double>(now - last_tick_);
    average_ms_ = 0.1 * interval + 0.9 * average_ms_;
    if (count % 100 == 0)
      MX_LOGI("render.view.0x%p.update_frame.size.%d.%d.fps.%d.duration.%d",
              static_cast<void*>(this), visible.width, visible.height,
              average_ms_ > 0 ? static_cast<int>(std::lround(1000.0 / average_ms_)) : 0,
              static_cast<int>(interval));
  }
  last_tick_ = now;
  if (root_)
    root_->invalidate();
  return MX_ETAKEN;
}

int32_t VideoView::updateLayers(mx_media_frame* frame) {
  mx_variant_s* d = frame && frame->type == MX_FRAME_DATA ? mx_data_frame_get(frame) : nullptr;
  if (mx_variant_type(d) != MX_VT_DICT)
    return MX_EINVAL;
  uint32_t n = mx_vdict_get_uint32(d, "inum", 0);
  mx_variant_s* imgs = mx_vdict_peek(d, "imgs");
  if (mx_variant_array_size(imgs) < n)
    return MX_EINVAL;
  std::vector<VideoLayer*> layers;
  {
    std::lock_guard<std::mutex> lock(texture_lock_);
    while (layers_.size() < n)
      layers_.push_back(std::make_unique<VideoLayer>(root_, this));
    while (layers_.size() > n)
      layers_.pop_back();
    for (auto& l : layers_)
      layers.push_back(l.get());
  }
  bool refused = false;
  for (uint32_t i = 0; i < n; ++i) {
    mx_variant_s* img = mx_variant_array_peek(imgs, i);
    render_layer_data_s data;
    data.visible = mx_vdict_get_bool(img, "v", false);
    data.left = mx_vdict_get_double(img, "l", 0);
    data.top = mx_vdict_get_double(img, "t", 0);
    data.container_width = mx_vdict_get_uint32(img, "cw", 0);
    data.container_height = mx_vdict_get_uint32(img, "ch", 0);
    uint8_t bm = mx_vdict_get_uint8(img, "bm", 0);
    data.blend_mode = bm > 11 ? 0 : bm;
    mx_media_frame* pixels = nullptr;
    mx_variant_s* buf = mx_vdict_peek(img, "data");
    int32_t w = static_cast<int32_t>(mx_vdict_get_uint32(img, "w", 0));
    int32_t h = static_cast<int32_t>(mx_vdict_get_uint32(img, "h", 0));
    // A bitmap shorter than its stated size is not read past its end.
    if (buf && w > 0 && h > 0 &&
        mx_variant_length(buf) >= static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4) {
      auto* native = new LayerPixels{mx_variant_retain(buf), w, h};
      pixels = mx_video_frame_new_native(native, layer_pixels_release, layer_pixels_map,
                                         layer_pixels_unmap, mx_video_format_make(0, w, h));
      if (!pixels)
        layer_pixels_release(native);
    }
    if (!layers[i]->update(pixels, data))
      refused = true;
    mx_media_frame_unref(pixels);
  }
  if (root_)
    root_->invalidate();
  return refused ? MX_EINVAL : MX_ETAKEN;
}

void VideoView::layout(const ViewRect& bounds) {
  if (size_type_ == 1)
    setFrame(bounds);
}

// Under the texture lock.
void VideoView::calculateDrawRect() {
  if (!draw_rect_.empty() || frame_.empty() || !render_texture_is_valid(texture_))
    return;
  mx_size t = render_texture_size(texture_);
  if (!mx_size_equal(t, texture_size_)) {
    texture_size_ = t;
    if (delegate_)
      delegate_->onImageSizeChange(this, t);
  }
  float vw = frame_.width, vh = frame_.height;
  if (render_texture_rotation(texture_) % 2 && scale_type_ >= 0 && scale_type_ <= 2)
    std::swap(vw, vh);
  draw_rect_ =
      scale_rect(scale_type_, static_cast<float>(t.width), static_cast<float>(t.height), vw, vh);
  for (auto& l : layers_)
    l->invalidateDrawRect();
  MX_LOGI("render.calculateDrawRect.0x%p.draw.rect.x.%d.y.%d.w.%d.h.%d", static_cast<void*>(this),
          static_cast<int>(draw_rect_.x), static_cast<int>(draw_rect_.y),
          static_cast<int>(draw_rect_.width), static_cast<int>(draw_rect_.height));
}

// Under the texture lock: the texture takes the newest picture, if one came since the last draw.
void VideoView::takeNewestFrame() {
  mx_media_frame* frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(newest_lock_);
    std::swap(frame, newest_);
  }
  if (!frame)
    return;
  if (!texture_ && root_)
    texture_ = render_surface_create_texture(root_->renderSurface());
  if (!mx_size_equal(visible_size(frame->format.video), render_texture_size(texture_)) ||
      frame->format.video.rotation != render_texture_rotation(texture_))
    draw_rect_ = {};
  render_texture_update(texture_, frame, 2);
  mx_media_frame_unref(frame);
}

void VideoView::draw(MXCanvasBase* canvas) {
  render_canvas_s* c = render_canvas_of(canvas);
  if (delegate_)
    delegate_->onDrawBegin(this);
  std::lock_guard<std::mutex> lock(texture_lock_);
  takeNewestFrame();
  calculateDrawRect();
  if (draw_rect_.empty()) {
    if (delegate_)
      delegate_->onDrawEnd(this);
    MX_LOGD("render.view.0x%p.rect.empty", static_cast<void*>(this));
    return;
  }
  render_canvas_translate(c, frame_.x, frame_.y, 0);
  if (first_draw_) {
    MX_LOGI("render.view.0x%p.first.draw", static_cast<void*>(this));
    first_draw_ = false;
  }
  Rect view{0, 0, frame_.width, frame_.height};
  Rect clip = view;
  if (!clip_.empty()) {
    Rect i{std::max(view.left, clip_.x), std::max(view.top, clip_.y),
           std::min(view.right, clip_.x + clip_.width),
           std::min(view.bottom, clip_.y + clip_.height)};
    if (i.right > i.left && i.bottom > i.top)
      clip = i;
  }
  render_canvas_clip(c, &clip);
  if (background_.a != 0) {
    auto byte = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255); };
    render_canvas_color(c, byte(background_.a) << 24 | byte(background_.r) << 16 |
                               byte(background_.g) << 8 | byte(background_.b));
    render_canvas_fill_rect(c, &view);
  }
  if (mirror_) {
    render_canvas_rotate(c, kPi, 0, 1, 0);
    render_canvas_translate(c, -frame_.width, 0, 0);
  }
  float cx = frame_.width / 2, cy = frame_.height / 2;
  int32_t r = render_texture_rotation(texture_);
  render_canvas_translate(c, cx, cy, 0);
  render_canvas_rotate(c, static_cast<float>(r) * kPi / 2, 0, 0, 1);
  if (r % 2)
    render_canvas_translate(c, -cy, -cx, 0);
  else
    render_canvas_translate(c, -cx, -cy, 0);
  Rect dr{draw_rect_.x, draw_rect_.y, draw_rect_.x + draw_rect_.width,
          draw_rect_.y + draw_rect_.height};
  render_canvas_clip(c, &dr);
  render_canvas_draw_texture(c, texture_, &dr);
  for (auto& l : layers_)
    l->draw(canvas, r, cx, cy);
  if (delegate_)
    delegate_->onDrawEnd(this);
}

// ---- the root ------------------------------------------------------------------------------

RootView::RootView(render_surface_s* surface) : surface_(surface) {
  render_surface_invalidate(surface_);
}

RootView::~RootView() {
  removeAllVideoview();
  render_surface_free(surface_);
}

int RootView::index_of(const std::string& source) {
  for (size_t i = 0; i < views_.size(); ++i) {
    if (views_[i]->viewId() == source)
      return static_cast<int>(i);
  }
  return -1;
}

VideoView* RootView::addVideoviewWithSource(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  if (int i = index_of(source); i >= 0)
    return views_[static_cast<size_t>(i)].get();
  render_surface_bind_delegate(surface_, this);
  views_.push_back(std::make_unique<VideoView>(source, this));
  VideoView* v = views_.back().get();
  layoutSubviews(bounds_.width, bounds_.height);
  return v;
}

void RootView::removeVideoviewWithSource(const std::string& source) {
  std::unique_ptr<VideoView> gone;
  {
    std::lock_guard<std::recursive_mutex> lock(views_lock_);
    int i = index_of(source);
    if (i < 0)
      return;
    gone = std::move(views_[static_cast<size_t>(i)]);
    views_.erase(views_.begin() + i);
  }
  gone.reset();
  layoutSubviews(bounds_.width, bounds_.height);
}

void RootView::removeAllVideoview() {
  std::vector<std::unique_ptr<VideoView>> gone;
  {
    std::lock_guard<std::recursive_mutex> lock(views_lock_);
    gone.swap(views_);
  }
  gone.clear();
  layoutSubviews(bounds_.width, bounds_.height);
}

void RootView::switchWithFront(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  int i = index_of(source);
  if (i >= 0)
    std::swap(views_[static_cast<size_t>(i)], views_.back());
}

void RootView::switchWithBack(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  int i = index_of(source);
  if (i >= 0)
    std::swap(views_[static_cast<size_t>(i)], views_.front());
}

void RootView::bringToFront(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  int i = index_of(source);
  if (i < 0)
    return;
  auto v = std::move(views_[static_cast<size_t>(i)]);
  views_.erase(views_.begin() + i);
  views_.push_back(std::move(v));
}

void RootView::bringToBack(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  int i = index_of(source);
  if (i < 0)
    return;
  auto v = std::move(views_[static_cast<size_t>(i)]);
  views_.erase(views_.begin() + i);
  views_.insert(views_.begin(), std::move(v));
}

VideoView* RootView::getVideoviewWithSource(const std::string& source) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  int i = index_of(source);
  return i >= 0 ? views_[static_cast<size_t>(i)].get() : nullptr;
}

VideoView* RootView::videoviewHitTest(float x, float y) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if ((*it)->frame().contains(x, y))
      return it->get();
  }
  return nullptr;
}

std::vector<VideoView*> RootView::videoviews() {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  std::vector<VideoView*> out;
  for (auto& v : views_)
    out.push_back(v.get());
  return out;
}

void RootView::invalidate() {
  render_surface_invalidate(surface_);
}

void RootView::layoutSubviews(float width, float height, float sx, float sy) {
  bounds_ = {0, 0, width, height};
  mx_size size{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  render_surface_resize(surface_, &size);
  render_surface_rescale(surface_, sx, sy);
  std::vector<VideoView*> views = videoviews();
  for (VideoView* v : views)
    v->layout(bounds_);
  render_surface_invalidate(surface_);
}

bool RootView::draw(MXCanvasBase* canvas) {
  std::lock_guard<std::recursive_mutex> lock(views_lock_);
  if (!enableDraw())
    return false;
  render_canvas_s* c = render_canvas_of(canvas);
  for (auto& v : views_) {
    render_canvas_save(c);
    v->draw(canvas);
    render_canvas_restore(c);
  }
  if (views_.empty())
    render_surface_bind_delegate(surface_, nullptr);
  return true;
}

bool RootView::enableDraw() {
  return !hidden_ && visible_;
}

}  // namespace render
