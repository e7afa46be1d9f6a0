// The casting program's crash reporting: the "crash" settings handed to the crash module, and
// the reporter's set-up at launch.
#pragma once

#include <json/json.h>

namespace lumora::app {

// The module's identity, upload host and folders from the settings' "crash" object.
void ApplyCrashSettings(const Json::Value& crash);

// The reporter in the launch order: console log report, attached text, install with the
// program's bundle identifier, the host name as user, the crash callback.
void InitCrashReport();

// Hands the application's state changes (active, inactive) and its quit to the crash module
// as life-cycle events; the module itself stays free of the toolkit.
void InstallCrashLifecycleHook();

// Where the crash callback writes one byte to ask the main loop to close the windows and quit
// (the write end of the program's quit pipe); -1 for none.
void SetCrashExitFd(int fd);

}  // namespace lumora::app
