#include "window/desktop_window.h"

#include "main/window_host.h"

#include "platform/windows/window_shell.h"

#include <memory>
#include <stdexcept>

namespace desktop_window {
namespace {

platform::windows::WindowShell* g_testShell = nullptr;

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

}  // namespace desktop_window
