// App's entry routine, called by the runner once per window process.
#pragma once

#include "main/window_host.h"

#include <QStringList>

namespace app {

// Starts the window's start-up with the process arguments (without the
// program name) and returns at once; the window's event loop runs it.
void main(const QStringList& arguments, const WindowHost& host);

}  // namespace app
