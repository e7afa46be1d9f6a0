#include "window/desktop_window.h"

#include "main/window_host.h"
#include "utils/window_util.h"

#include "platform/async/spawn.h"
#include "platform/windows/window_shell.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <stdexcept>

namespace desktop_window {
namespace {

platform::windows::WindowShell* g_testShell = nullptr;

class WindowDragFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* area = static_cast<QWidget*>(watched);
    if (e->type() == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(e);
      if ((me->buttons() & Qt::LeftButton) && area->window()->windowHandle()) {
        area->window()->windowHandle()->startSystemMove();
        return true;
      }
    } else if (e->type() == QEvent::MouseButtonDblClick) {
      if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton)
        return false;
      if (platform::windows::WindowShell* window = shell())
        platform::async::spawn(WindowUtil::setWindowMaximized(*window));
      return true;
    }
    return false;
  }
};

}  // namespace

platform::windows::WindowShell* shell() {
  if (g_testShell)
    return g_testShell;
  static std::unique_ptr<platform::windows::WidgetWindowShell> own;
  static QWidget* ownFor = nullptr;
  QWidget* window = nullptr;
  try {
    window = app::windowHost().window;
  } catch (const std::logic_error&) {
    return nullptr;
  }
  if (!window)
    return nullptr;
  if (ownFor != window) {
    own = std::make_unique<platform::windows::WidgetWindowShell>(window);
    ownFor = window;
  }
  return own.get();
}

void setShellForTest(platform::windows::WindowShell* shell) {
  g_testShell = shell;
}

void dragsWindow(QWidget* area) {
  area->installEventFilter(new WindowDragFilter(area));
}

}  // namespace desktop_window
