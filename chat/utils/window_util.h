// The main window's three sizes: the home size after a login (the user's last
// size, or one derived from the screen's work area), the fixed login size after
// a logout (the size it started at), and the maximise toggle of the home page's drag areas.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace platform::windows {
class WindowShell;
}

// A window's frame by its edges.
struct FrameEdges {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool operator==(const FrameEdges&) const = default;
};

class WindowUtil {
 public:
  static constexpr int kMinHomeWidth = 1050;
  static constexpr int kMinHomeHeight = 600;
  // The login page's size, at the first start as after a logout.
  static constexpr int kLoginWidth = 800;
  static constexpr int kLoginHeight = 560;

  // Each acts on the window of `window`; an unknown screen leaves it as it is.
  static QCoro::Task<void> setWindowToHomeSize(platform::windows::WindowShell& window);
  static QCoro::Task<void> setWindowToLoginSize(platform::windows::WindowShell& window);
  // Commits "SET_WINDOW_MAX_ICON" with whether the window is now maximised.
  static QCoro::Task<void> setWindowMaximized(platform::windows::WindowShell& window);

  // Where a window of `size` opens in the work area `work`: centred, or, in a
  // second instance (多开), beside the first instance's window.
  static QPointF openingOrigin(QSizeF size, const QRectF& work);

  // The first window's content origin as the first instance hands it to a
  // second (多开): "x,y" in whole pixels; none for any other text.
  static std::optional<QPointF> firstWindowOrigin(const QString& text);

  // The frame before the last maximising; the window's own memory, zero until
  // the first.
  static FrameEdges originSize();
  static void resetForTest();
};
