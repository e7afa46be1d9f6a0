// The casting app's one window controller, made at launch and kept until the process ends. It
// owns the main window (the cast-code view) and decides which window the user sees while the
// app starts, binds to a company and logs in: the loading window with the splash text, the
// loading window in its error state, the company-binding window or the main window. It holds
// the secondary windows (network detection, binding success, update notices), forwards
// application events between the application and the main view controller, and runs the
// orderly exit of the window side.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/corp_bind_window.h"
#include "app/lumora_launch.h"
#include "app/lumora_settings.h"
#include "app/main_cast_view_controller.h"
#include "dkw/lumora_records.h"

namespace app::sender {
class AppSplashViewImpl;
}

namespace lumora::app {

class AboutWindowController;
class BindSuccessWindowController;
class ShowMoreWindowController;
class DKWCorpInfoView;
class DKWAppUpdateUtil;
class DKWForceUpdate;
class DKWWindow;
class LoadingWindowController;
class NetworkDetectWindowController;

// The application's side: the casting state (1 a cast started, 0 it ended, 2 the app exits)
// and the company authorisation's expiry.
class DKWCastingDelegate {
 public:
  virtual ~DKWCastingDelegate() = default;
  virtual void castingStateChanged(int state) = 0;
  virtual void corpAuthDidBecomeExpired() = 0;
  // Keep the bind link's parameters and start the program again.
  virtual void LumoraShouldRestart(const LinkParams& params) = 0;
  // The program's own menu items: show the log folder; show the extended-screen guide again.
  virtual void OpenLogDirectory() = 0;
  virtual void resetExtendScreenGuide() = 0;
};

class MainCastWindowController : public QObject,
                                 public CorpBindWindowDelegate,
                                 public MainCastViewDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kSource =
      "src/app/mac/Lumora/Lumora/Controller/Main/MainCastWindowController";
  static constexpr int kLoadingHoldMs = 500;

  explicit MainCastWindowController(const StartSettings& settings, QObject* parent = nullptr);
  ~MainCastWindowController() override;

  // The start, with the bind link the program was started with (or none).
  void initWithParams(const LinkParams* params);
  void setCastingDelegate(DKWCastingDelegate* delegate) { casting_delegate_ = delegate; }
  void updatePaasProp(bool paas) { is_paas_ = paas; }
  void updateCorpAuth(const std::string& auth);
  void addAppEventReport(int key, int code);
  bool isScreenCasting() const;
  // The application terminates: the main view controller's termination road.
  void applicationWillTerminate();
  void handleAppReopen();
  void makeScreenToolBarVisable();
  void forceExit();

  // The start-up flow's splash bridge.
  void showSplashView();
  void showErrorHint(const std::string& text);
  void showMainView(const std::string& auth, bool is_new_corp, const std::string& pin);
  void onShowAppCorpBindViewWithIsJoinVerify(bool join_verify);
  void showForceUpdate(const std::string& url, const std::string& message);
  void showNormalUpdate(const std::string& url);
  void onCorpChangeNotify(bool other_corp);

  // A bind link while running, the company-change prompt and its buttons.
  void updateParams(const LinkParams& params);
  void onCorpChangeNotify(bool change, bool restart);
  void confirmChangeCorp();
  void cancelChangeCorp();
  void restartCorp();
  void cancelChangeCorpView();
  void confirmOK();
  void changeWindowClosed();
  void showSwitchingFailedAlert();
  // A bind link the platform refused: the user learns why (network, an expired link, a link
  // it does not know).
  void showLinkRefusedAlert(int code);
  // The company alert window with one "确定" that closes it.
  void showCorpNotice(const QString& title, const QString& tips);
  void cancelAlertWindow();
  void LumoraShouldRestart(const LinkParams& params);
  void setRestartFlag(bool on);
  DKWCorpInfoView* corpInfoView() const { return corp_info_.get(); }
  bool corpInfoShown() const;
  const std::optional<LinkParams>& heldParams() const { return update_params_; }
  // Asks the user before a private-deployment link repoints the servers (both addresses
  // named); tests put in their own answer.
  using PrivateLinkConfirm =
      std::function<bool(const std::string& auth_url, const std::string& config_url)>;
  static void setPrivateLinkConfirmForTesting(PrivateLinkConfirm confirm);

  // The main cast controller's bridge.
  void pushToLoadingView();
  void pushToErrorLoadingView();
  void pushToMainView();
  void authCodeExpired();
  void appHasUpdate(const UpdateInfo& info);
  void holdLoadingViewOver();

