#include "base/mx_lock.h"

#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"

mx_lock* mx_lock_new(const char* name) {
  mx_lock* l = static_cast<mx_lock*>(mx_mem_alloc(sizeof(mx_lock)));
  if (!l)
    return nullptr;
  if (uv_mutex_init_recursive(&l->mutex) != 0) {
    mx_mem_free(l);
    return nullptr;
  }
  l->name = mx_strdup(name);
  return l;
}

void mx_lock_lock(mx_lock* l) {
  uv_mutex_lock(&l->mutex);
  __atomic_add_fetch(&l->ref, 1, __ATOMIC_RELAXED);
}

void mx_lock_unlock(mx_lock* l) {
  __atomic_sub_fetch(&l->ref, 1, __ATOMIC_RELAXED);
  uv_mutex_unlock(&l->mutex);
}

void mx_lock_free(mx_lock* l) {
  if (!l)
    return;
  if (__atomic_load_n(&l->ref, __ATOMIC_RELAXED) != 0)
    mx_log_print("base/mx_lock.cpp", 45, 1, 1, "check failed: (l->ref) == (0). ");
  uv_mutex_destroy(&l->mutex);
  free(l->name);
  mx_mem_free(l);
}

mx_rwlock* mx_rwlock_new(const char* name) {
  mx_rwlock* l = static_cast<mx_rwlock*>(mx_mem_alloc(sizeof(mx_rwlock)));
  if (!l)
    return nullptr;
  if (uv_rwlock_init(&l->lock) != 0) {
    mx_mem_free(l);
    return nullptr;
  }
  l->name = mx_strdup(name);
  return l;
}

void mx_rwlock_free(mx_rwlock* l) {
  if (!l)
    return;
  uv_rwlock_destroy(&l->lock);
  free(l->name);
  mx_mem_free(l);
}

void mx_rwlock_rdlock(mx_rwlock* l) {
  uv_rwlock_rdlock(&l->lock);
}
void mx_rwlock_rdunlock(mx_rwlock* l) {
  uv_rwlock_rdunlock(&l->lock);
}
void mx_rwlock_wrlock(mx_rwlock* l) {
  uv_rwlock_wrlock(&l->lock);
}
void mx_rwlock_wrunlock(mx_rwlock* l) {
  uv_rwlock_wrunlock(&l->lock);
}
