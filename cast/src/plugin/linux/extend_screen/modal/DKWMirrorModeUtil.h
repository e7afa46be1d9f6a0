// How the desktop arranges its monitors: mirrored (a secondary monitor at the main monitor's
// origin and size) or separate (an extended desktop), and the main monitor's mode kept across
// a change. Main thread; one process-wide instance.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/display/display_config.h"
#include "platform/display/monitor_id.h"

namespace lumora::plugin {

class DKWMirrorModeUtil {
 public:
  static DKWMirrorModeUtil& sharedInstance();

  // True when no secondary monitor mirrors the main monitor.
  bool isSeparateDisplayMode();
  int getOnlineDisplayCount();
  void recordSingleMainDisplayMode();
  // Puts the kept mode back when the main monitor's width changed since it was kept.
  void resetSingleMainDisplayMode();
  // 0 changes nothing, 1 mirrors every secondary monitor to the main one, 2 separates them
  // (each to the right of the last), 3 toggles. 1 with a single monitor; an X error code.
  int setExtendDisplayMode(int mode);
  bool hasChangedDisplayMode() const { return has_changed_display_mode_; }

 private:
  struct KeptMode {
    ::platform::display::Monitor main;
    std::optional<::platform::display::CrtcPlacement> crtc;  // when the main monitor has one
  };
  std::optional<KeptMode> single_screen_display_mode_;
  bool has_changed_display_mode_ = false;
};

}  // namespace lumora::plugin
