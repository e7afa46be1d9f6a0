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
  paintBox(p, QRectF(rect()), value_);
}

void CommonCheckBox::paintBox(QPainter& p, const QRectF& area, bool value) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = area.adjusted(0.5, 0.5, -0.5, -0.5);
  if (!value) {
    p.setPen(QPen(QColor::fromRgba(kBorderGrey), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
    p.restore();
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(ZVColors::getPrimaryColor());
  p.drawEllipse(box);
  const double side = area.width();
  QPainterPath check;
  check.moveTo(area.left() + side * 0.27, area.top() + side * 0.52);
  check.lineTo(area.left() + side * 0.43, area.top() + side * 0.68);
  check.lineTo(area.left() + side * 0.74, area.top() + side * 0.36);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(check);
  p.restore();
}

CommonCheckBox* getCommonCheckBox(bool value,
                                  std::function<void(bool)> onChanged,
                                  QWidget* parent) {
  return new CommonCheckBox(value, std::move(onChanged), parent);
}
