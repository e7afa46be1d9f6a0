// The raw collection of one fatal signal: plain fixed-size structures that the signal handler
// fills in buffers made at install and writes with plain system calls. The record proper is made
// from it outside the crashing process (the saver, or the next start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hzq::raw {

constexpr uint32_t kMagic = 0x31525a48;  // "HZR1"
constexpr uint32_t kVersion = 2;
constexpr int kMaxFrames = 256;
constexpr int kMaxThreads = 256;
constexpr int kMaxModules = 512;
constexpr int kPathSize = 256;
constexpr int kBuildIdSize = 72;
constexpr int kStateSize = 64 * 1024;

// The x86-64 general registers of a context, named as the register block prints them.
struct Registers {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, rflags, cs, fs, gs;
};

struct Thread {
  int32_t tid;
  uint32_t crashed;
  uint32_t answered;  // the thread handed over its context
  uint32_t frameCount;
  char name[16];
  uint64_t frames[kMaxFrames];
  // The frames the stack scan guessed from words on the stack (a bit each, frame i in word
  // i / 64), and for the scan's frames the function each one's call site calls (0: an indirect
  // call, whose target is not known, or the frame-pointer walk's frames). The record leaves out
  // a guess whose call went to another function of the frame below's module.
  uint64_t guessed[kMaxFrames / 64];
  uint64_t callTargets[kMaxFrames];
};

inline bool frameGuessed(const Thread& t, uint32_t i) {
  return i < kMaxFrames && (t.guessed[i / 64] >> (i % 64)) & 1;
}

struct Module {
  uint64_t base;  // address of the ELF header in memory
  uint64_t bias;  // load bias: memory address minus the file's virtual address
  uint64_t size;
  char path[kPathSize];
  char buildId[kBuildIdSize];  // lower-case hex; "" without a note
};

struct Header {
  uint32_t magic;
  uint32_t version;
  int32_t pid;
  uint32_t crashCount;  // entries into the signal handler
  int64_t timeMs;
  // The signal information of the entry that wrote the collection.
  int32_t signo, code, errnoValue, senderPid, senderUid, status;
  uint64_t faultAddr;
  int64_t band;
  // The first entry's signal, kept when a later one collects again.
  int32_t firstSigno, firstCode, firstErrno, reserved0;
  uint64_t firstFaultAddr;
  int32_t crashTid;
  uint32_t hasRegisters;
  Registers registers;
  // The uncaught exception, when one came before the abort.
  char expType[256];
  char expReason[1024];
  uint32_t expFrameCount;
  uint64_t expFrames[kMaxFrames];
  // An exception raised while the crash was handled.
  uint32_t sdkFrameCount;
  uint64_t sdkFrames[64];
  char events[2][160];  // the handler's own session events
  uint32_t threadCount;
  uint32_t moduleCount;
  uint32_t stateSize;  // bytes of the process state snapshot that follow the modules
  uint32_t reserved;
};

// One collection as the saver reads it back.
struct Collection {
  Header header;
  std::vector<Thread> threads;
  std::vector<Module> modules;
  std::string state;
};

// The bytes of a collection held in the fixed layout (header, threads, modules, state).
size_t collectionSize(const Header& h);
// The largest collection: every count at its bound.
size_t maxCollectionSize();
// Reads a collection; nothing when the bytes are short, foreign or their counts out of range.
std::optional<Collection> decodeCollection(const char* data, size_t size);
std::vector<char> encodeCollection(const Collection& c);

// The process state the saver cannot see (session events, user values, scene values, model
// values), as "<kind>\x1f<key>\x1f<value>\x1e" entries.
struct StateEntry {
  char kind;  // 'E' event, 'U' user value, 'S' scene value, 'M' model value, 'X' model extra
  std::string key, value;
};
std::string encodeState(const std::vector<StateEntry>& entries);
std::vector<StateEntry> decodeState(const std::string& text);

}  // namespace hzq::raw
