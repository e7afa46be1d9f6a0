#include "app/main_cast_view.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/alert_views.h"
#include "app/app_log.h"
#include "app/dkw_config_center.h"
#include "app/dkw_network_util.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_common.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "mvc/sender/main_cast_controller.h"
#include "platform/notifycenter/notification_center.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

const QColor kCastViewBlue(0, 116, 246);

QLabel* ViewLabel(QWidget* parent, const QString& text, int size, const QString& color) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, size, size));
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color));
  return l;
}

int64_t EnvironmentSetting() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  return d.intValue("LumoraPrepEnv", 0);
}

}  // namespace

// The bridge holds this; each report reaches the view only while it exists.
class MainCastViewCloud::Side : public controller::sender::MainCastUIDelegate {
 public:
  explicit Side(MainCastViewCloud* v) : v_(v) {}
  void onUIConfigUpdate(const std::optional<std::string>& c) override {
    if (v_)
      v_->onUIConfigUpdate(c);
  }
  void loginSuccess() override {
    if (v_)
      v_->loginSuccess();
  }
  void onRecover(const std::string& name, int64_t t, bool re) override {
    if (v_)
      v_->onRecover(name, t, re);
  }
  void loginFailed(int32_t code) override {
    if (v_)
      v_->loginFailed(code);
  }
  void enterLoading(bool on) override {
    if (v_)
      v_->enterLoading(on);
  }
  void clearEdit() override {
    if (v_)
      v_->clearEdit();
  }
  void editFocus() override {
    if (v_)
      v_->editFocus();
  }
  void showError(UIErrorCode code, const std::string& cause) override {
    if (v_)
      v_->showError(static_cast<int>(code), QString::fromStdString(cause));
  }

 private:
  QPointer<MainCastViewCloud> v_;
};

