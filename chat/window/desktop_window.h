// This process's desktop window as the shell sees it (one window a process).
#pragma once

namespace platform::windows {
class WindowShell;
}

namespace desktop_window {

// The shell of the window the runner gave App; null while there is none.
platform::windows::WindowShell* shell();
// Stands in for the window in tests (not owned); nullptr goes back.
void setShellForTest(platform::windows::WindowShell* shell);

}  // namespace desktop_window
