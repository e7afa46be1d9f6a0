#include "app/main_cast_window_controller.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/about_window.h"
#include "app/alert_views.h"
#include "app/app_log.h"
#include "app/bind_success.h"
#include "app/common_alert.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/more_menu.h"
#include "app/network_detect_window.h"
#include "app/show_more_view.h"
#include "app/update_views.h"
#include "app_sender/app_delegate_impl.h"
#include "app_sender/app_manager.h"
#include "app_sender/app_util.h"
#include "mvc/sender/main_cast_controller.h"
#include "platform/notifycenter/notification_center.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

std::string Piece(const LinkParams& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

bool AppManagerAllowsPrivate(const std::string& cau, const std::string& ccu) {
  return ::app::sender::AppManager::IsAllowedPrivateUrl(cau) &&
         ::app::sender::AppManager::IsAllowedPrivateUrl(ccu);
}

bool AskPrivate(const std::string& cau, const std::string& ccu) {
  const QString text =
      QStringLiteral("投屏链接要求使用私有部署的服务器：\n企业授权 %1\n配置中心 %2\n是否使用？")
          .arg(QString::fromStdString(cau), QString::fromStdString(ccu));
  return QMessageBox::question(nullptr, QStringLiteral("温馨提示"), text) == QMessageBox::Yes;
}

}  // namespace

// What the two bridges and the loading window hold: each call reaches the window controller
// only while it exists.
class MainCastWindowController::Side : public ::app::sender::SplashViewDelegate,
                                       public controller::sender::MainCastCommonDelegate,
                                       public LoadingViewDelegate {
 public:
  explicit Side(MainCastWindowController* c) : c_(c) {}

  void showSplashView() override {
    if (c_)
      c_->showSplashView();
  }
  void showMainView(const std::string& auth, bool is_new, const std::string& pin) override {
    if (c_)
      c_->showMainView(auth, is_new, pin);
  }
  void showErrorHint(const std::string& text) override {
    if (c_)
      c_->showErrorHint(text);
  }
  void showForceUpdate(const std::string& url,
                       const std::string& message,
                       const std::string&,
                       const std::string&) override {
    if (c_)
      c_->showForceUpdate(url, message);
  }
  void showNormalUpdate(const std::string& url, const std::string&, const std::string&) override {
    if (c_)
      c_->showNormalUpdate(url);
  }
  void onShowAppCorpBindViewWithIsJoinVerify(bool join_verify) override {
    if (c_)
      c_->onShowAppCorpBindViewWithIsJoinVerify(join_verify);
  }
  void onCorpChangeNotify(bool other_corp) override {
    if (c_)
      c_->onCorpChangeNotify(other_corp);
  }

  void appHasUpdate(const UpdateInfo& info) override {
    if (c_)
      c_->appHasUpdate(info);
  }
  void pushToErrorLoadingView() override {
    if (c_)
      c_->pushToErrorLoadingView();
  }
  void pushToLoadingView() override {
    if (c_)
      c_->pushToLoadingView();
  }
  void pushToMainView() override {
    if (c_)
      c_->pushToMainView();
  }
  void authCodeExpired() override {
    if (c_)
      c_->authCodeExpired();
  }
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks,
                               int32_t times,
                               int32_t timeout) override {
    if (c_ && c_->detect_)
      c_->detect_->OnNetworkDetectFinished(std::move(tasks), times, timeout);
  }
  void OnNetworkStateUpdate(std::string text, int32_t current, int32_t total) override {
    if (c_ && c_->detect_)
      c_->detect_->OnNetworkStateUpdate(text, current, total);
  }

  void onLoadingExitButtonClick() override {
    if (c_)
      c_->onLoadingExitButtonClick();
  }
  void onLoadingRetryButtonClick() override {
    if (c_)
      c_->onLoadingRetryButtonClick();
  }

 private:
  QPointer<MainCastWindowController> c_;
};

MainCastWindowController::MainCastWindowController(const StartSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), side_(std::make_shared<Side>(this)) {}

MainCastWindowController::~MainCastWindowController() {
  forceExit();
  retired_.clear();
  delete window_.data();
}

MainCastWindowController::PrivateLinkConfirm& PrivateConfirmHook() {
  static MainCastWindowController::PrivateLinkConfirm hook;
  return hook;
}

