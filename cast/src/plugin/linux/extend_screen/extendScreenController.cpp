#include "plugin/linux/extend_screen/extendScreenController.h"

#include <algorithm>
#include <string>

#include "base/threading/clock.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/event_node.h"
#include "dkw/plugin.h"
#include "dkw/report.h"
#include "platform/display/monitor_id.h"
#include "platform/displaystream/x11_desktop.h"
#include "platform/notifycenter/notification_center.h"
#include "plugin/linux/extend_screen/modal/DKWAudioSwitch.h"
#include "plugin/linux/extend_screen/modal/DKWExtendScreen.h"
#include "plugin/linux/extend_screen/modal/DKWMirrorModeUtil.h"
#include "plugin/linux/extend_screen/modal/DKWWindowCaptureDriver.h"
#include "plugin/linux/extend_screen/modal/screen_list.h"

namespace lumora::plugin {

PluginLogContext g_controller_log("src/plugin/linux/extend_screen/extendScreenController");

namespace {

void PostMain(std::function<void()> task) {
  base::GetMainLooper()->PostRunnable(std::make_unique<base::Runnable>(std::move(task)),
                                      base::kDefaultTaskGroup);
}

uint32_t MainDisplayId() {
  std::vector<::platform::display::Monitor> screens = ScreenList();
  return screens.empty() ? 0 : screens[0].id;
}

}  // namespace

extendScreenController& extendScreenController::sharedInstance() {
  static extendScreenController* instance = new extendScreenController;
  return *instance;
}

extendScreenController::extendScreenController() = default;

void extendScreenController::setPluginContext(PluginContext* context) {
  if (context == context_)
    return;
  watcher_.reset();
  delayed_.clear();
  generation_ = std::make_shared<int>(0);
  context_ = context;
  g_controller_log.Set(context);
  DKWExtendScreen::sharedInstance().setPluginContext(context);
  // A plug-in given a context again starts with the extended screen off, as a new one would.
  is_extend_screen_enabled_ = false;
  first_add_extend_screen_ = false;
  should_change_separate_mode_ = false;
  if (!context)
    return;
  main_display_id_ = MainDisplayId();
  display_id_array_.clear();
  std::weak_ptr<int> alive = generation_;
  // Each change becomes the calls a display reconfiguration makes, on the main thread.
  ::platform::displaystream::MonitorWatcher::Callbacks calls;
  calls.added = [this, alive](const ::platform::display::Monitor& m) {
    PostMain([this, alive, id = m.id] {
      if (alive.lock())
        OnMonitorsChanged(id, kDisplayAddFlag);
    });
  };
  calls.removed = [this, alive](uint32_t id) {
    PostMain([this, alive, id] {
      if (alive.lock())
        OnMonitorsChanged(id, kDisplayRemoveFlag);
    });
  };
  calls.changed = [this, alive](const ::platform::display::Monitor& m) {
    PostMain([this, alive, id = m.id] {
      if (alive.lock())
        OnMonitorsChanged(id, 0);
    });
  };
  watcher_ = ::platform::displaystream::MonitorWatcher::Start(nullptr, std::move(calls));
}

void extendScreenController::OnMonitorsChanged(uint32_t changed, uint32_t flags) {
  std::vector<::platform::display::Monitor> screens = ScreenList();
  uint32_t main = screens.empty() ? main_display_id_ : screens[0].id;
  bool mirrored = false;
  for (const ::platform::display::Monitor& m : screens) {
    if (m.id == changed && !screens.empty())
      mirrored = IsMirrorOf(m, screens[0]);
  }
  // A begin for every monitor concerned, then the changed one, then the main monitor.
  std::vector<uint32_t> ids;
  for (const ::platform::display::Monitor& m : screens)
    ids.push_back(m.id);
  if (std::find(ids.begin(), ids.end(), changed) == ids.end())
    ids.push_back(changed);
  for (uint32_t id : ids)
    handleDisplayReconfiguration(id, kDisplayBeginConfigurationFlag);
  uint32_t own = flags | (mirrored ? kDisplayMirrorFlag : 0);
  if (changed != main)
    handleDisplayReconfiguration(changed, own);
  handleDisplayReconfiguration(main, (flags == 0 && mirrored) ? kDisplayMirrorFlag : 0);
}

void extendScreenController::Report(int code, int value) {
  if (context_ && context_->GetReport())
    context_->GetReport()->AddEventReport(platform::EventNode(code, value, ""));
}

void extendScreenController::Notify(int value) {
  ::platform::notifycenter::NotificationCenter::Default().Post(kExtendScreenNotification, value);
}

void extendScreenController::After(int64_t ms, std::function<void()> task) {
  std::weak_ptr<int> alive = generation_;
  std::shared_ptr<base::Timer> timer =
      base::GetClock().CreateTimer(base::GetMainLooper(), [alive, task = std::move(task)] {
        if (alive.lock())
          task();
      });
  if (!timer)
    return;
  delayed_.push_back(timer);
  timer->Start(static_cast<uint64_t>(ms), false);
}

void extendScreenController::enableExtendScreen(bool on) {
  is_extend_screen_enabled_ = on;
  startExtendScreen(on);
}

void extendScreenController::startExtendScreen(bool on) {
  DKWMirrorModeUtil::sharedInstance().recordSingleMainDisplayMode();
  DKWExtendScreen& receiver = DKWExtendScreen::sharedInstance();
  int count = DKWMirrorModeUtil::sharedInstance().getOnlineDisplayCount();
  if (!receiver.airplayStarted() && count >= 2) {
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "ScreenShareToolbarViewController getOnlineDisplayCount = " << count;
    switchScreenIndex(on ? 1 : 0);
    return;
  }
  if (!on) {
    if (receiver.airplayStarted()) {
      reportExtendScreenExitType(0);
      receiver.stopVOSK();
      Report(113, 0);
      switchScreenIndex(0);
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareToolbarViewController forceCloseExtendScreen stopVOSK OK";
    }
    hideExtendScreenWindow();
    return;
  }
  hideShowingToolBar();
  Report(160, 0);
  if (!receiver.startVOSK()) {
    // Nothing was made: the button goes back and the window side says why.
    receiver.stopVOSK();
    is_extend_screen_enabled_ = false;
    Notify(kExtendScreenCannotBeMade);
    return;
  }
  After(500, [this] {
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "ScreenShareToolbarViewController startVOSK OK, enable extendScreenView";
    showExtendScreenViewGuide();
  });
}

void extendScreenController::handleDisplayReconfiguration(uint32_t display, uint32_t flags) {
  PLUGIN_LOG(g_controller_log, kPluginLogInfo)
      << "extendScreenController displayReconfigurationCallBack display = " << display
      << ", flags = " << flags << ", CGMainDisplayID() = " << MainDisplayId();
  if (flags == kDisplayBeginConfigurationFlag) {
    should_change_separate_mode_ = false;
    display_id_array_.push_back(display);
    return;
  }
  uint32_t system_main = MainDisplayId();
  bool announced = std::find(display_id_array_.begin(), display_id_array_.end(), system_main) !=
                   display_id_array_.end();
  if (main_display_id_ != system_main && !announced) {
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "handleDisplayReconfiguration maybe destroyed mainDisplayID, lastMainDisplayID is = "
        << main_display_id_ << "now is = " << system_main;
    main_display_id_ = system_main;
  }
  if ((flags & kDisplayNewMainFlags) == kDisplayNewMainFlags) {
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "handleDisplayReconfiguration (8736) means new displayID = = " << main_display_id_
        << "now it will return! is = " << system_main;
    main_display_id_ = system_main;
    return;
  }
  DKWMirrorModeUtil& mirror = DKWMirrorModeUtil::sharedInstance();
  if (display != main_display_id_) {
    if (!is_extend_screen_enabled_) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration "
             "_toolbar.isExtendScreenEnabled == NO, return";
      return;
    }
    if (flags & kDisplayAddFlag) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration kCGDisplayAddFlag";
      if (!mirror.isSeparateDisplayMode()) {
        PLUGIN_LOG(g_controller_log, kPluginLogInfo)
            << "ScreenShareWindowController handleDisplayReconfiguration kCGDisplayAddFlag, not "
               "separate mode";
        should_change_separate_mode_ = true;
      }
      first_add_extend_screen_ = true;
      return;
    }
    if (flags & kDisplayRemoveFlag) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration closeAirplay because "
             "Airplay was closed by User";
      reportExtendScreenExitType(3);
      stopScreenShot();
      forceCloseExtendScreen();
      return;
    }
    if (flags & kDisplayMirrorFlag) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration kCGDisplayMirrorFlag = "
          << display;
    }
    return;
  }
  if (display_id_array_.size() >= 2 && is_extend_screen_enabled_) {
    if (should_change_separate_mode_) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "handleDisplayReconfiguration _shouldChangeSeparateMode == YES";
      if (!mirror.isSeparateDisplayMode()) {
        PLUGIN_LOG(g_controller_log, kPluginLogInfo)
            << "handleDisplayReconfiguration default is mirrorMode, Set to SeparateMode";
        mirror.setExtendDisplayMode(2);
      }
    } else if (flags & kDisplayMirrorFlag) {
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration kCGDisplayMirrorFlag == "
             "YES";
      PLUGIN_LOG(g_controller_log, kPluginLogInfo)
          << "ScreenShareWindowController handleDisplayReconfiguration closeAirplay because of "
             "MirrorMode";
      reportExtendScreenExitType(2);
      stopScreenShot();
      After(500, [this] { forceCloseExtendScreen(); });
    } else {
      DKWAudioSwitch::sharedInstance().resetToRecordedAudioDevice();
      // Only an extended display is captured: after it went, the main monitor alone is left.
      if (mirror.isSeparateDisplayMode() && mirror.getOnlineDisplayCount() >= 2)
        switchScreenIndex(1);
      if (first_add_extend_screen_) {
        PLUGIN_LOG(g_controller_log, kPluginLogInfo)
            << "ScreenShareWindowController handleDisplayReconfiguration startExtendScreen "
               "Success! ";
        Report(111, 0);
        removeExtendViewAndWindow();
        first_add_extend_screen_ = false;
        mirror.resetSingleMainDisplayMode();
      } else {
        PLUGIN_LOG(g_controller_log, kPluginLogInfo)
            << "handleDisplayReconfiguration normal ChangeResolution";
      }
    }
    display_id_array_.clear();
    return;
  }
  PLUGIN_LOG(g_controller_log, kPluginLogInfo)
      << "ScreenShareWindowController handleDisplayReconfiguration abnormal situation "
         "[_displayIDArray count] == "
      << display_id_array_.size()
      << "maybe external display device isExtendScreenEnabled = " << is_extend_screen_enabled_;
  display_id_array_.clear();
}

