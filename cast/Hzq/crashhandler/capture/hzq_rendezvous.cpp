// The rendezvous of the other threads at a crash: each is sent a signal, writes its own frames
// from its interrupted context into the collection, and waits there until the collection is
// written, so the stacks stay as they were read.
#include "capture/hzq_capture_internal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace hzq::capture::detail {

int g_rendezvousSig = 0;

namespace {

std::atomic<int> g_answered{0};
std::atomic<int> g_release{0};

void rendezvousHandler(int, siginfo_t*, void* context) {
  pid_t self = currentTid();
  if (answerSample(self, context))
    return;
  if (!g_buf)
    return;
  raw::Thread* slot = nullptr;
  for (uint32_t i = 0; i < g_buf->header.threadCount; ++i)
    if (g_buf->threads[i].tid == self)
      slot = &g_buf->threads[i];
  if (!slot)
    return;
  FrameGuesses guesses{slot->guessed, slot->callTargets};
  slot->frameCount = contextFrames(static_cast<ucontext_t*>(context), slot->frames, true, &guesses);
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

}  // namespace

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
      FrameGuesses guesses{t.guessed, t.callTargets};
      t.frameCount = contextFrames(uc, t.frames, true, &guesses);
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

void installRendezvousHandler() {
  struct sigaction rv;
  std::memset(&rv, 0, sizeof(rv));
  rv.sa_sigaction = rendezvousHandler;
  sigemptyset(&rv.sa_mask);
  rv.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigaction(SIGRTMIN + 7, &rv, nullptr);
  g_rendezvousSig = SIGRTMIN + 7;
}

}  // namespace hzq::capture::detail
