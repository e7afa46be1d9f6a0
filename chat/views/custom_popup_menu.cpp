#include "views/custom_popup_menu.h"

#include "res/theme_manager.h"

#include "platform/navigator/navigator.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace popup_menu_layout {

QSizeF maxPanelSize(QSizeF window, const EdgeInsets& p) {
  return {std::max(0.0, window.width() - 2 * kScreenMargin - p.left - p.right),
          std::max(0.0, window.height() - 2 * kScreenMargin - p.top - p.bottom)};
}

double panelWidth(double intrinsicWidth) {
  const double steps = std::ceil(intrinsicWidth / kWidthStep);
  return std::clamp(steps * kWidthStep, kMinWidth, kMaxWidth);
}

QPointF panelPosition(QSizeF window,
                      QSizeF panel,
                      const RelativeRect& position,
                      const EdgeInsets& p,
                      Qt::LayoutDirection direction) {
  const double W = window.width(), H = window.height();
  const double w = panel.width(), h = panel.height();
  double x;
  if (position.left > position.right)
    x = W - position.right - w;  // grows to the left
  else if (position.left < position.right)
    x = position.left;  // grows to the right
  else
    x = direction == Qt::RightToLeft ? W - position.right - w : position.left;
  double y = position.top;
  if (x < kScreenMargin + p.left)
    x = kScreenMargin + p.left;
  else if (x + w > W - kScreenMargin - p.right)
    x = W - w - kScreenMargin - p.right;
  if (y < kScreenMargin + p.top)
    y = kScreenMargin + p.top;
  else if (y + h > H - kScreenMargin - p.bottom)
    y = H - p.bottom - kScreenMargin - h;
  return {x, y};
}

}  // namespace popup_menu_layout

using namespace popup_menu_layout;

// ---- entries ----

PopupCustomMenuItem::PopupCustomMenuItem(QVariant v,
                                         QWidget* child,
                                         std::optional<QMargins> pad,
                                         bool en,
                                         double h)
    : value(std::move(v)), enabled(en), height(h), padding(pad) {
  setObjectName("popupMenuItem");
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // The content box: at the vertical centre of its leading edge, at least 44
  // high whatever `height` says.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding.value_or(QMargins()));
  layout->setSpacing(0);
  if (child) {
    layout->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
  }
  setMinimumHeight(static_cast<int>(kMinEntryHeight));
}

void PopupCustomMenuItem::handleTap() {
  // The menu panel is the route's widget; popping it completes the menu.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (w->objectName() == QLatin1String("popupMenuPanel")) {
      if (auto* nav = platform::navigator::Navigator::of(w))
        nav->popRoute(w, value);
      return;
    }
  }
}

void PopupCustomMenuItem::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    handleTap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void PopupCustomMenuItem::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PopupCustomMenuItem::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void PopupCustomMenuItem::paintEvent(QPaintEvent*) {
  if (!hovered_)
    return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 0x14));  // rectangular highlight
}

// ---- the panel ----

class PopupMenuPanel : public QWidget {
 public:
  PopupMenuPanel(std::vector<PopupCustomMenuEntry*> items,
                 MenuShape shape,
                 QColor color,
                 QSizeF maxSize)
      : shape_(shape), color_(color) {
    setObjectName("popupMenuPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);  // no list padding
    column->setSpacing(0);
    double intrinsic = 0;
    double total = 0;
    for (PopupCustomMenuEntry* item : items) {
      column->addWidget(item);
      const QSize hint = item->sizeHint().expandedTo(item->minimumSizeHint());
      intrinsic = std::max(intrinsic, double(hint.width()));
      total += std::max(double(hint.height()), kMinEntryHeight);
      itemSizes_.push_back(QSizeF(hint.width(), std::max(double(hint.height()), kMinEntryHeight)));
    }
    const double width = std::min(panelWidth(intrinsic), maxSize.width());
    size_ = QSizeF(width, std::min(total, maxSize.height()));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list);
    // The surface is this panel's own painting. setWidget() turns the list's
    // background filling on; a filling child counts as opaque, so the panel
    // and everything under it skip its area, while the translucent list draws
    // no fill there either: the entries' texts would float over nothing.
    list->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);  // the menu's elevation
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 0x50));
    setGraphicsEffect(shadow);
    setFixedSize(size_.toSize());
    scroll_->setGeometry(rect());
  }

  QSize sizeHint() const override { return size_.toSize(); }
  QSizeF panelSize() const { return size_; }
  const std::vector<QSizeF>& itemSizes() const { return itemSizes_; }
  bool scrolls() const { return scroll_->verticalScrollBar()->maximum() > 0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawRoundedRect(QRectF(rect()), shape_.radius, shape_.radius);
  }

 private:
  MenuShape shape_;
  QColor color_;
  QSizeF size_;
  std::vector<QSizeF> itemSizes_;
  QScrollArea* scroll_ = nullptr;
};

QCoro::Task<QVariant> showCustomMenu(QWidget* context,
                                     std::vector<PopupCustomMenuEntry*> items,
                                     RelativeRect position,
                                     MenuShape shape,
                                     std::optional<QColor> color) {
  platform::navigator::Navigator* nav = platform::navigator::Navigator::of(context);
  if (!nav) {
    for (auto* item : items)
      delete item;
    co_return QVariant();
  }
  const QSizeF window = nav->size();
  const EdgeInsets padding;  // a desktop window has no safe-area insets
  const QColor surface =
      color.value_or(ZVColors::isDark(context) ? QColor(0xFF424242) : QColor(Qt::white));
  auto* panel = new PopupMenuPanel(std::move(items), shape, surface, maxPanelSize(window, padding));
  const QPointF at =
      panelPosition(window, panel->panelSize(), position, padding, nav->layoutDirection());
  platform::navigator::RouteOptions options;
  options.name = QStringLiteral("popupMenu");
  options.popup = true;
  options.position = at.toPoint();
  options.barrierDismissible = true;
  // Shown at once and removed at once: the route has no transition.
  QCoro::Task<QVariant> route = nav->push(panel, options);
  QVariant chosen = co_await std::move(route);
  co_return chosen;
}
