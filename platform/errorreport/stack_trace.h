// The calling thread's stack as text lines, and a readable name of an exception.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace platform::errorreport {

// One line per frame, innermost first, leaving out `skip` frames of the caller.
QStringList currentStackTrace(int skip = 0);

struct ExceptionText {
  QString type;   // the run-time type, demangled ("std::runtime_error")
  QString value;  // what() of a std::exception, else "unknown"
};
ExceptionText describeException(std::exception_ptr error);
// The demangled form of a type name from typeid(...).name().
QString demangle(const char* name);

}  // namespace platform::errorreport
