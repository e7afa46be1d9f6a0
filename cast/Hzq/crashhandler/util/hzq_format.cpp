#include "util/hzq_format.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace hzq {

std::string formatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    vsnprintf(out.data(), out.size() + 1, fmt, ap);
  va_end(ap);
  return out;
}

std::string currentThreadText() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return formatText("{number = %ld, name = %s}", static_cast<long>(syscall(SYS_gettid)), name);
}

}  // namespace hzq
