#include "app/start_window.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/alert_views.h"
#include "app/common_alert.h"
#include "app/dkw_config_center.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/lumora_common.h"
#include "app/pin_value_text_field.h"
#include "app_sender/app_manager.h"
#include "base/threading/timer.h"
#include "mvc/mvc_log.h"
#include "mvc/sender/main_cast_controller.h"

namespace lumora::app {

using controller::sender::MainCastCommonDelegate;
using controller::sender::MainCastLogicDelegate;
using controller::sender::MainCastUIDelegate;

// The bridge holds these; each call reaches the window only while it exists.
class StartWindow::Side : public MainCastUIDelegate,
                          public MainCastLogicDelegate,
                          public MainCastCommonDelegate,
                          public PinTextFieldDelegate,
                          public LoadingViewDelegate {
 public:
  explicit Side(StartWindow* w) : w_(w) {}
  // The loading view's buttons (the view ends the process after Exit).
  void onLoadingExitButtonClick() override {
    if (w_ && w_->controller_)
      w_->controller_->OnLoadingCloseButtonClick();
  }
  void onLoadingRetryButtonClick() override {
    if (w_ && w_->controller_)
      w_->controller_->OnLoadingRetryButtonClick();
  }
  // The cast-code field's notices.
  void pinTextFieldDidClear() override {}
  void pinTextFieldChange() override {
    if (w_ && w_->controller_)
      w_->controller_->OnEditChange(w_->code_->text().toStdString());
  }
  void pinTextFieldDidClickEnter() override {
    if (w_)
      w_->cast_->click();
  }
  void onUIConfigUpdate(const std::optional<std::string>& c) override {
    if (w_)
      w_->showConfig(c);
  }
  void loginSuccess() override {
    if (w_)
      w_->showLoginSuccess();
  }
  void onRecover(const std::string& name, int64_t t, bool re) override {
    if (w_)
      w_->showRecovery(name, t, re);
  }
  void loginFailed(int32_t code) override {
    if (w_)
      w_->showLoginFailed(code);
  }
  void enterLoading(bool on) override {
    if (w_)
      w_->showEnterLoading(on);
  }
  void clearEdit() override {
    if (w_)
      w_->clearCode();
  }
  void editFocus() override {
    if (w_)
      w_->focusCode();
  }
  void showError(UIErrorCode code) override {
    if (w_)
      w_->showError(code);
  }
  void pushToCastingView() override {
    if (w_)
      w_->showCasting();
  }
  void appHasUpdate(const UpdateInfo& info) override {
    if (w_)
      w_->showUpdate(info);
  }
  void pushToErrorLoadingView() override {
    if (w_)
      w_->showErrorLoading();
  }
  void pushToLoadingView() override {
    if (w_)
      w_->showLoading();
  }
  void pushToMainView() override {
    if (w_)
      w_->showMain();
  }
  void authCodeExpired() override {
    if (w_)
      w_->showAuthExpired();
  }
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask>, int32_t, int32_t) override {
    MVC_LOG(5) << "network detection window is not built yet";
  }
  void OnNetworkStateUpdate(std::string, int32_t, int32_t) override {
    MVC_LOG(5) << "network detection window is not built yet";
  }

 private:
  QPointer<StartWindow> w_;
};

