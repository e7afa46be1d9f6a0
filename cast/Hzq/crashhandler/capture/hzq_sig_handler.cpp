#include "capture/hzq_sig_handler.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "base/threading/thread.h"
#include "capture/hzq_raw_crash.h"
#include "capture/hzq_state_snapshot.h"
#include "crash/hzq_crash_saver.h"
#include "device/hzq_device_util.h"
#include "persist/hzq_file_persist_handler.h"
#include "util/hzq_files.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

extern char** environ;

namespace raw = hzq::raw;

namespace {

// ---- names -------------------------------------------------------------------------------

struct SigName {
  int sig;
  const char* name;
};
constexpr SigName kSignalNames[] = {
    {1, "SIGHUP"},   {2, "SIGINT"},     {3, "SIGQUIT"},  {4, "SIGILL"},    {5, "SIGTRAP"},
    {6, "SIGABRT"},  {6, "SIGIOT"},     {7, "SIGBUS"},   {8, "SIGFPE"},    {9, "SIGKILL"},
    {10, "SIGUSR1"}, {11, "SIGSEGV"},   {12, "SIGUSR2"}, {13, "SIGPIPE"},  {14, "SIGALRM"},
    {15, "SIGTERM"}, {16, "SIGSTKFLT"}, {17, "SIGCHLD"}, {18, "SIGCONT"},  {19, "SIGSTOP"},
    {20, "SIGTSTP"}, {21, "SIGTTIN"},   {22, "SIGTTOU"}, {23, "SIGURG"},   {24, "SIGXCPU"},
    {25, "SIGXFSZ"}, {26, "SIGVTALRM"}, {27, "SIGPROF"}, {28, "SIGWINCH"}, {29, "SIGIO"},
    {30, "SIGPWR"},  {31, "SIGSYS"},
};

struct SigCode {
  int sig;
  int code;
  const char* name;
};
// The code names by the values the kernel uses for them here (x86-64 Linux numbers the FPE and
// BUS codes as below; the Part's names are kept).
constexpr SigCode kSignalCodes[] = {
    {SIGILL, 0, "ILL_NOOP"},
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},
    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    {SIGFPE, 0, "FPE_NOOP"},
    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    {SIGSEGV, 0, "SEGV_NOOP"},
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, 0, "BUS_NOOP"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
};

constexpr int kFatalSigs[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kFatalCount = 6;
constexpr size_t kAltStackSize = 65536;

// ---- signal-safe text ----------------------------------------------------------------------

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

void safeCopy(char* dst, size_t size, const char* src) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < size; ++i)
    dst[i] = src[i];
  dst[i] = 0;
}

// Console lines from the handler: written straight to standard error.
void safeLog(int minLevel, const char* prefix, SafeText& t) {
  if (hzq::logLevel() < minLevel)
    return;
  SafeText line;
  line.add(prefix).add(t.buf).add("\n");
  ssize_t ignored = write(STDERR_FILENO, line.buf, line.len);
  (void)ignored;
}

// ---- state made at install -----------------------------------------------------------------

struct Buffers {
  raw::Header header;
  raw::Thread threads[raw::kMaxThreads];
};

Buffers* g_buf = nullptr;  // the collection being filled
// Two module tables: the handler copies the published one; refreshes write the other.
raw::Module* g_moduleTables[2] = {nullptr, nullptr};
// The executable part of each module of the table beside it (same index): where return
// addresses can point.
struct CodeRange {
  uint64_t low, high;
};
CodeRange* g_codeTables[2] = {nullptr, nullptr};
uint32_t g_moduleCounts[2] = {0, 0};
std::atomic<int> g_moduleTable{0};
std::mutex g_refreshLock;

std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashInProgress{false};
std::atomic<uint32_t> g_crashCount{0};
std::atomic<bool> g_nsexpHandled{false};
std::atomic<int> g_ownerTid{0};
siginfo_t g_tempSiginfo;
struct sigaction g_previous[kFatalCount];
bool g_previousMade = false;
std::terminate_handler g_oldTerminate = nullptr;
int (*g_userCallback)() = nullptr;

thread_local void* t_altStack = nullptr;

int g_rawFd = -1;
std::string g_rawPath;
int g_saverFd = -1;
pid_t g_saverPid = -1;
int g_rendezvousSig = 0;
std::atomic<int> g_answered{0};
std::atomic<int> g_release{0};
int g_waitMs = 2000;
int g_rendezvousMs = 500;
bool g_prepared = false;

