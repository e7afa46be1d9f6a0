#include "app/main_cast_view_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "app/app_log.h"
#include "app/common_alert.h"
#include "app/dkw_system_util.h"
#include "app/hover_button.h"
#include "app/sleep_watcher.h"
#include "app_sender/app_manager.h"
#include "dkw/report.h"
#include "dkw/session.h"
#include "dkw/util/clock.h"
#include "mvc/mvc_common.h"
#include "mvc/sender/casting_controller.h"
#include "mvc/sender/main_cast_controller.h"
#include "platform/display/display_config.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {

// The logic and loading sides the bridge and the loading window hold; both reach the view
// controller only while it exists.
class MainCastViewController::Side : public controller::sender::MainCastLogicDelegate,
                                     public LoadingViewDelegate {
 public:
  explicit Side(MainCastViewController* c) : c_(c) {}
  void pushToCastingView() override {
    if (c_)
      c_->pushToCastingView();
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
  QPointer<MainCastViewController> c_;
};

MainCastViewController::MainCastViewController(const StartSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), logic_side_(std::make_shared<Side>(this)) {
  loading_side_ = logic_side_;
  network_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "NETWORK_BUTTON_CLICKED", [self = QPointer<MainCastViewController>(this)](int64_t) {
        if (self)
          self->onNetworkDetectButtonClicked();
      });
}

MainCastViewController::~MainCastViewController() {
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(network_token_);
  if (check_timer_)
    check_timer_->stop();
  casting_window_.reset();
  casting_.reset();
  if (main_view_)
    main_view_->closeView();
  delete root_.data();
  if (controller_) {
    controller_->SetMainCastControllerDelegate(nullptr);
    controller_->UnInitialize();
    controller_.reset();
  }
}

QWidget* MainCastViewController::view() {
  if (!root_) {
    root_ = new QWidget();
    root_->resize(360, 400);
    bindView();
    initLumora();
    loginLumora();
  }
  return root_;
}

std::shared_ptr<controller::sender::MainCastDelegateImpl> MainCastViewController::getDelegateImpl()
    const {
  return main_view_ ? main_view_->getDelegateImpl() : nullptr;
}

void MainCastViewController::bindView() {
  main_view_ = new MainCastViewCloud(QRect(0, 0, 360, 400), root_);
  if (!isIndependentApp)
    main_view_->logoImageView()->show();
  connect(main_view_, &MainCastViewCloud::confirmClicked, this,
          &MainCastViewController::confirmBtnDidClick);
  main_view_->welcomeLabel()->installEventFilter(this);
  main_view_->setPageDelegate(this);
  root_->installEventFilter(this);
}

bool MainCastViewController::eventFilter(QObject* watched, QEvent* event) {
  if (main_view_ && watched == main_view_->welcomeLabel() &&
      event->type() == QEvent::MouseButtonRelease) {
    // Ten clicks in a row, each within half a second of the one before.
    const int64_t now = platform::NowMs();
    welcome_clicks_ =
        (last_welcome_click_ >= 0 && now - last_welcome_click_ <= 500) ? welcome_clicks_ + 1 : 1;
    last_welcome_click_ = now;
    if (welcome_clicks_ == 10) {
      welcome_clicks_ = 0;
      switchToTestEnv();
    }
  } else if (watched == root_ && event->type() == QEvent::Show) {
    QTimer::singleShot(0, this, [this] { viewDidAppear(); });
  }
  return QObject::eventFilter(watched, event);
}

void MainCastViewController::viewDidAppear() {
  if (!main_view_)
    return;
  PinValueTextField* pin = main_view_->pinValueTextField();
  pin->setFocus();
  pin->setCursorPosition(static_cast<int>(pin->text().size()));
}

