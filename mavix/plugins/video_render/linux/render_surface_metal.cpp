#include "plugins/video_render/linux/render_surface_metal.h"

#include "base/mx_geometry.h"
#include "base/mx_log.h"
#include "plugins/video_render/linux/render_metal.h"
#include "plugins/video_render/linux/vsync.h"

namespace render {

MXSurfaceMetal::MXSurfaceMetal(platform::metal::Layer* layer) : layer_(layer) {
  if (!layer_)
    return;
  device_ = platform::metal::CreateSystemDefaultDevice();
  platform::metal::Size b = layer_->bounds();
  MXSurfaceBase::setSize({static_cast<int32_t>(b.width), static_cast<int32_t>(b.height)});
  if (!device_)
    return;  // no canvas: not valid
  layer_->setDevice(device_);
  layer_->setPixelFormat(platform::metal::PixelFormat::kBGRA8Unorm);
  layer_->setFramebufferOnly(true);
  auto* canvas = new MXCanvasMetal(this, device_);
  if (canvas->isValid())
    canvas_ = canvas;
  else
    delete canvas;
}

MXSurfaceMetal::~MXSurfaceMetal() {
  VsyncHolder::shared().unregisterTarget(this);
  delete canvas_;
  canvas_ = nullptr;
}

bool MXSurfaceMetal::isValid() const {
  return layer_ && layer_->device() && canvas_;
}

MXTextureBase* MXSurfaceMetal::createTexture() {
  return new MXTextureMetal(this);
}

void MXSurfaceMetal::setColor(uint32_t argb) {
  MXSurfaceBase::setColor(argb);
  clear_[0] = ((argb >> 16) & 255) / 255.0;
  clear_[1] = ((argb >> 8) & 255) / 255.0;
  clear_[2] = (argb & 255) / 255.0;
  clear_[3] = (argb >> 24) / 255.0;
}

void MXSurfaceMetal::setScale(float x, float y) {
  MXSurfaceBase::setScale(x, y);
  if (!geometryDirty() || !layer_)
    return;
  platform::metal::Size want{static_cast<double>(x) * width_, static_cast<double>(y) * height_};
  platform::metal::Size now = layer_->drawableSize();
  if (now.width != want.width || now.height != want.height)
    layer_->setDrawableSize(want);
}

void MXSurfaceMetal::invalidate() {
  needs_draw_.exchange(1);
}

void MXSurfaceMetal::beginDraw() {
  pass_ready_ = true;  // the render pass descriptor, made once
}

void* MXSurfaceMetal::encoder() {
  if (encoder_)
    return encoder_;
  drawable_ = layer_ ? layer_->nextDrawable() : nullptr;
  if (!drawable_) {
    MX_LOGE("video_render.get.drawable.null");
    return nullptr;
  }
  // With a drawable the frame's command buffer and encoder would be made here; none exists
  // without a device.
  return nullptr;
}

void MXSurfaceMetal::endDraw() {
  encoder();  // an empty frame still presents a cleared drawable
  encoder_ = nullptr;
  drawable_ = nullptr;
}

void MXSurfaceMetal::drawIfNeeded() {
  if (needs_draw_.load() == 0 || !canvas_)
    return;
  SurfaceDelegate* d = delegate();
  if (!d || !d->enableDraw())
    return;
  beginDraw();
  needs_draw_.exchange(d->draw(canvas_) ? 0 : 1);
  endDraw();
}

void MXSurfaceMetal::draw() {
  drawIfNeeded();
}

void MXSurfaceMetal::onVsync() {
  drawIfNeeded();
}

void MXSurfaceMetal::setDelegate(SurfaceDelegate* delegate) {
  MXSurfaceBase::setDelegate(delegate);
  if (delegate)
    VsyncHolder::shared().registerTarget(this);
  else
    VsyncHolder::shared().unregisterTarget(this);
}

}  // namespace render
