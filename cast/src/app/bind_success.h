// Around a company binding: the notice that the computer is now bound to the named company
// (a badge 200 points above the bottom of the main screen, gone after 3 s), and the company
// alert, a big-title alert in one borderless window above ordinary windows that every company
// alert reuses.
#pragma once

#include <QString>
#include <memory>

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class AddSuccessView;
class DKWAlertView;
class DKWWindow;

class BindSuccessWindowController {
 public:
  static constexpr int kShowMs = 3000;
  explicit BindSuccessWindowController(const QString& corp_name);
  ~BindSuccessWindowController();
  void startBindSuccessViewAnimation();
  DKWWindow* dkwWindow() const { return window_; }
  AddSuccessView* bindSuccessView() const { return badge_; }
  int textLength() const { return text_length_; }

 private:
  DKWWindow* window_;
  AddSuccessView* badge_;
  int text_length_;
  std::shared_ptr<base::Timer> end_;
};

class DKWCorpInfoView {
 public:
  DKWCorpInfoView();
  ~DKWCorpInfoView();
  void showAlertViewWithCorpType(int type, const QString& big_title, const QString& small_tips);
  DKWAlertView* alertView();
  DKWWindow* alertWindow() const { return window_; }

 private:
  DKWAlertView* view_ = nullptr;
  DKWWindow* window_ = nullptr;
};

}  // namespace lumora::app
