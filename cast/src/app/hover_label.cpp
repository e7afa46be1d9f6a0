#include "app/hover_label.h"

#include <QCursor>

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
  if (!tips_view_)
    tips_view_ = new DKWHoverTipsView();
  return tips_view_;
}

bool DKWHoverLabel::tipShown() const {
  return tips_view_ && tips_view_->parentWidget() && tips_view_->isVisible();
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
  QWidget* content = parentWidget()->window();
  DKWHoverTipsView* tip = hoverTipsView();
  if (tip->parentWidget() != content)
    tip->setParent(content);
  tip->setTipsString(tips_);
  // 2 points right of the pointer; 46 below it for the panel's bottom edge, 22 high.
  const QPoint p = content->mapFromGlobal(pointer_());
  tip->setGeometry(p.x() + 2, p.y() + 24, tip->getViewWidth(), 22);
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
  if (tips_view_ && tips_view_->parentWidget())
    tips_view_->setParent(nullptr);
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
