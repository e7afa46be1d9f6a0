#include "views/custom_dialog_view.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QMouseEvent>

#include <cmath>

CustomDialogView::CustomDialogView(QWidget* child,
                                   bool isCenter,
                                   double left,
                                   double top,
                                   double bottom,
                                   std::optional<double> right,
                                   std::optional<double> width,
                                   QWidget* parent)
    : QWidget(parent),
      child_(child ? child : new QWidget),
      empty_(child == nullptr),
      isCenter_(isCenter),
      left_(left),
      top_(top),
      bottom_(bottom),
      right_(right),
      width_(width) {
  setObjectName("customDialogView");
  child_->setParent(this);
}

QRect CustomDialogView::childGeometry(QSize window,
                                      QSize hint,
                                      bool isCenter,
                                      double left,
                                      double top,
                                      double bottom,
                                      std::optional<double> right,
                                      std::optional<double> width) {
  if (isCenter) {
    const QSize s = hint.boundedTo(window);
    return {(window.width() - s.width()) / 2, (window.height() - s.height()) / 2, s.width(),
            s.height()};
  }
  const int x = static_cast<int>(std::lround(left));
  const int y = static_cast<int>(std::lround(top));
  int w;
  if (width)
    w = static_cast<int>(std::lround(*width));
  else if (right)
    w = window.width() - static_cast<int>(std::lround(*right)) - x;
  else
    w = hint.width();
  const int h = window.height() - static_cast<int>(std::lround(bottom)) - y;
  return {x, y, std::max(0, w), std::max(0, h)};
}

void CustomDialogView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (empty_) {
    child_->setGeometry(0, 0, 0, 0);
    return;
  }
  child_->setGeometry(
      childGeometry(size(), child_->sizeHint(), isCenter_, left_, top_, bottom_, right_, width_));
}

void CustomDialogView::mousePressEvent(QMouseEvent* event) {
  // Outside the child: close the route.
  event->accept();
  if (auto* nav = platform::navigator::Navigator::of(this))
    nav->popRoute(this);
}

void CustomDialogViewUtils::showCustomDialogView(QWidget* context,
                                                 double bottom,
                                                 QWidget* child,
                                                 double left,
                                                 double top,
                                                 bool isCenter,
                                                 std::optional<double> right,
                                                 std::optional<double> width) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav) {
    delete child;
    return;
  }
  auto* page = new CustomDialogView(child, isCenter, left, top, bottom, right, width);
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("customDialogView");
  options.popup = true;
  options.position = QPoint(0, 0);
  options.barrierDismissible = true;
  options.barrierColor = QColor(0, 0, 0, 138);  // black at 54 %
  platform::async::spawn(nav->push(page, options));
}
