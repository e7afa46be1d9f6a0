#include "app/toolbar_button.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app/dkw_window.h"
#include "app/lumora_style.h"
#include "dkw/base_adapter.h"
#include "dkw/util/clock.h"

namespace lumora::app {

namespace {

const QString kEndTitle = QStringLiteral("结束投屏");
// The end button's own backgrounds stand for its two drawn patterns.
const QColor kEndHover(0xe0, 0x4f, 0x4f);
const QColor kEndPressed(0xb0, 0x30, 0x30);

}  // namespace

DKWToolBarViewCloud::DKWToolBarViewCloud(QWidget* parent) : QWidget(parent) {
  resize(109, 40);
  setAttribute(Qt::WA_Hover, true);
  const bool face = HasFontFamily(QStringLiteral("PingFangSC-Regular"));
  logo_ = new QLabel(this);
  logo_->setGeometry(FlipRect(QRectF(12, 13, 16, 14), 40));
  title_ = new QLabel(QStringLiteral("添加投屏"), this);
  title_->setFont(LumoraFont(QStringLiteral("PingFangSC-Regular"), 14, 14));
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title_->setGeometry(FlipRect(QRectF(36, face ? 5 : 7, 60, 22), 40));
  setViewNormalStyle();
  QPointer<DKWToolBarViewCloud> self(this);
  guard_ = platform::CreateTimer(baseadapter::GetMainLoop(), [self] {
    if (self)
      self->changeButtonViewStatus();
  });
}

DKWToolBarViewCloud::~DKWToolBarViewCloud() {
  guard_->Stop();
}

void DKWToolBarViewCloud::setNormalButtonImage(const QPixmap& image) {
  normal_ = image;
  logo_->setPixmap(image);
}

void DKWToolBarViewCloud::setClickDisabled(bool disabled) {
  click_disabled_ = disabled;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
  }
  effect->setOpacity(disabled ? 0.3 : 1.0);
}

void DKWToolBarViewCloud::setViewNormalStyle() {
  selected_ = false;
  logo_->setPixmap(normal_);
  title_->setStyleSheet(QStringLiteral("color: white; background: transparent"));
}

void DKWToolBarViewCloud::setViewSelectedStyle() {
  selected_ = true;
  logo_->setPixmap(alternate_);
  title_->setStyleSheet(QStringLiteral("color: rgb(167, 167, 167); background: transparent"));
}

bool DKWToolBarViewCloud::isEndButton() const {
  return title_->text() == kEndTitle;
}

void DKWToolBarViewCloud::setBackground(QColor color) {
  background_ = color;
  update();
}

void DKWToolBarViewCloud::pointerEntered() {
  if (click_disabled_)
    return;
  setBackground(isEndButton() ? kEndHover : QColor(255, 255, 255, 38));
}

void DKWToolBarViewCloud::pointerExited() {
  if (click_disabled_)
    return;
  setBackground(Qt::transparent);
  setViewNormalStyle();
}

void DKWToolBarViewCloud::pressed() {
  if (click_disabled_)
    return;
  setBackground(isEndButton() ? kEndPressed : QColor(5, 5, 5, 51));
  setViewSelectedStyle();
  // Within the guard the press is only shown; its release reaches the plain release step.
  tracking_ = click_enabled_;
}

void DKWToolBarViewCloud::released(bool inside) {
  if (click_disabled_)
    return;
  if (!tracking_) {
    setBackground(QColor(255, 255, 255, 38));
    setViewNormalStyle();
    return;
  }
  tracking_ = false;
  if (!inside)
    return;                              // the selected style stays until the pointer leaves
  const QString title = title_->text();  // the action the button showed at the release
  click_enabled_ = false;
  guard_->Stop();
  guard_->Start(kClickGuardMs, false);
  setViewNormalStyle();
  if (delegate_)
    delegate_->toolBarDidClick(title);
}

void DKWToolBarViewCloud::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  pointerEntered();
}

void DKWToolBarViewCloud::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  pointerExited();
}

void DKWToolBarViewCloud::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    pressed();
}

void DKWToolBarViewCloud::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    released(rect().contains(event->position().toPoint()));
}

void DKWToolBarViewCloud::paintEvent(QPaintEvent*) {
  if (background_.alpha() == 0)
    return;
  QPainter p(this);
  p.fillRect(rect(), background_);
}

}  // namespace lumora::app
