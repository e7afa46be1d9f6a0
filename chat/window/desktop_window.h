// This process's desktop window as the shell sees it (one window a process).
#pragma once

class QWidget;

namespace platform::windows {
class WindowShell;
}

namespace desktop_window {

// The shell of the window the runner gave App; null while there is none.
platform::windows::WindowShell* shell();
// Stands in for the window in tests (not owned); nullptr goes back.
void setShellForTest(platform::windows::WindowShell* shell);
// Makes `area` a handle of the window: a drag with the left button moves the
// window, a double click maximises it or gives back its former frame. Presses
// that the area's children take stay theirs.
void dragsWindow(QWidget* area);

}  // namespace desktop_window