MainCastViewCloud::MainCastViewCloud(const QRect& frame, QWidget* parent)
    : QWidget(parent), side_(std::make_shared<Side>(this)) {
  setGeometry(frame);
  setAccessibleName(QStringLiteral("MainCastView"));
  // The reachability watcher runs from here on; its change of state retries the login.
  DKWNetworkUtil::sharedInstance();
  QPointer<MainCastViewCloud> self(this);
  network_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "NetworkRecovery", [self](int64_t value) {
        if (self)
          self->networkRecovery(value);
      });
  bridge_ = std::make_shared<controller::sender::MainCastDelegateImpl>();
  bridge_->SetMainCastUIDelegate(side_);

  bg_ = new QWidget(this);
  bg_->setObjectName(QStringLiteral("mainBackground"));
  bg_->setStyleSheet(QStringLiteral("#mainBackground { background: rgb(0, 116, 246); }"));
  auto* more = new QPushButton(this);
  more->setFlat(true);
  more->setFocusPolicy(Qt::NoFocus);
  more->setIcon(QIcon(BundleImage(QStringLiteral("panel_icon_more_default@2x.png"), {30, 30})));
  more->setIconSize({30, 30});
  more->setStyleSheet(QStringLiteral("border: none; background: transparent"));
  more->setAccessibleDescription(QStringLiteral("关于"));
  more->setAccessibleName(QStringLiteral("ShowMoreBtn"));
  more_ = more;
  welcome_ = ViewLabel(this, QStringLiteral("Varnisk云投屏"), 28, QStringLiteral("white"));
  welcome_->setAlignment(Qt::AlignCenter);
  welcome_->setAccessibleName(QStringLiteral("WelcomeLabel"));
  pin_ = new PinValueTextField(68, this);
  pin_->setPinTextFieldColor(Qt::white);
  pin_->cell().setPinValueTextFieldCellColor(Qt::white);
  pin_->setAlignment(Qt::AlignCenter);
  pin_->setFrame(false);
  // Digits only: no input method composes into the field.
  pin_->setAttribute(Qt::WA_InputMethodEnabled, false);
  pin_->setStyleSheet(QStringLiteral("background: transparent"));
  pin_->setAccessibleName(QStringLiteral("PinValue"));
  pin_->setAccessibleDescription(QStringLiteral("PinValue"));
  // What goes there, said in the words of the binding window's own code field.
  pin_->setCodeHint(QStringLiteral("请输入投屏码"));
  pin_->setPinDelegate(this);
  line_ = new QLabel(this);
  line_->setStyleSheet(QStringLiteral("background: white"));
  alert_ = ViewLabel(this, QStringLiteral("投屏码错误"), 12, QStringLiteral("rgb(255, 153, 0)"));
  alert_->setAccessibleName(QStringLiteral("AlertLabel"));
  alert_->hide();
  confirm_ = new VKMulStatusHoverButton(this);
  confirm_->resize(256, 40);
  confirm_->setNormalImage(
      BundleImage(QStringLiteral("cast_button_white_normal@2x.png"), {256, 40}));
  confirm_->setAlternateImage(
      BundleImage(QStringLiteral("cast_button_white_pressed@2x.png"), {256, 40}));
  confirm_->setDrawText(QStringLiteral("开始投屏"), kCastViewBlue, LumoraFont(kMediumFace, 18, 18),
                        QPointF(92, HasFontFamily(kMediumFace) ? 2 : 8));
  confirm_->setAccessibleDescription(QStringLiteral("确认按钮"));
  confirm_->setAccessibleName(QStringLiteral("ConfirmButton"));
  confirm_->setEnabled(false);
  help_ = ViewLabel(this, QStringLiteral("如需帮助请联系7000"), 12, QStringLiteral("white"));
  help_->hide();
  logo_ = new QLabel(this);
  logo_->setPixmap(BundleImage(QStringLiteral("logo_img_white@2x.png"), {91, 14}));
  logo_->setAccessibleDescription(QStringLiteral("Logo图像"));
  logo_->setAccessibleName(QStringLiteral("LogoImage"));
  logo_->hide();
  const int64_t env = EnvironmentSetting();
  const QString suffix = env == 1   ? QStringLiteral("Pre-Res")
                         : env == 2 ? QStringLiteral("Dev-Res")
                                    : QString();
  version_ = ViewLabel(this, QStringLiteral("2.2.0.6 ") + suffix, 8,
                       QStringLiteral("rgba(255,255,255,128)"));
  version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  version_->setAccessibleName(QStringLiteral("VersionLabel"));

  place(bg_, QRectF(0, 0, 360, 400));
  place(more_, QRectF(325, 369, 30, 30));
  place(welcome_, QRectF(30, 295, 300, 45));
  place(pin_, QRectF(45, 189, 270, 60));
  place(line_, QRectF(52, 177, 257, 1));
  place(confirm_, QRectF(52, 85, 256, 40));
  place(help_, QRectF(123, 32, 150, 28));
  place(logo_, QRectF(134, 10, 91, 14));
  place(version_, QRectF(width() - 90, 10, 80, 11));

  connect(confirm_, &QPushButton::clicked, this, &MainCastViewCloud::confirmClicked);
  recover_cancel_ = new QTimer(this);
  recover_cancel_->setSingleShot(true);
  connect(recover_cancel_, &QTimer::timeout, this, &MainCastViewCloud::cancelTheRecoverWindow);
}

MainCastViewCloud::~MainCastViewCloud() {
  recover_cancel_->stop();
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(network_token_);
  pin_->setPinDelegate(nullptr);
  delete recover_window_.data();
  if (bridge_)
    bridge_->SetMainCastUIDelegate(nullptr);
}

void MainCastViewCloud::place(QWidget* child, const QRectF& frame) {
  PlaceByFrame(child, frame, 400);
}

QRectF MainCastViewCloud::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

DKWWindow* MainCastViewCloud::recoverWindow() const {
  return recover_window_;
}

DKWCommonAlertView* MainCastViewCloud::recoverView() const {
  return recover_view_;
}

bool MainCastViewCloud::recoverCancelPending() const {
  return recover_cancel_->isActive();
}

void MainCastViewCloud::fitPinToField() {
  pin_->fitTextToWidth();
}

void MainCastViewCloud::pinTextFieldChange() {
  fitPinToField();
  if (loading_)
    return;
  const qsizetype n = pin_->text().size();
  switch (n) {
    case 6:
      place(pin_, QRectF(45, 189, 270, 60));
      break;
    case 7:
      place(pin_, QRectF(45, 191, 270, 56));
      break;
    case 8:
      place(pin_, QRectF(45, 194, 270, 50));
      break;
    case 9:
      place(pin_, QRectF(45, 197, 270, 44));
      break;
    default:
      break;
  }
  confirm_->setEnabled(n >= 4);
  fitPinToField();
}

