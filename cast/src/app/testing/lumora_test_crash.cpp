// The crash tests' build of Lumora: the program as it ships, and a switch that makes it fault in
// its own code once the crash capture is in place (LUMORA_TEST_CRASH=start), so a test sees the
// record of a real crash of the program, or end by an exit() on a thread of its own
// (LUMORA_TEST_CRASH=exit-thread) or on the crash module's, after a report that ends the program
// (LUMORA_TEST_CRASH=report-quit). Linked only into that test build (cast/cmake/lumora.cmake),
// never into the program users run.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/lumora_crash_report.h"
#include "capture/hzq_sig_handler.h"
#include "reporter/crash_reporter.h"

namespace lumora::app {
namespace {

// A reporter that refused to start installs no handler: nothing to wait for then.
void WaitForTheCrashCapture() {
  for (int i = 0; i < 1000 && CrashReporter::sharedInstance()->isInstalled() &&
                  !HzqSigHandler::sharedInstance()->installed();
       ++i)
    usleep(10000);
}

// Stands for what the libraries register once the program runs (the toolkit's caches, whose
// destructors free what its threads still use): an exit that runs it has torn the process down
// under those threads.
void TearDownAtExit() {
  static const char kLine[] = "lumora_test_crash: an exit handler ran under the running threads\n";
  [[maybe_unused]] ssize_t n = ::write(2, kLine, sizeof kLine - 1);
}

}  // namespace

__attribute__((noinline)) void CrashAtStartForTesting() {
  const char* ask = std::getenv("LUMORA_TEST_CRASH");
  if (!ask)
    return;
  const std::string what = ask;
  if (what == "exit-thread" || what == "report-quit") {
    WaitForTheCrashCapture();
    std::atexit(&TearDownAtExit);
    // Once the main thread is in its loop.
    std::thread([what] {
      usleep(500000);
      if (what == "exit-thread")
        std::exit(0);
      CrashReporter::sharedInstance()->reportException(5, std::string("TestBuildQuit"),
                                                       "the test build ends the program",
                                                       std::string("lumora_test_crash"), {}, true);
    }).detach();
    return;
  }
  if (what != "start")
    return;
  WaitForTheCrashCapture();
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
