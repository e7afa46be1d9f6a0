// How the program's process ends, whatever ends it: main's own return after the quit road, or an
// exit() from inside a library (the toolkit's when the X server is gone). An exit tears the
// process down (the crypto library's clean-up, the statics, the libraries' destructors) while
// the engine's, the platform's and the crash module's threads still run, and one of them then
// meets freed state (a fatal signal and a crash file for a crash that is not one). The end here
// writes what the exit's handlers would have kept (the reports' retry cache, the logs) and
// leaves without that teardown.
#pragma once

namespace lumora::app {

// Lives on the main thread from main's start (a thread_local of main's own): its destructor
// runs first in the exit that main's return makes, before any static's destructor and any exit
// handler, and ends the process there. An exit() called anywhere else goes to EndByExit (the
// program's own exit() hands it over); the guard's exit handler is the last resort for one
// that does not.
class ProcessEndGuard {
 public:
  ProcessEndGuard();
  ~ProcessEndGuard();
  ProcessEndGuard(const ProcessEndGuard&) = delete;
  ProcessEndGuard& operator=(const ProcessEndGuard&) = delete;
  // The status of main's own end (set just before it returns); an end without it is an exit
  // from elsewhere, and ends with 1 (the toolkit's status for a lost display).
  void setStatus(int status);
};

// The status an exit() on the main thread is ending with, told by the program's own ends that
// leave through exit() (an exit button): the guard's destructor runs before any exit handler and
// cannot read it, and without it an end not through main's return would be taken for the
// toolkit's and end with 1.
void SetEndStatus(int status);

// What an exit outside the quit road does first, on a thread of its own, before the process
// ends (the main loop may no longer run; the statics are still whole): the program leaves the
// room its cast was in, as its quit would have.
using UnexpectedEndStep = void (*)();
void SetUnexpectedEndStep(UnexpectedEndStep step);

// An exit(status) on any thread: ends the process at once, with the status the program's own
// end told (SetEndStatus) or else `status`, and as an end outside the quit road when it told
// none (after the unexpected end's step).
[[noreturn]] void EndByExit(int status);

// Writes what is kept at an end (the reports' retry cache, Lumora's log) and
// leaves the process with `status`, tearing nothing down.
[[noreturn]] void EndProcess(int status, bool own_end);

}  // namespace lumora::app