void extendScreenController::switchScreenIndex(uint32_t index) {
  updateDisplayID(index);
  if (!context_)
    return;
  DKWWindowCaptureDriver& driver = DKWWindowCaptureDriver::sharedInstance();
  if (index == 1) {
    context_->EnableExternalCapture(true);
    driver.setPluginContext(context_);
    driver.startScreenShot(1);
  } else {
    context_->UpdateScreenIndex(index);
    context_->EnableExternalCapture(false);
    driver.stop();
  }
}

void extendScreenController::updateDisplayID(uint32_t index) {
  std::vector<::platform::display::Monitor> screens = ScreenList();
  if (screens.size() > index && context_)
    context_->UpdateDisplayId(::platform::display::DisplayName(screens[index].id));
}

void extendScreenController::stopScreenShot() {
  PLUGIN_LOG(g_controller_log, kPluginLogInfo) << "stopScreenShot";
  DKWWindowCaptureDriver::sharedInstance().stop();
}

void extendScreenController::removeExtendViewAndWindow() {
  Notify(0);
}
void extendScreenController::hideShowingToolBar() {
  Notify(2);
}
void extendScreenController::hideExtendScreenWindow() {
  Notify(3);
}
void extendScreenController::showExtendScreenViewGuide() {
  Notify(4);
}

void extendScreenController::forceCloseExtendScreen() {
  checkExtendScreenExit();
  Notify(1);
}

void extendScreenController::checkExtendScreenExit() {
  DKWExtendScreen& receiver = DKWExtendScreen::sharedInstance();
  if (receiver.airplayStarted()) {
    receiver.stopVOSK();
    Report(113, 0);
    switchScreenIndex(0);
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "extendScreenController checkExtendScreenExit stopVOSK OK";
  } else {
    switchScreenIndex(0);
    PLUGIN_LOG(g_controller_log, kPluginLogInfo)
        << "extendScreenController checkExtendScreenExit NO airplay OK";
  }
}

void extendScreenController::reportExtendScreenExitType(int type) {
  if (!DKWExtendScreen::sharedInstance().airplayStarted())
    return;
  PLUGIN_LOG(g_controller_log, kPluginLogInfo)
      << "forceCloseExtendScreen reportExtendScreenExitType " << type;
  Report(161, type);
}

void extendScreenController::updateScreenIndex(uint32_t index) {
  PLUGIN_LOG(g_controller_log, kPluginLogInfo) << "updateScreenIndex:" << index;
}

}  // namespace lumora::plugin