void MainCastWindowController::setPrivateLinkConfirmForTesting(PrivateLinkConfirm confirm) {
  PrivateConfirmHook() = std::move(confirm);
}

bool MainCastWindowController::ConfirmPrivate(const std::string& cau, const std::string& ccu) {
  return PrivateConfirmHook() ? PrivateConfirmHook()(cau, ccu) : AskPrivate(cau, ccu);
}

void MainCastWindowController::initWithParams(const LinkParams* params) {
  is_independent_app_ = true;
  corp_name_.clear();
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  const int64_t env = defaults.intValue("LumoraPrepEnv", 0);
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  // A restart for a company change: the flow knows it was restarted, once.
  if (defaults.boolValue("DKWRestartFlag", false)) {
    flow->restart = true;
    defaults.setValue("DKWRestartFlag", false);
    if (!defaults.save())
      APP_LOG(3, kSource) << "restart mark not cleared: " << defaults.path();
  }
  flow->Initialize(static_cast<EnvConfig>(env));
  if (params && params->count("ct")) {
    const std::string ct = Piece(*params, "ct");
    const std::string cn = Piece(*params, "cn");
    const std::string pf = Piece(*params, "pf");
    const std::string tk = Piece(*params, "tk");
    if (pf == "1") {
      const std::string cau = Piece(*params, "cau");
      const std::string ccu = Piece(*params, "ccu");
      // A private deployment repoints the servers: only the user's yes lets it.
      if (!cau.empty() && !ccu.empty()) {
        if (AppManagerAllowsPrivate(cau, ccu) && ConfirmPrivate(cau, ccu))
          flow->SetExternalParams(ct, tk, cn, cau, ccu, true);
        else
          APP_LOG(5, kSource) << "private bind link not taken";
      }
    } else {
      flow->SetExternalParams(ct, tk, cn, std::string(), std::string(), false);
    }
  }
  splash_ = std::make_shared<::app::sender::AppSplashViewImpl>();
  splash_->SetAppSplashViewDelegate(side_);
  splash_->BindSelf();
  makeMainWindow();
}

void MainCastWindowController::makeMainWindow() {
  if (window_)
    return;
  auto* w = new DKWWindow(QRect(0, 0, 360, 400));
  w->setWindowTitle(QStringLiteral("Lumora"));
  w->setObjectName(QStringLiteral("mainWindow"));
  // The title bar is the view's own: the window draws no frame and drags itself.
  w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  w->setFixedSize(360, 400);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(screen->availableGeometry().center() - QPoint(180, 200));
  window_ = w;
}

void MainCastWindowController::setCloseButton() {
  if (!window_ || close_button_)
    return;
  VKMulStatusHoverButton* close = MakeWindowCloseButton(window_);
  close->setAccessibleDescription(QStringLiteral("关闭按钮"));
  connect(close, &QPushButton::clicked, this, [this] {
    releaseShowMoreWindow();
    if (window_)
      window_->close();
    // The main window's close ends the program, also while a notice, the about window or
    // another of its windows is still open (the last-window rule alone would leave it running
    // with none of them in sight once those are gone).
    exitLumora();
  });
  close_button_ = close;
  close->raise();
  close->show();
}

bool MainCastWindowController::mainViewShown() const {
  return window_ && window_->isVisible() && main_vc_ && main_vc_->mainCastView() &&
         main_vc_->view()->parentWidget() == window_;
}

void MainCastWindowController::makeLoadingWindow(std::shared_ptr<LoadingViewDelegate> delegate) {
  loading_ = std::make_unique<LoadingWindowController>();
  loading_->setLoadingDelegate(std::move(delegate));
}

void MainCastWindowController::closeLoadingWindow() {
  if (!loading_)
    return;
  loading_->forceExit();
  loading_.reset();
}

void MainCastWindowController::showSplashView() {
  if (loading_)
    return;
  makeLoadingWindow(side_);
  if (splash_)
    loading_->setLoadingContent(QString::fromStdString(splash_->GetSplashSlogan()));
  APP_LOG(5, kSource) << "splash shown";
}

void MainCastWindowController::showErrorHint(const std::string& text) {
  if (text.empty())
    return;
  pushToErrorLoadingView();
  if (loading_)
    loading_->setLoadingFailContent(QString::fromStdString(text));
}