void MainCastViewCloud::pinTextFieldDidClear() {
  // The network's texts stay (with the server they name): they do not belong to the code just
  // cleared.
  const QString t = alert_->text();
  if (t.startsWith(QStringLiteral("网络异常，请检查网络")) ||
      t.startsWith(QStringLiteral("网络异常，连接已断开")))
    return;
  showAlert(QString());
}

void MainCastViewCloud::pinTextFieldDidClickEnter() {
  if (confirm_->isEnabled())
    confirm_->click();
}

void MainCastViewCloud::setLoadingState(bool loading) {
  loading_ = loading;
  if (!spinner_) {
    spinner_ = new LoadingSpinner(this, 20, kCastButtonBlue);
    place(spinner_, QRectF(110, 95, 20, 20));
  }
  if (loading) {
    spinner_->show();
    spinner_->raise();
    confirm_->setEnabled(false);
  } else {
    spinner_->hide();
    confirm_->setEnabled(true);
  }
}

void MainCastViewCloud::showAlert(const QString& text) {
  if (text.isEmpty()) {
    APP_LOG(5, kSource) << "dismissAlert";
    dismissAlert();
    return;
  }
  APP_LOG(5, kSource) << "showAlert = " << text.toStdString();
  alert_->setText(text);
  alert_placed_ = true;
  const int w = QFontMetrics(alert_->font()).horizontalAdvance(text) + 4;
  place(alert_, QRectF((360 - w) / 2.0 + 6, 148, w, 17));
  alert_->show();
}

void MainCastViewCloud::dismissAlert() {
  alert_->clear();
  alert_->hide();
}

void MainCastViewCloud::showError(int code, const QString& cause) {
  QPointer<MainCastViewCloud> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, code, cause] {
        if (!self)
          return;
        // Every failure tells the user: a code the catalogue leaves without text (the
        // configuration's 14, the unassigned 17, a result outside the catalogue) still gets a
        // line; only 0 clears it.
        std::optional<QString> text = LumoraCommon::UIErrorInfoForUIErrorCode(code);
        if (!text && code == kUIErrorConfigCenter)
          text = QStringLiteral("获取配置失败，请稍后重试");
        else if (!text)
          text = QStringLiteral("投屏失败，请稍后重试（错误码 %1）").arg(code);
        if (code != kUIErrorNone && !cause.isEmpty())
          text = *text + QStringLiteral("（%1）").arg(cause);
        self->showAlert(text.value_or(QString()));
      },
      Qt::QueuedConnection);
}

void MainCastViewCloud::onUIConfigUpdate(const std::optional<std::string>& config) {
  APP_LOG(5, kSource) << "onUIConfigUpdate " << config.value_or(std::string());
  if (config && !config->empty()) {
    QJsonParseError error{};
    QJsonDocument::fromJson(QByteArray::fromStdString(*config), &error);
    if (error.error != QJsonParseError::NoError) {
      std::fprintf(stderr, "json解析失败：%s, 使用缓存UI配置\n",
                   error.errorString().toUtf8().constData());
      return;
    }
  }
  DKWConfigCenter::sharedInstance().parseUIConfigJson(
      config ? std::optional<QString>(QString::fromStdString(*config)) : std::nullopt);
  loadUIConfigCenter();
}

void MainCastViewCloud::loadUIConfigCenter() {
  DKWConfigCenter& c = DKWConfigCenter::sharedInstance();
  c.setUIElement(bg_, QStringLiteral("main_background"));
  c.setUIElement(welcome_, QStringLiteral("welcome_text"));
  c.setUIElement(pin_, QStringLiteral("pin_edit"));
  c.setUIElement(line_, QStringLiteral("brush_frame"));
  c.setUIElement(alert_, QStringLiteral("error_text"));
  c.setUIElement(confirm_, QStringLiteral("cast_button"));
  c.setUIElement(confirm_, QStringLiteral("cast_text"));
  c.setUIElement(help_, QStringLiteral("help_text"));
  c.setUIElement(logo_, QStringLiteral("logo_img"));
  c.setUIElement(version_, QStringLiteral("version_text"));
}

void MainCastViewCloud::loginSuccess() {
  APP_LOG(5, kSource) << "Login Success";
  login_success_ = true;
}