StartWindow::StartWindow(QWidget* parent) : QWidget(parent), side_(std::make_shared<Side>(this)) {
  setWindowTitle(QStringLiteral("Lumora"));
  setObjectName(QStringLiteral("startWindow"));
  resize(420, 360);
  auto* layout = new QVBoxLayout(this);
  login_ = new QLabel(this);
  login_->setObjectName(QStringLiteral("loginState"));
  update_ = new QLabel(this);
  update_->setObjectName(QStringLiteral("updateNotice"));
  update_->setWordWrap(true);
  update_->hide();
  pages_ = new QStackedWidget(this);

  // Nothing until the controller reports its first state.
  pages_->addWidget(new QWidget(pages_));
  // Loading and its failure: the loading view, centred on its page.
  auto* loading = new QWidget(pages_);
  loading->setObjectName(QStringLiteral("loadingPage"));
  auto* ll = new QVBoxLayout(loading);
  auto* host = new QWidget(loading);
  host->setFixedSize(360, 120);
  ll->addStretch();
  ll->addWidget(host, 0, Qt::AlignCenter);
  ll->addStretch();
  loading_ = std::make_unique<LoadingViewController>(host);
  loading_->setLoadingViewDelegate(side_);
  retry_ = loading_->loadingView()->retryBtn();
  retry_->setObjectName(QStringLiteral("retryButton"));
  pages_->addWidget(loading);

  auto* main = new QWidget(pages_);
  auto* ml = new QVBoxLayout(main);
  auto* title = new QLabel(QStringLiteral("输入投屏码"), main);
  title->setObjectName(QStringLiteral("welcomeText"));
  auto* pin = new PinValueTextField(main);
  pin->setPinDelegate(side_.get());
  pin->setMinimumHeight(90);
  code_ = pin;
  code_->setObjectName(QStringLiteral("castCode"));
  cast_ = new QPushButton(QStringLiteral("投屏"), main);
  cast_->setObjectName(QStringLiteral("castButton"));
  busy_ = new QLabel(QStringLiteral("正在连接…"), main);
  busy_->setObjectName(QStringLiteral("busy"));
  busy_->hide();
  error_ = new QLabel(main);
  error_->setObjectName(QStringLiteral("errorLine"));
  error_->setStyleSheet(QStringLiteral("color: #d0342c"));
  error_->setWordWrap(true);
  state_ = new QLabel(main);
  state_->setObjectName(QStringLiteral("castState"));
  // The reconnect question: the common prompt in a window of its own.
  recovery_ = new DKWWindow(QRect(), this);
  recovery_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  recovery_->setObjectName(QStringLiteral("recoveryWindow"));
  recovery_->hide();
  buildRecoveryPrompt(QStringLiteral("检测到与会议室意外断开连接，是否重新连接？"));
  ml->addWidget(title);
  ml->addWidget(code_);
  ml->addWidget(cast_);
  ml->addWidget(busy_);
  ml->addWidget(error_);
  ml->addWidget(state_);
  ml->addStretch();
  pages_->addWidget(main);

  // The start-up flow: the splash (index 3) and the bind-by-code step (index 4).
  auto* splash = new QWidget(pages_);
  auto* sl = new QVBoxLayout(splash);
  slogan_ = new QLabel(splash);
  slogan_->setObjectName(QStringLiteral("slogan"));
  slogan_->setAlignment(Qt::AlignCenter);
  splash_error_ = new QLabel(splash);
  splash_error_->setObjectName(QStringLiteral("splashError"));
  splash_error_->setStyleSheet(QStringLiteral("color: #d0342c"));
  splash_error_->setAlignment(Qt::AlignCenter);
  splash_error_->setWordWrap(true);
  flow_retry_ = new QPushButton(QStringLiteral("重试"), splash);
  flow_retry_->setObjectName(QStringLiteral("flowRetryButton"));
  flow_retry_->hide();
  sl->addStretch();
  sl->addWidget(slogan_);
  sl->addWidget(splash_error_);
  sl->addWidget(flow_retry_, 0, Qt::AlignCenter);
  sl->addStretch();
  pages_->addWidget(splash);

  auto* binding = new QWidget(pages_);
  auto* bl = new QVBoxLayout(binding);
  auto* bind_title = new QLabel(QStringLiteral("绑定企业"), binding);
  corp_code_label_ = new QLabel(QStringLiteral("企业码"), binding);
  corp_code_ = new QLineEdit(binding);
  corp_code_->setObjectName(QStringLiteral("corpCode"));
  corp_code_->setPlaceholderText(QStringLiteral("企业码"));
  auto* pin_label = new QLabel(QStringLiteral("投屏码"), binding);
  bind_pin_ = new QLineEdit(binding);
  bind_pin_->setObjectName(QStringLiteral("bindPin"));
  bind_pin_->setPlaceholderText(QStringLiteral("投屏码"));
  bind_ = new QPushButton(QStringLiteral("确定"), binding);
  bind_->setObjectName(QStringLiteral("bindButton"));
  bind_error_ = new QLabel(binding);
  bind_error_->setObjectName(QStringLiteral("bindError"));
  bind_error_->setStyleSheet(QStringLiteral("color: #d0342c"));
  bind_error_->setWordWrap(true);
  bl->addWidget(bind_title);
  bl->addWidget(corp_code_label_);
  bl->addWidget(corp_code_);
  bl->addWidget(pin_label);
  bl->addWidget(bind_pin_);
  bl->addWidget(bind_);
  bl->addWidget(bind_error_);
  bl->addStretch();
  pages_->addWidget(binding);

  layout->addWidget(login_);
  layout->addWidget(update_);
  layout->addWidget(pages_, 1);

  connect(cast_, &QPushButton::clicked, this, [this] {
    // A cast request withdraws a recovery still on offer (the controller cancels it).
    recovery_->hide();
    if (controller_)
      controller_->OnCastButtonClick(code_->text().toStdString());
  });
  connect(flow_retry_, &QPushButton::clicked, this, [this] {
    flow_retry_->hide();
    splash_error_->clear();
    emit flowRetryRequested();
  });
  connect(bind_, &QPushButton::clicked, this, [this] {
    // Repeated clicks within half a second count once: the guard runs on the start-up
    // flow's looper and platform clock, and gives the button back on the main thread.
    if (bind_guard_)
      bind_guard_->Stop();
    QPointer<QPushButton> button(bind_);
    bind_guard_ = ::app::sender::AppManager::getInstance()->NewTimer([button] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [button] {
            if (button)
              button->setEnabled(true);
          },
          Qt::QueuedConnection);
    });
    if (bind_guard_) {
      bind_->setEnabled(false);
      bind_guard_->Start(500, false);
    }
    emit bindConfirmRequested();
  });
  connect(bind_pin_, &QLineEdit::returnPressed, bind_, [this] {
    if (bind_->isEnabled())
      bind_->click();
  });
  // The cast state is the controller's field; the window follows it.
  state_timer_ = new QTimer(this);
  state_timer_->setInterval(200);
  connect(state_timer_, &QTimer::timeout, this, &StartWindow::refreshCastState);
  state_timer_->start();
}

