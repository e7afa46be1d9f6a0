#include "app/add_pin_window.h"

#include <QPainter>
#include <QPointer>

#include "app/app_log.h"
#include "app/dkw_config_center.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_common.h"
#include "app/lumora_style.h"
#include "app/screen_panel.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {

namespace {

const char kAddPinSource[] = "src/app/mac/Lumora/Lumora/Controller/AddPin/AddPinViewController";
const QColor kAddPinBlue(0, 116, 246);

QLabel* PlainLabel(QWidget* parent, const QString& text, int size, const QString& color) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, size, size));
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color));
  return l;
}

}  // namespace

AddPinViewCloud::AddPinViewCloud(QWidget* parent) : QWidget(parent) {
  resize(360, 400);
  const bool face = HasFontFamily(kRegularFace);
  bg_ = new QWidget(this);
  bg_->setObjectName(QStringLiteral("addPinBackground"));
  bg_->setStyleSheet(QStringLiteral("#addPinBackground { background: rgb(0, 116, 246); }"));
  place(bg_, QRectF(0, 0, 360, 400));
  welcome_ = PlainLabel(this, QStringLiteral("Varnisk云投屏"), 28, QStringLiteral("white"));
  welcome_->setAlignment(Qt::AlignCenter);
  welcome_->setAccessibleName(QStringLiteral("WelcomeLabel"));
  place(welcome_, QRectF(30, 295, 300, 45));
  pin_ = new PinValueTextField(this);
  pin_->setPinTextFieldColor(Qt::white);
  pin_->cell().setPinValueTextFieldCellColor(Qt::white);
  pin_->setAlignment(Qt::AlignCenter);
  pin_->setFrame(false);
  pin_->setAttribute(Qt::WA_InputMethodEnabled, false);  // Roman input only
  pin_->setStyleSheet(QStringLiteral("background: transparent"));
  pin_->setAccessibleName(QStringLiteral("PinValue"));
  pin_->setCodeHint(QStringLiteral("请输入投屏码"));
  pin_->setPinDelegate(this);
  place(pin_, QRectF(45, 180, 270, 70));
  line_ = new QLabel(this);
  line_->setStyleSheet(QStringLiteral("background: white"));
  place(line_, QRectF(52, 177, 257, 1));
  alert_ = PlainLabel(this, QStringLiteral("投屏码错误"), 12, QStringLiteral("rgb(255, 153, 0)"));
  alert_->setAccessibleName(QStringLiteral("AlertLabel"));
  place(alert_, QRectF(108, 148, 144, 17));
  alert_->hide();  // added with the first error
  confirm_ = new VKMulStatusHoverButton(this);
  confirm_->resize(256, 40);
  confirm_->setNormalImage(
      BundleImage(QStringLiteral("cast_button_white_normal@2x.png"), {256, 40}));
  confirm_->setAlternateImage(
      BundleImage(QStringLiteral("cast_button_white_pressed@2x.png"), {256, 40}));
  confirm_->setDrawText(QStringLiteral("开始投屏"), kAddPinBlue,
                        LumoraFont(QStringLiteral("PingFangSC-Medium"), 18, 18),
                        QPointF(92, HasFontFamily(QStringLiteral("PingFangSC-Medium")) ? 2 : 8));
  confirm_->setEnabled(false);
  confirm_->setAccessibleName(QStringLiteral("ConfirmButton"));
  place(confirm_, QRectF(52, 85, 256, 40));
  help_ = PlainLabel(this, QStringLiteral("如需帮助请联系7000"), 12, QStringLiteral("white"));
  help_->setAccessibleName(QStringLiteral("HelpLabel"));
  place(help_, QRectF(123, 32, 150, 28));
  help_->hide();
  logo_ = new QLabel(this);
  logo_->setAccessibleName(QStringLiteral("LogoImage"));
  place(logo_, QRectF(134, 10, 91, 14));
  logo_->hide();
  (void)face;
  loadUIConfigCenter();
}

AddPinViewCloud::~AddPinViewCloud() {
  pin_->setPinDelegate(nullptr);
}

void AddPinViewCloud::place(QWidget* child, const QRectF& frame) {
  PlaceByFrame(child, frame, 400);
}

QRectF AddPinViewCloud::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void AddPinViewCloud::paintEvent(QPaintEvent*) {}

void AddPinViewCloud::loadUIConfigCenter() {
  DKWConfigCenter& c = DKWConfigCenter::sharedInstance();
  c.setUIElement(bg_, QStringLiteral("main_background"));
  c.setUIElement(welcome_, QStringLiteral("welcome_text"));
  c.setUIElement(pin_, QStringLiteral("pin_edit"));
  c.setUIElement(line_, QStringLiteral("brush_frame"));
  c.setUIElement(alert_, QStringLiteral("error_text"));
  c.setUIElement(confirm_, QStringLiteral("cast_button"));
  c.setUIElement(confirm_, QStringLiteral("cast_text"));
  c.setUIElement(logo_, QStringLiteral("logo_img"));
  c.setUIElement(help_, QStringLiteral("help_text"));
}

