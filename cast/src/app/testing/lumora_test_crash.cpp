// The crash tests' build of Lumora: the program as it ships, and a switch that makes it fault in
// its own code once the crash capture is in place (LUMORA_TEST_CRASH=start), so a test sees the
// record of a real crash of the program. Linked only into that test build
// (cast/cmake/lumora.cmake), never into the program users run.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/lumora_crash_report.h"
#include "capture/hzq_sig_handler.h"
#include "reporter/crash_reporter.h"

namespace lumora::app {

__attribute__((noinline)) void CrashAtStartForTesting() {
  const char* ask = std::getenv("LUMORA_TEST_CRASH");
  if (!ask || std::strcmp(ask, "start") != 0)
    return;
  // A reporter that refused to start installs no handler: nothing to wait for then.
  for (int i = 0; i < 1000 && CrashReporter::sharedInstance()->isInstalled() &&
                  !HzqSigHandler::sharedInstance()->installed();
       ++i)
    usleep(10000);
  int* volatile nowhere = nullptr;
  int* p = nowhere;
  asm volatile("movl $1, (%0)" ::"r"(p) : "memory");
}

namespace {
// Set before main runs: this file is part of the test build's own program.
[[maybe_unused]] const bool kHooked = [] {
  SetAfterCrashCaptureHook(&CrashAtStartForTesting);
  return true;
}();
}  // namespace

}  // namespace lumora::app