StartWindow::~StartWindow() {
  if (bind_guard_)
    bind_guard_->Stop();
  loading_.reset();
}

void StartWindow::setController(controller::sender::MainCastController* controller) {
  controller_ = controller;
  refreshCastState();
}

std::shared_ptr<MainCastUIDelegate> StartWindow::uiSide() {
  return side_;
}
std::shared_ptr<MainCastLogicDelegate> StartWindow::logicSide() {
  return side_;
}
std::shared_ptr<MainCastCommonDelegate> StartWindow::commonSide() {
  return side_;
}

QString StartWindow::page() const {
  switch (pages_->currentIndex()) {
    case 0:
      return QStringLiteral("none");
    case 1:
      return loading_failed_ ? QStringLiteral("error-loading") : QStringLiteral("loading");
    case 3:
      return QStringLiteral("splash");
    case 4:
      return QStringLiteral("bind");
    default:
      return QStringLiteral("main");
  }
}

QString StartWindow::errorText() const {
  return error_->text();
}
QString StartWindow::stateText() const {
  return state_->text();
}
QString StartWindow::updateText() const {
  return update_->isHidden() ? QString() : update_->text();
}
bool StartWindow::recoveryOffered() const {
  return !recovery_->isHidden();
}

void StartWindow::noteState(const char* what) {
  MVC_LOG(5) << "start window " << what << " page:" << page().toStdString();
  emit changed();
}

QString StartWindow::flowErrorText() const {
  return pages_->currentIndex() == 4 ? bind_error_->text() : splash_error_->text();
}

void StartWindow::showSplash(const QString& slogan) {
  slogan_->setText(slogan);
  pages_->setCurrentIndex(3);
  noteState("splash");
}

void StartWindow::showFlowError(const QString& text) {
  if (pages_->currentIndex() == 4) {
    bind_error_->setText(text);
  } else if (!text.isEmpty()) {
    splash_error_->setText(text);
    flow_retry_->show();
  } else {
    return;
  }
  MVC_LOG(5) << "start window flow error:" << text.toStdString();
  emit changed();
}

void StartWindow::showBindStep(bool need_pin) {
  corp_code_label_->setVisible(!need_pin);
  corp_code_->setVisible(!need_pin);
  bind_error_->clear();
  pages_->setCurrentIndex(4);
  (need_pin ? bind_pin_ : corp_code_)->setFocus();
  noteState(need_pin ? "bind by cast code" : "bind by code");
}

void StartWindow::presetCastCode(const QString& code) {
  code_->setText(code);
}

void StartWindow::showLoading() {
  loading_failed_ = false;
  loading_->loadingView()->pushToLoadingState();
  pages_->setCurrentIndex(1);
  noteState("loading");
}

void StartWindow::showErrorLoading() {
  loading_failed_ = true;
  loading_->loadingView()->pushToLoadingFailState();
  pages_->setCurrentIndex(1);
  noteState("error loading");
}

void StartWindow::showMain() {
  pages_->setCurrentIndex(2);
  noteState("main");
}

void StartWindow::showConfig(const std::optional<std::string>& config) {
  // A configuration that is not JSON keeps the one applied before; an empty one clears it.
  if (config && !config->empty()) {
    QJsonParseError error{};
    QJsonDocument::fromJson(QByteArray::fromStdString(*config), &error);
    if (error.error != QJsonParseError::NoError) {
      MVC_LOG(3) << "start window ui configuration is not JSON, the old one stays";
      return;
    }
  }
  DKWConfigCenter& center = DKWConfigCenter::sharedInstance();
  center.parseUIConfigJson(config ? std::optional<QString>(QString::fromStdString(*config))
                                  : std::nullopt);
  // The elements this window has of the PIN screen's, in the screen's order.
  center.setUIElement(findChild<QLabel*>(QStringLiteral("welcomeText")),
                      QStringLiteral("welcome_text"));
  center.setUIElement(code_, QStringLiteral("pin_edit"));
  center.setUIElement(error_, QStringLiteral("error_text"));
  center.setUIElement(cast_, QStringLiteral("cast_button"));
  center.setUIElement(cast_, QStringLiteral("cast_text"));
  MVC_LOG(5) << "start window ui configuration " << (config ? "applied" : "none");
}

