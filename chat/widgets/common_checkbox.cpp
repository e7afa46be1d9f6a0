#include "widgets/common_checkbox.h"

#include "res/theme_manager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

CommonCheckBox::CommonCheckBox(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  // The tap target is the box itself.
  setFixedSize(kSize, kSize);
  setEnabled(static_cast<bool>(onChanged_));
  setCursor(Qt::PointingHandCursor);
}

void CommonCheckBox::setValue(bool value) {
  if (value == value_)
    return;
  value_ = value;
  update();
}

void CommonCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && onChanged_ &&
      rect().contains(event->position().toPoint()))
    onChanged_(!value_);
}

void CommonCheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (!value_) {
    p.setPen(QPen(QColor::fromRgba(kBorderGrey), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(ZVColors::getPrimaryColor());
  p.drawEllipse(box);
  QPainterPath check;
  check.moveTo(kSize * 0.27, kSize * 0.52);
  check.lineTo(kSize * 0.43, kSize * 0.68);
  check.lineTo(kSize * 0.74, kSize * 0.36);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(check);
}

CommonCheckBox* getCommonCheckBox(bool value,
                                  std::function<void(bool)> onChanged,
                                  QWidget* parent) {
  return new CommonCheckBox(value, std::move(onChanged), parent);
}
