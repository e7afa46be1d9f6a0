#include "app/casting_window_controller.h"

#include <xcb/xcb.h>

#include <algorithm>

#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QTextEdit>
#include <QThread>

#include "app/app_log.h"
#include "app/casting_toolbar_view.h"
#include "app/common_alert.h"
#include "app/dkw_system_util.h"
#include "app/dkw_window.h"
#include "app/extend_screen_guide.h"
#include "app/lumora_settings.h"
#include "app/lumora_style.h"
#include "app/receiver_list.h"
#include "app/screen_panel.h"
#include "app/toolbar_button.h"
#include "base/threading/timer.h"
#include "dkw/base_adapter.h"
#include "dkw/event_node.h"
#include "dkw/plugin.h"
#include "dkw/report.h"
#include "dkw/util/clock.h"
#include "mvc/mvc_common.h"
#include "mvc/sender/casting_controller.h"
#include "platform/display/display_config.h"
#include "platform/display/monitor_id.h"
#include "platform/displaystream/x11_desktop.h"
#include "platform/notifycenter/notification_center.h"
#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

namespace {
const char kWindowSource[] = "src/app/mac/Lumora/Lumora/Controller/Casting/CastingWindowController";

// Whether the X server can take one more display of the main one's size to the right of all
// displays: the extended screen's new-feature bubble advertises only what can be made.
bool XServerHoldsAnotherDisplay() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  bool possible = false;
  if (c && !xcb_connection_has_error(c)) {
    int right = 0;
    unsigned width = 0;
    unsigned height = 0;
    for (const ::platform::display::Monitor& m : ::platform::display::ListMonitors(c, screen)) {
      right = std::max(right, m.x + static_cast<int>(m.width));
      if (m.primary || width == 0) {
        width = m.width;
        height = m.height;
      }
    }
    ::platform::display::ScreenSizeRange range;
    possible = width > 0 && ::platform::display::GetScreenSizeRange(c, screen, &range) &&
               right + static_cast<int>(width) <= range.max_width &&
               static_cast<int>(height) <= range.max_height;
  }
  if (c)
    xcb_disconnect(c);
  return possible;
}

std::function<bool()>& ExtendedDisplayCheck() {
  static std::function<bool()> check = XServerHoldsAnotherDisplay;
  return check;
}

void ReportGuideEvent(int result) {
  if (lumora::platform::Report* report = controller::MvcCommon::getInstance()->GetReport())
    report->AddEventReport(lumora::platform::EventNode(180, result, std::string()));
}

QRectF GuideWindowFrame(const QRectF& item, int screen_height) {
  const int c = static_cast<int>(item.x() + item.width() / 2);
  const double b = screen_height - (item.y() + item.height());
  return QRectF(c - 237, static_cast<int>(b) - 563, 474, 563);
}
}  // namespace

// The bridge's logic side: each call reaches the window controller while it lives.
class CastingWindowController::LogicSide : public controller::sender::CastingLogicDelegate {
 public:
  explicit LogicSide(CastingWindowController* w) : w_(w) {}
  void exitCastView(int32_t code) override {
    if (w_)
      w_->exitCastView(code);
  }
  void onAddCastSuccess() override {
    if (w_)
      w_->onAddCastSuccess();
  }
  void onAddCastFailed(int32_t code) override {
    if (w_)
      w_->onAddCastFailed(code);
  }
  void onTipsChanged(const std::string& text) override {
    if (w_)
      w_->onTipsChanged(QString::fromStdString(text));
  }
  void onPauseButtonStateChange(bool paused) override {
    if (w_)
      w_->onPauseButtonStateChange(paused);
  }

 private:
  QPointer<CastingWindowController> w_;
};

