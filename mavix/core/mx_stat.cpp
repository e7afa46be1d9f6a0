#include "core/mx_stat.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"

namespace {

const char* kind_name(int32_t kind) {
  static const char* const names[] = {"mx_stat_none",  "mx_stat_str", "mx_stat_num",
                                      "mx_stat_count", "mx_stat_sum", "mx_stat_avg",
                                      "mx_stat_region"};
  return kind >= 0 && kind <= MX_STAT_REGION ? names[kind] : "mx_stat_none";
}

const char* value_type_name(int32_t type) {
  static const char* const names[] = {"mx_stat_value_none", "mx_stat_value_uint64",
                                      "mx_stat_value_int64", "mx_stat_value_str"};
  return type >= 0 && type <= MX_STAT_VALUE_STR ? names[type] : "mx_stat_value_none";
}

void update_text(mx_stat_entry* e, uint64_t argument) {
  const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(argument));
  char* copy = mx_strdup(text ? text : "");
  if (!copy)
    return;
  free(e->value.text);
  e->value.text = copy;
}

void update_store(mx_stat_entry* e, uint64_t argument) {
  e->value.u64 = argument;
}

// Two's complement makes the unsigned and the signed sum the same bits.
void update_add(mx_stat_entry* e, uint64_t argument) {
  e->value.u64 += argument;
}

int32_t bucket_of(const mx_stat_entry* e, uint64_t v) {
  const int64_t* bounds = e->desc->bounds;
  if (!bounds)
    return 0;
  int64_t n = bounds[0];
  if (n < 0)
    n = 0;
  if (n > 7)
    n = 7;
  int32_t bucket = 0;
  for (int64_t i = 0; i < n; ++i) {
    bool above = e->desc->value_type == MX_STAT_VALUE_UINT64
                     ? v > static_cast<uint64_t>(bounds[1 + i])
                     : static_cast<int64_t>(v) > bounds[1 + i];
    if (!above)
      break;
    ++bucket;
  }
  return bucket;
}

void update_region(mx_stat_entry* e, uint64_t argument) {
  ++e->buckets[bucket_of(e, argument)];
}

mx_stat_entry* stat_find(mx_stat* set, const char* name, size_t len) {
  for (mx_stat_entry* e = set ? set->first : nullptr; e; e = e->next) {
    if (strlen(e->desc->name) == len && memcmp(e->desc->name, name, len) == 0)
      return e;
  }
  return nullptr;
}

// Calls visit for each component of the list; an empty component ends it.
template <typename Visit>
void walk_names(const char* names, Visit visit) {
  const char* p = names;
  while (p && *p) {
    const char* comma = strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
    if (len == 0)
      return;
    visit(p, len);
    if (!comma)
      return;
    p = comma + 1;
  }
}

bool is_number_type(const mx_stat_entry* e) {
  return e->desc->value_type == MX_STAT_VALUE_UINT64 || e->desc->value_type == MX_STAT_VALUE_INT64;
}

uint64_t average(const mx_stat_entry* e) {
  if (e->samples == 0)
    return 0;
  if (e->desc->value_type == MX_STAT_VALUE_INT64)
    return static_cast<uint64_t>(e->value.i64 / e->samples);
  return e->value.u64 / static_cast<uint64_t>(e->samples);
}

}  // namespace

mx_stat* mx_stat_new(const mx_stat_desc* table) {
  if (!table)
    return nullptr;
  auto* set = static_cast<mx_stat*>(mx_mem_alloc(sizeof(mx_stat)));
  if (!set)
    return nullptr;
  mx_stat_entry** tail = &set->first;
  for (const mx_stat_desc* d = table; d->value_type != MX_STAT_VALUE_NONE; ++d) {
    if (!d->name || stat_find(set, d->name, strlen(d->name)))
      continue;
    auto* e = static_cast<mx_stat_entry*>(mx_mem_alloc(sizeof(mx_stat_entry)));
    if (!e)
      break;
    e->desc = d;
    if (d->value_type == MX_STAT_VALUE_STR) {
      e->value.text = mx_strdup("");
      e->update = update_text;
    } else {
      switch (d->kind) {
        case MX_STAT_STR:
        case MX_STAT_NUM:
          e->update = update_store;
          break;
        case MX_STAT_COUNT:
        case MX_STAT_SUM:
        case MX_STAT_AVG:
          e->update = update_add;
          break;
        case MX_STAT_REGION:
          e->update = update_region;
          break;
        default:
          e->update = nullptr;
          break;
      }
    }
    *tail = e;
    tail = &e->next;
  }
  return set;
}