  // CorpBindWindowDelegate.
  void corpBindWindowShowMainView(const std::string& auth, const std::string& pin) override;
  void corpBindWindowReturnButtonClicked() override;
  void corpBindWindowClosed() override;
  // MainCastViewDelegate.
  void castingStateChanged(int state) override;
  void mainCastWindowCorpSwitched() override;

  void onLoadingExitButtonClick();
  void onLoadingRetryButtonClick();
  void exitLumora();
  void showNetworkDetect();
  // The more menus and their items.
  void mainViewShowMoreButtonClicked();
  void corpBindShowMoreButtonClicked();
  void closeShowMoreWindow();
  void corpSwitchButtonClicked();
  void networkDetectButtonClicked();
  void aboutButtonClicked();
  void openFeedbackURL();
  // The menu's own rows: handed to the application side.
  void logFolderButtonClicked();
  void resetGuideButtonClicked();
  ShowMoreWindowController* showMoreWindow() const { return show_more_.get(); }
  bool showMoreWindowShow() const { return show_more_shown_; }
  AboutWindowController* aboutWindowController() const { return about_.get(); }
  bool isSwitchingCorp() const { return is_switching_corp_; }
  void initWithMainVC(const std::string& auth,
                      const std::string& corp_id,
                      const std::string& nick,
                      const std::string& pin);
  // The computer's host name.
  static std::string getDefaultNick();

  DKWWindow* dkwWindow() const { return window_; }
  // The main window's ⊗, once the main view shows.
  QWidget* closeButton() const { return close_button_; }
  MainCastViewController* mainViewController() const { return main_vc_.get(); }
  LoadingWindowController* loadingWindowController() const { return loading_.get(); }
  CorpBindWindowController* corpBindWindowController() const { return bind_window_.get(); }
  NetworkDetectWindowController* networkDetectWindowController() const { return detect_.get(); }
  BindSuccessWindowController* bindSuccessWindow() const { return bind_success_.get(); }
  DKWAppUpdateUtil* updateUtil() const { return update_util_.get(); }
  DKWForceUpdate* forceUpdateWindow() const { return force_update_.get(); }
  ::app::sender::AppSplashViewImpl* splashImpl() const { return splash_.get(); }
  bool holdLoadingView() const { return hold_loading_; }
  bool isForceUpdated() const { return is_force_updated_; }
  const QString& corpName() const { return corp_name_; }
  bool mainViewShown() const;

 private:
  class Side;
  void makeMainWindow();
  bool ConfirmPrivate(const std::string& cau, const std::string& ccu);
  void setCloseButton();
  void closeOtherWindows();
  void closeLoadingWindow();
  void releaseShowMoreWindow();
  // Closes the menu and hands its row's action to the application side.
  void menuRowForApp(void (DKWCastingDelegate::*action)(), const char* what);
  void openShowMoreWindow(QWidget* button, QWidget* host, int variant);
  void makeLoadingWindow(std::shared_ptr<LoadingViewDelegate> delegate);

  StartSettings settings_;
  bool hold_loading_ = false;
  bool is_switching_corp_ = false;
  bool push_main_in_hold_ = false;
  bool push_error_in_hold_ = false;
  bool is_force_updated_ = false;
  bool has_normal_update_ = false;
  bool is_paas_ = false;
  bool is_independent_app_ = true;
  bool exited_ = false;
  std::shared_ptr<Side> side_;
  std::shared_ptr<::app::sender::AppSplashViewImpl> splash_;
  DKWCastingDelegate* casting_delegate_ = nullptr;
  std::unique_ptr<LoadingWindowController> loading_;
  std::unique_ptr<MainCastViewController> main_vc_;
  std::vector<std::unique_ptr<MainCastViewController>> retired_;
  std::unique_ptr<CorpBindWindowController> bind_window_;
  std::unique_ptr<NetworkDetectWindowController> detect_;
  std::unique_ptr<AboutWindowController> about_;
  std::unique_ptr<ShowMoreWindowController> show_more_;
  bool show_more_shown_ = false;
  // The window the menu dropped from: the menu's own items speak on it once the menu is gone.
  QPointer<QWidget> show_more_host_;
  std::unique_ptr<BindSuccessWindowController> bind_success_;
  QPointer<DKWWindow> window_;
  QWidget* close_button_ = nullptr;
  std::unique_ptr<DKWAppUpdateUtil> update_util_;
  std::unique_ptr<DKWForceUpdate> force_update_;
  std::unique_ptr<DKWCorpInfoView> corp_info_;
  std::vector<QMetaObject::Connection> corp_info_links_;
  // The company notice shows the link refused because a cast runs.
  bool cast_notice_shown_ = false;
  std::optional<LinkParams> update_params_;
  QString corp_name_;
  int exit_token_ = 0;
  bool observing_ = false;
};

}  // namespace lumora::app
