// The desktop's screens as the extended screen sees them: the RandR monitors with the main
// (primary) monitor first, then the others in the server's order. A monitor is mirrored when
// it shows at the main monitor's origin with its size.
#pragma once

#include <string>
#include <vector>

#include "platform/display/monitor_id.h"

namespace lumora::plugin {

// On the display named by $DISPLAY; empty without a server.
std::vector<::platform::display::Monitor> ScreenList();
std::vector<::platform::display::Monitor> OrderScreens(
    std::vector<::platform::display::Monitor> all);
bool IsMirrorOf(const ::platform::display::Monitor& monitor,
                const ::platform::display::Monitor& main);
// The screen at `index`, or the last one when the list is shorter; false for an empty list.
bool ScreenAt(const std::vector<::platform::display::Monitor>& screens,
              int index,
              ::platform::display::Monitor* out);

// The extended display's logical monitor.
constexpr const char kExtendMonitorName[] = "LUMORA-EXT";

}  // namespace lumora::plugin
