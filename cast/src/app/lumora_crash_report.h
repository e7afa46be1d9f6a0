// The casting program's crash reporting: the "crash" settings handed to the crash module, and
// the reporter's set-up at launch.
#pragma once

#include <json/json.h>

namespace lumora::app {

// The program's version, as the views and the crash records show it.
inline constexpr const char* kLumoraVersion = "2.2.0.6";

// The module's identity, upload host and folders from the settings' "crash" object; an empty
// version takes the program's, an empty build id the executable's ELF build id.
void ApplyCrashSettings(const Json::Value& crash);

// The crash module's error lines (failures, refusals) go to the program's log, whatever the
// module's own log level.
void RouteCrashModuleErrors();

// The reporter in the launch order: console log report, attached text, install with the
// program's bundle identifier, then (once it installed) the host name as user and the crash
// callback.
void InitCrashReport();

// Hands the application's state changes (active, inactive) and its quit to the crash module
// as life-cycle events; the module itself stays free of the toolkit.
void InstallCrashLifecycleHook();

// What the start runs once the crash capture is in place: nothing in the program users run. A
// build of the program for the crash tests sets one (app/testing) that faults in its own code.
using AfterCrashCaptureHook = void (*)();
void SetAfterCrashCaptureHook(AfterCrashCaptureHook hook);
AfterCrashCaptureHook GetAfterCrashCaptureHook();

}  // namespace lumora::app
