// crash_child: a small program that installs the capture layer and then crashes the way its
// first argument says, so tests read back the record that its crash leaves.
//   crash_child <mode> <module folder> <saver program> [marker file]
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/thread.h"
#include "capture/hzq_sig_handler.h"
#include "crash/hzq_crash_data.h"
#include "crash/hzq_crash_handler.h"
#include "crash/hzq_customized_exception.h"
#include "model/hzq_model_base.h"
#include "persist/hzq_file_persist_handler.h"
#include "records/hzq_exp_obj.h"
#include "records/hzq_summary_info.h"
#include "reporter/crash_reporter.h"
#include "reporter/hzq_crash_module.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_log.h"
#include "util/hzq_settings.h"

#include "platform/sanitizers/sanitizer_build.h"

#if defined(SUITE_UNDER_ASAN) || defined(SUITE_UNDER_TSAN)
// The sanitizer runtime's hook interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#define HZQ_CHILD_SANITIZED_ALLOCATOR 1
#endif

// Frames resolve by their address with the low four bits cleared, so each crashing function
// starts on a multiple of 16 (the optimiser does not align them at every level).
//
// The deliberate faults are the point of this program: the sanitizers must let the signal
// reach the module's handler instead of reporting them.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
         "detect_stack_use_after_return=0";
}

namespace {

const char* g_marker = nullptr;
int* volatile g_nowhere = nullptr;
// Far beyond any stack: the recursion ends by overflowing it.
volatile int g_depthLimit = 1 << 30;

void writeMarker(const char* text) {
  if (!g_marker)
    return;
  int fd = open(g_marker, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
    close(fd);
  }
}

void foreignHandler(int, siginfo_t*, void*) {
  writeMarker("foreign\n");
}

}  // namespace

// The crash functions must stay real calls whose frames the walk finds; clang knows no noipa,
// its noinline keeps them calls there.
#if defined(__clang__)
#define HZQ_CHILD_NOIPA noinline
#else
#define HZQ_CHILD_NOIPA noipa
#endif

extern "C" {

__attribute__((HZQ_CHILD_NOIPA, aligned(16), no_sanitize("address", "undefined"))) void
hzq_child_crash_segv() {
  int* volatile p = g_nowhere;
  *p = 1;
  asm volatile("" ::: "memory");
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16), no_sanitize("address", "undefined"))) void
hzq_child_crash_bus() {
  char path[] = "/tmp/hzq-child-bus-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  if (fd < 0 || ftruncate(fd, 4096) != 0)
    abort();
  volatile char* m =
      static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (ftruncate(fd, 0) != 0)
    abort();
  m[0] = 1;  // the page has no file behind it any more
  asm volatile("" ::: "memory");
}

// abort() runs in the C library, whose frames keep no frame pointer: the walk finds the
// function that called it through the frame of its callee.
__attribute__((HZQ_CHILD_NOIPA, aligned(16))) void hzq_child_abort_inner() {
  abort();
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16))) void hzq_child_crash_abort() {
  hzq_child_abort_inner();
  asm volatile("");
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16), no_sanitize("address", "undefined"))) void
hzq_child_crash_fpe() {
  int zero = 0;
  int one = 1;
  asm volatile("cltd\n\tidivl %[d]" : "+a"(one) : [d] "r"(zero) : "edx", "cc");
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16))) void hzq_child_throw() {
  throw std::runtime_error("child reason");
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16), no_sanitize("address", "undefined"))) int
hzq_child_recurse(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  if (depth > g_depthLimit)
    return pad[0];
  return hzq_child_recurse(depth + 1) + pad[0];
}

// The return address of its call: a word that points just after a call in its caller.
__attribute__((HZQ_CHILD_NOIPA, aligned(16))) uint64_t hzq_child_where_called() {
  return reinterpret_cast<uint64_t>(__builtin_return_address(0));
}

__attribute__((HZQ_CHILD_NOIPA, aligned(16))) uint64_t hzq_child_unrelated_caller() {
  uint64_t r = hzq_child_where_called();
  asm volatile("" : "+r"(r));
  return r;
}

}  // extern "C"

