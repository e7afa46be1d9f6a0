// The human-readable report of a fatal signal, stored as the record's `crashlog`.
#pragma once

#include <cstdint>
#include <string>

class HzqCrashData;
struct HzqCrashModelValues;

// Writes the report into `record->crashlog`; always true.
bool generateCrashLog(HzqCrashData* record, const HzqCrashModelValues& model);
// The same with the clock and the resource folder given (tests).
std::string crashLogText(const HzqCrashData& record,
                         const HzqCrashModelValues& model,
                         int64_t nowMs,
                         const std::string& dateText,
                         const std::string& resourcePath);