void MainCastWindowController::pushToLoadingView() {
  if (hold_loading_)
    return;
  APP_LOG(5, kSource) << "Push to loading state";
  if (!loading_) {
    makeLoadingWindow(is_independent_app_ || !main_vc_ ? side_ : main_vc_->loadingDelegate());
    if (window_)
      window_->hide();
  }
  hold_loading_ = true;
  QTimer::singleShot(kLoadingHoldMs, this, &MainCastWindowController::holdLoadingViewOver);
  APP_LOG(5, kSource) << "push to loading view, hold 500ms";
  loading_->pushToLoadingState();
}

void MainCastWindowController::pushToErrorLoadingView() {
  if (hold_loading_) {
    push_error_in_hold_ = true;
    return;
  }
  APP_LOG(5, kSource) << "Push to loading error state";
  if (!loading_) {
    makeLoadingWindow(main_vc_ ? main_vc_->loadingDelegate() : side_);
    if (window_)
      window_->hide();
  }
  loading_->pushToLoadingFailState();
}

void MainCastWindowController::pushToMainView() {
  if (hold_loading_) {
    push_main_in_hold_ = true;
    return;
  }
  APP_LOG(5, kSource) << "Push to main view";
  closeLoadingWindow();
  if (!window_ || !main_vc_)
    return;
  QWidget* view = main_vc_->view();
  if (view->parentWidget() != window_) {
    view->setParent(window_);
    view->setGeometry(0, 0, 360, 400);
    view->show();
    setCloseButton();
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  if (close_button_)
    close_button_->raise();
  window_->show();
  window_->raise();
}

void MainCastWindowController::holdLoadingViewOver() {
  APP_LOG(5, kSource) << "Loading view hold over";
  hold_loading_ = false;
  if (push_error_in_hold_) {
    APP_LOG(5, kSource) << "Task detected, push to loading error view";
    pushToErrorLoadingView();
    push_error_in_hold_ = false;
  }
  if (push_main_in_hold_) {
    APP_LOG(5, kSource) << "Task detected, push to main view";
    pushToMainView();
    push_main_in_hold_ = false;
  }
}

void MainCastWindowController::onShowAppCorpBindViewWithIsJoinVerify(bool join_verify) {
  closeLoadingWindow();
  if (!bind_window_) {
    bind_window_ = std::make_unique<CorpBindWindowController>();
    bind_window_->setCorpBindWindowDelegate(this);
    if (auto* more = qobject_cast<QPushButton*>(bind_window_->corpBindView()->showMoreBtn()))
      connect(more, &QPushButton::clicked, this,
              &MainCastWindowController::corpBindShowMoreButtonClicked);
    bind_window_->showWindow();
    bind_window_->dkwWindow()->raise();
    bind_window_->dkwWindow()->activateWindow();
    bind_window_->setForceUpdate(is_force_updated_);
  } else {
    bind_window_->restoreWindow();
  }
  if (is_switching_corp_)
    bind_window_->setCorpSwitchMode();
  if (main_vc_ && window_)
    window_->hide();
  bind_window_->UpdateNeedPinVerifyState(join_verify);
  if (join_verify) {
    bind_window_->corpBindView()->updateVerifyState(
        true,
        QString::fromStdString(::app::sender::AppManager::getInstance()->external_param.corp_name));
  }
  APP_LOG(5, kSource) << "company binding window opened";
}

void MainCastWindowController::showMainView(const std::string& auth,
                                            bool is_new_corp,
                                            const std::string& pin) {
  if (bind_window_)
    bind_window_->dkwWindow()->hide();
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  const std::string corp_id = flow->corp_id;
  const QString name = QString::fromStdString(flow->corp_name);
  if (is_switching_corp_ && main_vc_)
    main_vc_->switchCorpWithCorpid(corp_id, auth, pin);
  else
    initWithMainVC(auth, corp_id, getDefaultNick(), pin);
  if (is_new_corp && main_vc_)
    main_vc_->clearCorpInfoBySwitchingCorp();
  corp_name_ = name;
  if (is_new_corp)
    bind_success_ = std::make_unique<BindSuccessWindowController>(corp_name_);
}

void MainCastWindowController::initWithMainVC(const std::string& auth,
                                              const std::string& corp_id,
                                              const std::string& nick,
                                              const std::string& pin) {
  if (main_vc_) {
    // The controller before is replaced: it leaves the window and its bridge now.
    if (auto bridge = main_vc_->getDelegateImpl())
      bridge->SetMainCastCommonDelegate(nullptr);
    main_vc_->forceExit();
    main_vc_->view()->hide();
    retired_.push_back(std::move(main_vc_));
  }
  main_vc_ = std::make_unique<MainCastViewController>(settings_);
  main_vc_->isIndependentApp = is_independent_app_;
  main_vc_->setMainCastViewDelegate(this);
  main_vc_->corpAuth = auth;
  main_vc_->corpID = corp_id;
  main_vc_->nickName = nick;
  // The view's loading starts the controller.
  QWidget* view = main_vc_->view();
  view->setGeometry(0, 0, 360, 400);
  if (auto bridge = main_vc_->getDelegateImpl())
    bridge->SetMainCastCommonDelegate(side_);
  MainCastViewCloud* main_view = main_vc_->mainCastView();
  connect(main_view->showMoreBtn(), &QPushButton::clicked, this,
          &MainCastWindowController::mainViewShowMoreButtonClicked);
  if (!pin.empty()) {
    PinValueTextField* field = main_view->pinValueTextField();
    field->setText(QString::fromStdString(pin));
    field->textFieldDidAddSpacing(field);
    main_view->pinTextFieldChange();
  }
  main_vc_->setForceUpdate(is_force_updated_);
  if (!observing_) {
    observing_ = true;
    exit_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
        "LumoraExit", [self = QPointer<MainCastWindowController>(this)](int64_t) {
          if (self)
            self->exitLumora();
        });
  }
}

