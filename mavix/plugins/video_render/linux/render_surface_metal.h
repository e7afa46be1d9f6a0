// The Metal surface: draws on the display link when invalidated, one encoder per frame. It
// needs the system's default Metal device; without one (always, on Linux) it has no canvas, is
// not valid, and the surface factory answers null for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/metal/metal_layer.h"
#include "plugins/video_render/common/render_base.h"

namespace render {

class MXCanvasMetal;

class MXSurfaceMetal : public MXSurfaceBase, public IVsync {
 public:
  explicit MXSurfaceMetal(platform::metal::Layer* layer);  // the layer is the surface's
  ~MXSurfaceMetal() override;
  bool isValid() const override;
  MXTextureBase* createTexture() override;
  void setColor(uint32_t argb) override;
  void setScale(float x, float y) override;
  void invalidate() override;
  void beginDraw() override;
  void endDraw() override;
  void draw() override;
  void onVsync() override;
  void setDelegate(SurfaceDelegate* delegate) override;

  // The frame's encoder, made at the first request of a frame; null without a drawable.
  void* encoder();
  platform::metal::Layer* layer() const { return layer_.get(); }
  platform::metal::Device* device() const { return device_; }
  const double* clearColorComponents() const { return clear_; }
  bool needsDraw() const { return needs_draw_.load() != 0; }

 private:
  void drawIfNeeded();
  std::unique_ptr<platform::metal::Layer> layer_;
  platform::metal::Device* device_ = nullptr;
  void* encoder_ = nullptr;
  void* drawable_ = nullptr;
  bool pass_ready_ = false;
  std::atomic<int32_t> needs_draw_{1};
  double clear_[4] = {0, 0, 0, 1};
};

}  // namespace render
