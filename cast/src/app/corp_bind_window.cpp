#include "app/corp_bind_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "app/app_log.h"
#include "app/common_alert.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/loading_window.h"
#include "app/lumora_common.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "app/screen_panel.h"
#include "app_sender/app_delegate_impl.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

const char kBindSource[] = "src/app/mac/Lumora/Lumora/Controller/CorpBind/CorpBindWindowController";

QLabel* BindLabel(QWidget* parent, const QString& text, int size, const QString& color) {
  auto* l = new QLabel(text, parent);
  l->setFont(LumoraFont(kRegularFace, size, size));
  l->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(color));
  return l;
}

PinValueTextField* CodeField(QWidget* parent, int size, const QString& placeholder) {
  auto* f = new PinValueTextField(size, parent);
  f->setPinTextFieldColor(Qt::white);
  f->cell().setPinValueTextFieldCellColor(Qt::white);
  f->setAlignment(Qt::AlignCenter);
  f->setFrame(false);
  f->setAttribute(Qt::WA_InputMethodEnabled, false);
  f->setCodeHint(placeholder);
  f->setStyleSheet(QStringLiteral("background: transparent"));
  f->setAccessibleName(QStringLiteral("PinValue"));
  return f;
}

VKMulStatusHoverButton* BindButton(QWidget* parent,
                                   QSize size,
                                   const char* normal,
                                   const char* pressed,
                                   const QString& text,
                                   QColor color,
                                   double x) {
  auto* b = new VKMulStatusHoverButton(parent);
  b->resize(size);
  b->setNormalImage(BundleImage(QString::fromUtf8(normal), size));
  b->setAlternateImage(BundleImage(QString::fromUtf8(pressed), size));
  b->setDrawText(text, color, LumoraFont(kMediumFace, 18, 18),
                 QPointF(x, HasFontFamily(kMediumFace) ? 2 : 8));
  return b;
}

int SettingTimeout() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  const int64_t v = d.intValue("CorpBindTimeoutMs", CorpBindWindowController::kDefaultTimeoutMs);
  return v > 0 ? static_cast<int>(v) : CorpBindWindowController::kDefaultTimeoutMs;
}

}  // namespace

CorpBindView::CorpBindView(QWidget* parent) : QWidget(parent) {
  resize(360, 400);
  bg_ = new QWidget(this);
  bg_->setObjectName(QStringLiteral("corpBindBackground"));
  bg_->setStyleSheet(QStringLiteral("#corpBindBackground { background: rgb(0, 116, 246); }"));
  place(bg_, QRectF(0, 0, 360, 400));
  welcome_ = BindLabel(this, QStringLiteral("绑定企业"), 28, QStringLiteral("white"));
  welcome_->setAlignment(Qt::AlignCenter);
  welcome_->setAccessibleName(QStringLiteral("WelcomeLabel"));
  welcome_->installEventFilter(this);
  join_note_ =
      BindLabel(this, QStringLiteral("正在绑定到"), 12, QStringLiteral("rgba(255,255,255,102)"));
  join_note_->setAlignment(Qt::AlignCenter);
  join_note_->setAccessibleName(QStringLiteral("JoinVerifyTitleLabel"));
  join_external_ = BindLabel(this, QStringLiteral("请输入内部投屏码完成绑定"), 12,
                             QStringLiteral("rgba(255,255,255,102)"));
  join_external_->setAlignment(Qt::AlignCenter);
  join_external_->setAccessibleName(QStringLiteral("JoinVerifyTitleExternalLabel"));
  corp_ = CodeField(this, 54, QStringLiteral("请输入企业码"));
  pin_ = CodeField(this, 58, QStringLiteral("请输入投屏码"));
  corp_->setPinDelegate(this);
  pin_->setPinDelegate(this);
  corp_line_ = new QLabel(this);
  corp_line_->setStyleSheet(QStringLiteral("background: white"));
  pin_line_ = new QLabel(this);
  pin_line_->setStyleSheet(QStringLiteral("background: white"));
  alert_ =
      BindLabel(this, QStringLiteral("投屏码或企业码错误"), 12, QStringLiteral("rgb(255, 153, 0)"));
  alert_->setAccessibleName(QStringLiteral("AlertLabel"));
  alert_->hide();
  bind_ = BindButton(this, {256, 40}, "cast_button_white_normal@2x.png",
                     "cast_button_white_pressed@2x.png", QStringLiteral("确定"),
                     QColor(0, 112, 255), 110);
  bind_->setAccessibleName(QStringLiteral("bindConfirmBtn"));
  bind_->setEnabled(false);
  switch_confirm_ = BindButton(this, {113, 40}, "cast_button_white_normal@2x.png",
                               "cast_button_white_pressed@2x.png", QStringLiteral("确定"),
                               QColor(0, 116, 246), 39);
  switch_confirm_->setAccessibleName(QStringLiteral("switchConfirmBtn"));
  switch_confirm_->setEnabled(false);
  switch_cancel_ = BindButton(this, {113, 40}, "panel_btn_back_normal@2x.png",
                              "panel_btn_back_click@2x.png", QStringLiteral("返回"), Qt::white, 39);
  switch_cancel_->setAccessibleName(QStringLiteral("switchCancelBtn"));
  auto* more = new QPushButton(QStringLiteral("···"), this);
  more->setFlat(true);
  more->setFocusPolicy(Qt::NoFocus);
  more->setStyleSheet(QStringLiteral("color: white; border: none; background: transparent"));
  more->setAccessibleName(QStringLiteral("ShowMoreBtn"));
  more_ = more;
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  const int64_t env = d.intValue("LumoraPrepEnv", 0);
  const QString suffix = env == 1   ? QStringLiteral("Pre-Res")
                         : env == 2 ? QStringLiteral("Dev-Res")
                                    : QString();
  version_ = BindLabel(this, QStringLiteral("2.2.0.6 ") + suffix, 8,
                       QStringLiteral("rgba(255,255,255,128)"));
  version_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  connect(bind_, &QPushButton::clicked, this, &CorpBindView::confirmClicked);
  connect(switch_confirm_, &QPushButton::clicked, this, &CorpBindView::confirmClicked);
  connect(switch_cancel_, &QPushButton::clicked, this, &CorpBindView::backClicked);
  makeConstraints();
}

