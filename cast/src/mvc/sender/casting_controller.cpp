#include "mvc/sender/casting_controller.h"

#include "dkw/lumora_context.h"
#include "mvc/mvc_log.h"

namespace lumora::controller::sender {

CastingController::CastingController() = default;

CastingController::~CastingController() {
  UnInitialize();
}

void CastingController::Initialize() {
  MVC_LOG(5) << "CastingController::Initialize";
  context_ = platform::LumoraContext::GetInstance();
  cast_state_ = 3;
  context_->AddCastInterruptListener(this, [this](int reason) {
    MVC_LOG(5) << "cast interrupted: " << reason;
    CancelCast(80009);
  });
}

void CastingController::UnInitialize() {
  if (!context_)
    return;
  MVC_LOG(5) << "CastingController::UnInitialize";
  context_->EraseListener(this);
  context_ = nullptr;
  cast_state_ = 0;
}

void CastingController::SetOnExitCast(const std::function<void(int)>& handler) {
  on_exit_ = handler;
}

void CastingController::CancelCast(int code) {
  if (cast_state_ == 0)
    return;
  MVC_LOG(5) << "CastingController::CancelCast:" << code;
  cast_state_ = 0;
  if (on_exit_)
    on_exit_(code);
}

}  // namespace lumora::controller::sender
