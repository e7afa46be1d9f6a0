// The controller layer's one shared object: the platform context, a worker looper on which the
// controllers' timers fire, and the platform's main loop onto which they move their work.
#pragma once

#include <functional>
#include <memory>

#include "dkw/base_adapter.h"

namespace lumora {
struct LanInfo;
}
namespace lumora::config {
class LumoraConfig;
}
namespace lumora::platform {
class LumoraContext;
class Report;
class Session;
}  // namespace lumora::platform

namespace lumora::controller {

class MvcCommon : public base::Singleton<MvcCommon> {
 public:
  virtual ~MvcCommon();

  void Initialize();
  void UnInitialize();
  // A timer on the worker looper; empty before Initialize and after UnInitialize.
  std::shared_ptr<base::Timer> NewTimer(const std::function<void()>& callback);
  std::shared_ptr<base::Looper> GetMainLoop();
  // Forwarded to the context; only between Initialize and UnInitialize.
  platform::Session* GetSession();
  config::LumoraConfig* GetConfig();
  platform::Report* GetReport();
  void SetLanInfo(const LanInfo& info);

 private:
  friend class base::Singleton<MvcCommon>;
  MvcCommon();

  std::shared_ptr<base::Looper> worker_looper_;
  std::shared_ptr<base::Looper> main_loop_;
  platform::LumoraContext* context_ = nullptr;
};

}  // namespace lumora::controller
