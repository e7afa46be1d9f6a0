// The extended-screen mode's state and work, on the main thread: switching the mode on makes
// the extended display appear (or uses a second monitor already there), the desktop's
// monitor changes arrive as (display, flags) calls, the capture follows the extended display,
// and the casting window hears through the notification "PLUGIN_EXTEND_SCREEN_UI".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/linux/extend_screen/plugin_log.h"

namespace lumora::base {
class Timer;
}
namespace platform::displaystream {
class MonitorWatcher;
}

namespace lumora::plugin {

// The change flags of a display reconfiguration.
constexpr uint32_t kDisplayBeginConfigurationFlag = 1;
constexpr uint32_t kDisplayAddFlag = 16;
constexpr uint32_t kDisplayRemoveFlag = 32;
constexpr uint32_t kDisplayMirrorFlag = 1024;
constexpr uint32_t kDisplayNewMainFlags = 0x2220;

class extendScreenController {
 public:
  static extendScreenController& sharedInstance();

  // Keeps the context (null forgets it) and watches the desktop's monitors while one is set.
  void setPluginContext(PluginContext* context);
  void enableExtendScreen(bool on);
  void startExtendScreen(bool on);
  void handleDisplayReconfiguration(uint32_t display, uint32_t flags);
  void switchScreenIndex(uint32_t index);
  void updateDisplayID(uint32_t index);
  void stopScreenShot();
  void removeExtendViewAndWindow();
  void forceCloseExtendScreen();
  void hideShowingToolBar();
  void hideExtendScreenWindow();
  void showExtendScreenViewGuide();
  void checkExtendScreenExit();
  void reportExtendScreenExitType(int type);
  void updateScreenIndex(uint32_t index);

  bool isExtendScreenEnabled() const { return is_extend_screen_enabled_; }

 private:
  extendScreenController();
  void Report(int code, int value);
  void Notify(int value);
  // Runs `task` on the main thread after `ms` of the runtime's clock.
  void After(int64_t ms, std::function<void()> task);
  // The watcher's calls, on the main thread.
  void OnMonitorsChanged(uint32_t changed, uint32_t flags);

  PluginContext* context_ = nullptr;
  std::vector<uint32_t> display_id_array_;
  bool is_extend_screen_enabled_ = false;
  bool first_add_extend_screen_ = false;
  bool should_change_separate_mode_ = false;
  uint32_t main_display_id_ = 0;
  std::unique_ptr<::platform::displaystream::MonitorWatcher> watcher_;
  std::vector<std::shared_ptr<base::Timer>> delayed_;
  // Bumped when the context goes: delayed work of the former one does nothing.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

extern PluginLogContext g_controller_log;

}  // namespace lumora::plugin