pid_t currentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void futexWait(std::atomic<int>* word, int seen, int64_t ms) {
  if (ms <= 0)
    return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (ms % 1000) * 1000000;
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void futexWake(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}

// ---- the frame-pointer walk ----------------------------------------------------------------

// Reads own memory through the kernel, so a bad pointer fails the read instead of faulting.
bool safeRead(uint64_t address, void* out, size_t size) {
  struct iovec local = {out, size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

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

uint32_t walkFrames(uint64_t fp, uint64_t ip, uint64_t* out) {
  if (fp == 0)
    return 0;
  out[0] = ip;
  return followChain(fp, out, 1);
}

// Whether `address` lies in the code of a loaded module (in the module at all where its code
// was not read).
bool inModule(uint64_t address) {
  int table = g_moduleTable.load();
  const raw::Module* modules = g_moduleTables[table];
  const CodeRange* code = g_codeTables[table];
  for (uint32_t k = 0; modules && k < g_moduleCounts[table]; ++k) {
    bool hit = code && code[k].high > code[k].low
                   ? address >= code[k].low && address < code[k].high
                   : address >= modules[k].base && address < modules[k].base + modules[k].size;
    if (hit)
      return true;
  }
  return false;
}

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

// The C library keeps no frame pointers, so a thread stopped inside it (a wait, abort) gives
// the walk nothing beyond its instruction pointer. The stack itself still holds the way back:
// it is read upwards from the stack pointer (through the kernel, so an unmapped page ends the
// scan instead of faulting), every word that points into a module's code just after a call is
// taken as a return address, and the first one stored right above a saved frame pointer (a word
// pointing further up the stack, at another such pair) is a frame record from which the chain is
// followed again. Nothing here locks or allocates: it runs inside the signal handlers.
uint32_t scanFrames(uint64_t ip, uint64_t sp, uint64_t* out, bool keepLoose = true) {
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

// Frames that lie in a loaded module: a walk through frames without frame pointers reads
// numbers that are no return addresses.
uint32_t framesInModules(const uint64_t* frames, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (inModule(frames[i]))
      ++count;
  return count;
}

// The module whose code holds `address` (-1: none).
int moduleOf(uint64_t address) {
  int table = g_moduleTable.load();
  const raw::Module* modules = g_moduleTables[table];
  for (uint32_t k = 0; modules && k < g_moduleCounts[table]; ++k)
    if (address >= modules[k].base && address < modules[k].base + modules[k].size)
      return static_cast<int>(k);
  return -1;
}

// The frame-pointer walk, or the stack scan's frames where those reach further. A walk that
// starts in one module and returns at once into another may have come through code without
// frame pointers (the C library, called from ours): the frame pointer then still names the
// caller's frame, and the caller itself is missing from the walk, so the scan is asked too.
// `keepLoose` false leaves out the return addresses found outside the frame chain: a live
// sample that is compared with the one before must not differ by a stale word.
uint32_t contextFrames(const ucontext_t* uc, uint64_t* out, bool keepLoose = true) {
  const greg_t* g = uc->uc_mcontext.gregs;
  uint32_t n =
      walkFrames(static_cast<uint64_t>(g[REG_RBP]), static_cast<uint64_t>(g[REG_RIP]), out);
  uint32_t good = framesInModules(out, n);
  if (good == n && n > 2 && moduleOf(out[0]) == moduleOf(out[1]))
    return n;
  uint64_t other[raw::kMaxFrames];
  uint32_t m = scanFrames(static_cast<uint64_t>(g[REG_RIP]), static_cast<uint64_t>(g[REG_RSP]),
                          other, keepLoose);
  if (framesInModules(other, m) < good || (framesInModules(other, m) == good && m <= n))
    return n;
  std::memcpy(out, other, m * sizeof(uint64_t));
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

// ---- the other threads ---------------------------------------------------------------------

// A live sample asked of one thread (the hang monitor's): the thread writes its own frames.
std::atomic<int> g_sampleTid{0};
std::atomic<int> g_sampleBusy{0};
std::atomic<int> g_sampleDone{0};
uint64_t g_sampleFrames[raw::kMaxFrames];
uint32_t g_sampleCount = 0;
std::mutex g_sampleLock;

void rendezvousHandler(int, siginfo_t*, void* context) {
  pid_t self = currentTid();
  if (!g_crashInProgress.load() && g_sampleTid.load() == self) {
    g_sampleBusy.store(1);
    // Checked again: a sampler that gave up meanwhile has cleared the request and waits for
    // the busy flag before it reads or reuses the buffer.
    if (g_sampleTid.load() == self) {
      g_sampleCount = contextFrames(static_cast<ucontext_t*>(context), g_sampleFrames, false);
      g_sampleDone.store(1);
      futexWake(&g_sampleDone);
    }
    g_sampleBusy.store(0);
    return;
  }
  if (!g_buf)
    return;
  raw::Thread* slot = nullptr;
  for (uint32_t i = 0; i < g_buf->header.threadCount; ++i)
    if (g_buf->threads[i].tid == self)
      slot = &g_buf->threads[i];
  if (!slot)
    return;
  slot->frameCount = contextFrames(static_cast<ucontext_t*>(context), slot->frames);
  __atomic_store_n(&slot->answered, 1u, __ATOMIC_RELEASE);
  g_answered.fetch_add(1);
  futexWake(&g_answered);
  // Held until the collection is written, so the stacks stay as they were read.
  int64_t deadline = monotonicMs() + g_waitMs + g_rendezvousMs + 1000;
  while (g_release.load() == 0) {
    int64_t left = deadline - monotonicMs();
    if (left <= 0)
      break;
    futexWait(&g_release, 0, left);
  }
}

void readThreadName(pid_t tid, char* out) {
  SafeText path;
  path.add("/proc/self/task/").num(tid).add("/comm");
  out[0] = 0;
  int fd = open(path.buf, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ssize_t n = read(fd, out, 15);
  close(fd);
  if (n <= 0)
    return;
  out[n] = 0;
  if (n > 0 && out[n - 1] == '\n')
    out[n - 1] = 0;
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Lists the threads into the collection, the crashed one first given its own context; returns
// how many were asked to hand over theirs.
int listThreads(pid_t crashed, const ucontext_t* uc) {
  raw::Header& h = g_buf->header;
  h.threadCount = 0;
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  alignas(8) char dents[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, fd, dents, sizeof(dents));
    if (n <= 0)
      break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(dents + off);
      off += d->d_reclen;
      if (d->d_name[0] < '0' || d->d_name[0] > '9' || h.threadCount >= raw::kMaxThreads)
        continue;
      pid_t tid = 0;
      for (const char* c = d->d_name; *c >= '0' && *c <= '9'; ++c)
        tid = tid * 10 + (*c - '0');
      raw::Thread& t = g_buf->threads[h.threadCount++];
      t.tid = tid;
      t.crashed = tid == crashed;
      t.answered = 0;
      t.frameCount = 0;
      readThreadName(tid, t.name);
    }
  }
  close(fd);
  int asked = 0;
  g_answered.store(0);
  g_release.store(0);
  for (uint32_t i = 0; i < h.threadCount; ++i) {
    raw::Thread& t = g_buf->threads[i];
    if (t.crashed) {
      t.frameCount = contextFrames(uc, t.frames);
      t.answered = 1;
      continue;
    }
    if (g_rendezvousSig && syscall(SYS_tgkill, getpid(), t.tid, g_rendezvousSig) == 0)
      ++asked;
  }
  int64_t deadline = monotonicMs() + g_rendezvousMs;
  for (;;) {
    int seen = g_answered.load();
    if (seen >= asked)
      break;
    int64_t left = deadline - monotonicMs();
    if (left <= 0)
      break;
    futexWait(&g_answered, seen, left);
  }
  return asked;
}

void releaseThreads() {
  g_release.store(1);
  futexWake(&g_release);
}

// ---- writing -------------------------------------------------------------------------------

// `bounded` is the saver's socket: waits end at the deadline, and a saver that is gone is an
// error, not a SIGPIPE.
bool writeAll(int fd, const struct iovec* parts, int count, bool bounded, int64_t deadline) {
  for (int i = 0; i < count; ++i) {
    const char* p = static_cast<const char*>(parts[i].iov_base);
    size_t left = parts[i].iov_len;
    while (left > 0) {
      if (bounded) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        int wait = static_cast<int>(deadline - monotonicMs());
        if (wait <= 0 || poll(&pfd, 1, wait) <= 0)
          return false;
      }
      ssize_t n = bounded ? send(fd, p, left, MSG_NOSIGNAL) : write(fd, p, left);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0)
        return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return true;
}

int collectionParts(struct iovec* parts, uint64_t* sizeWord) {
  raw::Header& h = g_buf->header;
  int table = g_moduleTable.load();
  h.moduleCount = g_moduleCounts[table];
  const char* state = nullptr;
  size_t stateSize = 0;
  hzq::capture::snapshot(&state, &stateSize);
  h.stateSize = static_cast<uint32_t>(stateSize);
  *sizeWord = raw::collectionSize(h);
  parts[0] = {sizeWord, sizeof(*sizeWord)};
  parts[1] = {&h, sizeof(h)};
  parts[2] = {g_buf->threads, h.threadCount * sizeof(raw::Thread)};
  parts[3] = {g_moduleTables[table], h.moduleCount * sizeof(raw::Module)};
  parts[4] = {const_cast<char*>(state), stateSize};
  return 5;
}

// The crash goes to disk first (the raw file), then to the saver, which makes the record and
// empties the raw file before it acknowledges.
bool storeCollection() {
  struct iovec parts[5];
  uint64_t sizeWord = 0;
  collectionParts(parts, &sizeWord);
  bool onDisk = false;
  if (g_rawFd >= 0) {
    if (ftruncate(g_rawFd, 0) == 0 && lseek(g_rawFd, 0, SEEK_SET) == 0 &&
        writeAll(g_rawFd, parts + 1, 4, false, 0))
      onDisk = fsync(g_rawFd) == 0;
  }
  if (g_saverFd < 0)
    return onDisk;
  int64_t deadline = monotonicMs() + g_waitMs;
  if (!writeAll(g_saverFd, parts, 5, true, deadline))
    return onDisk;
  for (;;) {
    struct pollfd pfd = {g_saverFd, POLLIN, 0};
    int wait = static_cast<int>(deadline - monotonicMs());
    if (wait <= 0)
      break;
    int r = poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    char ack = 0;
    ssize_t n = read(g_saverFd, &ack, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    return onDisk || (n == 1 && ack == 'K');
  }
  return onDisk;
}

void composeEvent(char* out, size_t size, bool first, int sig, const siginfo_t* info) {
  SafeText t;
  if (first)
    t.add("sdk[").add(hzq::capture::sdkVersionText()).add("] handle signal: ");
  else
    t.add("sdk handle signal: ");
  t.num(sig).add(" info(").num(info->si_signo).add(", ").num(info->si_errno).add(", ");
  t.num(info->si_code).add(")");
  safeCopy(out, size, t.buf);
}

bool sameInfo(const siginfo_t* a, const siginfo_t* b) {
  return a->si_signo == b->si_signo && a->si_errno == b->si_errno && a->si_code == b->si_code &&
         a->si_pid == b->si_pid && a->si_uid == b->si_uid && a->si_status == b->si_status &&
         a->si_addr == b->si_addr && a->si_band == b->si_band;
}

void setDefaultActions() {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kFatalSigs)
    sigaction(s, &dfl, nullptr);
}

int fatalIndex(int sig) {
  for (int i = 0; i < kFatalCount; ++i)
    if (kFatalSigs[i] == sig)
      return i;
  return -1;
}

void forwardToPrevious(int sig, siginfo_t* info, void* context) {
  int i = fatalIndex(sig);
  if (!g_previousMade || i < 0)
    return;
  const struct sigaction& prev = g_previous[i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction)
      prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    SafeText t;
    t.add("Forward signal ").num(sig).add(" to the handler");
    safeLog(4, "<INFO> <HZQ> ", t);
    prev.sa_handler(sig);
  }
}

struct sigaction moduleAction() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = hzq_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  return sa;
}

bool setModuleActions() {
  struct sigaction sa = moduleAction();
  for (int i = 0; i < kFatalCount; ++i) {
    struct sigaction old;
    if (sigaction(kFatalSigs[i], &sa, &old) != 0) {
      for (int k = i - 1; k >= 0; --k)
        sigaction(kFatalSigs[k], &g_previous[k], nullptr);
      return false;
    }
    // A handler that is already ours is not chained to itself.
    if (!((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == hzq_signal_handler))
      g_previous[i] = old;
  }
  return true;
}

// ---- the saver and the raw file ------------------------------------------------------------

std::string saverPath() {
  const std::string& chosen = hzq::moduleSettings().crashSaverPath;
  if (!chosen.empty())
    return chosen;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return "";
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/lumora_crash_saver";
}

void startSaver() {
  std::string path = saverPath();
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    hzq::logWarn("crash saver not found at %s, crashes wait for the next start", path.c_str());
    return;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  std::string folder = hzq::moduleFolder();
  const std::string& bundle = hzq::moduleSettings().bundleId;
  std::string fdArg = "3";
  char* argv[] = {const_cast<char*>(path.c_str()),      fdArg.data(),
                  const_cast<char*>(folder.c_str()),    const_cast<char*>(bundle.c_str()),
                  const_cast<char*>(g_rawPath.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (rc != 0) {
    close(pair[0]);
    hzq::logError("crash saver failed to start: %s", strerror(rc));
    return;
  }
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  g_saverFd = pair[0];
  g_saverPid = pid;
}

bool openRawFile() {
  std::string folder = hzq::joinPath(hzq::moduleFolder(), "pending");
  hzq::makeDirs(folder);
  g_rawPath = hzq::joinPath(
      folder, hzq::moduleSettings().bundleId + "." + std::to_string(getpid()) + ".raw");
  int fd = open(g_rawPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // Held while the process lives: the next start leaves a file alone while its owner runs.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_rawFd = fd;
  return true;
}

}  // namespace

// ---- the handlers --------------------------------------------------------------------------

void hzq_map_sig_name(const siginfo_t* info, char* buffer, const char** name, const char** code) {
  SafeText a, b;
  a.num(info->si_signo);
  b.num(info->si_code);
  safeCopy(buffer, 15, a.buf);
  safeCopy(buffer + 15, 17, b.buf);
  *name = buffer;
  *code = buffer + 15;
  for (const auto& row : kSignalNames) {
    if (row.sig == info->si_signo) {
      *name = row.name;
      break;
    }
  }
  for (const auto& row : kSignalCodes) {
    if (row.sig == info->si_signo && row.code == info->si_code) {
      *code = row.name;
      break;
    }
  }
}

void hzq_uninstall_signal_handler() {
  setDefaultActions();
  std::memset(&g_tempSiginfo, 0, sizeof(g_tempSiginfo));
}

extern "C" void hzq_signal_handler(int sig, siginfo_t* info, void* context) {
  uint32_t count = g_crashCount.fetch_add(1) + 1;
  pid_t self = currentTid();
  // A second thread that faults meanwhile waits for the first to finish.
  int owner = 0;
  if (!g_ownerTid.compare_exchange_strong(owner, self) && owner != self) {
    std::atomic<int> never{0};
    futexWait(&never, 0, g_waitMs + g_rendezvousMs + 1000);
    setDefaultActions();
    raise(sig);
    return;
  }
  if (sameInfo(info, &g_tempSiginfo)) {
    SafeText t;
    t.add("signal ").num(sig).add(" info(").num(info->si_signo).add(", ");
    t.num(info->si_errno).add(", ").num(info->si_code).add(") already handled,uninstall");
    safeLog(4, "<INFO> <HZQ> ", t);
    hzq_uninstall_signal_handler();
    return;
  }
  std::memcpy(&g_tempSiginfo, info, sizeof(siginfo_t));
  g_crashInProgress.store(true);
  if (!g_installed.load() || !g_buf) {
    SafeText t;
    t.add("Signal handler uninstalled, won't handle it");
    safeLog(4, "<INFO> <HZQ> ", t);
    hzq_uninstall_signal_handler();
    raise(sig);
    return;
  }
  {
    SafeText t;
    t.add("Trap a fatal signal: ").num(sig).add(" [").num(info->si_signo).add(", ");
    t.num(info->si_errno).add(", ").num(info->si_code).add("]");
    safeLog(0, "<HZQ> ", t);
  }
  raw::Header& h = g_buf->header;
  if (count == 1) {
    composeEvent(h.events[0], sizeof(h.events[0]), true, sig, info);
    h.firstSigno = info->si_signo;
    h.firstCode = info->si_code;
    h.firstErrno = info->si_errno;
    h.firstFaultAddr = reinterpret_cast<uint64_t>(info->si_addr);
  } else if (count == 2) {
    composeEvent(h.events[1], sizeof(h.events[1]), false, sig, info);
    SafeText t;
    t.add("Trap a fatal signal ").num(sig).add(" [").num(info->si_signo).add(", ");
    t.num(info->si_errno).add(", ").num(info->si_code).add("] again");
    safeLog(0, "<HZQ> ", t);
  } else {
    SafeText t;
    t.add("Trap a fatal singal ").num(sig).add(" once more, terminate the app now!!!");
    safeLog(0, "<HZQ> ", t);
    HzqNSExpHandler::sharedInstance()->uninstall();
    HzqSigHandler::sharedInstance()->uninstall();
    setDefaultActions();
    raise(sig);
    return;
  }
  h.magic = raw::kMagic;
  h.version = raw::kVersion;
  h.pid = getpid();
  h.crashCount = count;
  h.timeMs = nowMs();
  h.signo = info->si_signo;
  h.code = info->si_code;
  h.errnoValue = info->si_errno;
  h.senderPid = info->si_pid;
  h.senderUid = static_cast<int32_t>(info->si_uid);
  h.status = info->si_status;
  h.faultAddr = reinterpret_cast<uint64_t>(info->si_addr);
  h.band = info->si_band;
  h.crashTid = self;
  auto* uc = static_cast<ucontext_t*>(context);
  registersOf(uc, &h.registers);
  h.hasRegisters = 1;
  listThreads(self, uc);

  {
    SafeText t;
    t.add("Notify crash happened.");
    safeLog(4, "<INFO> <HZQ> ", t);
  }
  storeCollection();
  releaseThreads();
  // The crash is on disk: the application may act on it now, once (a callback that faults
  // itself comes back here and must not run again).
  if (g_userCallback && count == 1) {
    SafeText t;
    t.add("Call user crash handler callback");
    safeLog(0, "<HZQ> ", t);
    g_userCallback();
  }
  {
    SafeText t;
    t.add("Crash handling complete. Uninstall the handlers and forward the signal.");
    safeLog(4, "<INFO> <HZQ> ", t);
  }
  HzqNSExpHandler::sharedInstance()->uninstall();
  HzqSigHandler::sharedInstance()->uninstall();
  forwardToPrevious(sig, info, context);
  setDefaultActions();
  raise(sig);
}

void hzq_objc_uncaught_handler() {
  if (g_nsexpHandled.exchange(true)) {
    // No handler any more: the runtime's abort follows.
    std::set_terminate(std::abort);
    return;
  }
  std::type_info* type = abi::__cxa_current_exception_type();
  if (g_crashInProgress.load() && type && g_buf) {
    // Raised while a crash is handled (from the crash callback): only its stack joins the
    // record, read the way the signal handlers read stacks, since the allocator or the loader
    // may be held by the thread that crashed.
    uint64_t sp = 0;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    uint64_t frames[raw::kMaxFrames];
    uint32_t n = scanFrames(reinterpret_cast<uint64_t>(__builtin_return_address(0)), sp, frames);
    raw::Header& h = g_buf->header;
    h.sdkFrameCount = 0;
    for (uint32_t i = 0; i < n && h.sdkFrameCount < 64; ++i)
      h.sdkFrames[h.sdkFrameCount++] = frames[i];
    return;
  }
  std::exception_ptr current = std::current_exception();
  std::string name = "unknown";
  if (type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
  }
  std::string reason;
  if (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
  }
  void* frames[raw::kMaxFrames];
  int n = backtrace(frames, raw::kMaxFrames);
  hzq::logAlways("Catch uncaught exception:\n\n%s %s \n %d frames\n", name.c_str(), reason.c_str(),
                 n);
  g_crashInProgress.store(true);
  if (g_buf) {
    raw::Header& h = g_buf->header;
    safeCopy(h.expType, sizeof(h.expType), name.c_str());
    safeCopy(h.expReason, sizeof(h.expReason), reason.c_str());
    h.expFrameCount = 0;
    for (int i = 0; i < n && h.expFrameCount < raw::kMaxFrames; ++i)
      h.expFrames[h.expFrameCount++] = reinterpret_cast<uint64_t>(frames[i]);
  }
  if (g_oldTerminate) {
    hzq::logWarn("Note: there is another uncaught exception handler exist");
    g_oldTerminate();
  }
}

// ---- the two singletons --------------------------------------------------------------------

HzqNSExpHandler* HzqNSExpHandler::sharedInstance() {
  static HzqNSExpHandler* h = new HzqNSExpHandler;
  return h;
}

bool HzqNSExpHandler::install() {
  std::terminate_handler current = std::get_terminate();
  hzq::logAlways("NSGetUncaughtExceptionHandler: %p", reinterpret_cast<void*>(current));
  if (current != hzq_objc_uncaught_handler)
    g_oldTerminate = current;
  if (handlerEnable_)
    std::set_terminate(hzq_objc_uncaught_handler);
  else
    hzq::logWarn("NSException handler disable");
  return true;
}

bool HzqNSExpHandler::uninstall() {
  // Signal-safe: set_terminate only swaps a pointer.
  std::set_terminate(g_oldTerminate ? g_oldTerminate : std::abort);
  SafeText t;
  t.add("Uninstall NSException handler SUCCESS");
  safeLog(4, "<INFO> <HZQ> ", t);
  return true;
}

bool HzqNSExpHandler::checkHandler() {
  return std::get_terminate() == hzq_objc_uncaught_handler;
}

HzqSigHandler* HzqSigHandler::sharedInstance() {
  static HzqSigHandler* h = new HzqSigHandler;
  return h;
}

bool HzqSigHandler::installed() const {
  return g_installed.load();
}

// The handler runs on this stack, and a fault inside it enters once more on the same stack: an
// alternate stack made by someone else for their own handler (a sanitizer's is smaller) may
// overflow, so a smaller one is replaced.
static bool altStackServes(const stack_t& st) {
  return !(st.ss_flags & SS_DISABLE) && st.ss_size >= kAltStackSize;
}

bool HzqSigHandler::InitAltStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || altStackServes(current) ||
      (current.ss_flags & SS_ONSTACK))
    return false;  // the thread has one that serves, or runs on its own right now
  void* mem =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return false;
  stack_t st;
  st.ss_sp = mem;
  st.ss_size = kAltStackSize;
  st.ss_flags = 0;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(mem, kAltStackSize);
    return false;
  }
  t_altStack = mem;
  return true;
}

bool HzqSigHandler::UnInitAltStack() {
  if (!t_altStack)
    return true;
  // Deregistered before its memory goes, unless a handler is running on it right now.
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == t_altStack &&
      !(current.ss_flags & SS_ONSTACK)) {
    stack_t off;
    std::memset(&off, 0, sizeof(off));
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(t_altStack, kAltStackSize);
    t_altStack = nullptr;
  }
  return true;
}

// Threads the program starts through its runtime get their own alternate stack, so a stack
// overflow there is recorded too; the stack goes when the thread's function returns.
static void altStackForStartedThread(bool starting) {
  if (starting)
    HzqSigHandler::sharedInstance()->InitAltStack();
  else
    HzqSigHandler::sharedInstance()->UnInitAltStack();
}

bool HzqSigHandler::install() {
  if (!handlerEnable_) {
    hzq::logWarn("signal handler disable");
    return false;
  }
  if (g_installed.load()) {
    hzq::logError("signal handler already installed");
    return false;
  }
  // The thread may already have one large enough (an earlier install's).
  stack_t current;
  bool hasStack = sigaltstack(nullptr, &current) == 0 && altStackServes(current);
  if (!hasStack && !InitAltStack())
    return false;
  hzq::capture::prepare();
  hzq::capture::refreshModules();
  hzq::capture::refreshState();
  if (!g_previousMade) {
    std::memset(g_previous, 0, sizeof(g_previous));
    g_previousMade = true;
  }
  if (!setModuleActions()) {
    hzq::logError("install sighandler failed, uninstall it");
    uninstall();
    return false;
  }
  g_installed.store(true);
  lumora::base::SetThreadStartHook(altStackForStartedThread);
  return true;
}

bool HzqSigHandler::uninstall() {
  if (!g_installed.load()) {
    SafeText t;
    t.add("signal handler already uninstalled");
    safeLog(4, "<INFO> <HZQ> ", t);
    return false;
  }
  UnInitAltStack();
  lumora::base::SetThreadStartHook(nullptr);
  // The handlers chained at install come back (foreign ones included), not the defaults.
  for (int i = kFatalCount - 1; i >= 0; --i)
    sigaction(kFatalSigs[i], &g_previous[i], nullptr);
  std::memset(&g_tempSiginfo, 0, sizeof(g_tempSiginfo));
  SafeText t;
  t.add("Uninstall signal handler SUCCESS.");
  safeLog(4, "<INFO> <HZQ> ", t);
  g_installed.store(false);
  return true;
}

bool HzqSigHandler::reset() {
  if (checkHandler())
    return true;
  return setModuleActions();
}

bool HzqSigHandler::checkHandler() {
  struct sigaction current;
  if (sigaction(SIGSEGV, nullptr, &current) != 0)
    return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == hzq_signal_handler;
}

// ---- set-up outside the handler ------------------------------------------------------------

namespace hzq::capture {

void installRendezvousHandler();

// The two module tables the handler reads (one is refreshed while the other serves).
void allocateModuleTables() {
  for (auto& table : g_moduleTables) {
    if (table)
      continue;
    void* t = mmap(nullptr, sizeof(raw::Module) * raw::kMaxModules, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    table = t == MAP_FAILED ? nullptr : static_cast<raw::Module*>(t);
  }
  for (auto& table : g_codeTables) {
    if (table)
      continue;
    void* t = mmap(nullptr, sizeof(CodeRange) * raw::kMaxModules, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    table = t == MAP_FAILED ? nullptr : static_cast<CodeRange*>(t);
  }
}

bool prepare() {
  std::lock_guard<std::mutex> l(g_refreshLock);
  if (g_prepared)
    return g_rawFd >= 0;
  g_waitMs = hzq::moduleSettings().crashSaveWaitMs;
  g_rendezvousMs = hzq::moduleSettings().threadRendezvousWaitMs;
  void* mem =
      mmap(nullptr, sizeof(Buffers), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED)
    return false;
  g_buf = static_cast<Buffers*>(mem);
  allocateModuleTables();
  prepareSnapshot();
  // The unwinder that the uncaught-exception handler uses loads on first use: not then.
  void* warm[4];
  backtrace(warm, 4);
  installRendezvousHandler();
  g_prepared = true;
  // Crashes that no saver acknowledged become records before anything reads the folder.
  hzqRecoverPendingCrashes(HzqFilePersistHandler::sharedInstance());
  bool rawOpen = openRawFile();
  startSaver();
  // Not under the lock: the refreshes take it themselves.
  return rawOpen;
}

// The loaded modules into `table` (at most `max`), build ids read once: an entry of `known` at the
// same base and path lends its id. Outside the handler only.
static uint32_t readModules(raw::Module* table,
                            uint32_t max,
                            const raw::Module* known,
                            uint32_t knownCount,
                            CodeRange* code = nullptr) {
  struct Walk {
    raw::Module* table;
    CodeRange* code;
    uint32_t count, max;
  } walk{table, code, 0, max};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* w = static_cast<Walk*>(data);
        if (w->count >= w->max)
          return 1;
        uint64_t low = UINT64_MAX, high = 0, codeLow = UINT64_MAX, codeHigh = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD)
            continue;
          low = std::min<uint64_t>(low, ph.p_vaddr);
          high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
          if (ph.p_flags & PF_X) {
            codeLow = std::min<uint64_t>(codeLow, ph.p_vaddr);
            codeHigh = std::max<uint64_t>(codeHigh, ph.p_vaddr + ph.p_memsz);
          }
        }
        if (low == UINT64_MAX)
          return 0;
        if (w->code)
          w->code[w->count] = codeLow == UINT64_MAX ? CodeRange{0, 0}
                                                    : CodeRange{info->dlpi_addr + codeLow,
                                                                info->dlpi_addr + codeHigh};
        raw::Module& m = w->table[w->count++];
        std::memset(&m, 0, sizeof(m));
        m.bias = info->dlpi_addr;
        m.base = info->dlpi_addr + low;
        m.size = high - low;
        safeCopy(m.path, sizeof(m.path), info->dlpi_name);
        return 0;
      },
      &walk);
  for (uint32_t i = 0; i < walk.count; ++i) {
    raw::Module& m = table[i];
    std::string path = m.path;
    if (path.empty() && i == 0) {
      char exe[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      if (n > 0) {
        exe[n] = 0;
        path = exe;
        safeCopy(m.path, sizeof(m.path), exe);
      }
    }
    if (path.empty() || path[0] != '/')
      continue;  // the kernel's vDSO has no file
    std::string id;
    for (uint32_t k = 0; known && k < knownCount && id.empty(); ++k)
      if (known[k].base == m.base && path == known[k].path)
        id = known[k].buildId;
    if (id.empty()) {
      id = HzqDeviceUtil::elfBuildId(path);
      for (auto& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    safeCopy(m.buildId, sizeof(m.buildId), id.c_str());
  }
  return walk.count;
}

void refreshModules() {
  std::lock_guard<std::mutex> l(g_refreshLock);
  int next = 1 - g_moduleTable.load();
  raw::Module* table = g_moduleTables[next];
  if (!table)
    return;
  g_moduleCounts[next] = readModules(table, raw::kMaxModules, g_moduleTables[1 - next],
                                     g_moduleCounts[1 - next], g_codeTables[next]);
  g_moduleTable.store(next);
}

std::vector<raw::Module> currentModules() {
  std::vector<raw::Module> list(raw::kMaxModules);
  std::lock_guard<std::mutex> l(g_refreshLock);
  int current = g_moduleTable.load();
  list.resize(
      readModules(list.data(), raw::kMaxModules, g_moduleTables[current], g_moduleCounts[current]));
  return list;
}

void installRendezvousHandler() {
  struct sigaction rv;
  std::memset(&rv, 0, sizeof(rv));
  rv.sa_sigaction = rendezvousHandler;
  sigemptyset(&rv.sa_mask);
  rv.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigaction(SIGRTMIN + 7, &rv, nullptr);
  g_rendezvousSig = SIGRTMIN + 7;
}

void prepareSampling() {
  {
    std::lock_guard<std::mutex> l(g_refreshLock);
    if (g_rendezvousSig)
      return;
    // A walk is judged by how many of its frames lie in known modules.
    allocateModuleTables();
    installRendezvousHandler();
  }
  refreshModules();
}

uint32_t sampleThread(pid_t tid, uint64_t* out, uint32_t max, int waitMs) {
  if (!g_rendezvousSig || g_crashInProgress.load() || tid == currentTid())
    return 0;
  std::lock_guard<std::mutex> l(g_sampleLock);
  g_sampleDone.store(0);
  g_sampleCount = 0;
  g_sampleTid.store(tid);
  uint32_t n = 0;
  if (syscall(SYS_tgkill, getpid(), tid, g_rendezvousSig) == 0) {
    int64_t deadline = monotonicMs() + waitMs;
    while (g_sampleDone.load() == 0) {
      int64_t left = deadline - monotonicMs();
      if (left <= 0)
        break;
      futexWait(&g_sampleDone, 0, left);
    }
  }
  g_sampleTid.store(0);
  // A handler that saw the request before it was withdrawn finishes writing first.
  while (g_sampleBusy.load() != 0)
    sched_yield();
  if (g_sampleDone.load() != 0) {
    n = std::min(g_sampleCount, max);
    std::memcpy(out, g_sampleFrames, n * sizeof(uint64_t));
  }
  return n;
}

bool crashInProgress() {
  return g_crashInProgress.load();
}

void setCrashInProgress(bool value) {
  g_crashInProgress.store(value);
}

void setUserCallback(int (*callback)()) {
  g_userCallback = callback;
}

void stopSaverForTesting() {
  if (g_saverFd >= 0) {
    close(g_saverFd);
    g_saverFd = -1;
  }
}

int saverPidForTesting() {
  return g_saverPid;
}

std::string rawFilePath() {
  return g_rawPath;
}

}  // namespace hzq::capture
