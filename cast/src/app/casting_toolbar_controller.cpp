#include "app/casting_toolbar_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPropertyAnimation>
#include <cstdio>

#include "app/app_log.h"
#include "app/casting_toolbar_view.h"
#include "app/dkw_system_util.h"
#include "app/dkw_window.h"
#include "app/hover_button.h"
#include "app/lumora_style.h"
#include "app/receiver_list.h"
#include "app/toolbar_button.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"
#include "mvc/sender/casting_controller.h"
#include "platform/notifycenter/notification_center.h"

namespace lumora::app {

namespace {
const char kToolbarSource[] =
    "src/app/mac/Lumora/Lumora/Controller/Casting/CastingToolbarViewController";
}

void CastingStripWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(rect(), BundleImage(QStringLiteral("bar_背景_mac_no_shadow@2x.png"), size()));
}

QRectF CastingToolbarViewController::StripFrame(bool hidden) {
  const QRect screen = MainScreenRect();
  return QRectF((screen.width() - 706) / 2.0, screen.height() - (hidden ? 5 : 40), 706, 40);
}

CastingToolbarViewController::CastingToolbarViewController(QObject* parent)
    : QObject(parent), pointer_(DesktopPointerSource()) {
  view_ = new CastingStripWindow();
  view_->setScreenFrame(StripFrame(false));
  toolbar_view_ = new CastingToolbarViewCloud(view_);
  toolbar_view_->setGeometry(0, 0, 706, 40);
  for (DKWToolBarViewCloud* b : {toolbar_view_->addBarView(), toolbar_view_->pauseBarView(),
                                 toolbar_view_->extendBarView(), toolbar_view_->exitBarView()})
    b->setDelegate(this);

  QPointer<CastingToolbarViewController> self(this);
  auto timer = [self](void (CastingToolbarViewController::*step)()) {
    return platform::CreateTimer(baseadapter::GetMainLoop(), [self, step] {
      if (self)
        (self.data()->*step)();
    });
  };
  check_timer_ = timer(&CastingToolbarViewController::onTimeCheckAnimation);
  hide_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (!self)
      return;
    self->hide_pending_ = false;
    self->setHidden(true);
  });
  first_show_ = timer(&CastingToolbarViewController::postShowingToolBar);
  second_show_ = timer(&CastingToolbarViewController::postShowingToolBar);
  check_timer_->Start(kCheckMs, true);
  checking_ = true;
  first_show_->Start(1000, false);
  second_show_->Start(3000, false);
  force_token_ = ::platform::notifycenter::NotificationCenter::Default().AddObserver(
      "DKWToolBarForceShow", [self](int64_t v) {
        if (self)
          self->forceToolbarShow(v != 0);
      });
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          [this] { applicationWillTerminate(); });
}

CastingToolbarViewController::~CastingToolbarViewController() {
  std::fputs("CastingToolbarViewController dealloc\n", stderr);
  ::platform::notifycenter::NotificationCenter::Default().RemoveObserver(force_token_);
  for (auto* t : {&check_timer_, &hide_timer_, &first_show_, &second_show_})
    (*t)->Stop();
  delete view_.data();
}

bool CastingToolbarViewController::checking() const {
  return checking_;
}

bool CastingToolbarViewController::hidePending() const {
  return hide_pending_;
}

void CastingToolbarViewController::cancelHides() {
  hide_timer_->Stop();
  hide_pending_ = false;
}

void CastingToolbarViewController::toolBarDidClick(const QString& title) {
  auto controller = controller_.lock();
  if (title == QStringLiteral("添加投屏")) {
    if (delegate_)
      delegate_->onAddButtonClicked();
  } else if (title == QStringLiteral("暂停投屏") || title == QStringLiteral("继续投屏")) {
    toolbar_view_->onPauseButtonClicked(screen_sharing_);
    screen_sharing_ = !screen_sharing_;
    toolbar_view_->setPauseButtonState(screen_sharing_);
    if (controller)
      controller->OnPauseButtonClick();
  } else if (title == QStringLiteral("结束投屏")) {
    if (controller)
      controller->OnExitButtonClick();
    if (view_)
      view_->hide();
  } else if (title == QStringLiteral("启用扩展屏") || title == QStringLiteral("关闭扩展屏")) {
    // The button turns first: a refusal the plug-in tells during the switch (the display
    // cannot be made) resets it, and must not be overturned afterwards.
    extend_enabled_ = !extend_enabled_;
    toolbar_view_->setExtendButtonState(!extend_enabled_);
    if (controller)
      controller->OnExtendButtonClick();
  }
}