std::string MainCastWindowController::getDefaultNick() {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0)
    return std::string();
  return host;
}

void MainCastWindowController::corpBindWindowShowMainView(const std::string& auth,
                                                          const std::string& pin) {
  showMainView(auth, true, pin);
}

void MainCastWindowController::corpBindWindowReturnButtonClicked() {
  if (bind_window_)
    bind_window_->dkwWindow()->close();
}

void MainCastWindowController::corpBindWindowClosed() {
  // Back from a company switch: the main view the user came from, never the program's end.
  if (main_vc_ && window_ && !isScreenCasting()) {
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  releaseShowMoreWindow();
}

void MainCastWindowController::castingStateChanged(int state) {
  APP_LOG(5, kSource) << "castingStateChanged:" << state;
  if (casting_delegate_) {
    APP_LOG(5, kSource) << "castStateDelegate castingStateChanged:" << state;
    casting_delegate_->castingStateChanged(state);
  }
  if (state == 1)
    closeOtherWindows();
  // A link's notice that came during the cast says what held only then.
  if (state == 0 && cast_notice_shown_) {
    APP_LOG(5, kSource) << "the cast ended: its company notice goes";
    cancelAlertWindow();
  }
}

void MainCastWindowController::closeOtherWindows() {
  closeLoadingWindow();
  bind_window_.reset();
  about_.reset();
  releaseShowMoreWindow();
  detect_.reset();
  // The update module goes with its window when a cast starts.
  if (update_util_)
    update_util_->closeWindow();
  update_util_.reset();
  bind_success_.reset();
  force_update_.reset();
}

void MainCastWindowController::mainCastWindowCorpSwitched() {
  corpSwitchButtonClicked();
}

void MainCastWindowController::openShowMoreWindow(QWidget* button, QWidget* host, int variant) {
  const auto v = static_cast<ShowMoreWindowController::Variant>(variant);
  const QRect rect =
      ShowMoreWindowController::PlaceUnder(button->geometry(), host->frameGeometry(), v);
  show_more_ = std::make_unique<ShowMoreWindowController>(rect, v);
  show_more_host_ = host;
  ShowMoreView* menu = show_more_->showMoreView();
  if (menu->corpName())
    menu->setCorpName(corp_name_);
  if (menu->corpName())
    menu->corpName()->setToolTip(corp_name_);
  if (menu->corpSwitchBtn() && v == ShowMoreWindowController::Variant::main)
    connect(menu->corpSwitchBtn(), &QPushButton::clicked, this,
            &MainCastWindowController::corpSwitchButtonClicked);
  if (menu->feedbackBtn())
    connect(menu->feedbackBtn(), &QPushButton::clicked, this,
            &MainCastWindowController::openFeedbackURL);
  if (menu->aboutBtn())
    connect(menu->aboutBtn(), &QPushButton::clicked, this,
            &MainCastWindowController::aboutButtonClicked);
  if (menu->networkDetectBtn())
    connect(menu->networkDetectBtn(), &QPushButton::clicked, this,
            &MainCastWindowController::networkDetectButtonClicked);
  connect(show_more_->appRows()->logFolderBtn(), &QPushButton::clicked, this,
          &MainCastWindowController::logFolderButtonClicked);
  connect(show_more_->appRows()->resetGuideBtn(), &QPushButton::clicked, this,
          &MainCastWindowController::resetGuideButtonClicked);
  connect(show_more_.get(), &ShowMoreWindowController::resignedMain, this,
          &MainCastWindowController::closeShowMoreWindow);
  DKWWindow* w = show_more_->dkwWindow();
  w->show();
  w->raise();
  w->activateWindow();
  show_more_shown_ = true;
  APP_LOG(5, kSource) << "more menu opened";
}

void MainCastWindowController::mainViewShowMoreButtonClicked() {
  if (show_more_shown_) {
    closeShowMoreWindow();
    return;
  }
  if (show_more_)
    closeShowMoreWindow();
  if (!main_vc_ || !main_vc_->mainCastView() || !window_)
    return;
  openShowMoreWindow(
      main_vc_->mainCastView()->showMoreBtn(), window_,
      static_cast<int>(is_independent_app_ ? ShowMoreWindowController::Variant::main
                                           : ShowMoreWindowController::Variant::qov));
}

void MainCastWindowController::corpBindShowMoreButtonClicked() {
  const bool was_open = show_more_shown_;
  closeShowMoreWindow();
  if (was_open || !bind_window_)
    return;
  openShowMoreWindow(
      bind_window_->corpBindView()->showMoreBtn(), bind_window_->dkwWindow(),
      static_cast<int>(is_switching_corp_ ? ShowMoreWindowController::Variant::switching
                                          : ShowMoreWindowController::Variant::bind));
}

void MainCastWindowController::closeShowMoreWindow() {
  if (show_more_) {
    disconnect(show_more_.get(), &ShowMoreWindowController::resignedMain, this,
               &MainCastWindowController::closeShowMoreWindow);
    show_more_->dkwWindow()->hide();
    show_more_shown_ = false;
  }
  // A press on a more button that took the menu's active state away ends with it closed.
  auto enable = [this](bool on) {
    if (main_vc_ && main_vc_->mainCastView())
      main_vc_->mainCastView()->showMoreBtn()->setEnabled(on);
    if (bind_window_)
      bind_window_->corpBindView()->showMoreBtn()->setEnabled(on);
  };
  enable(false);
  QTimer::singleShot(100, this, [enable] { enable(true); });
}

void MainCastWindowController::releaseShowMoreWindow() {
  if (!show_more_)
    return;
  closeShowMoreWindow();
  // An item's click is still being delivered by the menu's button.
  show_more_.release()->deleteLater();
}

void MainCastWindowController::corpSwitchButtonClicked() {
  releaseShowMoreWindow();
  is_switching_corp_ = true;
  onShowAppCorpBindViewWithIsJoinVerify(false);
}

void MainCastWindowController::networkDetectButtonClicked() {
  showNetworkDetect();
  releaseShowMoreWindow();
}

void MainCastWindowController::aboutButtonClicked() {
  if (!about_)
    about_ = std::make_unique<AboutWindowController>();
  if (window_ && window_->isVisible() && window_->screen())
    about_->placeBeside(window_->frameGeometry(), window_->screen()->availableGeometry());
  about_->showWindow();
  releaseShowMoreWindow();
}

void MainCastWindowController::openFeedbackURL() {
  // The menu goes first: an alert on the menu's window would go with it.
  releaseShowMoreWindow();
  QWidget* host =
      show_more_host_ && show_more_host_->isVisible() ? show_more_host_.data() : nullptr;
  OpenAboutLink(AboutLinksFromSettings().feedback, "feedback", host);
}

void MainCastWindowController::menuRowForApp(void (DKWCastingDelegate::*action)(),
                                             const char* what) {
  releaseShowMoreWindow();
  if (casting_delegate_)
    (casting_delegate_->*action)();
  else
    APP_LOG(3, kSource) << what << ": no application side";
}

void MainCastWindowController::logFolderButtonClicked() {
  menuRowForApp(&DKWCastingDelegate::OpenLogDirectory, "log folder");
}

void MainCastWindowController::resetGuideButtonClicked() {
  menuRowForApp(&DKWCastingDelegate::resetExtendScreenGuide, "guide reset");
}

void MainCastWindowController::authCodeExpired() {
  APP_LOG(5, kSource) << "authCodeExpired";
  if (casting_delegate_) {
    APP_LOG(5, kSource) << "castStateDelegate authCodeExpired";
    casting_delegate_->corpAuthDidBecomeExpired();
  }
}

void MainCastWindowController::updateCorpAuth(const std::string& auth) {
  if (!main_vc_)
    return;
  main_vc_->corpAuth = auth;
  main_vc_->reLoginLumora();
}

void MainCastWindowController::addAppEventReport(int key, int code) {
  if (main_vc_)
    main_vc_->addAppEventReport(key, code);
}

bool MainCastWindowController::isScreenCasting() const {
  return main_vc_ && main_vc_->isScreenCasting();
}

void MainCastWindowController::applicationWillTerminate() {
  if (main_vc_)
    main_vc_->applicationWillTerminate();
}

void MainCastWindowController::handleAppReopen() {
  // During a cast the program is its toolbar: the caller brings that back, not the main view.
  if (isScreenCasting())
    return;
  if (main_vc_ && window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
  } else if (bind_window_) {
    bind_window_->restoreWindow();
  }
}

void MainCastWindowController::makeScreenToolBarVisable() {
  if (main_vc_)
    main_vc_->postShowingToolBar();
}

void MainCastWindowController::onLoadingExitButtonClick() {
  exitLumora();
}

void MainCastWindowController::onLoadingRetryButtonClick() {
  if (splash_)
    splash_->Retry();
  pushToLoadingView();
}

void MainCastWindowController::exitLumora() {
  forceExit();
}

void MainCastWindowController::showNetworkDetect() {
  if (!detect_)
    detect_ = std::make_unique<NetworkDetectWindowController>();
  detect_->showWindow();
}

void MainCastWindowController::appHasUpdate(const UpdateInfo& info) {
  if (!info.need_update && !info.b_force_update)
    return;
  if (!update_util_) {
    update_util_ = std::make_unique<DKWAppUpdateUtil>();
    update_util_->setReportDelegate([this](int key, int code) { addAppEventReport(key, code); });
  }
  const QString extra = QString::fromStdString(info.extra);
  if (info.b_force_update) {
    APP_LOG(5, kSource) << "App Update need force update";
    is_force_updated_ = true;
    if (main_vc_)
      main_vc_->setForceUpdate(true);
    if (info.force_url.empty())
      return;
    const QString tips = info.msg.empty() ? QStringLiteral("当前的版本过低，请升级到最新版本")
                                          : QString::fromStdString(info.msg);
    if (has_normal_update_) {
      APP_LOG(5, kSource) << "App Update LumoraHasForceUpdate";
      update_util_->LumoraHasForceUpdate(QString::fromStdString(info.force_url), extra, tips);
    } else {
      APP_LOG(5, kSource) << "App Update internal startForceUpdate";
      if (!force_update_)
        force_update_ = std::make_unique<DKWForceUpdate>();
      force_update_->startForceUpdate(QString::fromStdString(info.force_url), tips);
    }
  } else {
    APP_LOG(5, kSource) << "App Update need normal update";
    has_normal_update_ = true;
    update_util_->LumoraShouldUpdate(QString::fromStdString(info.url), extra);
  }
}

void MainCastWindowController::showForceUpdate(const std::string& url, const std::string& message) {
  UpdateInfo info;
  info.need_update = true;
  info.b_force_update = true;
  info.force_url = url;
  info.msg = message;
  appHasUpdate(info);
}

void MainCastWindowController::showNormalUpdate(const std::string& url) {
  UpdateInfo info;
  info.need_update = true;
  info.url = url;
  appHasUpdate(info);
}

void MainCastWindowController::onCorpChangeNotify(bool other_corp) {
  QMetaObject::invokeMethod(
      this, [this, other_corp] { onCorpChangeNotify(other_corp, false); }, Qt::QueuedConnection);
}

bool MainCastWindowController::corpInfoShown() const {
  return corp_info_ && corp_info_->alertWindow() && corp_info_->alertWindow()->isVisible();
}

void MainCastWindowController::updateParams(const LinkParams& params) {
  if (corpInfoShown()) {
    APP_LOG(5, kSource) << "updateParams failed, alertView isVisible";
    return;
  }
  if (isScreenCasting()) {
    APP_LOG(5, kSource) << "updateParams failed, user is ScreenCasting";
    showSwitchingFailedAlert();
    return;
  }
  if (!params.count("ct"))
    return;
  const std::string ct = Piece(params, "ct");
  const std::string cn = Piece(params, "cn");
  const std::string tk = Piece(params, "tk");
  const bool pf = Piece(params, "pf") == "1";
  const std::string cau = pf ? Piece(params, "cau") : std::string();
  const std::string ccu = pf ? Piece(params, "ccu") : std::string();
  ::app::sender::AppManager::getInstance()->SetExternalParams(ct, tk, cn, cau, ccu, false);
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  const auto env = static_cast<EnvConfig>(defaults.intValue("LumoraPrepEnv", 0));
  QPointer<MainCastWindowController> self(this);
  ::app::sender::DoChooseCorpRequest(
      env, ct, tk,
      [self, params](::app::sender::AppErrorCode code, const std::string& corp_id,
                     const std::string&) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, params, code, corp_id] {
              if (!self)
                return;
              if (code != ::app::sender::kAppErrorNone &&
                  code != ::app::sender::kAppErrorNeedPinVerify) {
                self->showLinkRefusedAlert(code);
                return;
              }
              ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
              if (!flow->HasCorpInfoCache()) {
                self->setRestartFlag(true);
                self->LumoraShouldRestart(params);
              } else if (corp_id == flow->corp_id) {
                self->onCorpChangeNotify(false, false);
                flow->external_param.Reset();
                flow->has_external = false;
              } else {
                self->update_params_ = params;
                self->setRestartFlag(true);
                self->onCorpChangeNotify(true, true);
              }
            },
            Qt::QueuedConnection);
      });
}

