// What screen capture reads of the X desktop besides the pixels: the cursor image with its hot
// spot and serial (XFixes), the pointer, the window manager's client list, window bounds and
// window snapshots, and a watcher that reports monitors coming and going (RandR).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/monitor_id.h"

struct xcb_connection_t;

namespace platform::displaystream {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct CursorImage {
  int width = 0;
  int height = 0;
  int xhot = 0;
  int yhot = 0;
  uint32_t serial = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB words (B, G, R, A bytes)
};

// A window's pixels as the server holds them: 32-bit B, G, R, X rows.
struct WindowImage {
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  std::vector<uint8_t> bytes;
};

// One connection of its own; every call is a round trip. Not for use from two threads at once.
class Desktop {
 public:
  static std::unique_ptr<Desktop> Open(const char* display = nullptr);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The current cursor. Its image is fetched again only after XFixes reported a cursor change
  // (or on the first call), so a still cursor costs no image transfer per call.
  bool Cursor(CursorImage* out);
  bool Pointer(int* x, int* y);
  // _NET_CLIENT_LIST of the root window (empty without a window manager that keeps it).
  std::vector<uint32_t> ClientList();
  bool WindowBounds(uint32_t window, Rect* out);  // in root coordinates
  bool Snapshot(uint32_t window, WindowImage* out);
  // The root window's pixels over `area` (root coordinates): every window drawn there, no
  // cursor.
  bool Grab(const Rect& area, WindowImage* out);
  std::vector<display::Monitor> Monitors();
  bool ScreenSize(int* width, int* height);
  xcb_connection_t* connection() const { return connection_; }

 private:
  Desktop() = default;
  xcb_connection_t* connection_ = nullptr;
  int screen_ = 0;
  uint32_t root_ = 0;
  uint32_t client_list_atom_ = 0;
  bool xfixes_ = false;
  uint8_t cursor_notify_ = 0;  // XFixes' cursor-notify event code; 0 without the events
  bool cursor_stale_ = true;
  CursorImage cursor_;
};

// Watches the monitors of a display on a thread of its own: RandR notifications wake it, and
// it also looks every `period_ms`, because monitors set by hand (RandR 1.5) send no event.
class MonitorWatcher {
 public:
  struct Callbacks {
    std::function<void(const display::Monitor&)> added;
    std::function<void(uint32_t id)> removed;
    std::function<void(const display::Monitor&)> changed;  // same id, new geometry
  };
  // The current monitors are taken as known: only later changes are reported.
  static std::unique_ptr<MonitorWatcher> Start(const char* display,
                                               Callbacks callbacks,
                                               int period_ms = 250);
  ~MonitorWatcher();  // stops and joins

 private:
  MonitorWatcher() = default;
  void Run();
  void Check();
  xcb_connection_t* connection_ = nullptr;
  int screen_ = 0;
  int period_ms_ = 250;
  Callbacks callbacks_;
  std::vector<display::Monitor> known_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform::displaystream
