// The start-up flow's view framework: abstract views that the window side implements, each
// owning the controller it creates; the controller points back to its view without owning it.
// A view is owned by its window-side object through a shared pointer (make_shared), so the view
// manager can hold it weakly and never reach a view its owner has deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumora::base {
class Timer;
}

namespace app::sender {

class BaseViewController;

class BaseView : public std::enable_shared_from_this<BaseView> {
 public:
  BaseView();
  virtual ~BaseView();
  BaseView(const BaseView&) = delete;
  BaseView& operator=(const BaseView&) = delete;

  virtual void StartNextView(BaseView* next);
  virtual void BindSelf();
  // An empty text asks the window side to hide the hint.
  virtual void ShowErrorHint(const std::string& text);
  virtual void ShowView();
  virtual void OnPauseView();
  virtual void OnResumeView();
  virtual void OnDestroyView();

  std::shared_ptr<BaseViewController> controller;
  bool finished = false;

 protected:
  // Creates the view's controller; the derived view's constructor calls it.
  void AttachController(std::shared_ptr<BaseViewController> made);
};

class BaseViewController : public std::enable_shared_from_this<BaseViewController> {
 public:
  explicit BaseViewController(BaseView* view);
  virtual ~BaseViewController();
  BaseViewController(const BaseViewController&) = delete;
  BaseViewController& operator=(const BaseViewController&) = delete;

  // Hides the view's error hint after `delay_ms`; a newer call restarts the wait.
  void DelayHideErrorHint(uint64_t delay_ms);
  // Called by the view when it goes: queued view work is dropped from then on.
  void DetachView() { view_ = nullptr; }

 protected:
  // Runs `task` on the main loop while this controller and its view still exist.
  void PostToView(std::function<void()> task);
  // Stops and replaces the timer in `slot` by a new one of the flow that runs `fire` once
  // after `delay_ms` (no timer before the flow is initialised).
  void ReplaceTimer(std::shared_ptr<lumora::base::Timer>& slot,
                    const std::function<void()>& fire,
                    uint64_t delay_ms);
  void StopTimer(std::shared_ptr<lumora::base::Timer>& slot);

  BaseView* view_ = nullptr;
  std::shared_ptr<lumora::base::Timer> hide_error_timer_;
  std::mutex timer_mutex_;  // the timers are replaced from the main thread and the replies
};

}  // namespace app::sender
