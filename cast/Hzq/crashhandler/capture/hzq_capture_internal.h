// The parts of the signal path that its files share: signal-safe text and waits, the buffers
// made at install, the module map, the unwinder, the rendezvous of the threads and the raw
// store. Everything declared here that the handlers call only does plain system calls.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/hzq_raw_crash.h"

namespace hzq::capture::detail {

namespace raw = hzq::raw;

// ---- signal-safe text and waits (hzq_signal_safe.cpp) -------------------------------------

struct SafeText {
  char buf[512];
  size_t len = 0;
  SafeText& add(const char* s) {
    while (s && *s && len + 1 < sizeof(buf))
      buf[len++] = *s++;
    buf[len] = 0;
    return *this;
  }
  SafeText& num(int64_t v) {
    char tmp[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u && n < 23);
    if (v < 0)
      tmp[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i)
      out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return add(out);
  }
  SafeText& hex18(uint64_t v) {  // "%#018llx"
    char out[19];
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < 16; ++i)
      out[2 + i] = "0123456789abcdef"[(v >> ((15 - i) * 4)) & 0xf];
    out[18] = 0;
    return add(out);
  }
};

void safeCopy(char* dst, size_t size, const char* src);
// Console lines from the handler: written straight to standard error.
void safeLog(int minLevel, const char* prefix, SafeText& t);
pid_t currentTid();
int64_t nowMs();
int64_t monotonicMs();
void futexWait(std::atomic<int>* word, int seen, int64_t ms);
void futexWake(std::atomic<int>* word);
// Reads own memory through the kernel, so a bad pointer fails the read instead of faulting.
bool safeRead(uint64_t address, void* out, size_t size);

// ---- state made at install (hzq_sig_handler.cpp) ------------------------------------------

struct Buffers {
  raw::Header header;
  raw::Thread threads[raw::kMaxThreads];
};

extern Buffers* g_buf;  // the collection being filled
extern std::atomic<bool> g_crashInProgress;
// How long the handler waits for the saver, and for the other threads.
extern int g_waitMs;
extern int g_rendezvousMs;
// Taken by the set-up and the refreshes outside the handler.
extern std::mutex g_refreshLock;

// ---- the module map (hzq_module_map.cpp) --------------------------------------------------

// Whether `address` lies in the code of a loaded module (in the module at all where its code
// was not read).
bool inModule(uint64_t address);
// The module whose image holds `address` (-1: none; 0 is the program itself).
int moduleOf(uint64_t address);
// The table the handler copies into the collection.
const raw::Module* publishedModules(uint32_t* count);
// The two module tables the handler reads (one is refreshed while the other serves).
void allocateModuleTables();

// ---- the frame-pointer walk (hzq_frame_walk.cpp) ------------------------------------------

// Follows the chain of saved frame pointers from `fp`, appending return addresses to `out`
// after its first `n` entries.
uint32_t followChain(uint64_t fp, uint64_t* out, uint32_t n);
// Frames that lie in a loaded module.
uint32_t framesInModules(const uint64_t* frames, uint32_t n);
// Where the scan notes the frames it guessed: a bit per frame and the call site's target (the
// fields of a collection's thread).
struct FrameGuesses {
  uint64_t* guessed;      // kMaxFrames bits
  uint64_t* callTargets;  // kMaxFrames entries
};
// The frames of an interrupted context, innermost first: the walk, or the scan where it reaches
// further. `keepLoose` false leaves out the return addresses found outside the frame chain;
// `guesses`, when given, gets the scan's marks (all clear for the walk's frames).
uint32_t contextFrames(const ucontext_t* uc,
                       uint64_t* out,
                       bool keepLoose = true,
                       FrameGuesses* guesses = nullptr);
void registersOf(const ucontext_t* uc, raw::Registers* r);

// ---- the stack scan (hzq_stack_scan.cpp) --------------------------------------------------

// Return addresses read off the stack from `sp` up, innermost first after `ip`; `fp` is the
// context's frame pointer (0: none known).
uint32_t scanFrames(uint64_t ip,
                    uint64_t sp,
                    uint64_t fp,
                    uint64_t* out,
                    bool keepLoose = true,
                    FrameGuesses* guesses = nullptr);
// The function a call just before the return address `ret` calls, through a PLT entry to the
// function it jumps to; 0 for an indirect call or no call.
uint64_t callTargetBefore(uint64_t ret);

// ---- the rendezvous of the other threads (hzq_rendezvous.cpp) -----------------------------

extern int g_rendezvousSig;
void installRendezvousHandler();
// Lists the threads into the collection, the crashed one first given its own context; returns
// how many were asked to hand over theirs.
int listThreads(pid_t crashed, const ucontext_t* uc);
void releaseThreads();

// ---- the hang sampler's signal (hzq_thread_sampler.cpp) -----------------------------------

// Inside the rendezvous handler: true when the signal was a sample asked of this thread, whose
// frames are then written.
bool answerSample(pid_t self, void* context);

// ---- the raw store and the saver (hzq_crash_store.cpp) ------------------------------------

bool storeCollection();
bool openRawFile();
void startSaver();

}  // namespace hzq::capture::detail