void MainCastViewCloud::loginFailed(int code) {
  APP_LOG(5, kSource) << "Login failed:" << code;
}

void MainCastViewCloud::enterLoading(bool on) {
  setLoadingState(on);
}

void MainCastViewCloud::clearEdit() {
  pin_->setText(QString());
}

void MainCastViewCloud::networkRecovery(int64_t reachable) {
  if (reachable == 1 && !login_success_ && controller_)
    controller_->Login();
}

void MainCastViewCloud::onRecover(const std::string& name, int64_t last_exit_time, bool reinvite) {
  APP_LOG(5, kSource) << "onRecover " << name << " lastExitTime" << last_exit_time;
  const int64_t elapsed = QDateTime::currentMSecsSinceEpoch() - last_exit_time;
  if (!reinvite && elapsed <= kRecoverAtOnceMs) {
    APP_LOG(5, kSource) << "DoRecover false immediately";
    if (controller_)
      controller_->DoRecover(false);
    return;
  }
  APP_LOG(5, kSource) << "DoRecover show alert";
  const QString message =
      QStringLiteral("检测到与\"%1\"意外断开连接，是否重新连接").arg(QString::fromStdString(name));
  if (recover_window_)
    recover_window_->hide();
  delete recover_window_.data();
  auto* view = new DKWCommonAlertView();
  const int h = static_cast<int>(view->calculateTextFieldHeightWithContent(message));
  auto* window = new DKWWindow(QRect(100, 100, 460, h + 237));
  window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window->setObjectName(QStringLiteral("recoverWindow"));
  window->setFixedSize(460, h + 237);
  view->setParent(window);
  view->setGeometry(0, 0, 460, h + 237);
  recover_view_ = view;
  recover_window_ = window;
  QPointer<MainCastViewCloud> self(this);
  view->setTitleString(
      QStringLiteral("重新连接"), message, QStringLiteral("重连"),
      [self] {
        if (!self)
          return;
        if (self->controller_) {
          self->controller_->OnReconnectConfirmButtonClick();
          self->controller_->DoRecover(false);
        }
        self->removeRecoverWindow();
      },
      QStringLiteral("关闭"),
      [self] {
        if (!self)
          return;
        if (self->controller_) {
          self->controller_->OnReconnectCancelButtonClick();
          self->controller_->DoRecover(true);
        }
        self->removeRecoverWindow();
      });
  const int64_t seconds = elapsed / 1000;
  APP_LOG(5, kSource) << "experiencedTime " << seconds;
  // The offer lapses 30 minutes after the cast broke off.
  const int64_t wait =
      elapsed < (kRecoverOfferSeconds + 1) * 1000 ? kRecoverOfferSeconds - seconds : 0;
  recover_cancel_->start(static_cast<int>(wait * 1000));
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect r = window->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    window->move(r.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void MainCastViewCloud::removeRecoverWindow() {
  if (recover_window_)
    recover_window_->hide();
  recover_cancel_->stop();
}

void MainCastViewCloud::cancelTheRecoverWindow() {
  APP_LOG(5, kSource) << "cancelTheRecoverWindow";
  if (controller_)
    controller_->DoRecover(true);
  if (recover_window_)
    recover_window_->hide();
}

void MainCastViewCloud::resetCastingState() {
  pin_->setText(QString());
  pinTextFieldChange();
}

void MainCastViewCloud::closeView() {
  if (bridge_)
    bridge_->SetMainCastUIDelegate(nullptr);
  bridge_.reset();
}

bool MainCastViewCloud::performKeyEquivalent(QKeyEvent* event) {
  // The low bits of the modifiers (keypad and the like) do not count.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier) {
    auto* editor = qobject_cast<QLineEdit*>(window() ? window()->focusWidget() : nullptr);
    if (editor) {
      switch (event->key()) {
        case Qt::Key_X:
          editor->cut();
          return true;
        case Qt::Key_C:
          editor->copy();
          return true;
        case Qt::Key_V:
          editor->paste();
          return true;
        case Qt::Key_A:
          editor->selectAll();
          return true;
        default:
          break;
      }
    }
  }
  return false;
}

void MainCastViewCloud::keyPressEvent(QKeyEvent* event) {
  if (!performKeyEquivalent(event))
    QWidget::keyPressEvent(event);
}

}  // namespace lumora::app
