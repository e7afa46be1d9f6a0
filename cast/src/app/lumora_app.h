// The program's start and end. Start, on the main thread and in this order: the platform's main
// looper; Qt's queued invocation as the main-thread poster; the settings handed to the platform;
// the start-up flow (its manager, and the splash bridge with the start window as its side),
// which authorises the bound company or has the start window bind one by code; then, once the
// flow has an authorised company, one main cast controller with its environment, its start
// parameters (that company and its authorisation), the delegate bridge to the start window,
// and the configuration load. Quit ends a running cast with exit reason 80022, then
// uninitialises the controller, which frees the platform context, and closes the flow.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/lumora_settings.h"
#include "dkw/lumora_records.h"

namespace lumora::controller::sender {
class CastingController;
class MainCastController;
class MainCastDelegateImpl;
}  // namespace lumora::controller::sender

namespace app::sender {
class AppCorpBindViewImpl;
class AppSplashViewImpl;
}  // namespace app::sender

namespace lumora::app {

class StartWindow;

class LumoraApp {
 public:
  explicit LumoraApp(StartWindow* window);
  ~LumoraApp();
  LumoraApp(const LumoraApp&) = delete;
  LumoraApp& operator=(const LumoraApp&) = delete;

  void Start();
  // Calls `done` once the cast (if any) has ended and the controller is gone; at most
  // `wait_ms` for the platform's answer to the room's exit.
  void Quit(const std::function<void()>& done, int wait_ms = 3000);

  // The start parameters the program passes (the main view controller's), for the company the
  // start-up flow bound and its authorisation.
  static InitializeParam StartParameters(const StartSettings& settings,
                                         const std::string& corpid,
                                         const std::string& auth_code);

  controller::sender::MainCastController* controller() { return controller_.get(); }
  const StartSettings& settings() const { return settings_; }

 private:
  class FlowSide;
  void OpenCastingView();
  // The flow authorised its company: the main cast controller starts with it.
  void StartCast(const std::string& auth, const std::string& pin);
  void OpenBinding(bool need_pin);

  StartWindow* window_;
  StartSettings settings_;
  std::shared_ptr<controller::sender::MainCastDelegateImpl> bridge_;
  std::unique_ptr<controller::sender::MainCastController> controller_;
  std::shared_ptr<controller::sender::CastingController> casting_;
  std::shared_ptr<FlowSide> flow_side_;
  std::shared_ptr<::app::sender::AppSplashViewImpl> splash_;
  std::shared_ptr<::app::sender::AppCorpBindViewImpl> bind_;
};

}  // namespace lumora::app
