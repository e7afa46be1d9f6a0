#include "capture/hzq_sig_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "base/threading/thread.h"
#include "capture/hzq_capture_internal.h"
#include "capture/hzq_state_snapshot.h"
#include "crash/hzq_crash_saver.h"
#include "persist/hzq_file_persist_handler.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

using namespace hzq::capture::detail;

namespace hzq::capture::detail {

Buffers* g_buf = nullptr;
std::atomic<bool> g_crashInProgress{false};
int g_waitMs = 2000;
int g_rendezvousMs = 500;
std::mutex g_refreshLock;

}  // namespace hzq::capture::detail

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

// ---- state made at install -----------------------------------------------------------------

std::atomic<bool> g_installed{false};
std::atomic<uint32_t> g_crashCount{0};
std::atomic<bool> g_nsexpHandled{false};
std::atomic<int> g_ownerTid{0};
siginfo_t g_tempSiginfo;
struct sigaction g_previous[kFatalCount];
bool g_previousMade = false;
std::terminate_handler g_oldTerminate = nullptr;
int (*g_userCallback)() = nullptr;
bool g_prepared = false;
bool g_rawOpen = false;

thread_local void* t_altStack = nullptr;

// ---- the fatal path's steps ------------------------------------------------------------------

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
    uint32_t n =
        scanFrames(reinterpret_cast<uint64_t>(__builtin_return_address(0)), sp, 0, frames, false);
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

bool prepare() {
  std::lock_guard<std::mutex> l(g_refreshLock);
  if (g_prepared)
    return g_rawOpen;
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
  // Nothing is read or written in a crash folder that a link leads elsewhere, or another's:
  // the crash is still caught, and no record is kept.
  if (!hzq::checkModuleFolder())
    return false;
  // Crashes that no saver acknowledged become records before anything reads the folder.
  hzqRecoverPendingCrashes(HzqFilePersistHandler::sharedInstance());
  g_rawOpen = openRawFile();
  startSaver();
  // Not under the lock: the refreshes take it themselves.
  return g_rawOpen;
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

}  // namespace hzq::capture
