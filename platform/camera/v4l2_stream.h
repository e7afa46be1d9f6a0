// Streaming capture from one V4L2 node: the format and rate set on the driver, a few
// memory-mapped buffers, and a thread (the queue "com.mavix.video_capture") that hands every
// filled buffer on. A picture keeps its buffer until it is destroyed; only then does the
// buffer go back to the driver, so the pixels are never copied here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::camera {

class Io;
struct StreamShared;

struct StreamConfig {
  uint32_t fourcc = 0;  // one of the layouts taken (NV12, YUYV, I420)
  int32_t width = 0;
  int32_t height = 0;
  double rate = 0;  // frames per second; 0 keeps the driver's own
};

// One filled buffer. The planes follow each other: NV12 Y then interleaved UV, I420 Y, U, V
// (chroma rows of stride / 2), YUYV one plane.
class Picture {
 public:
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // bytes per row of the first plane
  const uint8_t* data = nullptr;
  uint32_t bytes = 0;
  uint32_t sequence = 0;

 private:
  friend class CaptureStream;
  Picture() = default;
  std::shared_ptr<StreamShared> shared_;
  uint32_t index_ = 0;
};

class CaptureStream {
 public:
  using PictureFn = std::function<void(std::unique_ptr<Picture>)>;
  static constexpr uint32_t kBuffers = 4;

  // Opens `path`, asks for `want` and maps the buffers; null with `error` set on failure (not a
  // capture device, a layout or size the driver will not give, no buffers).
  static std::unique_ptr<CaptureStream> Open(Io& io,
                                             const std::string& path,
                                             const StreamConfig& want,
                                             std::string* error);
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // What the driver agreed to.
  const StreamConfig& config() const { return config_; }
  // Queues the free buffers, starts streaming and the capture thread; false when the driver
  // refuses.
  bool Start(PictureFn on_picture);
  // Ends streaming and joins the thread (pictures still held stay valid).
  void Stop();
  bool running() const { return running_; }

 private:
  CaptureStream() = default;
  void Run();

  std::shared_ptr<StreamShared> shared_;
  StreamConfig config_;
  int32_t stride_ = 0;
  PictureFn on_picture_;
  int wake_fd_ = -1;
  bool running_ = false;
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

// Bytes a picture of this layout needs; 0 for a layout not taken.
uint32_t PictureBytes(uint32_t fourcc, int32_t width, int32_t height, int32_t stride);

}  // namespace platform::camera