void MainCastWindowController::showSwitchingFailedAlert() {
  // The link is not taken while a cast runs: the user learns why and when it can be.
  showCorpNotice(QStringLiteral("投屏应⽤已经启动"),
                 QStringLiteral("正在投屏，请结束投屏后再切换企业"));
  cast_notice_shown_ = true;
}

void MainCastWindowController::showCorpNotice(const QString& title, const QString& tips) {
  if (!corp_info_)
    corp_info_ = std::make_unique<DKWCorpInfoView>();
  for (const auto& c : corp_info_links_)
    disconnect(c);
  corp_info_links_.clear();
  cast_notice_shown_ = false;
  corp_info_->showAlertViewWithCorpType(1, title, tips);
  corp_info_links_.push_back(connect(corp_info_->alertView()->confirmButton(),
                                     &QPushButton::clicked, this,
                                     &MainCastWindowController::cancelAlertWindow));
}

void MainCastWindowController::showLinkRefusedAlert(int code) {
  // The link was opened by the user: a refusal is told, never dropped without a word. The
  // texts are the binding flow's own for the same answers.
  APP_LOG(5, kSource) << "bind link refused: " << code;
  QString tips;
  switch (code) {
    case ::app::sender::kAppErrorNetwork:
      tips = QStringLiteral("网络异常，请检查网络");
      break;
    case ::app::sender::kAppErrorBindTimeout:
      tips = QStringLiteral("绑定超时，请联系企业管理员获取新的链接");
      break;
    default:
      tips = QStringLiteral("此链接无效，请联系企业管理员获取新的链接");
      break;
  }
  showCorpNotice(QStringLiteral("绑定失败"), tips);
}

