// The stack scan: return addresses read off the stack where the frame-pointer chain does not
// reach (code without frame pointers). Runs inside the signal handlers.
#include "capture/hzq_capture_internal.h"

#include <cstring>

namespace hzq::capture::detail {

namespace {

// Whether the code just before `address` is a call, as it is before every return address
// (a direct call, E8 and four bytes, or an indirect one, FF /2 in two to seven bytes): a word of
// the stack that points into code but follows no call is a stale pointer, not a frame.
bool followsACall(uint64_t address) {
  uint8_t code[8];
  if (address < sizeof(code) || !safeRead(address - sizeof(code), code, sizeof(code)))
    return false;
  if (code[sizeof(code) - 5] == 0xE8)
    return true;
  for (size_t k = 2; k <= 7; ++k) {
    const uint8_t* at = code + sizeof(code) - k;
    if (at[0] == 0xFF && ((at[1] >> 3) & 7) == 2)
      return true;
  }
  return false;
}

// The target of the jump a PLT entry makes through its GOT slot (endbr64 and bnd prefixes
// allowed), or `entry` itself when the code there is no such jump.
uint64_t throughPlt(uint64_t entry) {
  uint8_t code[11];
  if (!safeRead(entry, code, sizeof(code)))
    return entry;
  size_t at = 0;
  if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA)
    at = 4;  // endbr64
  if (code[at] == 0xF2)
    ++at;  // bnd
  if (code[at] != 0xFF || code[at + 1] != 0x25)
    return entry;
  int32_t rel;
  std::memcpy(&rel, code + at + 2, sizeof(rel));
  uint64_t slot = entry + at + 6 + static_cast<int64_t>(rel);
  uint64_t target = 0;
  if (!safeRead(slot, &target, sizeof(target)) || !inModule(target))
    return entry;
  return target;
}

// The call targets of the frames after the first, which the record judges the guesses by.
uint32_t noteCallTargets(const uint64_t* out, uint32_t n, FrameGuesses* guesses) {
  for (uint32_t i = 1; guesses && i < n; ++i)
    guesses->callTargets[i] = callTargetBefore(out[i]);
  return n;
}

// Frames between the stack pointer and the first saved frame record: code without frame
// pointers (the C library's) leaves only its return addresses there.
constexpr uint32_t kLooseFrames = 16;
// How far up the stack the scan looks for a frame record, and how far apart two records of
// one chain may lie.
constexpr uint64_t kScanBytes = 64 * 1024;
constexpr uint64_t kMaxFrameSpan = 1024 * 1024;

}  // namespace

uint64_t callTargetBefore(uint64_t ret) {
  uint8_t code[5];
  if (ret < sizeof(code) || !safeRead(ret - sizeof(code), code, sizeof(code)) || code[0] != 0xE8)
    return 0;
  int32_t rel;
  std::memcpy(&rel, code + 1, sizeof(rel));
  return throughPlt(ret + static_cast<int64_t>(rel));
}

// The C library keeps no frame pointers, so a thread stopped inside it (a wait, abort) gives
// the walk nothing beyond its instruction pointer. The stack itself still holds the way back:
// it is read upwards from the stack pointer (through the kernel, so an unmapped page ends the
// scan instead of faulting), every word that points into a module's code just after a call is
// taken as a return address, and the first one stored right above a saved frame pointer (a word
// pointing further up the stack, at another such pair) is a frame record from which the chain is
// followed again. Where the thread stood in the program's own code (which keeps frame pointers)
// and the context's frame pointer names a frame record a little up the stack, that record is the
// first one: what lies below it is the stopped function's own frame, whose words (a pair that
// looks like a record, the return address of a call that has returned) are stale data. Nothing
// here locks or allocates: it runs inside the signal handlers.
uint32_t scanFrames(uint64_t ip,
                    uint64_t sp,
                    uint64_t fp,
                    uint64_t* out,
                    bool keepLoose,
                    FrameGuesses* guesses) {
  sp &= ~uint64_t{7};
  uint64_t record[2];
  // Only the program's own code is known to keep frame pointers: inside the C library the
  // register may hold anything.
  bool fpRecord = moduleOf(ip) == 0 && fp > sp && fp - sp < kScanBytes && (fp & 7) == 0 &&
                  safeRead(fp, record, sizeof(record)) && inModule(record[1]) &&
                  followsACall(record[1]);
  uint32_t n = 0;
  out[n++] = ip;
  uint32_t loose = 0;
  uint64_t words[512];
  uint64_t previous = 0;  // the word below the one looked at
  for (uint64_t at = sp; at < sp + kScanBytes;) {
    uint64_t pageEnd = (at | 4095) + 1;
    size_t count = static_cast<size_t>(pageEnd - at) / sizeof(uint64_t);
    if (!safeRead(at, words, count * sizeof(uint64_t)))
      break;
    for (size_t i = 0; i < count; ++i) {
      uint64_t where = at + i * sizeof(uint64_t);
      uint64_t word = words[i];
      if (fpRecord && where == fp + sizeof(uint64_t)) {
        out[n++] = word;
        return noteCallTargets(out, record[0] > fp ? followChain(record[0], out, n) : n, guesses);
      }
      if (inModule(word) && followsACall(word)) {
        uint64_t frame = where - sizeof(uint64_t);
        // A pointer up the stack below a code address is also what a pointer to a local
        // looks like: the record counts only when the one it points to holds a return address
        // as well.
        uint64_t next[2];
        if (!fpRecord && where > sp && previous > frame && previous - frame < kMaxFrameSpan &&
            safeRead(previous, next, sizeof(next)) && inModule(next[1])) {
          out[n++] = word;
          return noteCallTargets(out, followChain(previous, out, n), guesses);
        }
        if (keepLoose && !fpRecord && loose < kLooseFrames && n < raw::kMaxFrames) {
          // Only a guess: a stale word that follows a call looks the same. The call site's
          // target lets the record judge it against the frame below.
          if (guesses)
            guesses->guessed[n / 64] |= uint64_t{1} << (n % 64);
          out[n++] = word;
          ++loose;
        }
      }
      previous = word;
    }
    at = pageEnd;
  }
  return noteCallTargets(out, n, guesses);
}

}  // namespace hzq::capture::detail