void mx_stat_free(mx_stat* set) {
  if (!set)
    return;
  mx_stat_entry* e = set->first;
  while (e) {
    mx_stat_entry* next = e->next;
    if (e->desc->value_type == MX_STAT_VALUE_STR)
      free(e->value.text);
    mx_mem_free(e);
    e = next;
  }
  mx_mem_free(set);
}

void mx_stat_reset(mx_stat* set) {
  for (mx_stat_entry* e = set ? set->first : nullptr; e; e = e->next) {
    if (e->desc->value_type == MX_STAT_VALUE_STR) {
      if (e->value.text)
        e->value.text[0] = 0;
      continue;
    }
    e->samples = 0;
    memset(e->buckets, 0, sizeof e->buckets);
    e->value.u64 = 0;
  }
}

void mx_stat_set(mx_stat* set, const char* names, ...) {
  va_list args;
  va_start(args, names);
  walk_names(names, [&](const char* name, size_t len) {
    // Every argument is one 64-bit word (an integer or a text pointer), so it is taken whatever
    // the name turns out to be.
    uint64_t argument = va_arg(args, uint64_t);
    mx_stat_entry* e = stat_find(set, name, len);
    if (!e || e->desc->kind == MX_STAT_AVG || !e->update)
      return;
    e->update(e, argument);
  });
  va_end(args);
}

void mx_stat_sample(mx_stat* set, const char* names, ...) {
  va_list args;
  va_start(args, names);
  walk_names(names, [&](const char* name, size_t len) {
    uint64_t value = va_arg(args, uint64_t);
    uint64_t count = va_arg(args, uint64_t);
    mx_stat_entry* e = stat_find(set, name, len);
    if (!e || e->desc->kind != MX_STAT_AVG || !is_number_type(e) || !e->update)
      return;
    e->update(e, value);
    e->samples += static_cast<int64_t>(count);
  });
  va_end(args);
}

mx_stat_entry* mx_stat_find(mx_stat* set, const char* name) {
  return name ? stat_find(set, name, strlen(name)) : nullptr;
}

uint64_t mx_stat_region_shares(mx_stat_entry* e) {
  if (!e || e->desc->kind != MX_STAT_REGION)
    return 0;
  int64_t n = e->desc->bounds ? e->desc->bounds[0] : 0;
  n = n < 0 ? 0 : (n > 7 ? 7 : n);
  int64_t total = 0;
  for (int64_t i = 0; i <= n; ++i)
    total += e->buckets[i];
  uint64_t packed = 0;
  if (total > 0) {
    for (int64_t i = 0; i <= n; ++i) {
      auto share = static_cast<uint64_t>(static_cast<double>(e->buckets[i]) * 255.0 /
                                         static_cast<double>(total));
      packed |= (share & 0xff) << (8 * i);
    }
  }
  e->value.u64 = packed;
  return packed;
}

void mx_stat_dump(mx_stat* set) {
  for (mx_stat_entry* e = set ? set->first : nullptr; e; e = e->next) {
    const char* tname = value_type_name(e->desc->value_type);
    const char* kname = kind_name(e->desc->kind);
    if (e->desc->value_type == MX_STAT_VALUE_STR) {
      MX_LOGE("dump stat: [\"%-30s\" | %-20s | %-15s ] (%s)", e->desc->name, tname, kname,
              e->value.text ? e->value.text : "");
      continue;
    }
    uint64_t shown = e->value.u64;
    if (e->desc->kind == MX_STAT_AVG)
      shown = average(e);
    else if (e->desc->kind == MX_STAT_REGION)
      shown = mx_stat_region_shares(e);
    MX_LOGE("dump stat: [\"%-30s\" | %-20s | %-15s ] (%llu)", e->desc->name, tname, kname,
            static_cast<unsigned long long>(shown));
  }
}

