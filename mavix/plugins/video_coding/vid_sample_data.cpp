#include "plugins/video_coding/vid_sample_data.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/mx_array.h"
#include "base/mx_lock.h"
#include "base/mx_map.h"
#include "base/mx_time.h"

namespace {

CVidSampleData* g_sample_data = nullptr;

uint32_t sample_now() {
  return static_cast<uint32_t>(mx_time_tick_ms());
}

void sample_series_free(void* p) {
  auto* s = static_cast<mx_vid_sample_series*>(p);
  if (!s)
    return;
  mx_array_free(s->diffs);
  free(s);
}

void sample_data_release() {
  CVidSampleData* d = g_sample_data;
  if (!d)
    return;
  mx_lock_lock(d->lock);
  mx_map_clear(d->series);
  mx_lock_unlock(d->lock);
  for (auto*& t : d->timers) {
    free(t);
    t = nullptr;
  }
  mx_map_free(d->series);
  mx_lock_free(d->lock);
  free(d);
  g_sample_data = nullptr;
}

void sample_timer_stop(mx_vid_sample_timer* t) {
  if (t->start == 0)
    return;
  uint32_t now = sample_now();
  if (now > t->start)
    t->value += now - t->start;
  t->start = 0;
}

}  // namespace

CVidSampleData* mx_vid_sample_data_get() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* d = static_cast<CVidSampleData*>(calloc(1, sizeof(CVidSampleData)));
    if (!d)
      return;
    d->lock = mx_lock_new("CVidSampleData");
    d->series = mx_map_new(mx_int32_equal, mx_int32_hash);
    if (!d->lock || !d->series) {
      mx_map_free(d->series);
      mx_lock_free(d->lock);
      free(d);
      return;
    }
    mx_map_set_free(d->series, nullptr, sample_series_free);
    g_sample_data = d;
    atexit(sample_data_release);
  });
  return g_sample_data;
}

bool mx_vid_sample_data_add(int32_t id, uint32_t value) {
  CVidSampleData* d = mx_vid_sample_data_get();
  if (!d)
    return false;
  mx_lock_lock(d->lock);
  auto* s = static_cast<mx_vid_sample_series*>(mx_map_get(d->series, &id));
  if (!s) {
    s = static_cast<mx_vid_sample_series*>(calloc(1, sizeof(mx_vid_sample_series)));
    if (s)
      s->diffs = mx_array_new(sizeof(uint32_t), 0);
    if (!s || !s->diffs) {
      sample_series_free(s);
      mx_lock_unlock(d->lock);
      return false;
    }
    s->id = id;
    mx_map_set(d->series, &s->id, s);
  }
  if (s->last != 0) {
    uint32_t diff = value > s->last ? value - s->last : s->last - value;
    mx_array_append(s->diffs, &diff, 1);
    if (s->diffs->count >= kMxVidSampleMaxDiffs)
      mx_array_resize(s->diffs, 0);
  }
  s->last = value;
  mx_lock_unlock(d->lock);
  return true;
}

int32_t mx_vid_sample_data_kind(int32_t sub_type) {
  if (sub_type == 7)
    return 2;
  if (sub_type == 3)
    return 1;
  return 0;
}

uint32_t mx_vid_sample_data_value(CVidSampleData* instance, int32_t kind) {
  if (!instance || kind < 0 || kind > 2 || !instance->timers[kind])
    return 0;
  const mx_vid_sample_timer* t = instance->timers[kind];
  uint64_t v = t->value;
  if (t->start != 0) {
    uint32_t now = sample_now();
    if (now > t->start)
      v += now - t->start;
  }
  return static_cast<uint32_t>(v);
}

void mx_vid_sample_data_stop_timer(int32_t sub_type) {
  CVidSampleData* d = mx_vid_sample_data_get();
  if (!d)
    return;
  int32_t k = mx_vid_sample_data_kind(sub_type);
  if (!d->timers[k]) {
    d->timers[k] = static_cast<mx_vid_sample_timer*>(calloc(1, sizeof(mx_vid_sample_timer)));
    return;
  }
  sample_timer_stop(d->timers[k]);
}

void mx_vid_sample_data_on_frame(int32_t sub_type, int32_t frame_size) {
  CVidSampleData* d = mx_vid_sample_data_get();
  if (!d)
    return;
  int32_t k = mx_vid_sample_data_kind(sub_type);
  if (frame_size > 0)
    d->last_frame_time[k] = sample_now();
  if (d->active[k])
    return;
  if (!d->timers[k]) {
    d->timers[k] = static_cast<mx_vid_sample_timer*>(calloc(1, sizeof(mx_vid_sample_timer)));
  } else if (frame_size > 0) {
    if (d->timers[k]->start == 0)
      d->timers[k]->start = sample_now();
  } else {
    sample_timer_stop(d->timers[k]);
  }
  d->active[k] = frame_size > 0 ? 1 : 0;
}
