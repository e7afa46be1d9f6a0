// Capture of the extended display for the engine: a display link at the monitors' refresh
// paces it; every fourth tick the capture queue grabs the monitor's rectangle of the root
// window (which holds the windows over it, without the cursor), and every tick the main
// thread follows the cursor (its image every tenth tick). Both reach the plug-in context's
// external capture on the main thread. One process-wide instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/displaylink/display_link.h"
#include "plugin/linux/extend_screen/plugin_log.h"

namespace lumora::base {
class Looper;
}
namespace platform::displaystream {
class Desktop;
}

namespace lumora::plugin {

// Rows packed to width × 4 bytes, whatever the source's row length.
std::vector<uint8_t> PackRows(const uint8_t* data, int bytes_per_row, int width, int height);

class DKWWindowCaptureDriver {
 public:
  using LinkFactory = std::function<std::unique_ptr<::platform::displaylink::DisplayLink>(
      ::platform::displaylink::DisplayLink::Callback)>;

  static DKWWindowCaptureDriver& sharedInstance();

  void setPluginContext(PluginContext* context);
  void startScreenShot(int index) { initDisplayLink(index); }
  void initDisplayLink(int index);
  void pauseExtendScreenCapture(bool pause);
  void stop();
  void resetCursorPosition();

  // What the display link calls each refresh: queues the frame and the cursor task.
  void tick();
  // The capture queue's thread ("com.lumora.window_capture").
  const std::shared_ptr<base::Looper>& queue();
  // Tests pace the capture by hand: a link whose ticks they call themselves.
  void setLinkFactory(LinkFactory factory);
  bool timerStarted() const { return timer_started_.load(); }

 private:
  DKWWindowCaptureDriver();
  void makeExtendScreenCapture(int index);
  void captureFrameNew(int index);
  void captureCursor1();

  std::atomic<PluginContext*> plugin_context_{nullptr};
  std::atomic<int> current_capture_index_{0};
  std::unique_ptr<::platform::displaylink::DisplayLink> display_link_;
  std::atomic<bool> timer_started_{false};
  std::atomic<int> tick_index_{0};
  std::shared_ptr<base::Looper> queue_;
  LinkFactory link_factory_;
  // Capture queue only.
  std::unique_ptr<::platform::displaystream::Desktop> frame_desktop_;
  uint32_t frame_tick_ = 0;
  int64_t frame_log_ms_ = 0;
  int frame_count_ = 0;
  // Main thread only.
  std::unique_ptr<::platform::displaystream::Desktop> cursor_desktop_;
  double current_cursor_x_ = 0;
  double current_cursor_y_ = 0;
  double current_cursor_hot_x_ = 0;
  double current_cursor_hot_y_ = 0;
  double current_cursor_in_left_ = 0;
  uint32_t last_cursor_width_ = 0;
  uint32_t last_cursor_height_ = 0;
  int capture_cursor_image_count_ = 0;
  int64_t cursor_log_ms_ = -1;
};

}  // namespace lumora::plugin
