// Capture of the process's fatal events: the six fatal signals and the uncaught C++ exception.
// Everything the signal path touches is made at install; inside the handler only plain system
// calls run (no allocation, no lock, no log sink), and the record itself is made by the saver
// process, or at the next start from the raw file written first.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/hzq_raw_crash.h"

// The uncaught-exception side (std::set_terminate).
class HzqNSExpHandler {
 public:
  static HzqNSExpHandler* sharedInstance();
  bool install();
  bool uninstall();
  bool checkHandler();
  void enableHandler(bool enable) { handlerEnable_ = enable; }
  bool enableSignalHandlerCheck(bool enable) { return signalHandlerResetable_ = enable; }
  bool isSignalHandlerCheckEnable() const { return signalHandlerResetable_; }

 private:
  bool signalHandlerResetable_ = false;
  bool handlerEnable_ = true;
};

class HzqSigHandler {
 public:
  static HzqSigHandler* sharedInstance();
  bool install();
  bool uninstall();
  bool reset();
  bool checkHandler();
  void enableHandler(bool enable) { handlerEnable_ = enable; }
  // The alternate signal stack of the calling thread (threads the program starts call it too).
  bool InitAltStack();
  bool UnInitAltStack();
  bool installed() const;

 private:
  bool handlerEnable_ = true;
};

extern "C" void hzq_signal_handler(int sig, siginfo_t* info, void* context);
void hzq_objc_uncaught_handler();
void hzq_uninstall_signal_handler();
// Signal number and code as texts: the table names, else the decimal numbers. `buffer` holds at
// least 32 bytes; the texts point into it or into the tables.
void hzq_map_sig_name(const siginfo_t* info, char* buffer, const char** name, const char** code);

namespace hzq::capture {

// The set-up of the signal path: buffers, the module table, the raw file, the saver. Called by
// the signal side's install; true when the raw file is open (the saver may be missing).
bool prepare();
// Re-reads the loaded modules and the process state into the tables the handler copies; outside
// the handler only (install, the crash handler's periodic check, after the state changes).
void refreshModules();
void refreshState();
// The loaded modules now, for a record made inside the running process (a hang).
std::vector<raw::Module> currentModules();
// Walks the stack of another thread of the process while it is stopped: the thread is sent the
// rendezvous signal and walks itself from its interrupted context inside the handler, then goes
// on. Frames innermost first into `out` (at most `max`); 0 when the thread did not answer within
// `waitMs`, when no crash handling was prepared (the signal has no handler) or while a crash is
// handled. One caller at a time (the hang monitor's thread); never for the calling thread.
uint32_t sampleThread(pid_t tid, uint64_t* out, uint32_t max, int waitMs);
// Makes the rendezvous signal's handler, without the rest of the crash handling (tests of
// sampling; the crash handling's set-up makes it too).
void prepareSampling();
// Whether a crash is being handled in this process (either handler sets it).
bool crashInProgress();
void setCrashInProgress(bool value);
// The application's callback, run after the crash is on disk.
void setUserCallback(int (*callback)());
// Ends the saver (tests; a normal exit ends it by closing the socket).
void stopSaverForTesting();
int saverPidForTesting();
std::string rawFilePath();

}  // namespace hzq::capture
