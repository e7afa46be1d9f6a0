// The window methods the main window answers for its secondary windows, which
// hold no session of their own: one handler per name, run on the main
// window's loop.
#pragma once

#include "platform/windows/window_hub.h"

#include <QStringList>

namespace main_window_methods {

// The handler of `name`, or an empty function for a name that has none.
platform::windows::WindowHub::MethodHandler onMethodCall(const QString& name);
// Every name that has a handler.
QStringList names();

}  // namespace main_window_methods
