// App's entry routine, called by the runner once per window process.
#pragma once

#include "main/window_host.h"

#include <QStringList>

namespace app {

// Starts the window's start-up with the process arguments (without the
// program name) and returns at once; the window's event loop runs it.
void main(const QStringList& arguments, const WindowHost& host);

// Attaches every built page to its route (the root view does it at start; a process that opens
// windows without a root view, such as a test's hub, does it too).
void registerPages();

}  // namespace app
