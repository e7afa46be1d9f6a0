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

void EndAtExit(int status, void*) {
  EndProcess(status, g_status.load() >= 0);
}

}  // namespace

ProcessEndGuard::ProcessEndGuard() {
  // For an exit() on another thread, which runs no destructor of the main thread's.
  ::on_exit(&EndAtExit, nullptr);
}

ProcessEndGuard::~ProcessEndGuard() {
  const int status = g_status.load();
  // An exit on the main thread outside the quit road (the toolkit's on a lost display): the
  // statics are still whole here, before any exit handler, so the end's step can use them; on
  // a thread of its own, as this thread's thread-locals are gone.
  if (status < 0) {
    if (UnexpectedEndStep step = g_unexpected_step.load()) {
      try {
        std::thread(step).join();
      } catch (const std::system_error&) {
      }
    }
  }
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

void EndProcess(int status, bool own_end) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) {
    // On a thread of its own: an exit on the main thread has destroyed that thread's
    // thread-locals (the writers the log and the reports are serialised with among them) before
    // it gets here.
    auto write = [status, own_end] {
      if (!own_end) {
        APP_LOG(6, kSource) << "the process ends by an exit outside the quit road (status "
                            << status << "): nothing torn down under the threads that still run";
      }
      lumora::platform::WriteReportCachesAtExit();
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
