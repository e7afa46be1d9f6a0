#include "platform/errorreport/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform::errorreport {

QStringList currentStackTrace(int skip) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
  QStringList out;
  for (int i = 1 + skip; i < n; ++i)
    out << (symbols ? QString::fromLocal8Bit(symbols.get()[i])
                    : QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(frames[i]), 0, 16));
  return out;
}

QString demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? QString::fromUtf8(d.get()) : QString::fromUtf8(name);
}

ExceptionText describeException(std::exception_ptr error) {
  if (!error)
    return {QStringLiteral("unknown"), QStringLiteral("unknown")};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return {demangle(typeid(e).name()), QString::fromUtf8(e.what())};
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return {t ? demangle(t->name()) : QStringLiteral("unknown"), QStringLiteral("unknown")};
  }
}

}  // namespace platform::errorreport
