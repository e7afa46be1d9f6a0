#include "views/mouse_region_hover_widget.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

MouseRegionHoverWidget::MouseRegionHoverWidget(QWidget* child, QColor hoverColor, QWidget* parent)
    : QWidget(parent), hoverColor_(hoverColor) {
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child)
    layout->addWidget(child);
}

void MouseRegionHoverWidget::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  event->accept();
}

void MouseRegionHoverWidget::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  event->accept();
}

void MouseRegionHoverWidget::paintEvent(QPaintEvent*) {
  if (!hover_)
    return;
  QPainter p(this);
  p.fillRect(rect(), hoverColor_);
}
