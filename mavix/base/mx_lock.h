// Recursive named locks and read-write locks.
#pragma once

#include <uv.h>

#include <cstdint>

struct mx_lock {
  int64_t ref;  // atomic: locks held, checked when the lock is freed
  char* name;
  uv_mutex_t mutex;
};

mx_lock* mx_lock_new(const char* name);
void mx_lock_lock(mx_lock* l);
void mx_lock_unlock(mx_lock* l);
void mx_lock_free(mx_lock* l);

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