void MainCastWindowController::cancelAlertWindow() {
  cast_notice_shown_ = false;
  if (corp_info_ && corp_info_->alertWindow())
    corp_info_->alertWindow()->hide();
}

void MainCastWindowController::onCorpChangeNotify(bool change, bool restart) {
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  const QString cached = QString::fromStdString(flow->corp_name);
  const QString linked = QString::fromStdString(flow->external_param.corp_name);
  if (!corp_info_)
    corp_info_ = std::make_unique<DKWCorpInfoView>();
  for (const auto& c : corp_info_links_)
    disconnect(c);
  corp_info_links_.clear();
  cast_notice_shown_ = false;
  DKWAlertView* alert = corp_info_->alertView();
  if (change) {
    corp_info_->showAlertViewWithCorpType(
        0, QStringLiteral("切换绑定的企业"),
        QStringLiteral("当前绑定\"%1\"，是否切换为绑定\"%2\"").arg(cached, linked));
    corp_info_links_.push_back(connect(alert->confirmButton(), &QPushButton::clicked, this,
                                       restart ? &MainCastWindowController::restartCorp
                                               : &MainCastWindowController::confirmChangeCorp));
    corp_info_links_.push_back(connect(alert->cancelButton(), &QPushButton::clicked, this,
                                       restart ? &MainCastWindowController::cancelChangeCorpView
                                               : &MainCastWindowController::cancelChangeCorp));
  } else {
    corp_info_->showAlertViewWithCorpType(
        1, QStringLiteral("已绑定"), QStringLiteral("已经绑定\"%1\"，不需重复绑定").arg(cached));
    corp_info_links_.push_back(connect(alert->confirmButton(), &QPushButton::clicked, this,
                                       &MainCastWindowController::confirmOK));
  }
  corp_info_links_.push_back(connect(alert->closeButton(), &QPushButton::clicked, this,
                                     &MainCastWindowController::changeWindowClosed));
  APP_LOG(5, kSource) << "company change prompt change:" << change << " restart:" << restart;
}

