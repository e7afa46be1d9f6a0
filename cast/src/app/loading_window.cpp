#include "app/loading_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "app/app_log.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "app/process_end.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {

constexpr const char* kLoadingSource =
    "src/app/mac/Lumora/Lumora/Controller/Loading/LoadingViewController";

ProcessExit& ExitHook() {
  static ProcessExit hook;
  return hook;
}

void SetupButton(VKMulStatusHoverButton* b,
                 const char* normal,
                 const char* pressed,
                 const QString& text,
                 const char* value,
                 const char* label) {
  b->setCheckable(false);  // momentary change
  b->resize(80, 30);
  b->setNormalImage(BundleImage(QString::fromLatin1(normal), QSize(80, 30)));
  b->setAlternateImage(BundleImage(QString::fromLatin1(pressed), QSize(80, 30)));
  const bool medium = HasFontFamily(QStringLiteral("PingFangSC-Medium"));
  const QFont font = LumoraFont(QStringLiteral("PingFangSC-Medium"), 14, 14);
  b->setDrawTextFonts(font);
  b->setDrawText(text, Qt::white, font, medium ? QPointF(25, 0) : QPointF(25, 4));
  b->setAccessibleDescription(QString::fromUtf8(value));
  b->setAccessibleName(QString::fromLatin1(label));
  b->setObjectName(QString::fromLatin1(label));
}

}  // namespace

void LoadingFailLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton)
    return;
  if (++clicks_ == 10) {
    clicks_ = 0;
    emit tenClicks();
  }
}

LoadingViewCloud::LoadingViewCloud(QWidget* parent) : QWidget(parent) {
  resize(360, 120);
  bg_ = new QWidget(this);
  bg_->setObjectName(QStringLiteral("bgImageView"));
  bg_->setGeometry(0, 0, 360, 120);
  bg_->setAutoFillBackground(true);
  QPalette bp = bg_->palette();
  bp.setColor(QPalette::Window, QColor(43, 43, 43));
  bg_->setPalette(bp);

  const bool regular = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  const QFont font = LumoraFont(QStringLiteral("PingFangSC-Regular"), 18, 18);
  auto style = [&](QLabel* l, const char* text) {
    l->setText(QString::fromUtf8(text));
    l->setAlignment(Qt::AlignCenter);
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color: white; background: transparent"));
    l->setAccessibleName(QStringLiteral("LoadingLabel"));
    l->setAccessibleDescription(QString::fromUtf8(text));
  };
  loading_ = new QLabel(this);
  loading_->setObjectName(QStringLiteral("loadingLabel"));
  style(loading_, kLoadingText);
  fail_ = new LoadingFailLabel(this);
  fail_->setObjectName(QStringLiteral("loadingFailLabel"));
  style(fail_, kLoadingFailText);
  // Without the face the labels sit 10 points lower.
  SetFlippedFrame(loading_, regular ? QRectF(0, 40, 360, 40) : QRectF(0, 30, 360, 40), 120);
  SetFlippedFrame(fail_, regular ? QRectF(0, 55, 360, 40) : QRectF(0, 45, 360, 40), 120);

  exit_ = new VKMulStatusHoverButton(this);
  SetupButton(exit_, "bottom_secondry_normal@2x.png", "bottom_secondry_hover@2x.png",
              QStringLiteral("退出"), "退出按钮", "ExitButton");
  SetFlippedFrame(exit_, QRectF(90, 20, 80, 30), 120);
  retry_ = new VKMulStatusHoverButton(this);
  SetupButton(retry_, "bottom_major_normal@2x.png", "bottom_major_hover@2x.png",
              QStringLiteral("重试"), "重试按钮", "RetryButton");
  SetFlippedFrame(retry_, QRectF(180, 20, 80, 30), 120);
  connect(fail_, &LoadingFailLabel::tenClicks, this, [] { SwitchToTestEnv(); });
  pushToLoadingState();
}

