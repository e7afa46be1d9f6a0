// The controller of one running cast, as far as the main cast controller drives it: it starts
// with the cast, ends it on a platform interrupt (80009) or on CancelCast, and hands the exit
// code to its exit handler. The in-cast controls, members and network tips come with the
// casting window.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora::platform {
class LumoraContext;
}

namespace lumora::controller::sender {

class CastingController {
 public:
  CastingController();
  ~CastingController();
  CastingController(const CastingController&) = delete;
  CastingController& operator=(const CastingController&) = delete;

  void Initialize();
  void UnInitialize();
  void SetOnExitCast(const std::function<void(int)>& handler);
  // Ends a running cast with `code` (the exit handler gets it); nothing once ended.
  void CancelCast(int code);
  uint32_t cast_state() const { return cast_state_; }

 private:
  platform::LumoraContext* context_ = nullptr;
  uint32_t cast_state_ = 0;
  std::function<void(int)> on_exit_;
};

}  // namespace lumora::controller::sender