InitializeParam MainCastViewController::StartParameters() const {
  ::app::sender::AppManager* flow = ::app::sender::AppManager::getInstance();
  InitializeParam p;
  p.lumora_app_type = isIndependentApp ? (4 | (flow->IsPrivateMode() ? 1 : 0)) : 4;
  p.insid = isIndependentApp ? 52 : 2;
  p.ins_type = 1;
  p.ins_subtype = isIndependentApp ? "app" : "normal";
  p.corpid = corpID;
  p.nick = nickName;
  p.auth_code = corpAuth;
  if (isIndependentApp) {
    // The bind link's configuration centre, else the company cache's, else the deployment's.
    if (!flow->external_param.config_center_url.empty())
      p.config_url = flow->external_param.config_center_url;
    else if (!flow->config_center_url.empty())
      p.config_url = flow->config_center_url;
    else
      p.config_url = settings_.config_url;
  }
  p.language = 0;
  p.role = 0;
  p.ui_version = 1;
  p.using_mavix = settings_.using_mavix;
  p.is_audio_enable = true;
  p.is_extend_screen_enable = true;
  return p;
}

void MainCastViewController::initLumora() {
  InitializeParam params = StartParameters();
  APP_LOG(5, kSource) << "Login lumora";
  if (controller_) {
    controller_->SetMainCastControllerDelegate(nullptr);
    controller_->UnInitialize();
  }
  controller_ = std::make_shared<controller::sender::MainCastController>();
  controller_->SetEnvironment(static_cast<EnvConfig>(settings_.environment));
  controller_->Initialize(params);
  if (!settings_.using_mavix)
    APP_LOG(5, kSource) << "media engine off (using_mavix false): a cast carries no media";
  if (main_view_) {
    main_view_->setController(controller_);
    controller_->SetMainCastControllerDelegate(main_view_->getDelegateImpl().get());
    main_view_->getDelegateImpl()->SetMainCastLogicDelegate(logic_side_);
  }
}

void MainCastViewController::loginLumora() {
  if (controller_)
    controller_->LoadConfig();
}

void MainCastViewController::reLoginLumora() {
  if (controller_) {
    controller_->UpdateAuthCode(corpAuth);
    loginLumora();
  } else {
    initLumora();
    loginLumora();
  }
}

void MainCastViewController::switchCorpWithCorpid(const std::string& corp_id,
                                                  const std::string& corp_auth,
                                                  const std::string& pin) {
  QMetaObject::invokeMethod(
      this,
      [this, corp_id, corp_auth, pin] {
        if (!main_view_)
          return;
        main_view_->clearEdit();
        main_view_->showError(0);
        corpID = corp_id;
        corpAuth = corp_auth;
        if (controller_) {
          controller_->ResetLocalCache();
          controller_->SetMainCastControllerDelegate(nullptr);
          controller_->UnInitialize();
          controller_.reset();
        }
        initLumora();
        loginLumora();
        if (QWidget* w = root_->window()) {
          if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = w->frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            w->move(r.topLeft());
          }
          w->raise();
        }
        PinValueTextField* field = main_view_->pinValueTextField();
        field->setText(QString::fromStdString(pin));
        field->textFieldDidAddSpacing(field);
        main_view_->pinTextFieldChange();
        field->setCursorPosition(static_cast<int>(field->text().size()));
      },
      Qt::QueuedConnection);
}

void MainCastViewController::clearCorpInfoBySwitchingCorp() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!controller_)
          return;
        controller_->ResetLocalCache();
        controller_->SetMainCastControllerDelegate(nullptr);
        controller_->UnInitialize();
        controller_.reset();
        initLumora();
        loginLumora();
      },
      Qt::QueuedConnection);
}

void MainCastViewController::clearLocalCaches() {
  if (controller_)
    controller_->ResetLocalCache();
}

void MainCastViewController::addAppEventReport(int key, int code) {
  if (!controller_)
    return;
  APP_LOG(5, kSource) << "addAppEventReport " << key << " " << code;
  controller_->AddAppEventReport(key, code);
}

