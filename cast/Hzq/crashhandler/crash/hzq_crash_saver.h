// Makes the crash record of a raw collection: in the saver process while the crashed program
// waits, or at the next start from a raw file that no saver acknowledged.
#pragma once

#include <memory>
#include <string>

#include "capture/hzq_raw_crash.h"
#include "crash/hzq_crash_model.h"

class HzqCrashData;
class HzqFilePersistHandler;

// The crash record of a collection, by the signal handler's rules (type, error, address, the
// first signal's lines), with its threads, modules, registers and crash log.
std::shared_ptr<HzqCrashData> hzqCrashDataFromCollection(const hzq::raw::Collection& c,
                                                         HzqCrashModelValues* model);
enum class HzqSaveResult {
  kStored,
  kDropped,     // by the crash handler's filters: nothing to keep
  kNotWritten,  // the record could not be written: its raw copy must stay
};
// Builds the record and stores it through the crash handler.
HzqSaveResult hzqSaveCollection(const hzq::raw::Collection& c, HzqFilePersistHandler* persist);
// Raw files of programs that have ended become records; returns how many. A file whose owner
// still runs (it holds the file's lock) is left alone, and so is one whose record could not be
// written, for the next start.
int hzqRecoverPendingCrashes(HzqFilePersistHandler* persist);
// The saver's loop over its socket: one collection in, the record stored, the raw file emptied,
// one acknowledgement out. Returns the process's exit status.
int hzqRunCrashSaver(int fd, const std::string& rawPath);
