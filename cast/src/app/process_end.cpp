#include "app/process_end.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/app_log.h"
#include "base/log/logger.h"
#include "dkw/report.h"
#include "util/hzq_background_queue.h"

namespace lumora::app {
namespace {

constexpr char kSource[] = "ProcessEnd";

std::atomic<int> g_status{-1};
std::atomic<UnexpectedEndStep> g_unexpected_step{nullptr};

// The unexpected end's step, once whichever end comes first: the statics are still whole here,
// before any exit handler, so the step can use them; on a thread of its own, as the ending
// thread's thread-locals may be gone.
void RunUnexpectedEndStep() {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true))
    return;
  if (UnexpectedEndStep step = g_unexpected_step.load()) {
    try {
      std::thread(step).join();
    } catch (const std::system_error&) {
    }
  }
}

void EndAtExit(int status, void*) {
  EndProcess(status, g_status.load() >= 0);
}

}  // namespace

ProcessEndGuard::ProcessEndGuard() {
  // For an exit that does not come through EndByExit (one the C library makes on its own).
  ::on_exit(&EndAtExit, nullptr);
}

ProcessEndGuard::~ProcessEndGuard() {
  const int status = g_status.load();
  if (status < 0)
    RunUnexpectedEndStep();
  EndProcess(status >= 0 ? status : 1, status >= 0);
}

void ProcessEndGuard::setStatus(int status) {
  SetEndStatus(status);
}

void SetUnexpectedEndStep(UnexpectedEndStep step) {
  g_unexpected_step = step;
}

void SetEndStatus(int status) {
  g_status = status < 0 ? 1 : status;
}

void EndByExit(int status) {
  const int told = g_status.load();
  if (told < 0)
    RunUnexpectedEndStep();
  EndProcess(told >= 0 ? told : status, told >= 0);
}

void EndProcess(int status, bool own_end) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) {
    // On a thread of its own: an exit on the main thread has destroyed that thread's
    // thread-locals (the writers the log and the reports are serialised with among them) before
    // it gets here.
    // An exit inside one of the crash module's queued jobs (its report that ends the program):
    // the jobs before it have run, and the drain would wait for the job that waits for it.
    const bool drain = !hzq::inBackground();
    auto write = [status, own_end, drain] {
      if (!own_end) {
        APP_LOG(6, kSource) << "the process ends by an exit outside the quit road (status "
                            << status << "): nothing torn down under the threads that still run";
      }
      lumora::platform::WriteReportCachesAtExit();
      if (drain)
        hzq::drainBackground();
      lumora::log::CloseLog();
    };
    try {
      std::thread(write).join();
    } catch (const std::system_error&) {
      write();
    }
  }
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace lumora::app
