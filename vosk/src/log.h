// The receiver's log lines (standard error). Benchmarks and fuzzers switch them off.
#pragma once

namespace vosk {

void setLogEnabled(bool enabled);
bool logEnabled();
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vosk
