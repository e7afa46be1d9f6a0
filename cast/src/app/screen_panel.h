// The casting screens' places on the main screen. The screens keep the frames of a window that
// covers the first screen (origin bottom left); on X11 without a compositor such a transparent
// window is not available, so each strip, notice and list is a small frameless top-level kept
// above other windows and placed at its frame's screen position.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace lumora::app {

// The first screen (the primary monitor), in Qt's virtual-desktop coordinates.
QRect MainScreenRect();
// Tests put in their own screen; an invalid rectangle brings the real one back.
void SetMainScreenForTesting(const QRect& screen);
// A frame with its origin at the bottom left of `screen`, in Qt's coordinates.
QRect ScreenRectFromBottomLeft(const QRectF& frame, const QRect& screen);
// A Qt screen point in the bottom-left coordinates of `screen`.
QPointF BottomLeftPoint(const QPoint& global, const QRect& screen);

// Where the pointer is (the X server's pointer; tests put in their own), in Qt coordinates.
using PointerSource = std::function<QPoint()>;
PointerSource DesktopPointerSource();

class ScreenPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenPanel(QWidget* parent = nullptr);
  // Places the panel by a bottom-left frame on the main screen.
  void setScreenFrame(const QRectF& frame);
  QRectF screenFrame() const { return frame_; }

 private:
  QRectF frame_;
};

}  // namespace lumora::app
