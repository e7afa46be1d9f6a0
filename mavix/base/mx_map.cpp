#include "base/mx_map.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"

namespace {

// The largest prime below 2^shift, for shifts 0 to 31.
constexpr int32_t kPrimes[] = {
    1,        2,        3,        7,         13,        31,        61,         127,
    251,      509,      1021,     2039,      4093,      8191,      16381,      32749,
    65521,    131071,   262139,   524287,    1048573,   2097143,   4194301,    8388593,
    16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647};

constexpr int kMinShift = 3;
constexpr int kMaxShift = 30;  // the slot count is a signed 32-bit number

uint32_t stored_hash(const mx_map* m, const void* key) {
  uint32_t h = m->hash(key);
  return h < 2 ? 2 : h;
}

bool keys_equal(const mx_map* m, const void* stored, const void* key) {
  return m->equal ? m->equal(stored, key) : stored == key;
}

// Probes for `key`. Returns the matching slot, or -1 with *insert_at set to the slot an
// insertion would use (-1 when every slot is taken: a map whose rebuild failed can fill up,
// and the probe is bounded so that it cannot run forever).
int32_t probe(const mx_map* m, const void* key, uint32_t h, int32_t* insert_at) {
  uint32_t idx = h % static_cast<uint32_t>(m->mod);
  uint32_t step = 1;
  int32_t first_removed = -1;
  for (int32_t n = 0; n < m->size; ++n) {
    uint32_t hs = m->hashes[idx];
    if (hs == 0) {
      if (insert_at)
        *insert_at = first_removed >= 0 ? first_removed : static_cast<int32_t>(idx);
      return MX_EFAIL;
    }
    if (hs == h && keys_equal(m, m->keys[idx], key))
      return static_cast<int32_t>(idx);
    if (hs == 1 && first_removed < 0)
      first_removed = static_cast<int32_t>(idx);
    idx = (idx + step) & static_cast<uint32_t>(m->mask);
    ++step;
  }
  if (insert_at)
    *insert_at = first_removed;
  return MX_EFAIL;
}

int bit_length(uint32_t x) {
  int n = 0;
  while (x) {
    ++n;
    x >>= 1;
  }
  return n;
}

bool alloc_arrays(int32_t size, void*** keys, uint32_t** hashes) {
  *keys = static_cast<void**>(mx_mem_alloc(sizeof(void*) * size));
  *hashes = static_cast<uint32_t*>(mx_mem_alloc(sizeof(uint32_t) * size));
  if (!*keys || !*hashes) {
    mx_mem_free(*keys);
    mx_mem_free(*hashes);
    return false;
  }
  return true;
}

void rebuild(mx_map* m) {
  int shift = bit_length(2u * static_cast<uint32_t>(m->nnodes));
  if (shift < kMinShift)
    shift = kMinShift;
  if (shift > kMaxShift)
    shift = kMaxShift;
  int32_t size = 1 << shift;
  int32_t mod = kPrimes[shift];
  uint32_t mask = static_cast<uint32_t>(size - 1);
  bool shared = m->values == m->keys;
  void** keys;
  uint32_t* hashes;
  if (!alloc_arrays(size, &keys, &hashes))
    return;  // stay usable at the old size
  void** values = keys;
  if (!shared) {
    values = static_cast<void**>(mx_mem_alloc(sizeof(void*) * size));
    if (!values) {
      mx_mem_free(keys);
      mx_mem_free(hashes);
      return;
    }
  }
  for (int32_t i = 0; i < m->size; ++i) {
    uint32_t h = m->hashes[i];
    if (h < 2)
      continue;
    uint32_t idx = h % static_cast<uint32_t>(mod);
    uint32_t step = 1;
    while (hashes[idx] != 0) {
      idx = (idx + step) & mask;
      ++step;
    }
    hashes[idx] = h;
    keys[idx] = m->keys[i];
    if (!shared)
      values[idx] = m->values[i];
  }
  if (!shared)
    mx_mem_free(m->values);
  mx_mem_free(m->keys);
  mx_mem_free(m->hashes);
  m->keys = keys;
  m->values = values;
  m->hashes = hashes;
  m->size = size;
  m->mod = mod;
  m->mask = size - 1;
  m->noccupied = m->nnodes;
}

void check_size(mx_map* m) {
  if ((m->size == 8 || m->nnodes * 4 >= m->size) && m->noccupied + m->noccupied / 16 < m->size)
    return;
  rebuild(m);
}

// Gives the map its own value array the first time a value differs from its key.
bool split_values(mx_map* m) {
  void** values = static_cast<void**>(mx_mem_dup(m->keys, sizeof(void*) * m->size));
  if (!values)
    return false;
  m->values = values;
  return true;
}

}  // namespace

uint32_t mx_direct_hash(const void* key) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

uint32_t mx_str_hash(const void* key) {
  uint32_t h = 5381;
  for (const char* p = static_cast<const char*>(key); p && *p; ++p)
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  return h;
}

bool mx_str_equal(const void* a, const void* b) {
  return mx_str_equal(static_cast<const char*>(a), static_cast<const char*>(b));
}

uint32_t mx_int32_hash(const void* key) {
  return static_cast<uint32_t>(*static_cast<const int32_t*>(key));
}

bool mx_int32_equal(const void* a, const void* b) {
  return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b);
}

uint32_t mx_int64_hash(const void* key) {
  return static_cast<uint32_t>(*static_cast<const int64_t*>(key));
}

