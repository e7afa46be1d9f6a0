#include "base/mx_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"
#include "platform/realtime/realtime_thread.h"

namespace {

std::atomic<uint32_t> g_core_thread{0};
std::atomic<uint32_t> g_setup_thread{0};

// The time-sharing policies have a single static priority; their threads are told apart by the
// nice value. A thread asked to run at the highest priority takes this one where the process
// may (root, or a large enough RLIMIT_NICE), so the media threads keep their pace beside a busy
// machine without starving it; elsewhere RealtimeKit is asked for it, and without that the
// thread stays as it is.
constexpr int kRaisedNice = -10;

void raise_nice(const mx_thread* t, int32_t tid) {
  if (tid <= 0)
    return;
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0 || now <= kRaisedNice ||
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kRaisedNice) == 0)
    return;
  // Refused for an ordinary user: asked of the desktop's RealtimeKit, as its sound programs
  // do; said once either way, since every media thread would say the same.
  const int err = errno;
  const platform::realtime::Outcome o =
      platform::realtime::rtkit_make_thread_high_priority(tid, kRaisedNice);
  static std::atomic<bool> told_raised{false}, told_refused{false};
  if ((o.ok ? told_raised : told_refused).exchange(true))
    return;
  if (o.ok) {
    MX_LOGI("thread '%s' priority raised through RealtimeKit to nice %d (nice %d refused: %s)",
            t->name ? t->name : "", o.priority, kRaisedNice, strerror(err));
  } else {
    MX_LOGW("thread '%s' priority not raised: nice %d refused (%s), %s; it stays at nice %d",
            t->name ? t->name : "", kRaisedNice, strerror(err), o.how.c_str(), now);
  }
}

void thread_main(void* arg) {
  mx_thread* t = static_cast<mx_thread*>(arg);
  if (t->name) {
    char short_name[16];  // the kernel keeps 15 characters
    strncpy(short_name, t->name, sizeof short_name - 1);
    short_name[sizeof short_name - 1] = 0;
    pthread_setname_np(pthread_self(), short_name);
  }
  __atomic_store_n(&t->tid, static_cast<int32_t>(gettid()), __ATOMIC_RELEASE);
  if (__atomic_load_n(&t->raised, __ATOMIC_ACQUIRE))
    raise_nice(t, t->tid);
  t->entry(t, t->user);
}

}  // namespace

mx_thread* mx_thread_new(const char* name, void* user) {
  mx_thread* t = static_cast<mx_thread*>(mx_mem_alloc(sizeof(mx_thread)));
  if (!t)
    return nullptr;
  t->name = mx_strdup(name);
  t->user = user;
  return t;
}

int mx_thread_start(mx_thread* t, mx_thread_entry entry) {
  if (!t || !entry || __atomic_load_n(&t->running, __ATOMIC_ACQUIRE))
    return MX_EFAIL;
  t->entry = entry;
  __atomic_store_n(&t->tid, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&t->stop, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&t->running, 1, __ATOMIC_RELEASE);
  if (uv_thread_create(&t->handle, thread_main, t) != 0) {
    __atomic_store_n(&t->running, 0, __ATOMIC_RELEASE);
    return MX_EFAIL;
  }
  return 0;
}

void mx_thread_request_stop(mx_thread* t) {
  if (t)
    __atomic_store_n(&t->stop, 1, __ATOMIC_RELEASE);
}

bool mx_thread_should_stop(const mx_thread* t) {
  return t && __atomic_load_n(&t->stop, __ATOMIC_ACQUIRE) != 0;
}

int mx_thread_join(mx_thread* t) {
  if (!t || !__atomic_load_n(&t->running, __ATOMIC_ACQUIRE))
    return MX_EFAIL;
  mx_thread_request_stop(t);
  uv_thread_t self = uv_thread_self();
  if (uv_thread_equal(&self, &t->handle)) {
    // Joined from itself: the thread cannot wait for its own end; detach so nothing leaks.
    pthread_detach(t->handle);
  } else {
    uv_thread_join(&t->handle);
  }
  __atomic_store_n(&t->running, 0, __ATOMIC_RELEASE);
  return 0;
}

void mx_thread_free(mx_thread* t) {
  if (!t)
    return;
  free(t->name);
  mx_mem_free(t);
}

int mx_thread_max_priority() {
  int policy;
  sched_param param;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
    policy = SCHED_OTHER;
  return sched_get_priority_max(policy);
}

int mx_thread_set_priority(mx_thread* t, int priority) {
  if (!t || !__atomic_load_n(&t->running, __ATOMIC_ACQUIRE))
    return MX_EFAIL;
  int policy;
  sched_param param;
  if (pthread_getschedparam(t->handle, &policy, &param) != 0)
    return MX_EFAIL;
  param.sched_priority = priority;
  if (pthread_setschedparam(t->handle, policy, &param) != 0)
    return MX_EFAIL;
  if ((policy == SCHED_OTHER || policy == SCHED_BATCH) &&
      priority >= sched_get_priority_max(policy)) {
    __atomic_store_n(&t->raised, 1, __ATOMIC_RELEASE);
    raise_nice(t, __atomic_load_n(&t->tid, __ATOMIC_ACQUIRE));
  }
  return MX_OK;
}

int mx_thread_set_realtime(mx_thread* t, int priority) {
  const int32_t tid = t ? __atomic_load_n(&t->tid, __ATOMIC_ACQUIRE) : 0;
  if (tid <= 0)
    return MX_EFAIL;
  const platform::realtime::Outcome o = platform::realtime::make_thread_realtime(tid, priority);
  if (o.ok) {
    MX_LOGI("thread '%s' runs real-time (round-robin priority %d, %s).", t->name ? t->name : "",
            o.priority, o.how.c_str());
    return MX_OK;
  }
  // Said once: every channel's thread would say the same.
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    MX_LOGW("thread '%s' not real-time (%s); it takes the highest time-sharing priority.",
            t->name ? t->name : "", o.how.c_str());
  mx_thread_set_priority(t, mx_thread_max_priority());
  return MX_EFAIL;
}

uint32_t mx_thread_id() {
  return static_cast<uint32_t>(gettid());
}

int mx_core_thread_record(int) {
  g_core_thread = mx_thread_id();
  return 0;
}

void mx_core_thread_clear() {
  g_core_thread = 0;
}

bool mx_core_thread_is_current() {
  uint32_t t = g_core_thread;
  return t != 0 && t == mx_thread_id();
}

void mx_setup_thread_record() {
  g_setup_thread = mx_thread_id();
}

bool mx_setup_thread_is_current() {
  uint32_t t = g_setup_thread;
  return t != 0 && t == mx_thread_id();
}

bool mx_thread_check(int mask) {
  return ((mask & 2) && mx_setup_thread_is_current()) ||
         ((mask & 1) && mx_core_thread_is_current());
}