void MainCastViewController::postShowingToolBar() {
  if (casting_window_)
    casting_window_->postShowingToolBar();
}

void MainCastViewController::forceExit() {
  if (main_view_ && main_view_->getDelegateImpl())
    main_view_->getDelegateImpl()->SetMainCastLogicDelegate(nullptr);
  if (casting_window_) {
    casting_window_->setWindowDelegate(nullptr);
    casting_window_->forceExit();
    casting_window_.reset();
  }
  if (main_view_) {
    main_view_->closeView();
    main_view_->hide();
    main_view_->deleteLater();
    main_view_.clear();
  }
}

void MainCastViewController::confirmBtnDidClick() {
  if (!main_view_)
    return;
  if (force_update_) {
    main_view_->showError(15);
    return;
  }
  PinValueTextField* field = main_view_->pinValueTextField();
  field->clearFocus();
  const QString pin = field->text();
  APP_LOG(5, kSource) << "confirmBtnDidClick";
  if (!pin.isEmpty() && controller_)
    controller_->OnCastButtonClick(pin.toStdString());
}

void MainCastViewController::pushToCastingView() {
  APP_LOG(5, kSource) << "Push to cast view";
  presentToNextController();
}

void MainCastViewController::presentToNextController() {
  if (!controller_)
    return;
  if (main_view_)
    main_view_->removeRecoverWindow();
  casting_ = controller_->CreateCastVc();
  casting_window_.reset();
  casting_window_ = std::make_unique<CastingWindowController>(casting_);
  casting_window_->setWindowDelegate(this);
  if (root_ && root_->window())
    root_->window()->hide();
  if (DKWSystemUtil::sharedInstance().displaySleepAssertionID() == 0)
    DKWSystemUtil::sharedInstance().disableSystemSleep();
  // The computer's sleep ends the cast (80021).
  if (!sleep_) {
    sleep_ = std::make_unique<SleepWatcher>([this] { receiveSleepNote(); }, std::string(), nullptr,
                                            [this] { receiveScreenAwakeNote(); });
  }
  is_screen_casting_ = true;
  APP_LOG(5, kSource) << "casting window opened";
  if (delegate_)
    delegate_->castingStateChanged(1);
}

void MainCastViewController::castingWindowControllerDidClose(int code) {
  APP_LOG(5, kSource) << "castingWindowControllerDidClose:" << code;
  if (main_view_)
    main_view_->resetCastingState();
  if (DKWSystemUtil::sharedInstance().displaySleepAssertionID() != 0)
    DKWSystemUtil::sharedInstance().resumeSystemSleep();
  is_screen_casting_ = false;
  if (delegate_)
    delegate_->castingStateChanged(0);
  // The window controller is inside its own call: it goes once that call has returned.
  if (CastingWindowController* closing = casting_window_.release()) {
    closing->setWindowDelegate(nullptr);
    closing->deleteLater();
  }
  QWidget* window = root_ ? root_->window() : nullptr;
  if (window)
    window->hide();
  if (code != 0 && code != 80022) {
    if (window) {
      window->show();
      window->raise();
      window->activateWindow();
    }
    return;
  }
  if (!check_timer_) {
    auto* timer = new QTimer(this);
    timer->setInterval(kCheckIntervalMs);
    connect(timer, &QTimer::timeout, this, &MainCastViewController::backgroundToSleep);
    timer->start();
    check_timer_ = timer;
  }
  QTimer::singleShot(kQuitAtLatestMs, this, [this] {
    APP_LOG(5, kSource) << "8s passed, restore and exit";
    uninitAndExit();
  });
  // The first check runs at once.
  backgroundToSleep();
}

void MainCastViewController::backgroundToSleep() {
  controller::MvcCommon* common = controller::MvcCommon::getInstance();
  platform::Session* session = common->GetSession();
  if (!session || !session->is_login) {
    APP_LOG(5, kSource) << "not logged, exit directly";
    uninitAndExit();
    return;
  }
  platform::Report* report = common->GetReport();
  if (!report || report->IsReportQueueClear()) {
    APP_LOG(5, kSource) << "report finished, exit";
    uninitAndExit();
  }
}

