#include "mvc/mvc_common.h"

#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/lumora_context.h"

namespace lumora::controller {

MvcCommon::MvcCommon() = default;
MvcCommon::~MvcCommon() = default;

void MvcCommon::Initialize() {
  if (worker_looper_) {
    worker_looper_->ForceStop();
    worker_looper_.reset();
  }
  context_ = platform::LumoraContext::GetInstance();
  worker_looper_ = baseadapter::CreateLooper();
  main_loop_ = baseadapter::GetMainLoop();
}

void MvcCommon::UnInitialize() {
  context_ = nullptr;
  if (worker_looper_) {
    worker_looper_->Join();
    worker_looper_.reset();
  }
  main_loop_.reset();
}

std::shared_ptr<base::Timer> MvcCommon::NewTimer(const std::function<void()>& callback) {
  if (!worker_looper_)
    return nullptr;
  return baseadapter::CreateTimer(worker_looper_, callback);
}

std::shared_ptr<base::Looper> MvcCommon::GetMainLoop() {
  return main_loop_;
}

platform::Session* MvcCommon::GetSession() {
  return context_->GetSession();
}

config::LumoraConfig* MvcCommon::GetConfig() {
  return context_->GetConfig();
}

platform::Report* MvcCommon::GetReport() {
  return context_ ? context_->GetReport() : nullptr;
}

void MvcCommon::SetLanInfo(const LanInfo& info) {
  context_->SetLanInfo(info);
}

}  // namespace lumora::controller