void mx_stat_to_dict(mx_stat* set, const char* scope, mx_variant_s* dict) {
  if (!dict || mx_variant_type(dict) != MX_VT_DICT)
    return;
  mx_vdict_set_str(dict, "scope", scope ? scope : "");
  for (mx_stat_entry* e = set ? set->first : nullptr; e; e = e->next) {
    if (e->desc->value_type == MX_STAT_VALUE_STR) {
      mx_vdict_set_str(dict, e->desc->name, e->value.text ? e->value.text : "");
      continue;
    }
    uint64_t v = e->value.u64;
    if (e->desc->kind == MX_STAT_AVG)
      v = average(e);
    else if (e->desc->kind == MX_STAT_REGION)
      v = mx_stat_region_shares(e);
    if (e->desc->value_type == MX_STAT_VALUE_INT64)
      mx_vdict_set_int64(dict, e->desc->name, static_cast<int64_t>(v));
    else
      mx_vdict_set_uint64(dict, e->desc->name, v);
  }
}

// ---- Statistics window.

namespace {

void window_roll_due(mx_stat_window* w) {
  if (w->auto_roll && mx_time_tick_ms() - w->start_ms >= kMxStatWindowMs)
    mx_stat_window_roll(w);
}

}  // namespace

void mx_stat_window_init(mx_stat_window* w, bool auto_roll) {
  *w = mx_stat_window{};
  w->start_ms = mx_time_tick_ms();
  w->owner[1] = 0x80000000u;
  w->auto_roll = auto_roll ? 1 : 0;
}

void mx_stat_window_add(mx_stat_window* w, uint64_t value) {
  mx_stat_window_add_value(w, value);
  window_roll_due(w);
}

void mx_stat_window_add_value(mx_stat_window* w, uint64_t value) {
  w->sum += value;
  w->count += 1;
}

void mx_stat_window_roll(mx_stat_window* w) {
  int64_t now = mx_time_tick_ms();
  w->last_length_ms = now - w->start_ms;
  w->start_ms = now;
  w->last_count = w->count;
  w->total_count += w->count;
  w->count = 0;
  w->last_sum = w->sum;
  w->total_sum += static_cast<uint32_t>(w->sum);
  w->sum = 0;
}

void mx_stat_window_reset(mx_stat_window* w) {
  int64_t now = mx_time_tick_ms();
  w->last_length_ms = now - w->start_ms;
  w->start_ms = now;
  w->owner[0] = 0;
  w->owner[1] = 0x80000000u;
}

void mx_stat_window_clear_total(mx_stat_window* w) {
  w->total_count = 0;
  w->total_sum = 0;
}

uint64_t mx_stat_window_last_sum(mx_stat_window* w) {
  window_roll_due(w);
  return w->last_sum;
}

uint64_t mx_stat_window_last_avg(mx_stat_window* w, uint64_t scale) {
  window_roll_due(w);
  return w->last_count ? scale * w->last_sum / w->last_count : 0;
}

uint64_t mx_stat_window_count_rate(mx_stat_window* w, uint64_t scale) {
  window_roll_due(w);
  if (w->last_length_ms <= 0)
    return 0;
  return scale * w->last_count * 1000 / static_cast<uint64_t>(w->last_length_ms);
}

uint64_t mx_stat_window_sum_rate(mx_stat_window* w, uint64_t scale) {
  window_roll_due(w);
  if (w->last_length_ms <= 0)
    return 0;
  return scale * w->last_sum * 1000 / static_cast<uint64_t>(w->last_length_ms);
}

uint64_t mx_stat_window_avg(mx_stat_window* w, uint64_t scale) {
  window_roll_due(w);
  return w->count ? scale * (w->sum + w->count / 2) / w->count : 0;
}

bool mx_stat_period_due(mx_stat_window* w, int64_t t_ms) {
  int64_t s = t_ms / 1000;
  if (s < w->next_due_s)
    return false;
  if (w->next_due_s == 0)
    w->next_due_s = s;
  if (s - w->next_due_s >= 5)
    w->next_due_s = s;
  else
    w->next_due_s += 4;
  return true;
}