void LoadingViewCloud::pushToLoadingState() {
  loading_->show();
  fail_->hide();
  exit_->hide();
  retry_->hide();
}

void LoadingViewCloud::pushToLoadingFailState() {
  loading_->hide();
  fail_->setText(QString::fromUtf8(kLoadingFailText));
  fail_->show();
  exit_->show();
  retry_->show();
}

void SetProcessExitForTesting(ProcessExit exit) {
  ExitHook() = std::move(exit);
}

void EndProcess(int status) {
  std::fflush(nullptr);
  if (ExitHook()) {
    ExitHook()(status);
    return;
  }
  SetEndStatus(status);
  std::exit(status);
}

int64_t StepEnvironmentSetting() {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  const int64_t env = defaults.intValue("LumoraPrepEnv", 0);
  int64_t next = -1;
  if (env == 2)
    next = 1;
  else if (env == 1)
    next = 0;
  else if (env == 0)
    next = 2;
  if (next >= 0) {
    defaults.setValue("LumoraPrepEnv", Json::Int64(next));
    if (!defaults.save())
      APP_LOG(3, kLoadingSource) << "environment switch not written: " << defaults.path();
  }
  return env;
}

void SwitchToTestEnv() {
  StepEnvironmentSetting();
  EndProcess(0);
}

LoadingViewController::LoadingViewController(QWidget* parent_view)
    : view_(new LoadingViewCloud(parent_view)) {
  view_->setGeometry(0, 0, 360, 120);
  connect(view_->exitBtn(), &QPushButton::clicked, this, [this] { exitBtnDidClick(); });
  connect(view_->retryBtn(), &QPushButton::clicked, this, [this] { retryBtnDidClick(); });
}

LoadingViewController::~LoadingViewController() {
  delete view_.data();
}

void LoadingViewController::exitBtnDidClick() {
  if (!delegate_) {
    APP_LOG(3, kLoadingSource) << "loadingExitButton clicked, but loading delegate not set!";
    return;
  }
  APP_LOG(5, kLoadingSource) << "loadingExitButton clicked";
  delegate_->onLoadingExitButtonClick();
  EndProcess(0);
}

void LoadingViewController::retryBtnDidClick() {
  if (!delegate_) {
    APP_LOG(3, kLoadingSource) << "loadingRetryButton clicked, but loading delegate not set!";
    return;
  }
  APP_LOG(5, kLoadingSource) << "loadingRetryButton clicked";
  delegate_->onLoadingRetryButtonClick();
}

LoadingWindowController::LoadingWindowController()
    : window_(std::make_unique<DKWWindow>(QRect(100, 100, 360, 120))) {
  window_->setObjectName(QStringLiteral("loadingWindow"));
  window_->setFixedSize(360, 120);
  vc_ = std::make_unique<LoadingViewController>(window_.get());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window_->move(area.center() - QPoint(180, 60));
  }
  window_->show();
  window_->raise();
}

LoadingWindowController::~LoadingWindowController() = default;

void LoadingWindowController::setLoadingDelegate(std::shared_ptr<LoadingViewDelegate> d) {
  if (vc_)
    vc_->setLoadingViewDelegate(std::move(d));
}

void LoadingWindowController::setLoadingContent(const QString& text) {
  if (vc_)
    vc_->loadingView()->loadingLabel()->setText(text);
}

void LoadingWindowController::setLoadingFailContent(const QString& text) {
  if (vc_)
    vc_->loadingView()->loadingFailLabel()->setText(text);
}

void LoadingWindowController::pushToLoadingState() {
  if (vc_)
    vc_->loadingView()->pushToLoadingState();
}

void LoadingWindowController::pushToLoadingFailState() {
  if (vc_)
    vc_->loadingView()->pushToLoadingFailState();
}

void LoadingWindowController::forceExit() {
  if (window_)
    window_->hide();
  vc_.reset();
}

}  // namespace lumora::app
