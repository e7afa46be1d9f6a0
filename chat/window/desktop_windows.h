// What each kind of desktop window does at its start: its frame from the
// initial data or the screen, its style, the closing keys, and what a close
// request does. The main window's own behaviour is in MainWindowController.
#pragma once

#include "window/window_states.h"

#include "platform/windows/window_shell.h"

#include <QString>

#include <optional>

class QWidget;

namespace desktop_windows {

// The style of a window kind ("" or an unknown class: the main window).
platform::windows::WindowStyle styleOf(const QString& windowClass);

// The geometry a window starts with; none (with `error`) when its initial
// data cannot give one, and the window must not live on.
std::optional<platform::windows::WindowGeometry> startGeometry(
    const WindowState& state,
    const platform::windows::WindowShell& shell,
    QString* error);

// Sets the window's frame and style, its closing keys and close handling,
// and shows it. False when the window cannot start (logged); the caller ends
// the process then.
bool initialise(const WindowState& state, platform::windows::WindowShell& shell, QWidget* window);

}  // namespace desktop_windows
