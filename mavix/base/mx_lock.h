// Recursive named locks and read-write locks.
#pragma once

#include <uv.h>

#include <cstdint>

struct mx_lock {
  int64_t ref;  // atomic: locks held, checked when the lock is freed
  char* name;
  uv_mutex_t mutex;
  uintptr_t owner;  // atomic: the holding thread (mx_lock_thread_id), 0 when nobody holds it
};

mx_lock* mx_lock_new(const char* name);
void mx_lock_lock(mx_lock* l);
void mx_lock_unlock(mx_lock* l);
void mx_lock_free(mx_lock* l);

// This thread as lock holders are recorded: never 0, the low bit always clear.
uintptr_t mx_lock_thread_id();

// Takes the lock like mx_lock_lock unless waiting for it would close a ring of threads, each
// holding a lock the one before waits for, that all wait here: then the lock is not taken and
// the result is false. A thread that holds no lock waits as mx_lock_lock does. (A ring in which
// a thread waits in mx_lock_lock itself is not seen.)
bool mx_lock_lock_unless_ring(mx_lock* l);

struct mx_rwlock {
  char* name;
  uv_rwlock_t lock;
};

mx_rwlock* mx_rwlock_new(const char* name);
void mx_rwlock_free(mx_rwlock* l);
void mx_rwlock_rdlock(mx_rwlock* l);
void mx_rwlock_rdunlock(mx_rwlock* l);
void mx_rwlock_wrlock(mx_rwlock* l);
void mx_rwlock_wrunlock(mx_rwlock* l);
