#include "plugin/linux/extend_screen/modal/DKWMirrorModeUtil.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "plugin/linux/extend_screen/modal/screen_list.h"

namespace lumora::plugin {
namespace {

using ::platform::display::CrtcPlacement;
using ::platform::display::Monitor;

struct Connection {
  Connection() { c = xcb_connect(nullptr, &screen); }
  ~Connection() {
    if (c)
      xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c); }
  xcb_connection_t* c = nullptr;
  int screen = 0;
};

// The CRTC that shows exactly this monitor, if it has one.
std::optional<CrtcPlacement> CrtcOf(const std::vector<CrtcPlacement>& crtcs, const Monitor& m) {
  for (const CrtcPlacement& p : crtcs) {
    if (p.x == m.x && p.y == m.y && p.width == m.width && p.height == m.height)
      return p;
  }
  return std::nullopt;
}

// Moves a monitor: its CRTC when it has one, else the logical monitor itself.
int Place(Connection& x,
          const std::vector<CrtcPlacement>& crtcs,
          const Monitor& m,
          int left,
          int top,
          unsigned width,
          unsigned height) {
  if (std::optional<CrtcPlacement> crtc = CrtcOf(crtcs, m))
    return ::platform::display::PlaceCrtc(x.c, x.screen, *crtc, left, top);
  ::platform::display::MonitorSpec placed;
  placed.name = m.name;
  placed.primary = m.primary;
  placed.x = left;
  placed.y = top;
  placed.width = width;
  placed.height = height;
  return ::platform::display::SetMonitor(x.c, x.screen, placed);
}

// Grows the screen to hold `right` × `bottom` when the server allows it.
int Fit(Connection& x, int right, int bottom) {
  int w = 0;
  int h = 0;
  if (!::platform::display::GetScreenSize(x.c, x.screen, &w, &h))
    return -1;
  if (right <= w && bottom <= h)
    return 0;
  return ::platform::display::SetScreenSize(x.c, x.screen, std::max(w, right), std::max(h, bottom));
}

}  // namespace

DKWMirrorModeUtil& DKWMirrorModeUtil::sharedInstance() {
  static DKWMirrorModeUtil* instance = new DKWMirrorModeUtil;
  return *instance;
}

bool DKWMirrorModeUtil::isSeparateDisplayMode() {
  std::vector<Monitor> screens = ScreenList();
  if (screens.empty())
    return true;
  for (size_t i = 1; i < screens.size(); ++i) {
    if (IsMirrorOf(screens[i], screens[0]))
      return false;
  }
  return true;
}

int DKWMirrorModeUtil::getOnlineDisplayCount() {
  return static_cast<int>(ScreenList().size());
}

void DKWMirrorModeUtil::recordSingleMainDisplayMode() {
  has_changed_display_mode_ = false;
  Connection x;
  if (!x.ok())
    return;
  std::vector<Monitor> screens = OrderScreens(::platform::display::ListMonitors(x.c, x.screen));
  if (screens.empty())
    return;
  KeptMode kept;
  kept.main = screens[0];
  kept.crtc = CrtcOf(::platform::display::ListCrtcs(x.c, x.screen), screens[0]);
  single_screen_display_mode_ = kept;
}

void DKWMirrorModeUtil::resetSingleMainDisplayMode() {
  if (!single_screen_display_mode_)
    return;
  Connection x;
  if (!x.ok())
    return;
  std::vector<Monitor> screens = OrderScreens(::platform::display::ListMonitors(x.c, x.screen));
  if (screens.empty())
    return;
  const KeptMode& kept = *single_screen_display_mode_;
  if (kept.main.width == screens[0].width) {
    has_changed_display_mode_ = false;
    return;
  }
  has_changed_display_mode_ = true;
  if (kept.crtc) {
    std::optional<CrtcPlacement> now =
        CrtcOf(::platform::display::ListCrtcs(x.c, x.screen), screens[0]);
    if (now)
      ::platform::display::PlaceCrtc(x.c, x.screen, *now, kept.crtc->x, kept.crtc->y,
                                     kept.crtc->mode);
    return;
  }
  Place(x, {}, screens[0], kept.main.x, kept.main.y, kept.main.width, kept.main.height);
}

int DKWMirrorModeUtil::setExtendDisplayMode(int mode) {
  Connection x;
  if (!x.ok()) {
    std::printf("Error in obtaining active diplay list: %d\n", -1);
    return -1;
  }
  std::vector<Monitor> screens = OrderScreens(::platform::display::ListMonitors(x.c, x.screen));
  if (screens.size() < 2) {
    std::printf("No secondary display detected.\n");
    return 1;
  }
  const Monitor main = screens[0];
  bool main_mirrored = false;
  for (size_t i = 1; i < screens.size(); ++i)
    main_mirrored = main_mirrored || IsMirrorOf(screens[i], main);
  int result = 0;
  if (mode == 3)
    mode = main_mirrored ? 2 : 1;
  if (mode == 1 || mode == 2) {
    std::vector<CrtcPlacement> crtcs = ::platform::display::ListCrtcs(x.c, x.screen);
    int next_x = main.x + static_cast<int>(main.width);
    for (size_t i = 1; i < screens.size() && result == 0; ++i) {
      const Monitor& m = screens[i];
      if (mode == 1) {
        result = Place(x, crtcs, m, main.x, main.y, main.width, main.height);
      } else {
        result = Fit(x, next_x + static_cast<int>(m.width), main.y + static_cast<int>(m.height));
        if (result == 0)
          result = Place(x, crtcs, m, next_x, main.y, m.width, m.height);
        next_x += static_cast<int>(m.width);
      }
    }
    if (result != 0)
      std::printf("Error configuring displays: %d\n", result);
  }
  if (xcb_connection_has_error(x.c)) {
    std::printf("Error applying configuration: %d\n", -1);
    return -1;
  }
  // A configuring error is returned, not reported as success.
  return result;
}

}  // namespace lumora::plugin
