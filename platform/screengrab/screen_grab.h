// A still picture of part of the X screen: the pixels of the root window in a
// rectangle, as the server holds them (32-bit B, G, R, X rows). One connection
// of its own; not for use from two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace platform::screengrab {

struct GrabRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct GrabbedImage {
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  std::vector<std::uint8_t> bytes;  // B, G, R, X per pixel
};

class ScreenGrabber {
 public:
  // Null when the display cannot be reached or has no 32-bit pixel format.
  static std::unique_ptr<ScreenGrabber> open(const char* display = nullptr,
                                             std::string* error = nullptr);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The rectangle, cut to the screen; false (with `error`) when nothing of it
  // lies on the screen or the server refuses.
  bool grab(const GrabRect& rect, GrabbedImage* out, std::string* error = nullptr);
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  // Whether grabs go through shared memory.
  bool sharedMemory() const { return shmSeg_ != 0; }

 private:
  ScreenGrabber() = default;
  bool ensureSegment(std::size_t bytes);
  void dropSegment();

  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  bool shmUsable_ = false;
  std::uint32_t shmSeg_ = 0;
  std::uint8_t* shmAddr_ = nullptr;
  std::size_t shmBytes_ = 0;
};

}  // namespace platform::screengrab
