#include "views/pop_view_tool.h"

#include "res/theme_manager.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

PopupView::PopupView(QWidget* anchor, QWidget* content, QWidget* parent)
    : QWidget(parent), anchor_(anchor), content_(content ? content : new QWidget) {
  setObjectName("popupView");
  content_->setParent(this);
  if (!content)
    content_->setFixedSize(0, 0);
  // The page fills the window.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(1, 1);
  place();
}

QPoint PopupView::panelPosition(QPoint anchorTopLeft, QSize panel, int windowHeight) {
  const int bottom = windowHeight - anchorTopLeft.y();
  return {anchorTopLeft.x(), windowHeight - bottom - panel.height()};
}

void PopupView::place() {
  QSize size = content_->sizeHint().isValid() ? content_->sizeHint() : content_->size();
  if (content_->maximumSize() == QSize(0, 0))
    size = QSize(0, 0);
  // The anchor's corner in this page, which covers the whole window.
  const QPoint anchorAt = anchor_ ? mapFromGlobal(anchor_->mapToGlobal(QPoint(0, 0))) : QPoint();
  content_->setGeometry(QRect(panelPosition(anchorAt, size, height()), size));
}

void PopupView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PopupView::mousePressEvent(QMouseEvent* event) {
  // A tap outside the panel closes the route (the panel takes its own clicks).
  event->accept();
  if (auto* nav = platform::navigator::Navigator::of(this))
    nav->popRoute(this);
}

namespace {
// The page of a route that fills the navigator.
class FullPage : public PopupView {
 public:
  using PopupView::PopupView;
  QSize sizeHint() const override { return QSize(1 << 20, 1 << 20); }
};
}  // namespace

void PopViewTool::showPopMenu(QWidget* context, QWidget* content, QWidget* anchor) {
  auto* nav = platform::navigator::Navigator::of(context);
  if (!nav)
    return;
  auto* page = new FullPage(anchor, content);
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("popView");
  options.popup = true;
  options.position = QPoint(0, 0);
  options.barrierDismissible = true;
  options.barrierColor = Qt::transparent;
  platform::async::spawn(nav->push(page, options));
}

void PopViewTool::dismissMenu(QWidget* context) {
  if (auto* nav = platform::navigator::Navigator::of(context))
    nav->pop();
}

MyContextMenu::MyContextMenu(QPoint position,
                             const std::vector<QWidget*>& children,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName("myContextMenu");
  box_ = new QWidget(this);
  box_->setObjectName("myContextMenuBox");
  const bool dark = ZVColors::isDark(parent);
  box_->setStyleSheet(QStringLiteral("#myContextMenuBox { background: %1; border-radius: 5px; }")
                          .arg(dark ? "black" : "white"));
  box_->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetMinimumSize);
  for (QWidget* child : children)
    column->addWidget(child);
  // As wide as its longest entry needs, and moved to lie inside the layer.
  int width = kWidth;
  for (QWidget* child : children)
    width = std::max(width, child->sizeHint().width());
  box_->setFixedWidth(width);
  box_->adjustSize();
  QPoint at = position;
  if (parent) {
    at.setX(std::clamp(at.x(), 0, std::max(0, parent->width() - box_->width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, parent->height() - box_->height())));
  }
  box_->move(at);
}
