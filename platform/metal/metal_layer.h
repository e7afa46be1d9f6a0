// What the renderer's Metal classes use of the platform's Metal: the system's default device
// and the layer a Metal surface draws into. Linux has no Metal, so there is never a device and
// a layer has no drawable; the engine then draws through OpenGL, and these answers are what
// the Metal classes see when they are made anyway.
#pragma once

namespace platform::metal {

struct Device;

// The system's default device; null when there is none (always, here).
Device* CreateSystemDefaultDevice();

enum class PixelFormat { kInvalid, kA8Unorm, kR8Unorm, kRG8Unorm, kBGRA8Unorm };

struct Size {
  double width = 0;
  double height = 0;
};

class Layer {
 public:
  Device* device() const { return device_; }
  void setDevice(Device* device) { device_ = device; }
  PixelFormat pixelFormat() const { return pixel_format_; }
  void setPixelFormat(PixelFormat f) { pixel_format_ = f; }
  bool framebufferOnly() const { return framebuffer_only_; }
  void setFramebufferOnly(bool on) { framebuffer_only_ = on; }
  // In points.
  Size bounds() const { return bounds_; }
  void setBounds(Size s) { bounds_ = s; }
  // In device pixels.
  Size drawableSize() const { return drawable_size_; }
  void setDrawableSize(Size s) { drawable_size_ = s; }
  // The next drawable; null without a device.
  void* nextDrawable() { return nullptr; }

 private:
  Device* device_ = nullptr;
  PixelFormat pixel_format_ = PixelFormat::kBGRA8Unorm;
  bool framebuffer_only_ = true;
  Size bounds_;
  Size drawable_size_;
};

}  // namespace platform::metal
