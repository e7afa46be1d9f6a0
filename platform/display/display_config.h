// Changing the X server's display arrangement through RandR: logical monitors set and deleted
// by name (RandR 1.5), the screen's size within the server's range, and the CRTC positions
// and modes of the monitors that have outputs. Every call returns 0 or the X error code (-1
// without a connection or the extension).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace platform::display {

struct MonitorSpec {
  std::string name;
  bool primary = false;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint32_t> outputs;  // empty: a logical monitor without outputs
};

// Adds the monitor, or replaces the one of the same name (atomically for other clients). Sent as
// the raw request: the generated call of some libxcb releases makes the server drop the connection.
int SetMonitor(xcb_connection_t* connection, int screen, const MonitorSpec& monitor);
int DeleteMonitor(xcb_connection_t* connection, int screen, const std::string& name);

struct ScreenSizeRange {
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
};
bool GetScreenSize(xcb_connection_t* connection, int screen, int* width, int* height);
bool GetScreenSizeRange(xcb_connection_t* connection, int screen, ScreenSizeRange* range);
// Keeps the screen's resolution in pixels per millimetre.
int SetScreenSize(xcb_connection_t* connection, int screen, int width, int height);

// An active CRTC: where it shows, its mode and the outputs it drives.
struct CrtcPlacement {
  uint32_t crtc = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  uint32_t mode = 0;
  uint16_t rotation = 1;
  std::vector<uint32_t> outputs;
};
std::vector<CrtcPlacement> ListCrtcs(xcb_connection_t* connection, int screen);
// Shows the CRTC at (x, y) with `mode` (its own mode when 0), keeping rotation and outputs.
int PlaceCrtc(xcb_connection_t* connection,
              int screen,
              const CrtcPlacement& crtc,
              int x,
              int y,
              uint32_t mode = 0);
// The outputs of the server (connected or not), in the server's order.
std::vector<uint32_t> ListOutputs(xcb_connection_t* connection, int screen);

}  // namespace platform::display
