// One log line per statement: DKW_LOG_E << "text" << value; the line goes to the logger when
// the statement ends.
#pragma once

#include <sstream>
#include <string>

namespace lumora::log {
// The source name a line carries: the path less its build prefix (what precedes its "src/" or
// "include/" segment) and less its extension: "cast/src/mvc/x.cpp" gives "src/mvc/x".
std::string CutSourcePath(const char* src_path);
}  // namespace lumora::log

class __logwriter {
 public:
  // console non-zero: print only (PrintLogConsole); otherwise PrintLog. Levels outside 1 to 7
  // write nothing.
  __logwriter(int console, int level, const char* src_path, int line)
      : console_(console), level_(level), src_path_(src_path ? src_path : ""), line_(line) {}
  // The casting app's form: the source name is cut (CutSourcePath); the function name is
  // accepted and never written.
  __logwriter(int console, int level, const char* src_path, int line, const char* /*function*/)
      : console_(console),
        level_(level),
        src_path_(lumora::log::CutSourcePath(src_path)),
        line_(line) {}
  ~__logwriter();
  __logwriter(const __logwriter&) = delete;
  __logwriter& operator=(const __logwriter&) = delete;

  template <typename T>
  __logwriter& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  int console_;
  int level_;
  std::string src_path_;
  int line_;
  std::ostringstream stream_;
};

namespace lumora::log {
// Whether a line of this level reaches the log at all.
bool LogLevelPasses(int level);
}  // namespace lumora::log

// Turns the streamed statement into void, so that the level check below can
// skip it whole: a line the level drops is never formatted.
struct __logvoidify {
  void operator&(const __logwriter&) {}
};

#define DKW_LOG(level)                  \
  !::lumora::log::LogLevelPasses(level) \
      ? static_cast<void>(0)            \
      : ::__logvoidify() & ::__logwriter(0, (level), __FILE__, __LINE__)
#define DKW_LOG_E DKW_LOG(3)
#define DKW_LOG_I DKW_LOG(5)
#define DKW_LOG_W DKW_LOG(6)
#define DKW_LOG_D DKW_LOG(7)
