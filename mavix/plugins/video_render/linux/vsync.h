// The display link as the renderer uses it: `Vsync` wraps one link and forwards its ticks to
// the main thread, and the process's one holder fans them out to the registered surfaces.
#pragma once

#include <memory>
#include <vector>

#include "plugins/video_render/common/render_base.h"

namespace platform::displaylink {
class DisplayLink;
}

namespace render {

class Vsync : public std::enable_shared_from_this<Vsync> {
 public:
  // A link for all active displays, paused.
  static std::shared_ptr<Vsync> Create();
  ~Vsync();  // runs destroy
  bool paused() const { return paused_; }
  void setPaused(bool paused);  // stops or starts the link
  void setVsyncTarget(IVsync* target) { target_ = target; }
  IVsync* vsyncTarget() const { return target_; }
  // On the link's thread: posts the target's tick to the main thread, where it runs only if
  // this Vsync still exists and still has a target.
  void onVsync();
  void destroy();

 private:
  Vsync() = default;
  static void postTick(std::weak_ptr<Vsync> weak);
  std::unique_ptr<platform::displaylink::DisplayLink> link_;
  IVsync* target_ = nullptr;  // main thread only
  std::weak_ptr<Vsync> weak_;
  bool paused_ = true;
};

// The process's display-link holder: the surfaces that draw on the display link (each once,
// newest first) and the `Vsync` that runs while there is at least one. Main thread only.
class VsyncHolder : public IVsync {
 public:
  static VsyncHolder& shared();
  void registerTarget(IVsync* surface);
  void unregisterTarget(IVsync* surface);
  void onVsync() override;  // every registered surface, in list order
  const std::vector<IVsync*>& targets() const { return targets_; }
  Vsync* vsync() const { return vsync_.get(); }

 private:
  std::shared_ptr<Vsync> vsync_;
  std::vector<IVsync*> targets_;
};

}  // namespace render