void StartWindow::showLoginSuccess() {
  login_->setText(QStringLiteral("已登录"));
  noteState("logged in");
}

void StartWindow::showLoginFailed(int code) {
  login_->setText(QStringLiteral("登录失败"));
  MVC_LOG(5) << "start window login failed:" << code;
  noteState("login failed");
}

void StartWindow::showError(int code) {
  std::optional<QString> text = LumoraCommon::UIErrorInfoForUIErrorCode(code);
  error_->setText(text.value_or(QString()));
  MVC_LOG(5) << "start window error:" << code;
  noteState("error");
}

void StartWindow::showEnterLoading(bool on) {
  busy_->setVisible(on);
  cast_->setEnabled(!on);
  noteState(on ? "busy" : "idle");
}

void StartWindow::showUpdate(const UpdateInfo& info) {
  if (!info.need_update && !info.b_force_update) {
    update_->hide();
    return;
  }
  QString text =
      info.b_force_update ? QStringLiteral("必须更新到新版本") : QStringLiteral("有新版本可用");
  if (!info.msg.empty())
    text += QStringLiteral("：") + QString::fromStdString(info.msg);
  update_->setText(text);
  update_->show();
  CommonAlert::alertWithContent(text, this);
  noteState("update notice");
}

void StartWindow::showAuthExpired() {
  login_->setText(QStringLiteral("企业授权已过期"));
  CommonAlert::alertWithContent(QStringLiteral("企业授权已过期"), this);
  noteState("authorisation expired");
}

void StartWindow::buildRecoveryPrompt(const QString& text) {
  // A prompt is configured once, so each offer gets a new one.
  delete recovery_alert_;
  recovery_alert_ = new DKWCommonAlertView(recovery_);
  const int h = static_cast<int>(recovery_alert_->calculateTextFieldHeightWithContent(text));
  recovery_->setFixedSize(460, h + 237);
  recovery_alert_->setGeometry(0, 0, 460, h + 237);
  recovery_alert_->setTitleString(QStringLiteral("重新连接"), text, QStringLiteral("重连"), {},
                                  QStringLiteral("取消"), {});
  recovery_text_ = recovery_alert_->alertContentLabel();
  accept_ = recovery_alert_->confirmButton();
  accept_->setObjectName(QStringLiteral("acceptRecovery"));
  decline_ = recovery_alert_->cancelButton();
  decline_->setObjectName(QStringLiteral("declineRecovery"));
  connect(recovery_alert_->closeButton(), &QPushButton::clicked, decline_, &QPushButton::click);
  connect(accept_, &QPushButton::clicked, this, [this] {
    recovery_->hide();
    if (controller_) {
      controller_->OnReconnectConfirmButtonClick();
      controller_->DoRecover(false);
    }
    noteState("recovery accepted");
  });
  connect(decline_, &QPushButton::clicked, this, [this] {
    recovery_->hide();
    if (controller_) {
      controller_->OnReconnectCancelButtonClick();
      controller_->DoRecover(true);
    }
    noteState("recovery declined");
  });
}

void StartWindow::showRecovery(const std::string& device, int64_t, bool) {
  buildRecoveryPrompt(
      QStringLiteral("与“%1”的投屏意外断开，是否重新连接？").arg(QString::fromStdString(device)));
  recovery_->show();
  noteState("recovery offered");
}

void StartWindow::showCasting() {
  emit castingViewRequested();
  refreshCastState();
  noteState("casting view");
}

void StartWindow::clearCode() {
  code_->clear();
  static_cast<PinValueTextField*>(code_)->textFieldDidAddSpacing();
}

void StartWindow::focusCode() {
  code_->setFocus();
}

void StartWindow::refreshCastState() {
  int state = controller_ ? controller_->cast_state() : -1;
  if (state == shown_cast_state_)
    return;
  shown_cast_state_ = state;
  switch (state) {
    case -1:
      state_->clear();
      return;
    case 0:
      state_->setText(QStringLiteral("未投屏"));
      break;
    case 2:
      state_->setText(QStringLiteral("正在投屏，等待接收端加入"));
      break;
    case 3:
      state_->setText(QStringLiteral("投屏中"));
      break;
    default:
      state_->setText(QString::number(state));
  }
  MVC_LOG(5) << "start window cast state:" << state;
  emit changed();
}

}  // namespace lumora::app
