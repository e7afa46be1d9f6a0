#include "plugins/video_render/linux/render_metal.h"

#include <algorithm>

#include "base/mx_log.h"
#include "media/mx_media_frame.h"
#include "plugins/video_render/linux/render_surface_metal.h"

namespace render {
namespace metal {

const int32_t kFormatCodes[8] = {kFormatARGB32, kFormatBGRA32, kFormatI4XX, kFormatI4XXF,
                                 kFormatNVXY,   kFormatNVXYF,  kFormatNVYX, kFormatFillRect};

int32_t pipeline_for_blend(int32_t mode) {
  return mode == 0 || mode == 9 || mode == 10 ? mode : 2;
}

Scissor scissor(float bw, float bh, const Rect& clip, bool has_clip, float sx, float sy) {
  Rect r{0, 0, bw, bh};
  if (has_clip) {
    r = {std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
         std::min(r.bottom, clip.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
      return {};
  }
  return {static_cast<uint32_t>(r.left * sx), static_cast<uint32_t>(r.top * sy),
          static_cast<uint32_t>((r.right - r.left) * sx),
          static_cast<uint32_t>((r.bottom - r.top) * sy)};
}

platform::metal::PixelFormat plane_pixel_format(int32_t code, int plane) {
  using PF = platform::metal::PixelFormat;
  if (plane < 0 || plane > 2)
    return PF::kInvalid;
  switch (code) {
    case 0:
    case 1:
      return plane == 0 ? PF::kBGRA8Unorm : PF::kInvalid;
    case 2:
    case 3:
      return PF::kR8Unorm;
    case 4:
    case 5:
    case 6:
      return plane == 0 ? PF::kR8Unorm : plane == 1 ? PF::kRG8Unorm : PF::kInvalid;
    default:
      return PF::kInvalid;
  }
}

FragmentIn fill_arguments(render_color_u c) {
  // argb: bytes[3] alpha, [2] red, [1] green, [0] blue.
  return {kFormatFillRect,
          {c.bytes[2] / 255.0f, c.bytes[1] / 255.0f, c.bytes[0] / 255.0f, c.bytes[3] / 255.0f}};
}

FragmentIn texture_arguments(int32_t code) {
  return {static_cast<uint32_t>(code), {0, 0, 0, 0}};
}

}  // namespace metal

MXCanvasMetal::MXCanvasMetal(MXSurfaceMetal* surface, platform::metal::Device* device)
    : MXCanvasBase(surface), metal_surface_(surface), device_(device) {
  // The shader library and the four pipelines are made from the device; there is none to make
  // them from here, so the canvas stays without them and is not valid.
}

MXCanvasMetal::~MXCanvasMetal() = default;

bool MXCanvasMetal::isValid() const {
  return device_ != nullptr && alpha_pipeline_ != nullptr;
}

void MXCanvasMetal::fillRect(const Rect& rect) {
  if (rect_is_empty(rect))
    return;
  if (!metal_surface_->encoder()) {
    MX_LOGE("video_render.GetEncoder.null");
    return;
  }
}

void MXCanvasMetal::drawTexture(MXTextureBase* texture, const Rect& rect) {
  if (rect_is_empty(rect) || !isValid() || !texture || !texture->isValid())
    return;
  if (!metal_surface_->encoder()) {
    MX_LOGE("video_render.GetEncoder.null");
    return;
  }
  save();
  setBlendMode(texture->blendMode());
  int32_t code = shader_code(texture->format());
  if (code == kFormatNone)
    MX_LOGE("render_get_pixel_shader_type.failed.fmt.%d", texture->format());
  restore();
}

MXTextureMetal::MXTextureMetal(MXSurfaceMetal* surface)
    : surface_(surface), device_(surface ? surface->device() : nullptr) {
  flags = 1;
}

MXTextureMetal::~MXTextureMetal() = default;

bool MXTextureMetal::bind(MXCanvasBase*) {
  mx_media_frame* frame = frame_ ? mx_media_frame_ref(frame_) : nullptr;
  if (!frame)
    return false;
  if (needs_upload_) {
    bool ok =
        frame->storage == MX_STORAGE_PIXEL_BUFFER ? uploadPixelBuffer(frame) : uploadMemory(frame);
    needs_upload_ = !ok;
  }
  mx_media_frame_unref(frame);
  return true;
}

bool MXTextureMetal::uploadPixelBuffer(mx_media_frame*) {
  // Plane textures come from the device's texture cache: without a device there are none.
  return false;
}

bool MXTextureMetal::uploadMemory(mx_media_frame*) {
  // Plane textures are made by the device: without one there are none.
  return false;
}

}  // namespace render
