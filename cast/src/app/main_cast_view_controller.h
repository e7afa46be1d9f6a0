// The view controller of the casting app's main window. It owns the main view and the main cast
// controller, which it makes and starts with the start parameters of the company the main
// window controller hands it. A click on the cast button becomes a cast request; when the
// controller reports the cast running it opens the casting window, and when that closes it
// decides whether the app quits (codes 0 and 80022, after the report queue drains or 8 s at
// the latest) or the main window comes back. It rebuilds the controller on a company switch,
// offers a hidden switch of the server environment, and passes sleep on to the casting window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/casting_window_controller.h"
#include "app/loading_window.h"
#include "app/lumora_settings.h"
#include "app/main_cast_view.h"
#include "dkw/lumora_records.h"

class QWidget;

namespace lumora::controller::sender {
class CastingController;
class MainCastController;
}  // namespace lumora::controller::sender

namespace lumora::app {

class SleepWatcher;

class MainCastViewDelegate {
 public:
  virtual ~MainCastViewDelegate() = default;
  // 1 a cast started, 0 a cast ended.
  virtual void castingStateChanged(int state) = 0;
  virtual void mainCastWindowCorpSwitched() = 0;
};

class MainCastViewController : public QObject,
                               public CastPageTransitionDelegate,
                               public CastingWindowControllerDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kSource =
      "src/app/mac/Lumora/Lumora/Controller/Main/MainCastViewController";
  static constexpr int kCheckIntervalMs = 1000;
  static constexpr int kQuitAtLatestMs = 8000;

  // What the start needs beyond the company: the environment, the media switch and the
  // deployment's configuration address.
  explicit MainCastViewController(const StartSettings& settings, QObject* parent = nullptr);
  ~MainCastViewController() override;

  // Set before `view()` is first asked for: the view's loading starts the controller.
  bool isIndependentApp = true;
  std::string corpAuth;
  std::string corpID;
  std::string nickName;
  void setMainCastViewDelegate(MainCastViewDelegate* delegate) { delegate_ = delegate; }
  void setForceUpdate(bool on) { force_update_ = on; }
  bool forceUpdate() const { return force_update_; }
  bool isScreenCasting() const { return is_screen_casting_; }

  // The view (360 x 400) holding the main view; made, with the controller, on first use.
  QWidget* view();
  MainCastViewCloud* mainCastView() const { return main_view_; }
  std::shared_ptr<controller::sender::MainCastController> controller() const { return controller_; }
  CastingWindowController* castingWindowController() const { return casting_window_.get(); }
  // The watcher of the computer's sleep (made with the first cast).
  SleepWatcher* sleepWatcher() const { return sleep_.get(); }
  std::shared_ptr<controller::sender::MainCastDelegateImpl> getDelegateImpl() const;
  std::shared_ptr<LoadingViewDelegate> loadingDelegate() const { return loading_side_; }
  bool quitSequenceRunning() const { return static_cast<bool>(check_timer_); }

  // The start parameters for the company and authorisation set above.
  InitializeParam StartParameters() const;
  void initLumora();
  void loginLumora();
  void reLoginLumora();
  void switchCorpWithCorpid(const std::string& corp_id,
                            const std::string& corp_auth,
                            const std::string& pin);
  void clearCorpInfoBySwitchingCorp();
  void clearLocalCaches();
  void addAppEventReport(int key, int code);
  void postShowingToolBar();
  void forceExit();

  void confirmBtnDidClick();
  void pushToCastingView();
  void presentToNextController() override;
  void castingWindowControllerDidClose(int code) override;
  void onLoadingExitButtonClick();
  void onLoadingRetryButtonClick();
  void switchToTestEnv();
  void applicationWillTerminate();
  void receiveSleepNote();
  // The computer's screens woke: the active and the online displays are logged.
  void receiveScreenAwakeNote();
  struct DisplayLists {
    std::vector<uint32_t> active;
    std::vector<uint32_t> online;
  };
  static constexpr size_t kMaxWakeDisplays = 10;
  static DisplayLists ReadDisplayLists(size_t most);
  void onNetworkDetectButtonClicked();
  void backgroundToSleep();
  void uninitAndExit();

 signals:
  // The environment switch's prompt was shown with this text.
  void environmentPromptShown(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Side;
  void bindView();
  void viewDidAppear();

  StartSettings settings_;
  MainCastViewDelegate* delegate_ = nullptr;
  bool force_update_ = false;
  bool is_screen_casting_ = false;
  QPointer<QWidget> root_;
  QPointer<MainCastViewCloud> main_view_;
  std::shared_ptr<controller::sender::MainCastController> controller_;
  std::shared_ptr<controller::sender::CastingController> casting_;
  std::unique_ptr<CastingWindowController> casting_window_;
  std::shared_ptr<Side> logic_side_;
  std::shared_ptr<LoadingViewDelegate> loading_side_;
  std::unique_ptr<SleepWatcher> sleep_;
  QPointer<QTimer> check_timer_;
  int network_token_ = 0;
  int welcome_clicks_ = 0;
  int64_t last_welcome_click_ = -1;
};

}  // namespace lumora::app
