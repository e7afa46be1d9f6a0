// The stack scan: return addresses read off the stack where the frame-pointer chain does not
// reach (code without frame pointers). Runs inside the signal handlers.
#include "capture/hzq_capture_internal.h"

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

// Frames between the stack pointer and the first saved frame record: code without frame
// pointers (the C library's) leaves only its return addresses there.
constexpr uint32_t kLooseFrames = 16;
// How far up the stack the scan looks for a frame record, and how far apart two records of
// one chain may lie.
constexpr uint64_t kScanBytes = 64 * 1024;
constexpr uint64_t kMaxFrameSpan = 1024 * 1024;

}  // namespace

// The C library keeps no frame pointers, so a thread stopped inside it (a wait, abort) gives
// the walk nothing beyond its instruction pointer. The stack itself still holds the way back:
// it is read upwards from the stack pointer (through the kernel, so an unmapped page ends the
// scan instead of faulting), every word that points into a module's code just after a call is
// taken as a return address, and the first one stored right above a saved frame pointer (a word
// pointing further up the stack, at another such pair) is a frame record from which the chain is
// followed again. Nothing here locks or allocates: it runs inside the signal handlers.
uint32_t scanFrames(uint64_t ip, uint64_t sp, uint64_t* out, bool keepLoose) {
  sp &= ~uint64_t{7};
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
      if (inModule(word) && followsACall(word)) {
        uint64_t frame = where - sizeof(uint64_t);
        // A pointer up the stack below a code address is also what a pointer to a local
        // looks like: the record counts only when the one it points to holds a return address
        // as well.
        uint64_t next[2];
        if (where > sp && previous > frame && previous - frame < kMaxFrameSpan &&
            safeRead(previous, next, sizeof(next)) && inModule(next[1])) {
          out[n++] = word;
          return followChain(previous, out, n);
        }
        if (keepLoose && loose < kLooseFrames && n < raw::kMaxFrames) {
          out[n++] = word;
          ++loose;
        }
      }
      previous = word;
    }
    at = pageEnd;
  }
  return n;
}

}  // namespace hzq::capture::detail
