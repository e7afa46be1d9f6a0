#include "plugin/linux/extend_screen/modal/screen_list.h"

#include <algorithm>

namespace lumora::plugin {

std::vector<::platform::display::Monitor> OrderScreens(
    std::vector<::platform::display::Monitor> all) {
  std::stable_partition(all.begin(), all.end(),
                        [](const ::platform::display::Monitor& m) { return m.primary; });
  return all;
}

std::vector<::platform::display::Monitor> ScreenList() {
  return OrderScreens(::platform::display::ListMonitors(nullptr));
}

bool IsMirrorOf(const ::platform::display::Monitor& monitor,
                const ::platform::display::Monitor& main) {
  return monitor.id != main.id && monitor.x == main.x && monitor.y == main.y &&
         monitor.width == main.width && monitor.height == main.height;
}

bool ScreenAt(const std::vector<::platform::display::Monitor>& screens,
              int index,
              ::platform::display::Monitor* out) {
  if (screens.empty())
    return false;
  size_t i = index < 0 ? 0 : static_cast<size_t>(index);
  *out = i < screens.size() ? screens[i] : screens.back();
  return true;
}

}  // namespace lumora::plugin