// ---- the fatal path's guard ------------------------------------------------------------------
// Armed by the crashing thread just before its fault: from then on an allocation, a backtrace()
// or a walk of the loader's list (which takes the loader's lock) ends the child at once with its
// own exit code, so a call that is unsafe in a signal handler cannot go unnoticed.
namespace {

std::atomic<bool> g_guardArmed{false};

void guardCheck(const char* what) {
  if (!g_guardArmed.load(std::memory_order_relaxed))
    return;
  const char* text = "unsafe call in the fatal path: ";
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  ignored = write(STDERR_FILENO, what, strlen(what));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  syscall(SYS_exit_group, 97);  // no exit handlers: they may allocate themselves
}

using BacktraceFn = int (*)(void**, int);
using BacktraceSymbolsFn = char** (*)(void* const*, int);
using PhdrWalkFn = int (*)(int (*)(struct dl_phdr_info*, size_t, void*), void*);
BacktraceFn g_realBacktrace = nullptr;
BacktraceSymbolsFn g_realBacktraceSymbols = nullptr;
PhdrWalkFn g_realPhdrWalk = nullptr;

// Looked up before anything is armed (the lookup itself may allocate).
void findRealEntryPoints() {
  g_realBacktrace = reinterpret_cast<BacktraceFn>(dlsym(RTLD_NEXT, "backtrace"));
  g_realBacktraceSymbols =
      reinterpret_cast<BacktraceSymbolsFn>(dlsym(RTLD_NEXT, "backtrace_symbols"));
  g_realPhdrWalk = reinterpret_cast<PhdrWalkFn>(dlsym(RTLD_NEXT, "dl_iterate_phdr"));
}

}  // namespace

extern "C" int backtrace(void** buffer, int size) {
  guardCheck("backtrace");
  if (!g_realBacktrace)
    findRealEntryPoints();
  return g_realBacktrace ? g_realBacktrace(buffer, size) : 0;
}

extern "C" char** backtrace_symbols(void* const* buffer, int size) {
  guardCheck("backtrace_symbols");
  if (!g_realBacktraceSymbols)
    findRealEntryPoints();
  return g_realBacktraceSymbols ? g_realBacktraceSymbols(buffer, size) : nullptr;
}

extern "C" int dl_iterate_phdr(int (*callback)(struct dl_phdr_info*, size_t, void*), void* data) {
  guardCheck("dl_iterate_phdr");
  if (!g_realPhdrWalk)
    findRealEntryPoints();
  return g_realPhdrWalk ? g_realPhdrWalk(callback, data) : 0;
}

