#include "platform/windows/window_shell.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace platform::windows {
namespace {

ScreenInfo describe(QScreen* s, int id) {
  ScreenInfo info;
  info.id = id;
  info.frame = QRectF(s->geometry());
  info.workArea = QRectF(s->availableGeometry());
  info.scale = s->devicePixelRatio();
  return info;
}

int toPoints(double v) {
  return static_cast<int>(std::lround(v));
}

}  // namespace

QList<ScreenInfo> desktopScreens() {
  QList<ScreenInfo> out;
  const QList<QScreen*> all = QGuiApplication::screens();
  for (int i = 0; i < all.size(); ++i)
    out << describe(all[i], i);
  return out;
}

WidgetWindowShell::WidgetWindowShell(QWidget* window) : window_(window) {}

std::optional<ScreenInfo> WidgetWindowShell::screen() const {
  QScreen* s = window_->screen();
  if (!s)
    return std::nullopt;
  const int id = static_cast<int>(QGuiApplication::screens().indexOf(s));
  if (id < 0)
    return std::nullopt;
  return describe(s, id);
}

QList<ScreenInfo> WidgetWindowShell::screens() const {
  return desktopScreens();
}

std::optional<QRectF> WidgetWindowShell::contentRect() const {
  const QRect g = window_->geometry();
  if (!g.isValid())
    return std::nullopt;
  return QRectF(g);
}

void WidgetWindowShell::setGeometry(const WindowGeometry& geometry) {
  // The frame of a window with a title bar is the window manager's; its size
  // is only known once mapped, so a frame size is applied as the content size
  // less the frame's current margins.
  const QRect frame = window_->frameGeometry();
  const QRect content = window_->geometry();
  const QSizeF margins(frame.width() - content.width(), frame.height() - content.height());
  auto fromFrame = [&](const QSizeF& s) { return s - margins; };

  std::optional<QSizeF> minSize = geometry.minContentSize;
  if (geometry.minFrameSize && (!minSize || !geometry.preferContent))
    minSize = fromFrame(*geometry.minFrameSize);
  if (minSize)
    minimum_ = QSize(toPoints(minSize->width()), toPoints(minSize->height()));
  if (style_.resizable)
    window_->setMinimumSize(minimum_);

  std::optional<QSizeF> size = geometry.contentSize;
  if (geometry.frameSize && (!size || !geometry.preferContent))
    size = fromFrame(*geometry.frameSize);
  // A fixed window (not resizable) keeps whatever size it is given.
  if (size && !style_.resizable)
    window_->setFixedSize(toPoints(size->width()), toPoints(size->height()));
  else if (size)
    window_->resize(toPoints(size->width()), toPoints(size->height()));
  if (geometry.contentOrigin) {
    const QPoint at(toPoints(geometry.contentOrigin->x()), toPoints(geometry.contentOrigin->y()));
    // QWidget::move places the frame; the content's origin is asked for.
    window_->move(at - (content.topLeft() - frame.topLeft()));
  }
}

void WidgetWindowShell::setStyle(const WindowStyle& style) {
  style_ = style;
  Qt::WindowFlags flags = Qt::Window;
  switch (style.frame) {
    case FrameKind::normal:
      flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint;
      if (style.closable)
        flags |= Qt::WindowCloseButtonHint;
      if (style.minimisable)
        flags |= Qt::WindowMinimizeButtonHint;
      if (style.maximisable)
        flags |= Qt::WindowMaximizeButtonHint;
      if (style.fullScreen)
        flags |= Qt::WindowFullscreenButtonHint;
      break;
    case FrameKind::titleless:
    case FrameKind::none:
      // X11 has no frame without a title bar: both kinds are frameless, and
      // a drag in the window moves it (startSystemMove).
      flags |= Qt::FramelessWindowHint;
      break;
  }
  if (style.alwaysOnTop)
    flags |= Qt::WindowStaysOnTopHint;
  const bool wasVisible = window_->isVisible();
  if (window_->windowFlags() != flags)
    window_->setWindowFlags(flags);
  if (style.resizable) {
    window_->setMinimumSize(minimum_);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
  // Changing the flags unmaps the window; it stays as visible as it was.
  if (wasVisible && !window_->isVisible())
    window_->show();
}

void WidgetWindowShell::show() {
  window_->show();
}

void WidgetWindowShell::hide() {
  window_->hide();
}

void WidgetWindowShell::close() {
  window_->close();
}

void WidgetWindowShell::activate() {
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void WidgetWindowShell::deactivate() {
  window_->lower();
}

bool WidgetWindowShell::isActive() const {
  return window_->isActiveWindow();
}

bool WidgetWindowShell::isVisible() const {
  return window_->isVisible();
}

}  // namespace platform::windows
