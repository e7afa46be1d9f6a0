// The collectors that turn a raw collection into the crash record's threads, frames, modules and
// register block. They run in the saver (or at the next start), never in the crashing process, so
// symbol names come from the modules' files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/hzq_raw_crash.h"
#include "crash/hzq_crash_data.h"

// Function names from an ELF file's symbol tables (the full table when the file keeps one, else
// the dynamic one), demangled.
// A function by its start address and the base of the module holding it.
struct HzqFunctionAt {
  uint64_t start = 0;
  uint64_t module = 0;
};

class HzqElfSymbols {
 public:
  struct Symbol {
    std::string name;
    uint64_t start = 0;
  };
  // `vaddr` is the file's virtual address; nothing when no function holds it.
  std::optional<Symbol> lookup(const std::string& path, uint64_t vaddr);

 private:
  struct Entry {
    uint64_t start, size;
    std::string name;
  };
  const std::vector<Entry>& tableOf(const std::string& path);
  std::map<std::string, std::vector<Entry>> tables_;
};

class HzqBinaryImageCollector {
 public:
  static HzqBinaryImageCollector* sharedInstance();
  // The images of a collection, in the loader's order; the Linux form of the loader's list.
  void setImages(const std::vector<hzq::raw::Module>& modules);
  std::vector<std::shared_ptr<HzqMachImageInfo>> getAllBinarys();
  std::shared_ptr<HzqMachImageInfo> getImageByAddr(uint64_t address);
  void collectBinaryInfos(HzqCrashData* record, const std::optional<std::string>& processName);
  static std::string hzq_encode16(const unsigned char* bytes, size_t size);
  static std::string getcpu(int type, int subType);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<HzqMachImageInfo>> hzqBinaryInfos_;
};

class HzqStackCollector {
 public:
  static HzqStackCollector* sharedInstance();
  std::optional<std::string> procName;
  bool needSymbol = true;

  std::vector<std::shared_ptr<HzqCrashAddrInfo>> createAddrInfos(
      const std::vector<uint64_t>& addresses);
  std::shared_ptr<HzqCrashAddrInfo> createAddrInfo(uint64_t address, int32_t index);
  // The frame cache is per collection here: one saver serves one process.
  void clearCache();
  // The function holding `address`, when an image's symbols name one.
  std::optional<HzqFunctionAt> functionAt(uint64_t address);

 private:
  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<HzqCrashAddrInfo>> allAdrMaps_;
  HzqElfSymbols symbols_;
};

// "%s + %d" (or "%s" at offset 0) of the function holding an address of an image; "" without.
std::string hzq_symbolicate(const HzqMachImageInfo& image,
                            uint64_t address,
                            HzqElfSymbols& symbols);

// The frame record of a return address inside `image`: its module and offset (the address with
// its low four bits cleared), the function's name when `lookUpName` and the name is known, else
// "<image base> + <offset>".
std::shared_ptr<HzqCrashAddrInfo> hzqFrameRecord(uint64_t address,
                                                 int32_t index,
                                                 const HzqMachImageInfo& image,
                                                 bool lookUpName,
                                                 HzqElfSymbols& symbols);

// The frames of a thread as its record shows them. A frame the stack scan guessed is left out
// when its own call contradicts it: a direct call to another function of the same module as
// the frame below it (a stale word on the stack that merely follows some call), so the record
// shows no call that did not happen. `functionAt` names the function holding an address.
std::vector<uint64_t> hzqConsistentFrames(
    const hzq::raw::Thread& thread,
    const std::function<std::optional<HzqFunctionAt>(uint64_t)>& functionAt);

class HzqRegisterDataCollector {
 public:
  static std::string registerBlock(uint32_t threadIndex, const hzq::raw::Registers& r);
};

// The crash-time collection over a raw collection: threads, short names, modules, registers,
// then the crash log.
struct HzqCrashModelValues;
void hzq_collect_crash_infos(HzqCrashData* record,
                             const hzq::raw::Collection& collection,
                             const HzqCrashModelValues& model);
