// Hash map with open addressing; its slot order is the iteration order of every dictionary.
#pragma once

#include <cstdint>

using mx_hash_fn = uint32_t (*)(const void* key);
using mx_equal_fn = bool (*)(const void* a, const void* b);
using mx_free_fn = void (*)(void* p);
using mx_map_visit_fn = void (*)(void* key, void* value, void* user);

struct mx_map {
  int32_t size;       // slots, a power of two
  int32_t mod;        // the largest prime below the size
  int32_t mask;       // size - 1
  int32_t nnodes;     // entries
  int32_t noccupied;  // entries plus removed slots not yet reclaimed
  void** keys;
  uint32_t* hashes;  // 0 empty, 1 removed, 2 or more the stored hash
  void** values;     // the key array itself until a value differs from its key
  mx_hash_fn hash;
  mx_equal_fn equal;
  mx_free_fn key_free;
  mx_free_fn value_free;
};

uint32_t mx_direct_hash(const void* key);
uint32_t mx_str_hash(const void* key);
bool mx_str_equal(const void* a, const void* b);  // mx_str_equal for map keys
uint32_t mx_int32_hash(const void* key);
bool mx_int32_equal(const void* a, const void* b);
uint32_t mx_int64_hash(const void* key);
bool mx_int64_equal(const void* a, const void* b);
int mx_int32_compare(const void* a, const void* b);
int mx_int64_compare(const void* a, const void* b);
int mx_seq16_compare(const void* a, const void* b);

mx_map* mx_map_new(mx_equal_fn equality, mx_hash_fn hash);
void mx_map_set_free(mx_map* m, mx_free_fn key_free, mx_free_fn value_free);
bool mx_map_set(mx_map* m, void* key, void* value);
void* mx_map_get(const mx_map* m, const void* key);
bool mx_map_contains(const mx_map* m, const void* key);
bool mx_map_remove(mx_map* m, const void* key);
void mx_map_clear(mx_map* m);
void mx_map_foreach(const mx_map* m, mx_map_visit_fn visitor, void* user);
int32_t mx_map_count(const mx_map* m);
void mx_map_free(mx_map* m);
// The modulus used for a map of 2^shift slots.
int32_t mx_map_prime_for_shift(int shift);
