#include "app/quit_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace lumora::app {
namespace {

// Runs `body` in a child process (the signals' dispositions are the process's own): its exit
// status, or -1 when it has not ended within `seconds` (it is killed then).
int InChild(const std::function<int()>& body, int seconds = 60) {
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(body());
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// How many bytes the socket end holds now.
int Held(int fd) {
  char buf[64];
  int held = 0;
  for (pollfd p = {fd, POLLIN, 0}; ::poll(&p, 1, 0) == 1;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    held += static_cast<int>(n);
  }
  return held;
}

bool Handled(int signal) {
  struct sigaction now = {};
  return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
         now.sa_handler != SIG_IGN;
}

TEST(QuitSignals, TheEndingSignalsAskForTheQuitAndTheOthersKeepWhatTheyHad) {
  enum Before { byDefault, ignored, handled };  // handled: by another part of the process
  struct Case {
    int signal;
    Before before;  // ignored: as nohup, or a shell for a job in the background, leaves it
    bool taken;
  } cases[] = {
      {SIGTERM, byDefault, true},
      {SIGINT, byDefault, true},
      {SIGHUP, byDefault, true},
      {SIGUSR1, byDefault, true},
      {SIGUSR2, byDefault, true},
      {SIGALRM, byDefault, true},
      {SIGVTALRM, byDefault, true},
      {SIGPROF, byDefault, true},
      {SIGIO, byDefault, true},
      {SIGPWR, byDefault, true},
      {SIGSTKFLT, byDefault, true},
      // A shell ignores these two for what it starts in the background; they end it whatever
      // they had.
      {SIGTERM, ignored, true},
      {SIGINT, ignored, true},
      {SIGTERM, handled, true},
      // nohup's SIGHUP stays ignored, and so does any other ending signal ignored from the start.
      {SIGHUP, ignored, false},
      {SIGUSR1, ignored, false},
      // A profiler's timer stays the profiler's.
      {SIGPROF, handled, false},
      // They ask for a core dump of the process as it stands.
      {SIGQUIT, byDefault, false},
      {SIGXCPU, byDefault, false},
      {SIGXFSZ, byDefault, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << strsignal(c.signal) << ", before " << c.before);
    const int status = InChild([&c] {
      sighandler_t before = SIG_DFL;
      if (c.before == ignored)
        before = SIG_IGN;
      if (c.before == handled)
        before = [](int) {};
      ::signal(c.signal, before);
      const int fd = TakeQuitSignals();
      if (fd < 0)
        return 2;
      if (!c.taken) {
        struct sigaction now = {};
        ::sigaction(c.signal, nullptr, &now);
        return now.sa_handler == before ? 0 : 3;
      }
      if (!Handled(c.signal))
        return 4;
      ::raise(c.signal);  // the process lives on; the socket holds the request
      return Held(fd) == 1 ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
  }
}

// 100,000 termination signals, on four threads at once while nothing reads the socket: no
// handler waits, and the socket holds one request.
TEST(QuitSignals, ABurstNeverBlocksAHandlerAndAsksOnce) {
  const int status = InChild([] {
    const int fd = TakeQuitSignals();
    if (fd < 0)
      return 2;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
      senders.emplace_back([] {
        for (int i = 0; i < 25000; ++i)
          ::kill(::getpid(), SIGTERM);
      });
    for (std::thread& s : senders)
      s.join();
    return Held(fd) == 1 ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "-1: the senders did not finish, a handler blocked";
}

}  // namespace
}  // namespace lumora::app