bool mx_int64_equal(const void* a, const void* b) {
  return *static_cast<const int64_t*>(a) == *static_cast<const int64_t*>(b);
}

int mx_int32_compare(const void* a, const void* b) {
  int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int mx_int64_compare(const void* a, const void* b) {
  int64_t x = *static_cast<const int64_t*>(a), y = *static_cast<const int64_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int mx_seq16_compare(const void* a, const void* b) {
  uint16_t x = *static_cast<const uint16_t*>(a), y = *static_cast<const uint16_t*>(b);
  if (x == y)
    return 0;
  uint16_t d = static_cast<uint16_t>(x - y);
  if (d == 0x8000)
    return x > y ? 1 : -1;
  return (d & 0x8000) ? -1 : 1;
}

int32_t mx_map_prime_for_shift(int shift) {
  return shift >= 0 && shift <= 31 ? kPrimes[shift] : 0;
}

mx_map* mx_map_new(mx_equal_fn equality, mx_hash_fn hash) {
  mx_map* m = static_cast<mx_map*>(mx_mem_alloc(sizeof(mx_map)));
  if (!m)
    return nullptr;
  m->size = 8;
  m->mod = kPrimes[kMinShift];
  m->mask = 7;
  if (!alloc_arrays(8, &m->keys, &m->hashes)) {
    mx_mem_free(m);
    return nullptr;
  }
  m->values = m->keys;
  m->hash = hash ? hash : mx_direct_hash;
  m->equal = equality;
  return m;
}

void mx_map_set_free(mx_map* m, mx_free_fn key_free, mx_free_fn value_free) {
  if (!m)
    return;
  m->key_free = key_free;
  m->value_free = value_free;
}

bool mx_map_set(mx_map* m, void* key, void* value) {
  if (!m)
    return false;
  if (value != key && m->values == m->keys && !split_values(m)) {
    // Out of memory: the entry cannot be stored, and the map owns what it was given.
    if (m->key_free)
      m->key_free(key);
    if (m->value_free)
      m->value_free(value);
    return false;
  }
  uint32_t h = stored_hash(m, key);
  int32_t at = -1;
  int32_t found = probe(m, key, h, &at);
  if (found >= 0) {
    void* old_key = m->keys[found];
    void* old_value = m->values[found];
    m->keys[found] = key;
    m->values[found] = value;
    if (m->key_free && old_key != key)
      m->key_free(old_key);
    if (m->value_free && old_value != value)
      m->value_free(old_value);
    return false;
  }
  if (at < 0) {
    if (m->key_free)
      m->key_free(key);
    if (m->value_free)
      m->value_free(value);
    return false;
  }
  bool reuse = m->hashes[at] == 1;
  m->hashes[at] = h;
  m->keys[at] = key;
  m->values[at] = value;
  m->nnodes++;
  if (!reuse) {
    m->noccupied++;
    check_size(m);
  }
  return true;
}

void* mx_map_get(const mx_map* m, const void* key) {
  if (!m)
    return nullptr;
  int32_t i = probe(m, key, stored_hash(m, key), nullptr);
  return i >= 0 ? m->values[i] : nullptr;
}

bool mx_map_contains(const mx_map* m, const void* key) {
  return m && probe(m, key, stored_hash(m, key), nullptr) >= 0;
}

bool mx_map_remove(mx_map* m, const void* key) {
  if (!m)
    return false;
  int32_t i = probe(m, key, stored_hash(m, key), nullptr);
  if (i < 0)
    return false;
  void* k = m->keys[i];
  void* v = m->values[i];
  m->hashes[i] = 1;
  m->keys[i] = nullptr;
  m->values[i] = nullptr;
  m->nnodes--;
  if (m->key_free)
    m->key_free(k);
  if (m->value_free)
    m->value_free(v);
  check_size(m);
  return true;
}

static void free_entries(mx_map* m) {
  for (int32_t i = 0; i < m->size; ++i) {
    if (m->hashes[i] < 2)
      continue;
    void* k = m->keys[i];
    void* v = m->values[i];
    m->hashes[i] = 0;
    m->keys[i] = nullptr;
    m->values[i] = nullptr;
    if (m->key_free)
      m->key_free(k);
    if (m->value_free)
      m->value_free(v);
  }
}

void mx_map_clear(mx_map* m) {
  if (!m)
    return;
  free_entries(m);
  m->nnodes = 0;
  m->noccupied = 0;
  if (m->size != 8) {
    void** keys;
    uint32_t* hashes;
    if (alloc_arrays(8, &keys, &hashes)) {
      if (m->values != m->keys)
        mx_mem_free(m->values);
      mx_mem_free(m->keys);
      mx_mem_free(m->hashes);
      m->keys = m->values = keys;
      m->hashes = hashes;
      m->size = 8;
      m->mod = kPrimes[kMinShift];
      m->mask = 7;
    }
  }
}

void mx_map_foreach(const mx_map* m, mx_map_visit_fn visitor, void* user) {
  if (!m || !visitor)
    return;
  for (int32_t i = 0; i < m->size; ++i)
    if (m->hashes[i] >= 2)
      visitor(m->keys[i], m->values[i], user);
}

int32_t mx_map_count(const mx_map* m) {
  return m ? m->nnodes : 0;
}

void mx_map_free(mx_map* m) {
  if (!m)
    return;
  free_entries(m);
  if (m->values != m->keys)
    mx_mem_free(m->values);
  mx_mem_free(m->keys);
  mx_mem_free(m->hashes);
  mx_mem_free(m);
}
