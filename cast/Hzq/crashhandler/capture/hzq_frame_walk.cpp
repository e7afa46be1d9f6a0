// The frame-pointer walk of an interrupted context, which falls back on the stack scan where
// code without frame pointers broke the chain. Runs inside the signal handlers.
#include "capture/hzq_capture_internal.h"

#include <cstring>

namespace hzq::capture::detail {

// Follows the chain of saved frame pointers from `fp`, appending return addresses to `out`
// after its first `n` entries. A chain only ever runs up the stack: a pointer that does not is
// no saved frame, and ends the walk (a loop cannot fill the table).
uint32_t followChain(uint64_t fp, uint64_t* out, uint32_t n) {
  while (fp != 0 && n < raw::kMaxFrames) {
    uint64_t pair[2];
    if (!safeRead(fp, pair, sizeof(pair)))
      break;
    out[n++] = pair[1];
    if (pair[0] <= fp)
      break;
    fp = pair[0];
  }
  return n;
}

namespace {

uint32_t walkFrames(uint64_t fp, uint64_t ip, uint64_t* out) {
  if (fp == 0)
    return 0;
  out[0] = ip;
  return followChain(fp, out, 1);
}

}  // namespace

// Frames that lie in a loaded module: a walk through frames without frame pointers reads
// numbers that are no return addresses.
uint32_t framesInModules(const uint64_t* frames, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (inModule(frames[i]))
      ++count;
  return count;
}

// The frame-pointer walk, or the stack scan's frames where those reach further. A walk that
// starts in one module and returns at once into another may have come through code without
// frame pointers (the C library, called from ours): the frame pointer then still names the
// caller's frame, and the caller itself is missing from the walk, so the scan is asked too.
// `keepLoose` false leaves out the return addresses found outside the frame chain: a live
// sample that is compared with the one before must not differ by a stale word.
uint32_t contextFrames(const ucontext_t* uc, uint64_t* out, bool keepLoose, FrameGuesses* guesses) {
  if (guesses) {
    std::memset(guesses->guessed, 0, raw::kMaxFrames / 8);
    std::memset(guesses->callTargets, 0, raw::kMaxFrames * sizeof(uint64_t));
  }
  const greg_t* g = uc->uc_mcontext.gregs;
  uint32_t n =
      walkFrames(static_cast<uint64_t>(g[REG_RBP]), static_cast<uint64_t>(g[REG_RIP]), out);
  uint32_t good = framesInModules(out, n);
  if (good == n && n > 2 && moduleOf(out[0]) == moduleOf(out[1]))
    return n;
  uint64_t other[raw::kMaxFrames];
  uint64_t otherGuessed[raw::kMaxFrames / 64] = {};
  uint64_t otherTargets[raw::kMaxFrames] = {};
  FrameGuesses scanned{otherGuessed, otherTargets};
  uint32_t m = scanFrames(static_cast<uint64_t>(g[REG_RIP]), static_cast<uint64_t>(g[REG_RSP]),
                          static_cast<uint64_t>(g[REG_RBP]), other, keepLoose, &scanned);
  if (framesInModules(other, m) < good || (framesInModules(other, m) == good && m <= n))
    return n;
  std::memcpy(out, other, m * sizeof(uint64_t));
  if (guesses) {
    std::memcpy(guesses->guessed, otherGuessed, sizeof(otherGuessed));
    std::memcpy(guesses->callTargets, otherTargets, sizeof(otherTargets));
  }
  return m;
}

void registersOf(const ucontext_t* uc, raw::Registers* r) {
  const greg_t* g = uc->uc_mcontext.gregs;
  r->rax = g[REG_RAX];
  r->rbx = g[REG_RBX];
  r->rcx = g[REG_RCX];
  r->rdx = g[REG_RDX];
  r->rsi = g[REG_RSI];
  r->rdi = g[REG_RDI];
  r->rbp = g[REG_RBP];
  r->rsp = g[REG_RSP];
  r->r8 = g[REG_R8];
  r->r9 = g[REG_R9];
  r->r10 = g[REG_R10];
  r->r11 = g[REG_R11];
  r->r12 = g[REG_R12];
  r->r13 = g[REG_R13];
  r->r14 = g[REG_R14];
  r->r15 = g[REG_R15];
  r->rip = g[REG_RIP];
  r->rflags = g[REG_EFL];
  // cs, gs and fs share one word of the kernel's context.
  uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  r->cs = csgsfs & 0xffff;
  r->gs = (csgsfs >> 16) & 0xffff;
  r->fs = (csgsfs >> 32) & 0xffff;
}

}  // namespace hzq::capture::detail
