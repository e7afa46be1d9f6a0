// The custom popup menu: a modal popup on the nearest navigator that lists
// entries near a rectangle, stays inside the window and completes with the
// chosen entry's value (null when it closes without a choice).
//
//   std::vector<PopupCustomMenuItem*> items{new PopupCustomMenuItem("copy", row)};
//   QVariant v = co_await showCustomMenu(this, items, {x, y, 999999, 999999}, {5});
#pragma once

#include <QColor>
#include <QMargins>
#include <QPointF>
#include <QSizeF>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// A rectangle by its distances from the window's left, top, right and bottom edges.
struct RelativeRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// Insets from the window's edges that a menu keeps clear (none on this desktop).
struct EdgeInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// The panel's rounded-rectangle border.
struct MenuShape {
  double radius = 0;
};

namespace popup_menu_layout {
inline constexpr double kScreenMargin = 8;
inline constexpr double kMinEntryHeight = 44;
inline constexpr double kWidthStep = 56;
inline constexpr double kMinWidth = 2 * kWidthStep;
inline constexpr double kMaxWidth = 5 * kWidthStep;

// The largest panel: the window less 8 + the inset on every side.
QSizeF maxPanelSize(QSizeF window, const EdgeInsets& padding);
// The smallest multiple of 56 not below the intrinsic width, within [112, 280].
double panelWidth(double intrinsicWidth);
// The panel's top-left corner in the window.
QPointF panelPosition(QSizeF window,
                      QSizeF panel,
                      const RelativeRect& position,
                      const EdgeInsets& padding,
                      Qt::LayoutDirection direction);
}  // namespace popup_menu_layout

// Base of the entries a popup menu takes.
class PopupCustomMenuEntry : public QWidget {
 public:
  explicit PopupCustomMenuEntry(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual QVariant entryValue() const = 0;
};

// One entry: its value, and a child view (usually a 44-high row with a text).
// The entry is always tappable and at least 44 high; `enabled` and `height`
// are carried for the callers only.
class PopupCustomMenuItem : public PopupCustomMenuEntry {
 public:
  PopupCustomMenuItem(QVariant value,
                      QWidget* child,
                      std::optional<QMargins> padding = std::nullopt,
                      bool enabled = true,
                      double height = popup_menu_layout::kMinEntryHeight);

  QVariant entryValue() const override { return value; }
  // Closes the menu with this entry's value.
  void handleTap();

  const QVariant value;
  const bool enabled;
  const double height;
  const std::optional<QMargins> padding;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool hovered_ = false;
};

// Pushes the menu on the navigator of `context` and completes when it closes.
// The menu owns the items from now on.
QCoro::Task<QVariant> showCustomMenu(QWidget* context,
                                     std::vector<PopupCustomMenuEntry*> items,
                                     RelativeRect position,
                                     MenuShape shape,
                                     std::optional<QColor> color = std::nullopt);

// The panel widget of an open menu (for callers that check what is shown).
class PopupMenuPanel;