// ---- an allocator that one thread can hold ------------------------------------------------
// The crash can come while another thread is inside the allocator with its lock held; the
// handler must then not allocate, or it waits for ever. The gate stands for that lock: while it
// is closed every allocation waits inside the allocator. The sanitizer builds bring their own
// allocator and call hooks from inside it; the plain build replaces the C library's entry points
// (as the C library allows) and forwards to its allocator.
namespace {

std::atomic<int> g_allocGate{0};
std::atomic<int> g_allocWaiting{0};

void allocatorGate() {
  guardCheck("allocation");
  if (g_allocGate.load(std::memory_order_acquire) == 0)
    return;
  g_allocWaiting.fetch_add(1);
  while (g_allocGate.load(std::memory_order_acquire) != 0)
    syscall(SYS_futex, &g_allocGate, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

#ifdef HZQ_CHILD_SANITIZED_ALLOCATOR
namespace {
void gateOnMalloc(const volatile void*, size_t) {
  allocatorGate();
}
void gateOnFree(const volatile void*) {
  allocatorGate();
}
void installAllocatorGate() {
  __sanitizer_install_malloc_and_free_hooks(gateOnMalloc, gateOnFree);
}
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  allocatorGate();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocatorGate();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  allocatorGate();
  return __libc_realloc(p, size);
}
void free(void* p) {
  allocatorGate();
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  allocatorGate();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  allocatorGate();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  allocatorGate();
  void* p = __libc_memalign(alignment, size);
  if (!p)
    return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) {
  allocatorGate();
  return __libc_valloc(size);
}
void* pvalloc(size_t size) {
  allocatorGate();
  return __libc_pvalloc(size);
}
}  // extern "C"
namespace {
void installAllocatorGate() {}
}  // namespace
#endif

namespace {

// A thread that takes the allocator's lock and keeps it; the crash follows once it is held.
void crashWhileTheAllocatorIsHeld() {
  installAllocatorGate();
  std::thread holder([] {
    pthread_setname_np(pthread_self(), "alloc-holder");
    g_allocGate.store(1, std::memory_order_release);
    void* never = malloc(64);
    free(never);
  });
  holder.detach();
  while (g_allocWaiting.load() == 0)
    sched_yield();
  hzq_child_crash_segv();
}

// A thread inside dlopen, whose library's constructor never returns: the loader's lock is held
// for good, and the crash follows.
void crashWhileTheLoaderIsHeld() {
  int ready[2];
  if (pipe(ready) != 0)
    abort();
  setenv("HZQ_HOLD_FD", std::to_string(ready[1]).c_str(), 1);
  std::thread holder([] {
    pthread_setname_np(pthread_self(), "loader-holder");
    dlopen(HZQ_HOLD_LIBRARY, RTLD_NOW);
  });
  holder.detach();
  struct pollfd p = {ready[0], POLLIN, 0};
  char byte = 0;
  if (poll(&p, 1, 20000) != 1 || read(ready[0], &byte, 1) != 1)
    abort();
  hzq_child_crash_segv();
}

}  // namespace

namespace {

// Three threads that wait while a fourth crashes.
void crashInThread() {
  std::mutex m;
  std::condition_variable cv;
  bool never = false;
  std::vector<std::thread> idle;
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back([&] {
      std::unique_lock<std::mutex> l(m);
      ++started;
      cv.wait(l, [&] { return never; });
    });
  }
  while (started.load() < 3)
    std::this_thread::yield();
  std::thread crasher([] {
    pthread_setname_np(pthread_self(), "crasher");
    hzq_child_crash_segv();
  });
  crasher.join();
  for (auto& t : idle)
    t.join();
}

int throwingCallback() {
  throw std::logic_error("thrown while crashing");
}

// Two more fatal signals while the first is handled, as faults inside the handler would bring
// them: the second collects again, the third ends the process at once. The second one's own
// re-raise waits behind the mask so the third gets its turn.
int signallingCallback() {
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigprocmask(SIG_BLOCK, &bus, nullptr);
  ucontext_t uc;
  getcontext(&uc);
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  info.si_signo = SIGBUS;
  info.si_code = BUS_ADRERR;
  hzq_signal_handler(SIGBUS, &info, &uc);
  // The second entry ended by removing the handlers; the third must find them in place, as a
  // fault inside the second entry's collection would.
  HzqSigHandler::sharedInstance()->install();
  info.si_signo = SIGFPE;
  info.si_code = FPE_INTDIV;
  hzq_signal_handler(SIGFPE, &info, &uc);
  return 0;
}

int sameInfoCallback() {
  // The fault's own information once more, as a fault that repeats would bring it.
  siginfo_t info;
  std::memset(&info, 0, sizeof(info));
  info.si_signo = SIGSEGV;
  info.si_code = SEGV_MAPERR;
  hzq_signal_handler(SIGSEGV, &info, nullptr);
  return 0;
}

// A run that installed the reporter gives its answer here. The module's threads outlive its
// uninstall (the background queue, the start-up it posts to its network looper, the handlers'
// periodic check): ending through the statics' destructors let one of them read a freed path
// (ASan's report, cut short by the exit or left hanging in the loader's lock, its process
// holding the test's output open). The answer is given once the queue is idle, without tearing
// the statics down under them.
[[noreturn]] void endWithoutTeardown(int code) {
  hzq::drainBackground();
  fflush(nullptr);
  _exit(code);
}

void secondExceptionTerminate() {
  std::thread t([] { throw std::logic_error("second"); });
  t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 2;
  std::string mode = argv[1];
  hzq::moduleSettings().moduleFolder = argv[2];
  hzq::moduleSettings().crashSaverPath = argv[3];
  hzq::moduleSettings().bundleId = "crashchild";
  // Whatever the module sends goes to a closed loopback port.
  hzq::moduleSettings().uploadHost = "127.0.0.1:9";
  // A loaded test machine must not turn a slow saver or a slow thread into a missing record.
  hzq::moduleSettings().crashSaveWaitMs = 30000;
  hzq::moduleSettings().threadRendezvousWaitMs = 10000;
  if (argc > 4)
    g_marker = argv[4];
  hzq::setLogLevel(4);

  if (mode == "bench" || mode == "bench-plain") {
    // The moment of the fault, for the benchmark that times what follows it.
    auto faultAt = [] {
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      writeMarker(std::to_string(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec).c_str());
      hzq_child_crash_segv();
    };
    if (mode == "bench-plain")
      faultAt();
    if (!HzqSigHandler::sharedInstance()->install())
      return 3;
    faultAt();
  }
  if (mode == "reporter") {
    // The reporter's start-up as the program makes it; the exit code names the first step that
    // went wrong (0: none).
    CrashReporter* reporter = CrashReporter::sharedInstance();
    if (reporter->installWithAppkey("   "))
      return 20;
    if (!reporter->installWithAppkey(" lumora-key "))
      return 21;
    if (reporter->installWithAppkey("lumora-key"))
      return 22;
    if (HzqModelBase::getDefualtAnaModel()->appId() != "lumora-key")
      return 23;
    for (int i = 0; i < 3000 && !HzqCrashModule::sharedInstance()->isStarted(); ++i)
      usleep(10000);
    if (!HzqCrashModule::sharedInstance()->isStarted())
      return 24;
    HzqFilePersistHandler* persist = HzqFilePersistHandler::sharedInstance();
    size_t before = persist->getAllDatas().size();
    reporter->setUserId(HzqModelBase::getDefualtAnaModel()->userid);
    reporter->setUserId(std::string());
    if (persist->getAllDatas().size() != before)
      return 25;
    reporter->setUserId(std::string("someone-else"));
    auto datas = persist->getAllDatas();
    if (datas.size() != before + 1 || datas.back()->startType != 4 ||
        datas.back()->userid.value_or("") != "someone-else")
      return 26;
    reporter->uninstall();
    if (HzqCrashHandler::sharedInstance()->enabled)
      return 27;
    endWithoutTeardown(0);
  }
  if (mode == "reporter-clean") {
    // Someone else's handlers, then the clean calls: before the install they take both away,
    // after it they change nothing.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = foreignHandler;
    sa.sa_flags = SA_SIGINFO;
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP})
      sigaction(sig, &sa, nullptr);
    std::set_terminate(secondExceptionTerminate);
    CrashReporter* reporter = CrashReporter::sharedInstance();
    reporter->cleanUncaughtExceptionHandler(true, false);
    if (std::get_terminate() != __gnu_cxx::__verbose_terminate_handler)
      return 40;
    sigaction(SIGSEGV, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL)
      return 41;  // the signals are the second flag's
    reporter->cleanUncaughtExceptionAndSignalHandler();
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP}) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != SIG_DFL)
        return 42;
    }
    if (!reporter->installWithAppkey("lumora-key"))
      return 43;
    reporter->cleanUncaughtExceptionAndSignalHandler();
    sigaction(SIGSEGV, nullptr, &sa);
    if (!(sa.sa_flags & SA_SIGINFO) ||
        std::get_terminate() == __gnu_cxx::__verbose_terminate_handler)
      return 44;
    reporter->uninstall();
    endWithoutTeardown(0);
  }
  if (mode == "reporter-info") {
    // The plain install from the program's information values, then reported exceptions.
    CrashReporter* reporter = CrashReporter::sharedInstance();
    auto& info = hzq::moduleSettings().infoDictionary;
    if (reporter->install())
      return 30;  // no application id yet
    info["FenzoAppIDString"] = "   ";
    if (reporter->install())
      return 31;
    info = {{"FenzoAppIDString", " lumora-key "},
            {"FenzoAppChannelString", "beta"},
            {"FenzoAppVersionString", "3.1"}};
    if (!reporter->install())
      return 32;
    HzqModelBase* model = HzqModelBase::getDefualtAnaModel();
    if (model->appId() != "lumora-key" || model->channel != "beta" || model->appVersion != "3.1")
      return 33;
    reporter->reportException(9, std::nullopt, "nothing", std::nullopt, {}, false);  // ignored
    reporter->reportException(5, std::string("ChildError"), "reported reason",
                              std::string("frame one\nframe two"), {}, false);
    HzqReportedError error{"ChildDomain", 7, "described", {}};
    reporter->reportError(&error, "error reason", {});
    reporter->reportError(nullptr, "ignored", {});
    hzq::drainBackground();
    HzqFilePersistHandler* persist = HzqFilePersistHandler::sharedInstance();
    persist->loadAllDatas();
    auto records = persist->getAllCrashed(100);
    if (records.size() != 2)
      return 34;
    int found = 0;
    for (const auto& r : records) {
      std::string type = r->exceptionType.value_or("");
      if (type == "ChildError" &&
          r->causedBy.value_or("").find("reported reason") != std::string::npos)
        ++found;
      if (type.find("ChildDomain") != std::string::npos)
        ++found;
    }
    endWithoutTeardown(found == 2 ? 0 : 35);
  }
  if (mode == "reporter-current") {
    // An exception thrown and caught, reported through the reporter: while its record is being
    // made (a crash listener runs then) the reporter hands it back, and before and after it
    // there is none.
    CrashReporter* reporter = CrashReporter::sharedInstance();
    if (!reporter->installWithAppkey("lumora-key"))
      return 50;
    if (reporter->getCurrentException())
      return 51;
    struct Reader : HzqCrashListener {
      std::shared_ptr<HzqCustomizedException> seen;
      std::optional<std::string> type;
      void onCrashHappened(const std::shared_ptr<HzqExpObj>&) override {
        seen = CrashReporter::sharedInstance()->getCurrentException();
        type = CrashReporter::sharedInstance()->getCrashType();
      }
    };
    auto reader = std::make_shared<Reader>();
    HzqCrashHandler::sharedInstance()->registCrashListerner(reader);
    try {
      throw std::runtime_error("caught on the way");
    } catch (const std::runtime_error& e) {
      HzqReportedException reported{"RoadError", e.what(), {}, {}};
      reporter->reportException(&reported, "while casting", {});
    }
    hzq::drainBackground();
    if (!reader->seen)
      return 52;
    if (reader->seen->name() != "RoadError" || reader->type.value_or("") != "RoadError")
      return 53;
    if (reader->seen->reason().find("caught on the way") == std::string::npos)
      return 54;
    // Ends without the exit-time teardown, which would race the upload the report started.
    _exit(reporter->getCurrentException() ? 55 : 0);
  }
  if (mode == "reporter-install") {
    // Ends without the exit-time leak check, which cannot run under a tracer.
    _exit(CrashReporter::sharedInstance()->installWithAppkey("lumora-key") ? 10 : 11);
  }
  if (mode == "install-twice") {
    bool first = HzqSigHandler::sharedInstance()->install();
    bool second = HzqSigHandler::sharedInstance()->install();
    return first && !second ? 0 : 4;
  }
  if (mode == "takeover") {
    // A library that sets its own handler after the install: the periodic check takes the
    // signal back and forwards it to that library's handler after collecting.
    HzqCrashHandler::sharedInstance()->installHandler();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = foreignHandler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, nullptr);
    if (HzqSigHandler::sharedInstance()->checkHandler())
      return 4;
    HzqCrashHandler::sharedInstance()->protectHandler(false);
    if (!HzqSigHandler::sharedInstance()->checkHandler())
      return 6;
    hzq_child_crash_segv();
  }
  if (mode == "foreign" || mode == "uninstall") {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = foreignHandler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, nullptr);
  }
  if (mode == "second-exception")
    std::set_terminate(secondExceptionTerminate);
  if (mode == "third-small-stack") {
    // Someone else's alternate stack, too small for the handler entered twice (a sanitizer
    // makes one like it): the install must not run on it.
    static char smallStack[8192];
    stack_t st;
    std::memset(&st, 0, sizeof(st));
    st.ss_sp = smallStack;
    st.ss_size = sizeof(smallStack);
    sigaltstack(&st, nullptr);
    mode = "third";
  }
  if (mode == "raw-link") {
    // A link planted where this process's raw file goes, at the marker file.
    std::string pending = std::string(argv[2]) + "/pending";
    mkdir(pending.c_str(), 0700);
    std::string raw = pending + "/crashchild." + std::to_string(getpid()) + ".raw";
    if (!g_marker || symlink(g_marker, raw.c_str()) != 0)
      return 6;
    mode = "segv";
  }
  if (mode == "guarded") {
    findRealEntryPoints();
    installAllocatorGate();
  }
  HzqCrashData::expData()->appendSessionEvent("child started");
  HzqCrashData::expData()->addUserMapData("child", "yes");
  if (!HzqSigHandler::sharedInstance()->install())
    return 3;
  HzqNSExpHandler::sharedInstance()->install();
  if (mode == "recover")
    return 0;  // the install turned what an earlier run left into records
  if (mode == "uninstall") {
    // The foreign handler comes back with the uninstall: a fault reaches it, not the module.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    HzqSigHandler::sharedInstance()->uninstall();
    sigaction(SIGSEGV, nullptr, &sa);
    return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == foreignHandler ? 0 : 4;
  }
  if (mode == "saver-killed") {
    int pid = hzq::capture::saverPidForTesting();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    hzq_child_crash_segv();
  }
  if (mode == "exception-in-crash")
    hzq::capture::setUserCallback(throwingCallback);
  if (mode == "third")
    hzq::capture::setUserCallback(signallingCallback);
  if (mode == "twice")
    hzq::capture::setUserCallback(sameInfoCallback);

  if (mode == "segv" || mode == "foreign" || mode == "exception-in-crash" || mode == "third" ||
      mode == "twice")
    hzq_child_crash_segv();
  else if (mode == "bus")
    hzq_child_crash_bus();
  else if (mode == "abort")
    hzq_child_crash_abort();
  else if (mode == "fpe")
    hzq_child_crash_fpe();
  else if (mode == "exception" || mode == "second-exception")
    hzq_child_throw();
  else if (mode == "overflow")
    return hzq_child_recurse(0);
  else if (mode == "thread_overflow") {
    // Only an alternate stack lets the handler run after a thread's own stack is used up.
    int result = 0;
    auto thread =
        lumora::base::CreateThread(std::make_unique<std::function<void(void*)>>(
                                       [&result](void*) { result = hzq_child_recurse(0); }),
                                   nullptr);
    thread->Join();
    return result;
  } else if (mode == "thread")
    crashInThread();
  else if (mode == "test_signal")
    CrashReporter::sharedInstance()->testSignalError();
  else if (mode == "test_exception")
    CrashReporter::sharedInstance()->testThrowNSException();
  else if (mode == "guarded") {
    g_guardArmed.store(true);
    hzq_child_crash_segv();
  } else if (mode == "main-planted") {
    // Words in main's own frame that point just after a call main never made (as stale ones
    // left by earlier calls do), then a fault in main itself.
    volatile uint64_t planted[4];
    for (auto& word : planted)
      word = hzq_child_unrelated_caller();
    int* p = g_nowhere;
    asm volatile("movl $1, (%0)" ::"r"(p) : "memory");
    return static_cast<int>(planted[0] & 1);
  } else if (mode == "alloc-held")
    crashWhileTheAllocatorIsHeld();
  else if (mode == "loader-held")
    crashWhileTheLoaderIsHeld();
  else if (mode == "exit")
    return 0;
  return 5;
}