void AddPinViewCloud::pinTextFieldChange() {
  pin_->fitTextToWidth();
  if (loading_)
    return;
  const int n = static_cast<int>(pin_->text().size());
  static const QRectF kFrames[] = {
      {45, 180, 270, 70}, {45, 185, 270, 62}, {45, 188, 270, 54}, {45, 193, 270, 46}};
  if (n >= 6 && n <= 9)
    place(pin_, kFrames[n - 6]);
  confirm_->setEnabled(n > 3);
  pin_->fitTextToWidth();
}

void AddPinViewCloud::pinTextFieldDidClear() {
  const QString t = alert_->text();
  if (t == QStringLiteral("网络异常，请检查网络") || t == QStringLiteral("网络异常，连接已断开"))
    return;
  alert_->hide();
}

void AddPinViewCloud::pinTextFieldDidClickEnter() {
  if (confirm_->isEnabled())
    confirm_->click();
}

void AddPinViewCloud::setLoadingState(bool loading) {
  loading_ = loading;
  if (!spinner_) {
    spinner_ = new LoadingSpinner(this, 20, kCastButtonBlue);
    place(spinner_, QRectF(110, 95, 20, 20));
  }
  spinner_->setVisible(loading);
  spinner_->raise();
  confirm_->setEnabled(!loading);
}

void AddPinViewCloud::showError(int code) {
  QPointer<AddPinViewCloud> self(this);
  const QString text = LumoraCommon::UIErrorInfoForUIErrorCode(code).value_or(QString());
  QMetaObject::invokeMethod(
      this,
      [self, text] {
        if (self)
          self->showAlert(text);
      },
      Qt::QueuedConnection);
}

void AddPinViewCloud::showAlert(const QString& text) {
  if (text.isEmpty()) {
    APP_LOG(5, kAddPinSource) << "dismissAlert";
    dismissAlert();
    return;
  }
  APP_LOG(5, kAddPinSource) << "showAlert = " << text.toStdString();
  alert_->setText(text);
  alert_added_ = true;
  alert_->adjustSize();
  const int w = alert_->width();
  place(alert_, QRectF((360 - w) / 2.0 + 6, 148, w, 17));
  alert_->show();
  restoreConfirmButton();
}

void AddPinViewCloud::dismissAlert() {
  alert_->setText(QString());
  alert_->hide();
}

void AddPinViewCloud::restoreConfirmButton() {
  confirm_->setEnabled(true);
  confirm_->resetDrawText(QStringLiteral("开始投屏"), confirm_->drawTextColor());
}

AddPinViewController::AddPinViewController(QWidget* host) : view_(new AddPinViewCloud(host)) {
  view_->setGeometry(0, 0, 360, 400);
  QObject::connect(view_->confirmBtn(), &QPushButton::clicked, this,
                   [this] { confirmBtnDidClick(); });
  QPointer<AddPinViewController> self(this);
  clear_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->clearAddCastError();
  });
}

AddPinViewController::~AddPinViewController() {
  clear_timer_->Stop();
}

void AddPinViewController::confirmBtnDidClick() {
  view_->pinValueTextField()->clearFocus();
  QString pin = view_->pinValueTextField()->text();
  pin.remove(QLatin1Char(' '));
  APP_LOG(5, kAddPinSource) << "addConfirmBtnDidClick";
  // Loading first: a refusal can come back inside the call (a receiver in the cast already)
  // and must find the spinner there to end.
  view_->setLoadingState(true);
  if (delegate_)
    delegate_->addCastingClicked(pin);
}

void AddPinViewController::onAddCastFailed(int code) {
  view_->setLoadingState(false);
  // The confirm took the focus from the field: the user corrects the code without a click.
  view_->pinValueTextField()->setFocus();
  view_->onAddCastFailed(code);
  clear_timer_->Stop();
  clear_timer_->Start(kErrorShowMs, false);
}

void AddPinViewController::clearAddCastError() {
  view_->dismissAlert();
}

void AddPinViewController::clearTheViewInfo() {
  view_->alertLabel()->hide();
  view_->pinValueTextField()->clear();
  view_->pinTextFieldChange();
}

AddPinWindowController::AddPinWindowController()
    : window_(new DKWWindow(QRect(100, 100, 360, 400))) {
  window_->setWindowTitle(QStringLiteral("Lumora"));
  window_->resize(360, 400);
  view_controller_ = std::make_unique<AddPinViewController>(window_);
  auto* close = MakeWindowCloseButton(window_);
  QObject::connect(close, &QPushButton::clicked, window_, [this] { hideWindow(); });
}

AddPinWindowController::~AddPinWindowController() {
  view_controller_.reset();
  delete window_;
}

void AddPinWindowController::setViewControllerDelegate(AddPinViewControllerDelegate* delegate) {
  if (view_controller_)
    view_controller_->setDelegate(delegate);
}

void AddPinWindowController::centreWindow() {
  const QRect screen = MainScreenRect();
  window_->move(screen.center() - QPoint(180, 200));
}

void AddPinWindowController::showWindow() {
  centreWindow();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void AddPinWindowController::hideWindow() {
  window_->hide();
  if (view_controller_)
    view_controller_->clearTheViewInfo();
}

void AddPinWindowController::exitAddPinView() {
  APP_LOG(5, kAddPinSource) << "Exit add pin view";
  view_controller_.reset();
  window_->hide();
}

void AddPinWindowController::onAddCastFailed(int code) {
  if (view_controller_)
    view_controller_->onAddCastFailed(code);
}

}  // namespace lumora::app