CastingWindowController::CastingWindowController(
    std::weak_ptr<controller::sender::CastingController> controller,
    bool watch_displays,
    QObject* parent)
    : QObject(parent), logic_side_(std::make_shared<LogicSide>(this)) {
  QPointer<CastingWindowController> self(this);
  // The plug-in posts from its own thread: the event is handled on the main thread.
  extend_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "PLUGIN_EXTEND_SCREEN_UI", [self](int64_t v) {
        if (!self)
          return;
        if (QThread::currentThread() == self->thread()) {
          self->handleExtendScreenUIEvent(static_cast<int>(v));
          return;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, v] {
              if (self)
                self->handleExtendScreenUIEvent(static_cast<int>(v));
            },
            Qt::QueuedConnection);
      });
  toolbar_ = std::make_unique<CastingToolbarViewController>();
  toolbar_->view()->show();
  toolbar_->view()->raise();
  toolbar_->setDelegate(this);
  airplay_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "AirplayLogoExist", [self](int64_t) {
        if (self)
          self->resetExtendScreenGuide();
      });
  bubble_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->startNewFeatureViewAnimation();
  });
  bubble_fade_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (!self || !self->feature_window_)
      return;
    self->feature_window_->hide();
    self->feature_window_->deleteLater();
  });
  guide_reset_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (!self || !self->extend_window_)
      return;
    const QRectF item = DKWExtendScreenUtil::getMenuBarAirplayFrame();
    const QRect screen = MainScreenRect();
    self->extend_window_->setGeometry(
        ScreenRectFromBottomLeft(GuideWindowFrame(item, screen.height()), screen));
  });
  showNewFeatureView();
  controller_ = controller;
  toolbar_->setController(controller);
  loadDelegateImpl();
  toolbar_->toolbarView()->setFiveClickHandler([this] { showTips(); });
  // Told once as the cast starts, in the strip's notice (a tooltip alone is seen by nobody),
  // and kept as the strip's tooltip: the cast carries no sound when no sound server is there
  // to capture from.
  if (!DKWSystemUtil::soundServerReachable()) {
    APP_LOG(5, kWindowSource) << "no sound server: the cast carries no sound";
    toolbar_->toolbarView()->setToolTip(kNoSoundServerTip);
    toolbar_->toolbarView()->showNotice(kNoSoundServerTip,
                                        CastingToolbarViewCloud::NoticeLook::warning);
  }
  tips_text_ = new QTextEdit();
  tips_text_->setReadOnly(true);
  tips_text_->setAccessibleName(QStringLiteral("ToolTips"));
  tips_text_->setAccessibleDescription(QStringLiteral("Tips"));
  if (watch_displays) {
    auto reset = [self] {
      QMetaObject::invokeMethod(
          self.data(),
          [self] {
            if (self)
              self->resetWindowFrame();
          },
          Qt::QueuedConnection);
    };
    ::platform::displaystream::MonitorWatcher::Callbacks callbacks;
    callbacks.added = [reset](const ::platform::display::Monitor&) { reset(); };
    callbacks.removed = [reset](uint32_t) { reset(); };
    callbacks.changed = [reset](const ::platform::display::Monitor&) { reset(); };
    monitors_ = ::platform::displaystream::MonitorWatcher::Start(nullptr, callbacks);
    // The windows are placed by Qt's screens, which take the server's news on their own
    // thread: their change resets once more, so the last reset sees the new arrangement.
    auto follow = [this, reset](QScreen* screen) {
      connect(screen, &QScreen::geometryChanged, this, reset);
    };
    for (QScreen* screen : QGuiApplication::screens())
      follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [follow, reset](QScreen* screen) {
      follow(screen);
      reset();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, reset);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, reset);
  }
}

CastingWindowController::~CastingWindowController() {
  monitors_.reset();
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(extend_token_);
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(airplay_token_);
  for (auto* t : {&bubble_timer_, &bubble_fade_, &guide_reset_})
    (*t)->Stop();
  delete extend_window_.data();
  delete feature_window_.data();
  freeDelegateImp();
  if (tips_panel_)
    delete tips_panel_.data();  // it holds the text view
  else
    delete tips_text_;
}

void CastingWindowController::loadDelegateImpl() {
  if (!bridge_) {
    bridge_ = std::make_unique<controller::sender::CastingDelegateImpl>();
    bridge_->setCastingLogicDelegate(logic_side_);
    bridge_->setCastingUiDelegate(toolbar_->toolbarView()->uiSide());
  }
  if (auto controller = controller_.lock())
    controller->SetCastingControllerDelegate(bridge_.get());
}

void CastingWindowController::freeDelegateImp() {
  if (!bridge_)
    return;
  bridge_->setCastingLogicDelegate(nullptr);
  bridge_->setCastingUiDelegate(nullptr);
  // The casting controller must not keep pointing at the bridge that goes now.
  if (auto controller = controller_.lock())
    controller->SetCastingControllerDelegate(nullptr);
  bridge_.reset();
}

void CastingWindowController::exitCastView(int code) {
  APP_LOG(5, kWindowSource) << "exitCastView:" << code;
  if (toolbar_) {
    toolbar_->exitToolbarView();
    toolbar_->toolbarView()->closeAllWindow();
  }
  if (add_pin_)
    add_pin_->exitAddPinView();
  removeExtendViewAndWindow();
  if (window_delegate_)
    window_delegate_->castingWindowControllerDidClose(code);
}

void CastingWindowController::onAddCastSuccess() {
  APP_LOG(5, kWindowSource) << "On add cast success";
  // The next click makes a fresh window.
  if (add_pin_) {
    add_pin_->exitAddPinView();
    add_pin_.reset();
  }
  if (toolbar_)
    toolbar_->onAddCastSuccess();
}

