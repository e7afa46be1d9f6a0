// Test equipment: a stand-in for the V4L2 ioctl layer only. It answers the capability, format,
// size, interval, parameter and buffer ioctls the way a capture driver does, maps its own
// memory as the buffers, and fills a queued buffer when the test says so. The node files,
// their folder and inotify stay real; the descriptor is an eventfd that is readable while a
// filled buffer waits, so poll(2) works on it as on a driver's. It is not a kernel device:
// what only real drivers do (timing, DMA, odd formats) is not covered by it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/v4l2_camera.h"
#include "platform/camera/v4l2_io.h"

namespace platform::camera {

class FakeV4l2 : public Io {
 public:
  struct Device {
    std::string card = "Fake Cam";
    std::string bus = "usb-0000:00:14.0-1";
    bool capture = true;    // a capture device that streams
    bool metadata = false;  // a metadata node of the same camera instead
    std::vector<CameraFormat> formats;
    double rate = 30;  // the driver's own
    bool timeperframe = true;
    // Faulty answers.
    uint32_t answer_fourcc = 0;         // S_FMT answers this layout instead
    int64_t answer_bytesperline = -1;   // S_FMT answers this row length
    int64_t answer_buffers = -1;        // REQBUFS answers this count
    int64_t answer_buffer_length = -1;  // QUERYBUF answers this length
    bool endless_lists = false;         // ENUM_* never ends
  };
  struct Stats {
    int opens = 0;
    int open_now = 0;
    int streamons = 0;
    int streamoffs = 0;
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double rate_set = 0;  // the last S_PARM
    size_t queued = 0;
    int mapped = 0;
  };

  FakeV4l2() = default;
  ~FakeV4l2() override;

  void Add(const std::string& path, Device device);
  // The device goes: its open descriptors report an error on the next dequeue.
  void Unplug(const std::string& path);
  // Fills the oldest queued buffer of the streaming descriptor of `path` and marks it done.
  // `bytesused` 0 means a whole picture; `error` sets the driver's error flag. False when
  // nothing is streaming or no buffer is queued.
  bool Produce(const std::string& path,
               const std::function<void(uint8_t*, size_t)>& fill,
               uint32_t bytesused = 0,
               bool error = false,
               int32_t index_shift = 0);
  Stats stats(const std::string& path);

  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int fd, off_t offset) override;
  int Munmap(void* address, size_t length) override;

 private:
  struct Node;
  struct Open_;
  int IoctlLocked(Open_& o, unsigned long request, void* arg);
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, std::shared_ptr<Open_>> open_;
};

}  // namespace platform::camera
