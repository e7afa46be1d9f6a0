#include "plugins/video_render/linux/vsync.h"

#include <algorithm>

#include "platform/displaylink/display_link.h"
#include "platform/mainthread/main_thread.h"

namespace render {

std::shared_ptr<Vsync> Vsync::Create() {
  std::shared_ptr<Vsync> v(new Vsync());
  v->weak_ = v;
  std::weak_ptr<Vsync> weak = v->weak_;
  // The link's thread holds only the weak reference and never the Vsync itself, so the Vsync
  // always goes on the main thread, which is where its link is stopped.
  v->link_ =
      platform::displaylink::DisplayLink::CreateWithActiveDisplays([weak] { postTick(weak); });
  return v;
}

Vsync::~Vsync() {
  destroy();
}

void Vsync::setPaused(bool paused) {
  paused_ = paused;
  if (!link_)
    return;
  if (paused)
    link_->Stop();
  else
    link_->Start();
}

void Vsync::onVsync() {
  postTick(weak_);
}

void Vsync::postTick(std::weak_ptr<Vsync> weak) {
  platform::mainthread::post([weak] {
    std::shared_ptr<Vsync> self = weak.lock();
    if (self && self->target_)
      self->target_->onVsync();
  });
}

void Vsync::destroy() {
  if (link_) {
    link_->Stop();
    link_.reset();
  }
  weak_.reset();
}

VsyncHolder& VsyncHolder::shared() {
  static VsyncHolder* holder = new VsyncHolder();  // lives to the process's end
  return *holder;
}

void VsyncHolder::registerTarget(IVsync* surface) {
  if (!surface)
    return;
  if (!vsync_) {
    vsync_ = Vsync::Create();
    vsync_->setVsyncTarget(this);
    vsync_->setPaused(false);
  }
  if (std::find(targets_.begin(), targets_.end(), surface) == targets_.end())
    targets_.insert(targets_.begin(), surface);
}

void VsyncHolder::unregisterTarget(IVsync* surface) {
  targets_.erase(std::remove(targets_.begin(), targets_.end(), surface), targets_.end());
  if (targets_.empty() && vsync_) {
    vsync_->setPaused(true);
    vsync_->setVsyncTarget(nullptr);
    vsync_.reset();
  }
}

void VsyncHolder::onVsync() {
  // A surface may leave during its tick: walk a copy.
  std::vector<IVsync*> targets = targets_;
  for (IVsync* t : targets) {
    if (std::find(targets_.begin(), targets_.end(), t) != targets_.end())
      t->onVsync();
  }
}

}  // namespace render
