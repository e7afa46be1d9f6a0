#include "plugins/codec/mx_codec_attach_data.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"

struct mx_codec_attach_pool {
  std::atomic<int64_t> references{1};
  mx_lock* lock = nullptr;  // "pool-lock"
  uint64_t capacity = 0;
  struct Entry {
    void* data;
    void (*release)(void*);
  };
  std::vector<Entry> entries;
};

mx_codec_attach_pool* mx_codec_attach_pool_new(uint64_t capacity) {
  auto* pool = new (std::nothrow) mx_codec_attach_pool;
  if (!pool)
    return nullptr;
  pool->lock = mx_lock_new("pool-lock");
  if (!pool->lock) {
    delete pool;
    return nullptr;
  }
  pool->capacity = capacity;
  MX_LOGI("attach data pool alloc 0x%p", static_cast<void*>(pool));
  return pool;
}

int32_t mx_codec_attach_pool_put(mx_codec_attach_pool* pool, void* data, void (*release)(void*)) {
  if (!pool)
    return MX_EINVAL;
  mx_lock_lock(pool->lock);
  int32_t rc = MX_ENOMEM;
  if (pool->entries.size() < pool->capacity) {
    pool->entries.push_back({data, release});
    rc = 0;
  }
  mx_lock_unlock(pool->lock);
  return rc;
}

bool mx_codec_attach_pool_take(mx_codec_attach_pool* pool, void* data) {
  if (!pool)
    return false;
  mx_lock_lock(pool->lock);
  bool found = false;
  for (auto it = pool->entries.begin(); it != pool->entries.end(); ++it) {
    if (it->data == data) {
      pool->entries.erase(it);
      found = true;
      break;
    }
  }
  mx_lock_unlock(pool->lock);
  return found;
}

uint64_t mx_codec_attach_pool_count(mx_codec_attach_pool* pool) {
  if (!pool)
    return 0;
  mx_lock_lock(pool->lock);
  uint64_t n = pool->entries.size();
  mx_lock_unlock(pool->lock);
  return n;
}

mx_codec_attach_pool* mx_codec_attach_pool_ref(mx_codec_attach_pool* pool) {
  if (pool)
    pool->references.fetch_add(1);
  return pool;
}

void mx_codec_attach_pool_release(mx_codec_attach_pool* pool) {
  if (!pool || pool->references.fetch_sub(1) != 1)
    return;
  for (const auto& e : pool->entries) {
    if (e.release)
      e.release(e.data);
  }
  mx_lock_free(pool->lock);
  MX_LOGI("attach data pool freed 0x%p", static_cast<void*>(pool));
  delete pool;
}
