// Signal-safe building blocks: text without allocation, the clocks, futex waits and reads of
// the process's own memory that fail instead of faulting.
#include "capture/hzq_capture_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <ctime>

#include "util/hzq_log.h"

namespace hzq::capture::detail {

void safeCopy(char* dst, size_t size, const char* src) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < size; ++i)
    dst[i] = src[i];
  dst[i] = 0;
}

void safeLog(int minLevel, const char* prefix, SafeText& t) {
  if (hzq::logLevel() < minLevel)
    return;
  SafeText line;
  line.add(prefix).add(t.buf).add("\n");
  ssize_t ignored = write(STDERR_FILENO, line.buf, line.len);
  (void)ignored;
}

pid_t currentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void futexWait(std::atomic<int>* word, int seen, int64_t ms) {
  if (ms <= 0)
    return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000;
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void futexWake(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}

bool safeRead(uint64_t address, void* out, size_t size) {
  struct iovec local = {out, size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace hzq::capture::detail
