// The update notices of the casting app. `DKWUpdateView` is the forced-update notice (types 0
// to 2) that `DKWForceUpdate` shows until the user quits; `DKWAutoUpdateView` is the notice of
// the automatic update with its install progress (types 0 to 5) that `DKWAppUpdateUtil` shows.
// Both are members of the big-title alert family (492 x 216, the same buttons, label and
// fonts); each type decides which buttons show, the label's text and the confirm action.
// `DKWAutoUpdate` drives the software-update framework; the framework itself is outside the
// program and answers through the calls of `UpdateFrameworkEvents`.
#pragma once

#include <QPointer>
#include <QProgressBar>
#include <functional>
#include <memory>

#include "app/alert_views.h"

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWWindow;

// How a download address is opened (the desktop's browser; tests put in their own): true when
// something opened it. Only http and https addresses are handed on; when nothing opens one, an
// alert shows the address for the user to copy.
using UrlOpener = std::function<bool(const QString&)>;
void SetUrlOpenerForTesting(UrlOpener opener);
bool OpenDownloadAddress(const QString& url, QWidget* window = nullptr);

// What the two notices share: the label, the three buttons, the type and the address.
class DKWUpdateFamilyView : public PartFrameView {
  Q_OBJECT

 public:
  using Action = std::function<void()>;

  int currentType() const { return current_type_; }
  QString downloadURL() const { return download_url_; }
  QLabel* textLabel() const { return label_; }
  VKMulStatusHoverButton* closeButton() const { return close_; }
  VKMulStatusHoverButton* confirmButton() const { return confirm_; }
  VKMulStatusHoverButton* cancelButton() const { return cancel_; }
  // The close button's road: ends the process or hides, as the type says.
  virtual void reportAndExitApp() = 0;
  // Opens the address in the browser and, in type 0 only, hides the window.
  void downLoadNewVersionFile();
  void cancelView();
  void exitApp();

 protected:
  DKWUpdateFamilyView(bool plain_buttons, QWidget* parent);
  // Shows `button` at x (y 34), adding it only when it is not shown yet.
  void showAt(VKMulStatusHoverButton* button, double x);
  void setConfirmText(const QString& text);
  void setConfirmAction(Action action) { confirm_action_ = std::move(action); }
  // Type 1's label: the tips when given, moved to the tall frame at 19 characters or more.
  void showTips(const QString& tips);

  int current_type_ = 0;
  QString download_url_;
  QLabel* label_;
  VKMulStatusHoverButton* close_;
  VKMulStatusHoverButton* confirm_;
  VKMulStatusHoverButton* cancel_;
  Action confirm_action_;
};

class DKWUpdateView : public DKWUpdateFamilyView {
  Q_OBJECT

 public:
  explicit DKWUpdateView(QWidget* parent = nullptr);
  void setUpdateType(int type, const QString& tips);
  // Keeps the address and makes the download the confirm action.
  void setUpdateVersionURL(const QString& url);
  // Always ends the process with status 0.
  void reportAndExitApp() override;
};

class DKWAutoUpdateView : public DKWUpdateFamilyView {
  Q_OBJECT

 public:
  static constexpr int kCreepStepMs = 100;

  explicit DKWAutoUpdateView(QWidget* parent = nullptr);
  ~DKWAutoUpdateView() override;

  void setUpdateType(int type, const QString& tips);
  void setUpdateVersionURL(const QString& url);
  // Stores the stage; from stage 5 a lag of 2.0 or more makes the bar jump.
  void updateProgress(int stage, int max_progress);
  // The confirm button opens the install progress (type 4).
  void setForceConfirmBtnToAutoUpdate();
  void switchToAutoUpdate();
  void showAutoUpdateViewProgress();
  void showAutoUpdateFail();
  void setConfirmBtnTarget(Action action) { setConfirmAction(std::move(action)); }
  // The install action of the framework: type 3 makes it the confirm action, type 4 fills the
  // bar and performs it unless the user closed the notice.
  void setAutoUpdateConfirmBtnTarget(Action install);
  // The same for the forced road: type 1 makes it the confirm action, type 4 performs it.
  void resetForceUpdateConfirmBtnTarget(Action install);
  // Before installing, a failure rewires the confirm button of types 1 and 3 to type 5.
  void resetConfirmBtnActionWithUpdateFail();
  static void performSelectorSafely(const Action& action);
  void startProgressBarIncrement();
  bool progressBarShouldAnimate() const { return true; }
  void reportAndExitApp() override;

  // Made on first use (type 4); null before.
  QProgressBar* progressBar() const { return bar_; }
  double progressValue() const { return bar_value_; }
  int currentProgress() const { return current_progress_; }
  bool cancelInstallClicked() const { return cancel_install_clicked_; }

 private:
  QProgressBar* ensureBar();
  void setBarValue(double value);