void CastingWindowController::onAddCastFailed(int code) {
  APP_LOG(5, kWindowSource) << "On add cast fail:" << code;
  if (add_pin_)
    add_pin_->onAddCastFailed(code);
}

void CastingWindowController::onTipsChanged(const QString& text) {
  if (show_tips_)
    tips_text_->setPlainText(text);
}

void CastingWindowController::onPauseButtonStateChange(bool paused) {
  if (toolbar_)
    toolbar_->onPauseButtonStateChange(paused);
}

void CastingWindowController::onAddButtonClicked() {
  if (!add_pin_) {
    add_pin_ = std::make_unique<AddPinWindowController>();
    add_pin_->setViewControllerDelegate(this);
  }
  add_pin_->showWindow();
}

void CastingWindowController::addCastingClicked(const QString& pin) {
  APP_LOG(5, kWindowSource) << "addCastClicked:";
  if (auto controller = controller_.lock())
    controller->OnAddButtonClick(pin.toStdString());
}

QMessageBox* CastingWindowController::extendScreenAlert() const {
  return qobject_cast<QMessageBox*>(extend_alert_.data());
}

void CastingWindowController::setExtendedDisplayCheck(std::function<bool()> check) {
  ExtendedDisplayCheck() = check ? std::move(check) : XServerHoldsAnotherDisplay;
}

bool CastingWindowController::displayCanHoldExtendedScreen() {
  return ExtendedDisplayCheck()();
}

void CastingWindowController::handleExtendScreenUIEvent(int value) {
  switch (value) {
    case 0:
      APP_LOG(5, kWindowSource) << "removeExtendViewAndWindow";
      removeExtendViewAndWindow();
      break;
    case 1:
      APP_LOG(5, kWindowSource) << "forceCloseExtendScreen";
      if (toolbar_)
        toolbar_->setExtendScreenButtonDisable();
      break;
    case 2:
      APP_LOG(5, kWindowSource) << "hideShowingToolBar";
      if (toolbar_)
        toolbar_->hideShowingToolBar();
      startNewFeatureViewAnimation();
      break;
    case 3:
      APP_LOG(5, kWindowSource) << "hideExtendScreenWindow";
      if (extend_window_)
        extend_window_->hide();
      break;
    case plugin::kExtendScreenCannotBeMade:
      // The button reads as it was and is greyed (this screen cannot hold another display, so
      // a second click would only fail again), the toolbar comes back, and the user learns why.
      APP_LOG(5, kWindowSource) << "extendScreenCannotBeMade";
      if (toolbar_) {
        toolbar_->setExtendScreenButtonDisable();
        toolbar_->toolbarView()->extendBarView()->setClickDisabled(true);
        toolbar_->postShowingToolBar();
      }
      removeExtendViewAndWindow();
      extend_alert_ = CommonAlert::alertWithContent(
          QStringLiteral("无法启用扩展屏：此电脑的显示服务不能再添加一块显示器"), nullptr);
      if (extend_alert_) {
        // Above the casting window, which floats over everything else.
        extend_alert_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        extend_alert_->show();
        extend_alert_->raise();
      }
      break;
    case 4:
      APP_LOG(5, kWindowSource) << "showExtendScreenViewGuide";
      extendScreenView();
      extend_window_->show();
      extend_window_->raise();
      extend_window_->activateWindow();
      break;
    default:
      break;
  }
}

void CastingWindowController::removeExtendViewAndWindow() {
  delete extend_view_.data();
  delete arrow_.data();
  if (extend_window_)
    extend_window_->hide();
  if (feature_window_)
    feature_window_->hide();
}