CorpBindView::~CorpBindView() {
  corp_->setPinDelegate(nullptr);
  pin_->setPinDelegate(nullptr);
}

void CorpBindView::place(QWidget* child, const QRectF& frame) {
  PlaceByFrame(child, frame, 400);
}

QRectF CorpBindView::partFrame(QWidget* child) const {
  return PlacedFrame(child);
}

void CorpBindView::makeConstraints() {
  const bool j = join_verify_;
  place(welcome_, j ? QRectF(30, 300, 300, 45) : QRectF(30, 330, 300, 45));
  place(join_note_, QRectF(30, 240, 300, 45));
  place(join_external_, QRectF(30, 220, 300, 45));
  join_note_->setVisible(j);
  join_external_->setVisible(j);
  place(corp_, QRectF(45, 252, 270, 48));
  place(corp_line_, QRectF(52, 239, 257, 1));
  corp_->setVisible(!j);
  corp_line_->setVisible(!j);
  place(pin_, j ? QRectF(45, 180, 270, 48) : QRectF(45, 161, 270, 48));
  place(pin_line_, j ? QRectF(52, 167, 257, 1) : QRectF(52, 148, 257, 1));
  place(alert_, j ? QRectF(84, 134, 192, 18) : QRectF(84, 115, 192, 18));
  place(bind_, QRectF(52, 60, 256, 40));
  place(switch_confirm_, QRectF(195, 60, 113, 40));
  place(switch_cancel_, QRectF(52, 60, 113, 40));
  place(more_, QRectF(325, 369, 30, 30));
  place(version_, QRectF(width() - 90, 10, 80, 11));
  switch_confirm_->hide();
  switch_cancel_->hide();
}

void CorpBindView::updateVerifyState(bool join_verify, const QString& corp_name) {
  join_verify_ = join_verify;
  corp_name_ = corp_name;
  join_note_->setText(QStringLiteral("正在绑定到\"") + corp_name + QStringLiteral("\""));
  join_note_->setAccessibleDescription(join_note_->text());
  makeConstraints();
}

bool CorpBindView::confirmRuleHolds() const {
  if (join_verify_)
    return pin_->text().size() >= 4;
  return pin_->text().size() >= 4 && corp_->text().size() >= 4;
}

void CorpBindView::pinTextFieldChange() {
  auto frame = [](qsizetype n, double base) -> std::optional<QRectF> {
    static const double kLift[] = {0, 2, 4, 7};
    static const double kHeight[] = {48, 44, 40, 34};
    if (n < 6 || n > 9)
      return std::nullopt;
    return QRectF(45, base + kLift[n - 6], 270, kHeight[n - 6]);
  };
  if (!join_verify_) {
    if (auto f = frame(corp_->text().size(), 252))
      place(corp_, *f);
  }
  if (auto f = frame(pin_->text().size(), join_verify_ ? 180 : 161))
    place(pin_, *f);
  // A stand-in face wider than the product's shrinks until the code fits over its underline.
  corp_->fitTextToWidth();
  pin_->fitTextToWidth();
  const bool ok = confirmRuleHolds();
  bind_->setEnabled(ok);
  switch_confirm_->setEnabled(ok);
  dismissError();
}