void MainCastViewController::uninitAndExit() {
  if (check_timer_) {
    check_timer_->stop();
    check_timer_->deleteLater();
    check_timer_.clear();
  }
  ::platform::notifycenter::NotificationCenter::Default().Post("LumoraExit", 0);
  if (controller_) {
    controller_->SetMainCastControllerDelegate(nullptr);
    controller_->UnInitialize();
    controller_.reset();
  }
}

void MainCastViewController::onLoadingExitButtonClick() {
  if (controller_)
    controller_->OnLoadingCloseButtonClick();
}

void MainCastViewController::onLoadingRetryButtonClick() {
  if (controller_)
    controller_->OnLoadingRetryButtonClick();
}

void MainCastViewController::onNetworkDetectButtonClicked() {
  if (controller_)
    controller_->OnNetworkDetectButtonClick();
}

void MainCastViewController::switchToTestEnv() {
  const int64_t before = StepEnvironmentSetting();
  QString text;
  if (before == 0)
    text = QStringLiteral("已经从正式环境切换到测试环境了，请重启程序！");
  else if (before == 2)
    text = QStringLiteral("已经从测试环境切换到预发布环境了，请重启程序！");
  else if (before == 1)
    text = QStringLiteral("已经从预发布环境切换到正式环境了，请重启程序！");
  CommonAlert::alertWithContent(text, root_ ? root_->window() : nullptr, QStringLiteral("重新启动"),
                                [] { EndProcess(0); });
  emit environmentPromptShown(text);
}

void MainCastViewController::applicationWillTerminate() {
  APP_LOG(5, kSource) << "applicationWillTerminate";
  if (casting_window_)
    casting_window_->uninitializeCastingController();
  // The casting window and the platform finish their work in one half-second turn.
  QElapsedTimer start;
  start.start();
  const int64_t given_ms = 100;
  while (start.elapsed() <= given_ms) {
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

void MainCastViewController::receiveScreenAwakeNote() {
  APP_LOG(5, kSource) << "receiveScreenAwakeNote";
  const DisplayLists lists = ReadDisplayLists(kMaxWakeDisplays);
  const struct {
    const std::vector<uint32_t>& ids;
    const char* empty;
    const char* each;
  } parts[] = {
      {lists.active, "ScreenAwake Error! getActiveDisplayList == 0", "] active display ID "},
      {lists.online, "ScreenAwake Error! getOnlineDisplayList == 0", "] online display ID "}};
  for (const auto& part : parts) {
    if (part.ids.empty())
      APP_LOG(5, kSource) << part.empty;
    for (size_t i = 0; i < part.ids.size(); ++i)
      APP_LOG(5, kSource) << "ScreenAwake [" << i << part.each << part.ids[i];
  }
}

MainCastViewController::DisplayLists MainCastViewController::ReadDisplayLists(size_t most) {
  // The X server's RandR outputs: active are those a CRTC drives, online those connected.
  DisplayLists lists;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    return lists;
  }
  for (const ::platform::display::CrtcPlacement& crtc : ::platform::display::ListCrtcs(c, screen))
    for (uint32_t output : crtc.outputs)
      if (lists.active.size() < most)
        lists.active.push_back(output);
  for (uint32_t output : ::platform::display::ListOutputs(c, screen)) {
    if (lists.online.size() >= most)
      break;
    xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
    if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED)
      lists.online.push_back(output);
    free(info);
  }
  xcb_disconnect(c);
  return lists;
}

void MainCastViewController::receiveSleepNote() {
  APP_LOG(5, kSource) << "receiveSleepNote";
  if (casting_window_)
    casting_window_->receiveSleepNote();
}

}  // namespace lumora::app
