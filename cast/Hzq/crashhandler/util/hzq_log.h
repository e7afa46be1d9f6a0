// Console lines of the crash module: written only when the module's log level reaches the
// line's severity ("<ERROR> <HZQ> " from 1, "<WARN> <HZQ> " from 3, "<INFO> <HZQ> " from 4).
// Error lines also reach the program's log at every level (setProgramLogSink).
#pragma once

#include <functional>
#include <string>

namespace hzq {

int logLevel();
void setLogLevel(int level);

// Where lines go (standard error by default); tests install their own sink.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);
// Where the program keeps its own log: error lines (failures and refusals) go there too,
// whatever the module's log level, so none is lost when the console lines are off.
void setProgramLogSink(LogSink sink);

void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Lines without a level tag: "<HZQ> " at every level.
void logAlways(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hzq