void CorpBindView::pinTextFieldDidClickEnter() {
  if (bind_->isEnabled() && bind_->isVisible())
    bind_->click();
  if (switch_confirm_->isEnabled() && switch_confirm_->isVisible())
    switch_confirm_->click();
}

void CorpBindView::setLoadingState(bool loading) {
  QPointer<CorpBindView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, loading] {
        if (!self)
          return;
        if (!self->spinner_) {
          self->spinner_ = new LoadingSpinner(self, 20, kCastButtonBlue);
        }
        if (loading) {
          self->place(self->spinner_, QRectF(self->switching_ ? 205 : 110, 70, 20, 20));
          self->spinner_->show();
          self->spinner_->raise();
          self->bind_->setEnabled(false);
          self->switch_confirm_->setEnabled(false);
          self->switch_cancel_->setEnabled(false);
        } else {
          self->spinner_->hide();
          self->switch_cancel_->setEnabled(true);
          if (self->confirmRuleHolds()) {
            self->bind_->setEnabled(true);
            self->switch_confirm_->setEnabled(true);
          }
        }
      },
      Qt::QueuedConnection);
}

void CorpBindView::showError(const QString& text) {
  if (text.isEmpty()) {
    dismissError();
    return;
  }
  QPointer<CorpBindView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, text] {
        if (!self)
          return;
        self->alert_->setText(text);
        self->alert_->adjustSize();
        const int w = self->alert_->width();
        self->place(self->alert_, QRectF((360 - w) / 2.0, 115, w, 18));
        self->alert_->show();
      },
      Qt::QueuedConnection);
}

void CorpBindView::dismissError() {
  alert_->setText(QString());
  alert_->hide();
}

bool CorpBindView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == welcome_ && event->type() == QEvent::MouseButtonRelease) {
    // Ten clicks in a row, each within the double-click interval of the one before.
    const int64_t now = platform::NowMs();
    welcome_clicks_ =
        (last_welcome_click_ >= 0 && now - last_welcome_click_ <= 500) ? welcome_clicks_ + 1 : 1;
    last_welcome_click_ = now;
    if (welcome_clicks_ == 10) {
      welcome_clicks_ = 0;
      emit tenClicks();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The bridge's view delegate: it reaches the window controller while that lives.
class CorpBindWindowController::Side : public ::app::sender::CorpBindViewDelegate {
 public:
  explicit Side(CorpBindWindowController* c) : c_(c) {}
  void showMainView(const std::string& auth, const std::string& pin) override {
    if (c_)
      c_->showMainView(auth, pin);
  }
  void showErrorHint(const std::string& text) override {
    if (c_)
      c_->showErrorHint(text);
  }
  std::optional<std::string> getCorpCode() override {
    return c_ ? std::optional<std::string>(c_->getCorpCode()) : std::nullopt;
  }
  std::optional<std::string> getPin() override {
    return c_ ? std::optional<std::string>(c_->getPin()) : std::nullopt;
  }

 private:
  QPointer<CorpBindWindowController> c_;
};

CorpBindWindowController::CorpBindWindowController(int timeout_ms, QObject* parent)
    : QObject(parent),
      window_(new DKWWindow(QRect(0, 0, 360, 400))),
      timeout_ms_(timeout_ms > 0 ? timeout_ms : SettingTimeout()),
      side_(std::make_shared<Side>(this)) {
  window_->setWindowTitle(QStringLiteral("Lumora"));
  window_->resize(360, 400);
  view_ = new CorpBindView(window_);
  view_->setGeometry(0, 0, 360, 400);
  auto* close = MakeWindowCloseButton(window_);
  connect(close, &QPushButton::clicked, window_, &QWidget::close);
  window_->installEventFilter(this);
  connect(view_, &CorpBindView::confirmClicked, this,
          &CorpBindWindowController::corpBindButtonClicked);
  connect(view_, &CorpBindView::backClicked, this, &CorpBindWindowController::cancelButtonClicked);
  connect(view_, &CorpBindView::tenClicks, this, &CorpBindWindowController::switchToTestEnv);
  QPointer<CorpBindWindowController> self(this);
  guard_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->confirm_disabled_ = false;
  });
  timeout_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (!self || !self->waiting_)
      return;
    self->waiting_ = false;
    APP_LOG(3, kBindSource) << "company binding got no answer in time";
    self->view_->setLoadingState(false);
    self->view_->showError(QStringLiteral("网络异常，请检查网络"));
  });
  bridge_ = std::make_shared<::app::sender::AppCorpBindViewImpl>();
  bridge_->SetAppCorpBindViewDelegate(side_);
  bridge_->BindSelf();
}

