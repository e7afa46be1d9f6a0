// The signals that end the program from outside, taken to its quit road. A handler may run on
// any thread, many at once (a burst of signals), while the loop that reads their socket is
// busy or not running yet: it only marks the socket readable, the first time, and never blocks.
#pragma once

namespace lumora::app {

// Takes the signals whose default would end the process at once, bypassing the quit road:
// SIGTERM, SIGINT, SIGHUP (a terminal closed), SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGIO, SIGPWR and SIGSTKFLT. A signal ignored from the start stays ignored (nohup's SIGHUP),
// and one another part of the process handles already stays its own (a profiler's SIGPROF);
// SIGTERM and SIGINT are taken whatever they had, as a shell ignores them for the jobs it
// starts in the background.
// Left to their defaults: SIGQUIT, SIGXCPU and SIGXFSZ, which ask for a core dump of the
// process as it stands, and the crash signals, which are the crash module's.
// Returns the socket end that becomes readable once one of them has come (a single byte,
// however many came), or -1 when the socket could not be made and nothing was taken.
int TakeQuitSignals();

}  // namespace lumora::app
