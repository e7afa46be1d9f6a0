#include "app/hover_label.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "app/hover_button.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {

DKWHoverLabel::DKWHoverLabel(QWidget* parent) : QLabel(parent) {
  setMouseTracking(true);
  pointer_ = [] { return QCursor::pos(); };
  QPointer<DKWHoverLabel> self(this);
  show_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->onShowToolTip();
  });
  check_timer_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->checkMousePosition();
  });
}

DKWHoverLabel::~DKWHoverLabel() {
  show_timer_->Stop();
  check_timer_->Stop();
  delete tips_view_.data();
}

void DKWHoverLabel::setHoverTips(const QString& tips) {
  tips_ = tips;
  hoverTipsView()->setTipsString(tips);
}

DKWHoverTipsView* DKWHoverLabel::hoverTipsView() {
  if (!tips_view_) {
    // A window of its own, as a tool tip is: a child of the label's window would be cut by it
    // (the strip is 40 points high, and the tip lies below the pointer).
    tips_view_ = new DKWHoverTipsView();
    tips_view_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint |
                               Qt::WindowDoesNotAcceptFocus);
    tips_view_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  }
  return tips_view_;
}

bool DKWHoverLabel::tipShown() const {
  return tips_view_ && tips_view_->isVisible();
}

void DKWHoverLabel::mouseEntered() {
  // A second entry within the delay leaves one pending call.
  show_timer_->Stop();
  show_timer_->Start(kShowDelayMs, false);
}

void DKWHoverLabel::onShowToolTip() {
  addMouseEnterTimer();
}

void DKWHoverLabel::addMouseEnterTimer() {
  if (checking_)
    return;
  checking_ = true;
  check_timer_->Start(kCheckIntervalMs, true);
}

void DKWHoverLabel::checkMousePosition() {
  const QPoint now = pointer_();
  if (now == last_)
    showToolTips();
  else
    removeTip();
  last_ = now;
}

void DKWHoverLabel::showToolTips() {
  if (tips_.isEmpty() || !parentWidget())
    return;
  DKWHoverTipsView* tip = hoverTipsView();
  tip->setTipsString(tips_);
  tip->setWindowTitle(tips_);  // its window carries its text, as its name
  // 2 points right of the pointer; 46 below it for the panel's bottom edge, 22 high; kept
  // inside the screen under the pointer (above the pointer where there is no room below).
  const QPoint at = pointer_();
  QRect r(at + QPoint(2, 24), QSize(tip->getViewWidth(), 22));
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen)
    screen = this->screen();
  if (screen) {
    const QRect area = screen->geometry();
    r.setWidth(std::min(r.width(), area.width()));
    if (r.right() > area.right())
      r.moveRight(area.right());
    if (r.left() < area.left())
      r.moveLeft(area.left());
    if (r.bottom() > area.bottom())
      r.moveBottom(at.y() - 2);
    if (r.top() < area.top())
      r.moveTop(area.top());
  }
  tip->setGeometry(r);
  tip->show();
  tip->raise();
}

void DKWHoverLabel::stopMouseEnterTimer() {
  check_timer_->Stop();
  checking_ = false;
}

void DKWHoverLabel::mouseExited() {
  stopMouseEnterTimer();
  show_timer_->Stop();
  removeTip();
}

void DKWHoverLabel::removeTip() {
  if (tips_view_)
    tips_view_->hide();
}

void DKWHoverLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  mouseEntered();
}

void DKWHoverLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  mouseExited();
}

}  // namespace lumora::app
