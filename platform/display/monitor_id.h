// The X server's displays as RandR monitors, and the one id that names a monitor as a display
// ("DISPLAY_<id>") everywhere: the casting platform's default monitor and the engine's
// screen-capture devices take it from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xcb_randr_monitor_info_t;

namespace platform::display {

struct Monitor {
  uint32_t id = 0;
  std::string name;
  bool primary = false;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// A monitor's id: its name atom, which stays the same while the monitor exists and differs
// between monitors of one server.
uint32_t MonitorId(const xcb_randr_monitor_info_t& info);
// "DISPLAY_" and the id in decimal.
std::string DisplayName(uint32_t id);

// The active monitors of the screen, in the server's order; empty when RandR 1.5 is missing.
std::vector<Monitor> ListMonitors(xcb_connection_t* connection, int screen);
// The same on the display named by $DISPLAY (or `display`); empty without a server.
std::vector<Monitor> ListMonitors(const char* display = nullptr);
// The primary monitor, or the first one when none is primary.
std::optional<Monitor> PrimaryMonitor(const std::vector<Monitor>& monitors);

}  // namespace platform::display