DKWExtendScreenView* CastingWindowController::extendScreenView() {
  const QRectF item = DKWExtendScreenUtil::getMenuBarAirplayFrame();
  if (extend_view_ && (item.x() == 0 || extend_view_->mode() == 2)) {
    delete extend_view_.data();
    delete arrow_.data();
  }
  if (!extend_view_) {
    const QRect screen = MainScreenRect();
    const int c = static_cast<int>(item.x() + item.width() / 2);
    if (!extend_window_) {
      extend_window_ = new DKWWindow(QRect(0, 0, 474, 563));
      extend_window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    extend_window_->setGeometry(
        ScreenRectFromBottomLeft(GuideWindowFrame(item, screen.height()), screen));
    extend_view_ = new DKWExtendScreenView(
        QRectF(0, 0, 474, 545), c != 0 ? 0 : DKWExtendScreenView::kMadeByProgram, extend_window_);
    extend_view_->setGeometry(FlipRect(QRectF(0, 0, 474, 545), 563));
    extend_view_->show();
    if (c != 0) {
      auto* arrow = new QLabel(extend_window_);
      arrow->setPixmap(BundleImage(QStringLiteral("扩展屏_指引箭头@2x.png"), {48, 18}));
      arrow->setGeometry(FlipRect(QRectF(213, 542, 48, 18), 563));
      arrow->show();
      arrow_ = arrow;
      ReportGuideEvent(0);
    } else {
      ReportGuideEvent(DKWExtendScreenUtil::isEqualAndLowerThanMacOS10_11Version() ? 2 : 1);
      extend_window_->move(screen.center() - QPoint(237, 281));
      APP_LOG(5, kWindowSource)
          << "ScreenShareToolbarViewController extendScreenView airplayLogo frame ==  0, center";
    }
  }
  return extend_view_;
}

void CastingWindowController::resetExtendScreenGuide() {
  APP_LOG(5, kWindowSource) << "resetExtendScreenGuide";
  delete extend_view_.data();
  delete arrow_.data();
  extendScreenView();
  extend_window_->show();
  extend_window_->raise();
}

void CastingWindowController::resetExtendScreenWindow() {
  APP_LOG(5, kWindowSource) << "resetExtendScreenWindow";
  guide_reset_->Stop();
  guide_reset_->Start(kGuideResetMs, false);
}

DKWNewFeatureView* CastingWindowController::newFeatureView() {
  if (!feature_view_) {
    const QRect screen = MainScreenRect();
    const QRectF button =
        toolbar_->toolbarView()->partFrame(toolbar_->toolbarView()->extendBarView());
    const double e = (screen.width() - 706) / 2.0 + button.x() + button.width() / 2;
    feature_window_ = new DKWWindow(QRect(0, 0, 387, 94));
    feature_window_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    feature_window_->setGeometry(
        ScreenRectFromBottomLeft(QRectF(e - 180, screen.height() - 142, 387, 94), screen));
    feature_view_ = new DKWNewFeatureView(feature_window_);
    feature_view_->setGeometry(0, 0, 387, 94);
  }
  return feature_view_;
}

void CastingWindowController::showNewFeatureView() {
  ::platform::userdefaults::UserDefaults defaults(SettingsPath());
  defaults.load();
  if (defaults.boolValue("LumoraNewFeatureShow", false))
    return;
  if (!displayCanHoldExtendedScreen()) {
    APP_LOG(5, kWindowSource) << "showNewFeatureView: this display cannot hold an extended screen";
    return;
  }
  APP_LOG(5, kWindowSource)
      << "ScreenShareToolbarViewController showNewFeatureView ShowLumoraNewFeature";
  newFeatureView();
  feature_window_->show();
  feature_window_->raise();
  defaults.setValue("LumoraNewFeatureShow", true);
  if (!defaults.save())
    APP_LOG(3, kWindowSource) << "LumoraNewFeatureShow not written: " << defaults.path();
  bubble_timer_->Start(kBubbleShowMs, false);
}

void CastingWindowController::startNewFeatureViewAnimation() {
  // A fade of 0.2 s, then the bubble's window goes.
  if (feature_window_)
    bubble_fade_->Start(DKWNewFeatureView::kFadeMs, false);
}

void CastingWindowController::resetWindowFrame() {
  if (!toolbar_)
    return;
  toolbar_->view()->setScreenFrame(CastingToolbarViewController::StripFrame(toolbar_->isHidden()));
  toolbar_->postShowingToolBar();
  toolbar_->toolbarView()->resetAddToolbar();
  resetExtendScreenWindow();
  if (add_pin_)
    add_pin_->centreWindow();
}

void CastingWindowController::postShowingToolBar() {
  if (toolbar_)
    toolbar_->postShowingToolBar();
}

void CastingWindowController::receiveSleepNote() {
  if (toolbar_)
    toolbar_->receiveSleepNote();
}

void CastingWindowController::uninitializeCastingController() {
  if (auto controller = controller_.lock())
    controller->AbnormalExit(80022);
  controller_.reset();
}

void CastingWindowController::forceExit() {
  if (add_pin_) {
    add_pin_->exitAddPinView();
    add_pin_.reset();
  }
  if (toolbar_) {
    toolbar_->forceExit();
  } else {
    exitCastView(0);
  }
  freeDelegateImp();
}

void CastingWindowController::showTips() {
  show_tips_ = !show_tips_;
  if (show_tips_) {
    if (!tips_panel_) {
      tips_panel_ = new ScreenPanel();
      tips_panel_->setAccessibleName(QStringLiteral("Tips"));
      tips_text_->setParent(tips_panel_);
      tips_text_->setGeometry(0, 0, 600, 400);
    }
    // At the bottom-left corner of the screen.
    tips_panel_->setScreenFrame(QRectF(0, 0, 600, 400));
    tips_panel_->show();
  } else if (tips_panel_) {
    tips_panel_->hide();
  }
}

}  // namespace lumora::app
