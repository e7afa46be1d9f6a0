// printf-style text of any length, for the module's record and log texts.
#pragma once

#include <string>

namespace hzq {

std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The calling thread for log lines: "{number = <thread id>, name = <name>}".
std::string currentThreadText();
}  // namespace hzq
