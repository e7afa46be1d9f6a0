// The stack scan over a stack laid out by hand: which words it takes for return addresses,
// which of them it marks as guesses, and the call targets it notes for the record to judge.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "capture/hzq_capture_internal.h"
#include "capture/hzq_sig_handler.h"

namespace detail = hzq::capture::detail;

namespace {

__attribute__((noinline)) uint64_t returnAddressOfTheCall() {
  return reinterpret_cast<uint64_t>(__builtin_return_address(0));
}

// The address just after a direct call of returnAddressOfTheCall.
__attribute__((noinline)) uint64_t afterADirectCall() {
  uint64_t r = returnAddressOfTheCall();
  asm volatile("" : "+r"(r));
  return r;
}

uint64_t (*volatile g_indirect)() = returnAddressOfTheCall;

// The address just after an indirect call (through a pointer) of the same function.
__attribute__((noinline)) uint64_t afterAnIndirectCall() {
  uint64_t r = g_indirect();
  asm volatile("" : "+r"(r));
  return r;
}

// Two pages of stack with nothing mapped above them, so the scan ends there.
class FakeStack {
 public:
  FakeStack() {
    long page = sysconf(_SC_PAGESIZE);
    size_ = static_cast<size_t>(page) * 3;
    void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<uint64_t*>(m);
    mprotect(reinterpret_cast<char*>(m) + page * 2, static_cast<size_t>(page), PROT_NONE);
  }
  ~FakeStack() { munmap(base_, size_); }
  uint64_t* words() { return base_; }
  uint64_t at(size_t i) const { return reinterpret_cast<uint64_t>(base_ + i); }

 private:
  uint64_t* base_;
  size_t size_;
};

}  // namespace

TEST(HzqStackScanTest, WordsAfterACallAreGuessesWithTheirCallTargets) {
  hzq::capture::prepareSampling();  // the module map the scan judges code addresses by
  const uint64_t direct = afterADirectCall();
  const uint64_t indirect = afterAnIndirectCall();
  const uint64_t start = reinterpret_cast<uint64_t>(&afterADirectCall);
  const uint64_t ip = reinterpret_cast<uint64_t>(&returnAddressOfTheCall) + 4;
  const uint64_t called = reinterpret_cast<uint64_t>(&returnAddressOfTheCall);
  ASSERT_EQ(detail::callTargetBefore(direct), called);
  EXPECT_EQ(detail::callTargetBefore(indirect), 0u);
  EXPECT_EQ(detail::callTargetBefore(start), 0u);

  struct Case {
    const char* what;
    std::vector<uint64_t> loose;  // the words below the frame record
    bool keepLoose;
    std::vector<uint64_t> frames;  // after the instruction pointer, before the record's
    std::vector<uint64_t> targets;
  } cases[] = {
      {"a word after a direct call", {direct}, true, {direct}, {called}},
      {"a word after an indirect call", {indirect}, true, {indirect}, {0}},
      {"a code address after no call, and numbers", {start, 0x1234, 0}, true, {}, {}},
      {"several, in stack order", {indirect, 7, direct}, true, {indirect, direct}, {0, called}},
      {"guesses left out", {direct, indirect}, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStack stack;
    uint64_t* w = stack.words();
    size_t k = 0;
    for (uint64_t word : c.loose)
      w[k++] = word;
    // A frame record (saved frame pointer, return address) pointing at a last one up the stack.
    size_t record = k, last = k + 8;
    w[record] = stack.at(last);
    w[record + 1] = direct;
    w[last] = 0;
    w[last + 1] = indirect;

    uint64_t out[hzq::raw::kMaxFrames];
    uint64_t guessed[hzq::raw::kMaxFrames / 64] = {};
    uint64_t targets[hzq::raw::kMaxFrames] = {};
    detail::FrameGuesses guesses{guessed, targets};
    uint32_t n = detail::scanFrames(ip, stack.at(0), 0, out, c.keepLoose, &guesses);

    std::vector<uint64_t> expected = {ip};
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    expected.push_back(direct);    // the record's return address
    expected.push_back(indirect);  // and the one of the record it points to
    EXPECT_EQ(std::vector<uint64_t>(out, out + n), expected);
    for (uint32_t i = 0; i < n; ++i) {
      bool isGuess = i >= 1 && i <= c.frames.size();
      EXPECT_EQ((guessed[i / 64] >> (i % 64)) & 1, isGuess ? 1u : 0u) << i;
      if (isGuess) {
        EXPECT_EQ(targets[i], c.targets[i - 1]) << i;
      }
    }
    // The record's frame has its call noted too: the record judges guesses by the call above.
    EXPECT_EQ(targets[c.frames.size() + 1], called);
  }
}

// Stopped in the program's own code with the frame pointer at a record up the stack: what lies
// below it is that function's own frame, whose words are stale data, and the chain starts there.
TEST(HzqStackScanTest, TheFramePointersRecordIsTheFirstOne) {
  hzq::capture::prepareSampling();
  const uint64_t direct = afterADirectCall();
  const uint64_t indirect = afterAnIndirectCall();
  const uint64_t ip = reinterpret_cast<uint64_t>(&returnAddressOfTheCall) + 4;
  FakeStack stack;
  uint64_t* w = stack.words();
  // A stale pair at 0 (pointing at a stale one at 4), the context's record at 10, its caller's
  // at 20, whose saved frame pointer ends the chain.
  w[0] = stack.at(4);
  w[1] = indirect;
  w[4] = 0;
  w[5] = indirect;
  w[10] = stack.at(20);
  w[11] = direct;
  w[20] = 0;
  w[21] = indirect;
  uint64_t out[hzq::raw::kMaxFrames];
  uint64_t guessed[hzq::raw::kMaxFrames / 64] = {};
  uint64_t targets[hzq::raw::kMaxFrames] = {};
  detail::FrameGuesses guesses{guessed, targets};
  uint32_t n = detail::scanFrames(ip, stack.at(0), stack.at(10), out, true, &guesses);
  EXPECT_EQ(std::vector<uint64_t>(out, out + n), (std::vector<uint64_t>{ip, direct, indirect}));
  EXPECT_EQ(guessed[0], 0u);
  // Without the frame pointer the stale pair is taken for the first record.
  n = detail::scanFrames(ip, stack.at(0), 0, out, true, &guesses);
  EXPECT_EQ(std::vector<uint64_t>(out, out + n), (std::vector<uint64_t>{ip, indirect, indirect}));
  // Inside the C library the register is no frame pointer: the scan goes by the stack alone.
  const uint64_t inLibc = reinterpret_cast<uint64_t>(dlsym(RTLD_DEFAULT, "getpid")) + 1;
  ASSERT_NE(inLibc, 1u);
  n = detail::scanFrames(inLibc, stack.at(0), stack.at(10), out, true, &guesses);
  EXPECT_EQ(std::vector<uint64_t>(out, out + n),
            (std::vector<uint64_t>{inLibc, indirect, indirect}));
}