void CastingToolbarViewController::onPauseButtonStateChange(bool paused) {
  toolbar_view_->onPauseButtonClicked(paused);
  screen_sharing_ = !paused;
  toolbar_view_->setPauseButtonState(!paused);
}

void CastingToolbarViewController::setExtendScreenButtonDisable() {
  extend_enabled_ = false;
  toolbar_view_->setExtendButtonState(true);
  if (auto controller = controller_.lock())
    controller->SetExtendButtonDisable();
}

void CastingToolbarViewController::onTimeCheckAnimation() {
  if (!pointer_ || !view_)
    return;
  const QRect screen = MainScreenRect();
  const QPointF p = BottomLeftPoint(pointer_(), screen);
  const double w = screen.width(), h = screen.height();
  const double left = (w - 706) / 2;
  const bool on_strip = p.x() > left && p.x() < left + 706 && p.y() > (hidden_ ? h - 5 : h - 47);
  bool on_list = false;
  if (AddCloudToolBarView* list = toolbar_view_->addToolbar(); list && list->isVisible()) {
    const QRectF f = list->screenFrame();
    on_list = p.x() > f.left() && p.x() < f.right() && p.y() > f.top() && p.y() < f.bottom();
  }
  if (on_strip || on_list) {
    cancelHides();
    requestShow();
  } else if (!hidden_ && !hide_pending_) {
    // Every tick asks again; the earliest request hides, so a pending one stays.
    hide_pending_ = true;
    hide_timer_->Start(interval_flag_ ? kFirstHideDelayMs : kLaterHideDelayMs, false);
  }
}

void CastingToolbarViewController::requestShow() {
  QPointer<CastingToolbarViewController> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self)
          self->setHidden(false);
      },
      Qt::QueuedConnection);
}

void CastingToolbarViewController::setHidden(bool hidden) {
  if (hidden == hidden_ || !view_)
    return;
  if (hidden) {
    if (force_show_)
      return;
    interval_flag_ = false;
    if (AddCloudToolBarView* list = toolbar_view_->addToolbar()) {
      list->hide();
      toolbar_view_->listButton()->setNormalImage(
          BundleImage(QStringLiteral("下拉_nor@2x.png"), {8, 6}));
    }
  }
  // The strip slides in 1.0 s; its place is the target at once.
  const QRectF target = StripFrame(hidden);
  const QRect from = view_->geometry();
  view_->setScreenFrame(target);
  if (view_->isVisible()) {
    auto* slide = new QPropertyAnimation(view_, "pos", view_);
    slide->setDuration(kSlideMs);
    slide->setStartValue(from.topLeft());
    slide->setEndValue(view_->geometry().topLeft());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  }
  hidden_ = hidden;
}

void CastingToolbarViewController::postShowingToolBar() {
  const int before = post_times_++;
  if (before <= 1 && extend_enabled_)
    return;
  interval_flag_ = true;
  cancelHides();
  requestShow();
}

void CastingToolbarViewController::hideShowingToolBar() {
  interval_flag_ = false;
  QPointer<CastingToolbarViewController> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self)
          self->setHidden(true);
      },
      Qt::QueuedConnection);
}

void CastingToolbarViewController::forceToolbarShow(bool force) {
  force_show_ = force;
  if (force) {
    APP_LOG(5, kToolbarSource) << "forceToolbarShow YES";
    postShowingToolBar();
  } else {
    APP_LOG(5, kToolbarSource) << "forceToolbarShow NO";
  }
}

void CastingToolbarViewController::onAddCastSuccess() {
  postShowingToolBar();
  toolbar_view_->onAddCastSuccess();
}

void CastingToolbarViewController::exitToolbarView() {
  APP_LOG(5, kToolbarSource) << "Exit toolbar view";
  check_timer_->Stop();
  checking_ = false;
  if (view_)
    view_->hide();
}

void CastingToolbarViewController::forceExit() {
  if (auto controller = controller_.lock())
    controller->AbnormalExit(0);
  controller_.reset();
}

void CastingToolbarViewController::receiveSleepNote() {
  APP_LOG(5, kToolbarSource) << "receiveSleepNote";
  if (view_)
    view_->hide();
  if (auto controller = controller_.lock())
    controller->AbnormalExit(80021);
}

void CastingToolbarViewController::applicationWillTerminate() {
  APP_LOG(5, kToolbarSource) << "applicationWillTerminate";
  DKWSystemUtil::sharedInstance().resumeSystemSleep();
}

}  // namespace lumora::app
