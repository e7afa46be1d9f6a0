// The hang sampler's signal: a live sample asked of one thread (the hang monitor's), which the
// thread answers from its interrupted context inside the rendezvous handler.
#include "capture/hzq_capture_internal.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "capture/hzq_sig_handler.h"

namespace hzq::capture::detail {

namespace {

std::atomic<int> g_sampleTid{0};
std::atomic<int> g_sampleBusy{0};
std::atomic<int> g_sampleDone{0};
uint64_t g_sampleFrames[raw::kMaxFrames];
uint32_t g_sampleCount = 0;
std::mutex g_sampleLock;

}  // namespace

bool answerSample(pid_t self, void* context) {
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
    return true;
  }
  return false;
}

}  // namespace hzq::capture::detail

namespace hzq::capture {

using namespace detail;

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

}  // namespace hzq::capture
