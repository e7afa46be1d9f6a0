// A display stream over X11: a monitor of the screen grabbed with XShm on a thread of its own,
// only when XDamage saw the screen change and as soon as the server reports it, at one frame a
// frame time on average (never closer than 3/4 of one), into a small ring of shared-memory
// buffers. 'BGRA' frames at the monitor's size are those buffers themselves,
// handed out as pixel buffers without a copy; other sizes and the 4:2:0 layouts are made once
// from them with libyuv (the X server only gives 32-bit BGRX).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::pixelbuffer {
struct PixelBuffer;
}

namespace platform::displaystream {

enum class FrameStatus {
  kComplete,  // a new frame; the buffer is the handler's to retain for as long as it likes
  kStopped,   // the last call, after Stop()
};

// The time a stream paces its grabs by, in microseconds: the steady clock unless the creator
// gives one of its own (a test driving the stream's time by hand).
class StreamClock {
 public:
  virtual ~StreamClock() = default;
  virtual int64_t NowUs() = 0;
  // Called on the stream's thread with `lock` held, which it holds again on return: waits on
  // `wake` (notified under that lock when the stream is stopped) until `cancelled()` or until
  // this clock reaches `due_us`.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock,
                         std::condition_variable& wake,
                         int64_t due_us,
                         const std::function<bool()>& cancelled) = 0;
};

struct StreamOptions {
  std::string display;      // X display name; empty: $DISPLAY
  uint32_t monitor_id = 0;  // RandR monitor (display::MonitorId); 0 or unknown: the primary
  int32_t width = 0;        // output size; 0: the monitor's own
  int32_t height = 0;
  uint32_t pixel_format = 0;           // k32BGRA, k420BiPlanarFull or k420BiPlanarVideo
  double minimum_frame_time = 0.0;     // seconds between frames; 0: one per 1/60 s
  bool show_cursor = false;            // draw the cursor into the frames
  int queue_depth = 3;                 // shared-memory buffers in the ring
  std::shared_ptr<StreamClock> clock;  // null: the steady clock
};

using FrameHandler = std::function<void(FrameStatus, pixelbuffer::PixelBuffer*)>;

class DisplayStream {
 public:
  // Null when the display cannot be reached, lacks MIT-SHM or 32-bit pixels, or the format is
  // not one of the three.
  static std::unique_ptr<DisplayStream> Create(const StreamOptions& options, FrameHandler handler);
  ~DisplayStream();  // stops (without a kStopped call when never started) and joins
  DisplayStream(const DisplayStream&) = delete;
  DisplayStream& operator=(const DisplayStream&) = delete;

  int Start();  // 0, or -1 when started already
  // Returns at once; the handler's last call, kStopped, comes on the stream's thread. -1 when
  // the stream is not running.
  int Stop();

  // The queue the handler runs on (the thread's name is cut to what the kernel keeps).
  static const char* QueueName();
  // On the stream's thread during a kComplete call: when the frame's grab began (the stream's
  // clock, microseconds); 0 elsewhere.
  static int64_t CurrentGrabTimeUs();
  int32_t capture_width() const;
  int32_t capture_height() const;
  int32_t output_width() const;
  int32_t output_height() const;
  uint64_t frames_grabbed() const;
  uint64_t frames_skipped() const;  // grabs due without a free buffer, or failed

  struct Impl;

 private:
  explicit DisplayStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::displaystream
