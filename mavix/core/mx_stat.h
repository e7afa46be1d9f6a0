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

// A two-second statistics window: sums and counts of the current window, the last closed one
// and the totals. With auto roll the window closes itself on add and before every reading once
// 2000 ms have passed since it started.
struct mx_stat_window {
  uint64_t sum;
  uint64_t last_sum;
  uint32_t count;
  int64_t start_ms;  // mx_time_tick_ms
  uint32_t last_count;
  int64_t last_length_ms;
  uint32_t total_count;
  uint32_t total_sum;
  uint32_t owner[2];   // the owner's own words; the second starts at 0x80000000
  int64_t next_due_s;  // of mx_stat_period_due
  uint8_t auto_roll;
};

constexpr int64_t kMxStatWindowMs = 2000;

void mx_stat_window_init(mx_stat_window* w, bool auto_roll);
void mx_stat_window_add(mx_stat_window* w, uint64_t value);        // rolls when due
void mx_stat_window_add_value(mx_stat_window* w, uint64_t value);  // never rolls
void mx_stat_window_roll(mx_stat_window* w);                       // closes it now
void mx_stat_window_reset(mx_stat_window* w);
void mx_stat_window_clear_total(mx_stat_window* w);
uint64_t mx_stat_window_last_sum(mx_stat_window* w);
uint64_t mx_stat_window_last_avg(mx_stat_window* w, uint64_t scale);
uint64_t mx_stat_window_count_rate(mx_stat_window* w, uint64_t scale);  // per second
uint64_t mx_stat_window_sum_rate(mx_stat_window* w, uint64_t scale);    // per second
uint64_t mx_stat_window_avg(mx_stat_window* w, uint64_t scale);         // rounded
// True every 4 s of `t_ms` (or at once after a gap of 5 s or more); the first call is due.
bool mx_stat_period_due(mx_stat_window* w, int64_t t_ms);
