// One desktop window as the chat client's shell sees it: its screens, geometry,
// style and visibility. The windows are X11 top-levels of this process; other
// windows are other processes and are reached through the window hub only.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

class QWidget;

namespace platform::windows {

// A screen: its id (its place in the desktop's list of screens), its whole
// frame, the part windows may use and its scaling factor; logical points.
struct ScreenInfo {
  int id = 0;
  QRectF frame;
  QRectF workArea;
  double scale = 1.0;
};

enum class FrameKind {
  normal,     // the window manager's frame with its title bar
  titleless,  // no title bar; moved by a drag inside the window
  none,       // no frame at all
};

struct WindowStyle {
  FrameKind frame = FrameKind::normal;
  bool resizable = true;
  bool closable = true;
  bool minimisable = true;
  bool maximisable = true;
  bool fullScreen = true;
  bool alwaysOnTop = false;
  int level = 0;  // stacking level while always on top
};

// What to change of a window's geometry; unset fields stay as they are. A
// title-less or frameless window's frame is its content, so content and frame
// values agree there; with a frame, the content values win when both are given
// and `preferContent` is set.
struct WindowGeometry {
  std::optional<QPointF> contentOrigin;
  std::optional<QSizeF> contentSize;
  std::optional<QSizeF> frameSize;
  std::optional<QSizeF> minContentSize;
  std::optional<QSizeF> minFrameSize;
  bool preferContent = true;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The screen that holds most of the window, or none while it has none.
  virtual std::optional<ScreenInfo> screen() const = 0;
  virtual QList<ScreenInfo> screens() const = 0;
  // The content area's origin and size; none while the window has no geometry.
  virtual std::optional<QRectF> contentRect() const = 0;
  virtual void setGeometry(const WindowGeometry& geometry) = 0;
  virtual void setStyle(const WindowStyle& style) = 0;
  virtual WindowStyle style() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void close() = 0;
  // Brings the window to the front with the keyboard focus, out of the
  // minimised state.
  virtual void activate() = 0;
  // Gives up the front: X11 has no application deactivation, so the window is
  // lowered below the others.
  virtual void deactivate() = 0;
  virtual bool isActive() const = 0;
  virtual bool isVisible() const = 0;
};

// The shell over a top-level QWidget (not owned; it must outlive the shell).
class WidgetWindowShell final : public WindowShell {
 public:
  explicit WidgetWindowShell(QWidget* window);

  std::optional<ScreenInfo> screen() const override;
  QList<ScreenInfo> screens() const override;
  std::optional<QRectF> contentRect() const override;
  void setGeometry(const WindowGeometry& geometry) override;
  void setStyle(const WindowStyle& style) override;
  WindowStyle style() const override { return style_; }
  void show() override;
  void hide() override;
  void close() override;
  void activate() override;
  void deactivate() override;
  bool isActive() const override;
  bool isVisible() const override;

  QWidget* widget() const { return window_; }

 private:
  QWidget* window_;
  WindowStyle style_;
  QSize minimum_{0, 0};  // the minimum while resizable
};

// Every screen of the desktop, in the desktop's order.
QList<ScreenInfo> desktopScreens();

}  // namespace platform::windows