CorpBindWindowController::~CorpBindWindowController() {
  guard_->Stop();
  timeout_->Stop();
  window_->removeEventFilter(this);
  delete window_;
}

bool CorpBindWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close)
    windowClosed();
  return QObject::eventFilter(watched, event);
}

void CorpBindWindowController::showWindow() {
  window_->move(MainScreenRect().center() - QPoint(180, 200));
  window_->show();
  window_->raise();
  window_->activateWindow();
  view_->corpValueTextField()->setFocus();
}

void CorpBindWindowController::UpdateNeedPinVerifyState(bool on) {
  if (bridge_)
    bridge_->UpdateNeedPinVerifyState(on);
}

void CorpBindWindowController::setCorpSwitchMode() {
  view_->welcomeLabel()->setText(QStringLiteral("切换企业"));
  view_->bindConfirmBtn()->hide();
  view_->switchConfirmBtn()->show();
  view_->switchCancelBtn()->show();
  view_->setSwitchingCorp(true);
}

void CorpBindWindowController::restoreWindow() {
  view_->corpValueTextField()->clear();
  view_->pinValueTextField()->clear();
  view_->setLoadingState(false);
  view_->bindConfirmBtn()->setEnabled(false);
  view_->switchConfirmBtn()->setEnabled(false);
  view_->showError(QString());
  showWindow();
}

void CorpBindWindowController::corpBindButtonClicked() {
  if (confirm_disabled_)
    return;
  if (force_update_) {
    view_->showError(LumoraCommon::UIErrorInfoForUIErrorCode(15).value_or(QString()));
    return;
  }
  confirm_disabled_ = true;
  guard_->Stop();
  guard_->Start(kConfirmGuardMs, false);
  if (bridge_)
    bridge_->ClickConfirmButton();
  view_->setLoadingState(true);
  waiting_ = true;
  timeout_->Stop();
  timeout_->Start(static_cast<uint64_t>(timeout_ms_), false);
}

void CorpBindWindowController::cancelButtonClicked() {
  if (delegate_)
    delegate_->corpBindWindowReturnButtonClicked();
}

void CorpBindWindowController::windowClosed() {
  if (delegate_)
    delegate_->corpBindWindowClosed();
}

void CorpBindWindowController::switchToTestEnv() {
  ::platform::userdefaults::UserDefaults d(SettingsPath());
  d.load();
  const int64_t env = d.intValue("LumoraPrepEnv", 0);
  QString message;
  int64_t next = env;
  if (env == 0) {
    next = 2;
    message = QStringLiteral("已经从正式环境切换到测试环境了，请重启程序！");
  } else if (env == 2) {
    next = 1;
    message = QStringLiteral("已经从测试环境切换到预发布环境了，请重启程序！");
  } else if (env == 1) {
    next = 0;
    message = QStringLiteral("已经从预发布环境切换到正式环境了，请重启程序！");
  }
  if (next != env) {
    d.setValue("LumoraPrepEnv", Json::Int64(next));
    if (!d.save())
      APP_LOG(3, kBindSource) << "environment switch not written: " << d.path();
  }
  CommonAlert::alertWithContent(message, window_, QStringLiteral("重新启动"),
                                [] { EndProcess(0); });
}

std::string CorpBindWindowController::getCorpCode() const {
  return view_->corpValueTextField()->text().toStdString();
}

std::string CorpBindWindowController::getPin() const {
  return view_->pinValueTextField()->text().toStdString();
}

void CorpBindWindowController::showErrorHint(const std::string& text) {
  if (!waiting_ && !text.empty()) {
    // After the time-out a late answer is only logged.
    APP_LOG(5, kBindSource) << "company binding answer after the time-out: " << text;
    return;
  }
  waiting_ = false;
  timeout_->Stop();
  view_->showError(QString::fromStdString(text));
  view_->setLoadingState(false);
}

void CorpBindWindowController::showMainView(const std::string& auth, const std::string& pin) {
  if (!waiting_) {
    APP_LOG(5, kBindSource) << "company binding succeeded after the time-out";
    return;
  }
  waiting_ = false;
  timeout_->Stop();
  view_->setLoadingState(false);
  if (delegate_)
    delegate_->corpBindWindowShowMainView(auth, pin);
}

}  // namespace lumora::app
