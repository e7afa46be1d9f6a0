// Named counter sets built from a static descriptor table. The media layers keep their quality
// figures in them and turn them into dictionaries for the quality report.
#pragma once

#include <cstdint>

struct mx_variant_s;

enum : int32_t {
  MX_STAT_NONE = 0,
  MX_STAT_STR = 1,
  MX_STAT_NUM = 2,
  MX_STAT_COUNT = 3,
  MX_STAT_SUM = 4,
  MX_STAT_AVG = 5,
  MX_STAT_REGION = 6,
};

enum : int32_t {
  MX_STAT_VALUE_NONE = 0,  // ends a table
  MX_STAT_VALUE_UINT64 = 1,
  MX_STAT_VALUE_INT64 = 2,
  MX_STAT_VALUE_STR = 3,
};

// Region bounds: a count n (1 to 7) followed by n ascending bounds.
struct mx_stat_desc {
  const char* name;
  int32_t kind;
  int32_t value_type;
  const int64_t* bounds;
};

struct mx_stat_entry;
using mx_stat_update_fn = void (*)(mx_stat_entry* entry, uint64_t argument);

struct mx_stat_entry {
  mx_stat_entry* next;
  const mx_stat_desc* desc;
  int64_t samples;     // averages only
  int64_t buckets[8];  // regions only: bucket i for i = 0..n
  union {
    uint64_t u64;
    int64_t i64;
    char* text;
  } value;
  mx_stat_update_fn update;
};

struct mx_stat {
  mx_stat_entry* first;
};

mx_stat* mx_stat_new(const mx_stat_desc* table);
void mx_stat_free(mx_stat* set);
void mx_stat_reset(mx_stat* set);
// Every name of the comma-separated list takes one 64-bit argument (uint64, int64 or a text
// pointer), whether or not a stat of that name exists, so that an unknown name never shifts
// the values meant for the names after it.
void mx_stat_set(mx_stat* set, const char* names, ...);
// Every name takes two 64-bit arguments: a value and a sample count (used by averages only).
void mx_stat_sample(mx_stat* set, const char* names, ...);
void mx_stat_dump(mx_stat* set);
void mx_stat_to_dict(mx_stat* set, const char* scope, mx_variant_s* dict);
// The stat of that name, or null.
mx_stat_entry* mx_stat_find(mx_stat* set, const char* name);
// The packed region shares (recomputed now); 0 without samples.
uint64_t mx_stat_region_shares(mx_stat_entry* entry);
