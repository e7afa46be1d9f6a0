#include "app_sender/base_view.h"

#include "app_sender/app_manager.h"
#include "app_sender/app_more_view.h"
#include "app_sender/view_manager.h"
#include "base/threading/looper.h"
#include "base/threading/timer.h"
#include "dkw/base_adapter.h"
#include "mvc/mvc_log.h"

namespace app::sender {

BaseView::BaseView() = default;

BaseView::~BaseView() {
  if (controller)
    controller->DetachView();
}

void BaseView::AttachController(std::shared_ptr<BaseViewController> made) {
  controller = std::move(made);
}

void BaseView::StartNextView(BaseView* next) {
  if (next)
    next->ShowView();
}

void BaseView::BindSelf() {
  std::shared_ptr<BaseView> self = weak_from_this().lock();
  if (!self) {
    MVC_LOG(3) << "app sender view not bound: it is not held by a shared pointer";
    return;
  }
  ViewManager::getInstance()->StartView(self);
}

void BaseView::ShowErrorHint(const std::string&) {}
void BaseView::ShowView() {}
void BaseView::OnPauseView() {}
void BaseView::OnResumeView() {}
void BaseView::OnDestroyView() {}

BaseViewController::BaseViewController(BaseView* view) : view_(view) {}

BaseViewController::~BaseViewController() {
  StopTimer(hide_error_timer_);
}

void BaseViewController::PostToView(std::function<void()> task) {
  std::shared_ptr<lumora::base::Looper> main = lumora::baseadapter::GetMainLoop();
  std::weak_ptr<BaseViewController> weak = weak_from_this();
  main->PostRunnable(
      [weak, task = std::move(task)] {
        std::shared_ptr<BaseViewController> self = weak.lock();
        if (self && self->view_)
          task();
      },
      lumora::base::kDefaultTaskGroup);
}

void BaseViewController::StopTimer(std::shared_ptr<lumora::base::Timer>& slot) {
  std::shared_ptr<lumora::base::Timer> old;
  {
    std::lock_guard<std::mutex> g(timer_mutex_);
    old.swap(slot);
  }
  if (old)
    old->Stop();
}

void BaseViewController::ReplaceTimer(std::shared_ptr<lumora::base::Timer>& slot,
                                      const std::function<void()>& fire,
                                      uint64_t delay_ms) {
  StopTimer(slot);
  std::shared_ptr<lumora::base::Timer> timer = AppManager::getInstance()->NewTimer(fire);
  if (!timer)
    return;  // the flow is not initialised: nothing is scheduled
  {
    std::lock_guard<std::mutex> g(timer_mutex_);
    slot = timer;
  }
  timer->Start(delay_ms, false);
}

void BaseViewController::DelayHideErrorHint(uint64_t delay_ms) {
  std::weak_ptr<BaseViewController> weak = weak_from_this();
  ReplaceTimer(
      hide_error_timer_,
      [weak] {
        if (std::shared_ptr<BaseViewController> self = weak.lock())
          self->PostToView([raw = self.get()] { raw->view_->ShowErrorHint(""); });
      },
      delay_ms);
}

ViewManager::ViewManager() = default;
ViewManager::~ViewManager() = default;

void ViewManager::StartView(const std::shared_ptr<BaseView>& view) {
  if (!view)
    return;
  std::shared_ptr<BaseView> previous;
  // Views their owners deleted are dropped from the stack.
  std::erase_if(stack_, [](const std::weak_ptr<BaseView>& w) { return w.expired(); });
  if (!stack_.empty()) {
    previous = stack_.front().lock();
    previous->OnPauseView();
  }
  stack_.insert(stack_.begin(), view);
  if (!previous)
    view->ShowView();
  else
    previous->StartNextView(view.get());
}

void ViewManager::FinishView(BaseView* view) {
  if (view)
    view->OnDestroyView();
  std::erase_if(stack_, [](const std::weak_ptr<BaseView>& w) { return w.expired(); });
  if (stack_.size() < 2)
    return;
  std::shared_ptr<BaseView> first = stack_.front().lock();
  if (!first || !first->finished)
    return;
  for (size_t i = 1; i < stack_.size(); ++i) {
    std::shared_ptr<BaseView> v = stack_[i].lock();
    if (v && !v->finished) {
      v->OnResumeView();
      return;
    }
  }
}

AppMoreView::~AppMoreView() = default;

std::shared_ptr<AppCorpBindView> AppMoreView::NewAppCorpBindView() {
  return nullptr;
}

}  // namespace app::sender
