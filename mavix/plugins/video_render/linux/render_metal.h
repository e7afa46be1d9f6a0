// The Metal renderer's canvas and texture, and the device-independent rules they draw by: the
// pipeline of a blend mode, the scissor in device pixels, the per-plane pixel formats of a
// shader code, the fragment arguments of a fill. Without a Metal device (always, on Linux) the
// canvas is not valid and draws nothing, and textures upload nothing.
#pragma once

#include <cstdint>

#include "platform/metal/metal_layer.h"
#include "plugins/video_render/common/render_base.h"

namespace render {

class MXSurfaceMetal;

namespace metal {

// The pipeline a canvas blend mode draws with: 0 alpha blend, 9 screen, 10 multiply, every
// other mode the opaque one (2).
int32_t pipeline_for_blend(int32_t mode);

struct Scissor {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The layer's bounds (points), intersected with the clip when there is one, in device pixels;
// an empty intersection gives an empty scissor.
Scissor scissor(float bounds_width,
                float bounds_height,
                const Rect& clip,
                bool has_clip,
                float sx,
                float sy);

platform::metal::PixelFormat plane_pixel_format(int32_t shader_code, int plane);

// The bytes at fragment index 0.
struct FragmentIn {
  uint32_t format;
  float draw_color[4];
};
static_assert(sizeof(FragmentIn) == 20, "20 bytes at fragment index 0");
FragmentIn fill_arguments(render_color_u color);
FragmentIn texture_arguments(int32_t shader_code);

// The format-code buffer: the shader codes 0-6 and the fill code.
extern const int32_t kFormatCodes[8];

}  // namespace metal

class MXCanvasMetal : public MXCanvasBase {
 public:
  MXCanvasMetal(MXSurfaceMetal* surface, platform::metal::Device* device);
  ~MXCanvasMetal() override;
  // The device is alive and the alpha-blend pipeline exists.
  bool isValid() const override;
  void fillRect(const Rect& rect) override;
  void drawTexture(MXTextureBase* texture, const Rect& rect) override;

 private:
  MXSurfaceMetal* metal_surface_;
  platform::metal::Device* device_;  // not owned
  void* alpha_pipeline_ = nullptr;   // pipelines come from the device's shader library
};

class MXTextureMetal : public MXTextureBase {
 public:
  explicit MXTextureMetal(MXSurfaceMetal* surface);
  ~MXTextureMetal() override;
  bool bind(MXCanvasBase* canvas) override;
  bool uploadPixelBuffer(mx_media_frame* frame);
  bool uploadMemory(mx_media_frame* frame);

 private:
  // The uploads would fill the planes through the surface's device, which this platform lacks:
  // both are held, not read.
  [[maybe_unused]] MXSurfaceMetal* surface_;  // not owned
  platform::metal::Device* device_;
  [[maybe_unused]] void* planes_[8] = {};
};

}  // namespace render