void MainCastWindowController::confirmChangeCorp() {
  if (splash_)
    splash_->ChangeCorp();
  cancelAlertWindow();
  if (window_) {
    window_->raise();
    window_->activateWindow();
  }
}

void MainCastWindowController::cancelChangeCorp() {
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  flow->external_param.Reset();
  flow->has_external = false;
  if (splash_)
    splash_->CancelChangeCorp();
  cancelAlertWindow();
  if (mainViewShown()) {
    window_->raise();
    window_->activateWindow();
  }
}

void MainCastWindowController::restartCorp() {
  if (update_params_)
    LumoraShouldRestart(*update_params_);
  update_params_.reset();
}

void MainCastWindowController::cancelChangeCorpView() {
  cancelAlertWindow();
  if (mainViewShown()) {
    window_->raise();
    window_->activateWindow();
  }
}

void MainCastWindowController::confirmOK() {
  cancelAlertWindow();
  if (window_ && window_->isVisible()) {
    window_->raise();
    window_->activateWindow();
  }
}

void MainCastWindowController::changeWindowClosed() {
  confirmOK();
}

void MainCastWindowController::LumoraShouldRestart(const LinkParams& params) {
  APP_LOG(5, kSource) << "LumoraShouldRestart";
  if (main_vc_)
    main_vc_->clearLocalCaches();
  if (casting_delegate_) {
    APP_LOG(5, kSource) << "castStateDelegate LumoraShouldRestart";
    casting_delegate_->LumoraShouldRestart(params);
  }
}

void MainCastWindowController::setRestartFlag(bool on) {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  defaults.setValue("DKWRestartFlag", on);
  if (!defaults.save())
    APP_LOG(3, kSource) << "restart mark not written: " << defaults.path();
}

void MainCastWindowController::forceExit() {
  if (exited_)
    return;
  exited_ = true;
  if (main_vc_) {
    if (auto bridge = main_vc_->getDelegateImpl())
      bridge->SetMainCastCommonDelegate(nullptr);
  }
  if (splash_) {
    splash_->SetAppSplashViewDelegate(nullptr);
    splash_.reset();
  }
  ::app::sender::AppManager::getInstance()->UnInitialize();
  closeLoadingWindow();
  force_update_.reset();
  if (main_vc_) {
    main_vc_->forceExit();
    // The main view controller may be inside its own quit: it goes after that returns.
    retired_.push_back(std::move(main_vc_));
  }
  about_.reset();
  detect_.reset();
  show_more_.reset();
  bind_success_.reset();
  bind_window_.reset();
  cancelAlertWindow();
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(exit_token_);
  if (window_)
    window_->hide();
  if (casting_delegate_)
    casting_delegate_->castingStateChanged(2);
}

}  // namespace lumora::app