  QPointer<QProgressBar> bar_;
  double bar_value_ = 0;
  int current_progress_ = 0;
  bool cancel_install_clicked_ = false;
  std::shared_ptr<base::Timer> creep_timer_;
};

// The forced-update notice in its own window until the user quits.
class DKWForceUpdate {
 public:
  DKWForceUpdate();
  ~DKWForceUpdate();
  void startForceUpdate(const QString& url, const QString& tips);
  // The window, for the owner to close when a cast starts or on a forced exit.
  DKWWindow* dkwWindow() const { return window_; }
  DKWUpdateView* updateView() const { return view_; }

 private:
  DKWUpdateView* view_ = nullptr;
  DKWWindow* window_ = nullptr;
};

// The framework's answers, as `DKWAutoUpdate` hands them on.
class DKWAutoUpdateDelegate {
 public:
  virtual ~DKWAutoUpdateDelegate() = default;
  virtual void DKWAutoUpdateDidFindValidUpdate() = 0;
  virtual void DKWAutoUpdateDidUpdateProgress(int stage) = 0;
  virtual void DKWAutoUpdateDidUpdateFinish(std::function<void()> install) = 0;
  virtual void DKWAutoUpdateDidAutoUpdateFail() = 0;
};

// The software-update framework: given the feed text, it checks (automatic checks off,
// automatic downloads on) and answers through `DKWAutoUpdate`'s event calls.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  virtual void checkForUpdatesWithFeed(const std::string& feed_xml) = 0;
};

class DKWAutoUpdate {
 public:
  static constexpr int kAlertGraceMs = 2000;

  static DKWAutoUpdate& sharedInstance();
  // The program uses the shared one; tests make their own on their clock.
  DKWAutoUpdate();
  ~DKWAutoUpdate();
  DKWAutoUpdate(const DKWAutoUpdate&) = delete;
  DKWAutoUpdate& operator=(const DKWAutoUpdate&) = delete;
  // Installs the framework (none on this system until one is installed).
  void setFramework(std::unique_ptr<UpdateFramework> framework);
  bool hasFramework() const { return framework_ != nullptr; }
  void setDelegate(DKWAutoUpdateDelegate* delegate) { delegate_ = delegate; }
  DKWAutoUpdateDelegate* delegate() const { return delegate_; }
  // Starts a check with the feed; false (and a log line) without a framework.
  bool startTolvaneAutoUpdateWithXML(const std::string& feed_xml);

  // The framework's events.
  void didFindValidUpdate();
  void didNotFindUpdate();
  void didShowAutoUpdateProgress(int stage);
  void didShowCustomViewWithInstall(std::function<void()> install);
  // A modal alert of the framework: a failure unless the install action arrives within 2.0 s.
  void didShowModalAlert(const std::string& message, const std::string& informative);
  bool installFinished() const { return install_finished_; }

 private:
  std::unique_ptr<UpdateFramework> framework_;
  DKWAutoUpdateDelegate* delegate_ = nullptr;
  bool install_finished_ = false;
  std::shared_ptr<base::Timer> grace_timer_;
};

// Entry of the update notices: the normal and the automatic update, a forced update while a
// normal one runs, and the warning that two casting senders cannot run at once.
class DKWAppUpdateUtil : public DKWAutoUpdateDelegate {
 public:
  // Report events (153 to 158), always with code 0.
  using ReportDelegate = std::function<void(int key, int code)>;

  DKWAppUpdateUtil();
  explicit DKWAppUpdateUtil(DKWAutoUpdate& driver);
  ~DKWAppUpdateUtil() override;
  void setReportDelegate(ReportDelegate report) { report_ = std::move(report); }

  void LumoraShouldUpdate(const QString& url, const QString& extra);
  void LumoraHasForceUpdate(const QString& url, const QString& extra, const QString& tips);
  void showDuplicateAppWarning();
  void closeWindow();

  void DKWAutoUpdateDidFindValidUpdate() override;
  void DKWAutoUpdateDidUpdateProgress(int stage) override;
  void DKWAutoUpdateDidUpdateFinish(std::function<void()> install) override;
  void DKWAutoUpdateDidAutoUpdateFail() override;

  bool updateStarted() const { return update_started_; }
  bool hasForceUpdate() const { return has_force_update_; }
  // Made on first use; null before.
  DKWAutoUpdateView* updateView() const { return view_; }
  DKWWindow* updateWindow() const { return window_; }

 private:
  DKWAutoUpdateView* ensureView();
  void bringToFront();

  DKWAutoUpdate* driver_;
  DKWAutoUpdateView* view_ = nullptr;
  DKWWindow* window_ = nullptr;
  ReportDelegate report_;
  bool update_started_ = false;
  bool has_force_update_ = false;
};

}  // namespace lumora::app
