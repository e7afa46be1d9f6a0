// The casting platform's logger: lines formatted on the caller's thread, printed to standard
// output when console printing is on, and appended to one file per local day in the log
// directory by the logger's own looper.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::log {

class Logger;

Logger* GetLogger();
void SetLogLevel(int level);  // 1..7; lines pass when their level is at most this
void SetLogPrintf(bool console);
void SetLogDir(const char* dir);
void SetLogDuration(uint64_t value);
void PrintLog(const char* src_path, int line, int level, const std::string& text);
// Prints the line only, whatever the console flag and the set level.
void PrintLogConsole(const char* src_path, int line, int level, const std::string& text);
// Writes every line logged before the call, then a flush marker line.
void FlushLog();
// Writes every line logged before the call and closes the file; the next write reopens it.
void CloseLog();
void Printf(int level, const std::string& tag, const std::string& text);

std::string GenerateLogTime();
std::string GenerateLogThreadId();
std::string GenerateLogProcessId();
std::string GenerateLogSrcPath(const std::string& src_path);

// Masks the values of secrets (passwords, tokens, tickets, keys, signatures, cookies, PINs,
// authorisation headers) in `text`; every line passes through it before it is written.
std::string RedactSecrets(const std::string& text);

// The clock behind line times and day files, in microseconds since 1970 (tests drive it);
// null goes back to the system clock.
using LogClock = int64_t (*)();
void SetLogClock(LogClock clock);

}  // namespace lumora::log
