// The small 360 x 120 window the casting app shows while it starts up, logs in and connects,
// and when that fails: one line while loading; the failure text with Exit and Retry after.
// Exit tells the delegate and ends the process with status 0; ten clicks on the failure text
// switch the environment selector ("LumoraPrepEnv") and end the process.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace lumora::app {

class DKWWindow;
class VKMulStatusHoverButton;

class LoadingViewDelegate {
 public:
  virtual ~LoadingViewDelegate() = default;
  virtual void onLoadingExitButtonClick() = 0;
  virtual void onLoadingRetryButtonClick() = 0;
};

// The failure label: counts clicks for the hidden environment switch.
class LoadingFailLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  int clicks() const { return clicks_; }

 signals:
  void tenClicks();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int clicks_ = 0;
};

class LoadingViewCloud : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kLoadingText = "无线投屏正在初始化...";
  static constexpr const char* kLoadingFailText = "无线投屏初始化失败，请检查网络";

  explicit LoadingViewCloud(QWidget* parent = nullptr);

  void pushToLoadingState();
  void pushToLoadingFailState();

  QLabel* loadingLabel() const { return loading_; }
  LoadingFailLabel* loadingFailLabel() const { return fail_; }
  QWidget* bgImageView() const { return bg_; }
  VKMulStatusHoverButton* exitBtn() const { return exit_; }
  VKMulStatusHoverButton* retryBtn() const { return retry_; }

 private:
  QWidget* bg_;
  QLabel* loading_;
  LoadingFailLabel* fail_;
  VKMulStatusHoverButton* exit_;
  VKMulStatusHoverButton* retry_;
};

// Ends the process with the given status (tests put in their own).
using ProcessExit = std::function<void(int)>;
void SetProcessExitForTesting(ProcessExit exit);
void EndProcess(int status);

// The hidden switch: production 0 -> 2, test 2 -> 1, pre-release 1 -> 0, nothing for other
// values; written through the settings file, then the process ends with status 0.
void SwitchToTestEnv();
// The same step of "LumoraPrepEnv" without the end; answers the value before it.
int64_t StepEnvironmentSetting();

class LoadingViewController : public QObject {
  Q_OBJECT

 public:
  explicit LoadingViewController(QWidget* parent_view);
  ~LoadingViewController() override;

  LoadingViewCloud* loadingView() const { return view_; }
  // Held strongly, as the caller hands it over.
  void setLoadingViewDelegate(std::shared_ptr<LoadingViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  void exitBtnDidClick();
  void retryBtnDidClick();

 private:
  QPointer<LoadingViewCloud> view_;
  std::shared_ptr<LoadingViewDelegate> delegate_;
};

class LoadingWindowController : public QObject {
  Q_OBJECT

 public:
  LoadingWindowController();
  ~LoadingWindowController() override;

  void setLoadingDelegate(std::shared_ptr<LoadingViewDelegate> delegate);
  void setLoadingContent(const QString& text);
  void setLoadingFailContent(const QString& text);
  void pushToLoadingState();
  void pushToLoadingFailState();
  // Takes the window off the screen and releases the view controller; later calls do nothing.
  void forceExit();

  DKWWindow* window() const { return window_.get(); }
  LoadingViewController* viewController() const { return vc_.get(); }

 private:
  std::unique_ptr<DKWWindow> window_;
  std::unique_ptr<LoadingViewController> vc_;
};

}  // namespace lumora::app
