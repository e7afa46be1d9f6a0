#include "app/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace lumora::app {
namespace {

constexpr int kTaken[] = {SIGTERM,   SIGINT,  SIGHUP, SIGUSR1, SIGUSR2,  SIGALRM,
                          SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSTKFLT};

int g_write_end = -1;
std::atomic<bool> g_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnQuitSignal(int) {
  // One byte asks for the quit; every later signal has nothing to add. The socket does not
  // block either: a handler that waits for the loop could wait for good (the loop may be
  // the very thread it interrupted).
  if (g_asked.exchange(true))
    return;
  const int saved = errno;
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_write_end, &c, 1);
  errno = saved;
}

}  // namespace

int TakeQuitSignals() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
    return -1;
  g_write_end = fds[0];
  struct sigaction action = {};
  action.sa_handler = &OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kTaken) {
    struct sigaction before = {};
    if (signal != SIGTERM && signal != SIGINT && ::sigaction(signal, nullptr, &before) == 0 &&
        before.sa_handler != SIG_DFL)
      continue;
    ::sigaction(signal, &action, nullptr);
  }
  return fds[1];
}

}  // namespace lumora::app
