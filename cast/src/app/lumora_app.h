// The program's start and end (the application delegate). Start, on the main thread and in this
// order: the platform's main looper; Qt's queued invocation as the main-thread poster; the
// settings handed to the platform; crash reporting; the reachability watcher; then the main
// window controller with the bind link the program was started with, which runs the start-up
// flow, the binding, the main view and its main cast controller. The window controller's exit
// (casting state 2) ends the program through the quit handler. Quit during a cast takes the
// termination road: the main view controller ends the cast with exit reason 80022, whose close
// starts its quit sequence (the report queue drained, 8 s at the latest), and that sequence's
// exit takes the window side down.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/corp_auth_refresh.h"
#include "app/lumora_settings.h"
#include "app/main_cast_window_controller.h"

namespace lumora::controller::sender {
class MainCastController;
}

namespace lumora::app {

class LumoraApp : public DKWCastingDelegate {
 public:
  LumoraApp();
  ~LumoraApp() override;
  LumoraApp(const LumoraApp&) = delete;
  LumoraApp& operator=(const LumoraApp&) = delete;

  // `params`: the bind link's pieces the program was started with (none for a plain start).
  void Start(const LinkParams* params = nullptr);
  // Calls `done` once the cast (if any) has ended and the window side is gone; at most
  // `wait_ms` for the termination road, whose own quit sequence ends within 8 s.
  void Quit(const std::function<void()>& done, int wait_ms = 10000);

  MainCastWindowController* windowController() const { return window_controller_.get(); }
  // The main cast controller of the main view (null before a company is known).
  controller::sender::MainCastController* controller() const;
  // What the program does when the window side exits (a cast's end with 0 or 80022, the
  // loading window's exit).
  void setQuitHandler(std::function<void()> quit) { quit_handler_ = std::move(quit); }
  const StartSettings& settings() const { return settings_; }

  // DKWCastingDelegate.
  void castingStateChanged(int state) override;
  void corpAuthDidBecomeExpired() override;
  // Keeps the parameters under "DKWUpdateCorpParams" and restarts (the restart handler, else
  // a relaunch of this program after 0.6 s and the quit handler).
  void LumoraShouldRestart(const LinkParams& params) override;
  void setRestartHandler(std::function<void()> restart) { restart_handler_ = std::move(restart); }

  // The parameters a restart kept, taken out of the settings (none when there are none).
  static std::optional<LinkParams> updateAndResetParams();
  // A "lumora://bind" link while running (links of any other form are ignored).
  void handleUrl(const std::string& url);
  // The company-authorisation refresh (nothing in the program starts it): a fresh authorisation
  // for "INDEPENDENT_APP" goes to the main window controller, which logs in again.
  void onTimerGetCorpAuth();
  CorpAuthRefresh& corpAuthRefresh() { return corp_auth_; }

  // The desktop asked for the program again: the main (or binding) window and the toolbar.
  void handleReopen();
  // The dock's menu was asked for: event 137 (code 0) while a cast runs, nothing otherwise; the
  // program offers no dock menu. Linux desktops build a launcher's menu from the desktop file
  // without asking the program, so nothing here asks for it.
  void applicationDockMenu();

  // The more menu's own rows. The log folder (the program's cache folder, which holds the logs)
  // is shown in the file viewer; the reset clears "LumoraNewFeatureShow", so the extended-screen
  // guide shows again with the next cast.
  void OpenLogDirectory() override;
  void resetExtendScreenGuide() override;

 private:
  StartSettings settings_;
  std::unique_ptr<MainCastWindowController> window_controller_;
  std::function<void()> quit_handler_;
  std::function<void()> restart_handler_;
  bool exit_posted_ = false;
  // The termination road's end hands over to this (set while a quit waits for it).
  std::function<void()> quit_done_;
  bool terminating_ = false;
  bool road_ended_ = false;
  CorpAuthRefresh corp_auth_;
  std::string corp_id_ = "INDEPENDENT_APP";
};

}  // namespace lumora::app
