#include "base/mx_rate.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_array.h"
#include "base/mx_mem.h"
#include "base/mx_time.h"

namespace {

struct bucket {
  int32_t amount;
  int32_t count;
};

bucket* bucket_at(mx_rate* r, int32_t i) {
  return static_cast<bucket*>(mx_array_at(r->buckets, static_cast<uint32_t>(i)));
}

void expire(mx_rate* r, int64_t time) {
  int64_t span = static_cast<int64_t>(r->nbuckets) * r->bucket_ms;
  if (r->window_start_ms + span >= time)
    return;
  // Steps of one bucket each; after a whole window's worth every bucket is empty, so the
  // rest of a long gap only moves the window on.
  int64_t steps = (time - r->window_start_ms - span + r->bucket_ms - 1) / r->bucket_ms;
  int64_t clear = steps < r->nbuckets ? steps : r->nbuckets;
  for (int64_t i = 0; i < clear; ++i) {
    bucket* b = bucket_at(r, r->oldest);
    r->sum -= b->amount;
    r->samples -= b->count;
    b->amount = b->count = 0;
    r->oldest = (r->oldest + 1) % r->nbuckets;
  }
  r->oldest = static_cast<int32_t>((r->oldest + (steps - clear)) % r->nbuckets);
  r->window_start_ms += steps * r->bucket_ms;
}

int64_t now_if_zero(int64_t t) {
  return t == 0 ? mx_time_now_ms() : t;
}

}  // namespace

mx_rate* mx_rate_new(int32_t window_ms, int32_t bucket_ms, int32_t scale) {
  if (bucket_ms <= 0)
    bucket_ms = 10;
  if (scale == 0)
    scale = 1;
  int32_t n = window_ms / bucket_ms;
  if (n <= 0)
    return nullptr;
  mx_rate* r = static_cast<mx_rate*>(mx_mem_alloc(sizeof(mx_rate)));
  if (!r)
    return nullptr;
  r->buckets = mx_array_new(sizeof(bucket), static_cast<uint32_t>(n));
  if (!r->buckets || !mx_array_resize(r->buckets, static_cast<uint32_t>(n))) {
    mx_array_free(r->buckets);
    mx_mem_free(r);
    return nullptr;
  }
  r->scale = scale;
  r->bucket_ms = bucket_ms;
  r->nbuckets = n;
  r->first = 1;
  return r;
}

void mx_rate_free(mx_rate* r) {
  if (!r)
    return;
  mx_array_free(r->buckets);
  mx_mem_free(r);
}

void mx_rate_reset(mx_rate* r) {
  if (!r)
    return;
  memset(r->buckets->buf, 0, static_cast<size_t>(r->buckets->count) * sizeof(bucket));
  r->sum = r->samples = r->oldest = 0;
  r->start_ms = r->window_start_ms = r->last_ms = 0;
  r->first = 1;
}

void mx_rate_add(mx_rate* r, int32_t amount, int64_t time_ms) {
  if (!r)
    return;
  time_ms = now_if_zero(time_ms);
  if (r->first) {
    r->start_ms = time_ms;
  } else if (time_ms < r->start_ms) {
    return;
  }
  if (time_ms > r->last_ms && !r->first) {
    expire(r, time_ms);
  }
  if (time_ms > r->last_ms || r->first)
    r->last_ms = time_ms;
  int32_t idx = static_cast<int32_t>(((time_ms - r->start_ms) / r->bucket_ms) % r->nbuckets);
  bucket* b = bucket_at(r, idx);
  b->amount += amount;
  b->count += 1;
  r->sum += amount;
  r->samples += 1;
  if (r->first) {
    r->first = 0;
    r->window_start_ms = time_ms;
    r->oldest = idx;
  }
}

int32_t mx_rate_get(mx_rate* r, int64_t time_ms) {
  if (!r)
    return 0;
  time_ms = now_if_zero(time_ms);
  if (!r->first)
    expire(r, time_ms);
  if (r->window_start_ms < r->last_ms) {
    float per = static_cast<float>(r->scale) / static_cast<float>(time_ms - r->window_start_ms);
    return static_cast<int32_t>(static_cast<float>(r->sum) * per + 0.5f);
  }
  return 0;
}

mx_histogram* mx_histogram_new(uint32_t bins, uint32_t window) {
  if (bins == 0 || window == 0)
    return nullptr;
  mx_histogram* h = static_cast<mx_histogram*>(mx_mem_alloc(sizeof(mx_histogram)));
  if (!h)
    return nullptr;
  h->samples = mx_array_new(sizeof(uint32_t), window);
  h->bins = mx_array_new(sizeof(uint32_t), bins);
  if (!h->samples || !h->bins || !mx_array_resize(h->bins, bins)) {
    mx_histogram_free(h);
    return nullptr;
  }
  h->window = window;
  return h;
}

void mx_histogram_free(mx_histogram* h) {
  if (!h)
    return;
  mx_array_free(h->samples);
  mx_array_free(h->bins);
  mx_mem_free(h);
}

void mx_histogram_add(mx_histogram* h, uint32_t value) {
  if (!h)
    return;
  uint32_t nbins = h->bins->count;
  uint32_t bin = value < nbins ? value : nbins - 1;
  uint32_t* counts = reinterpret_cast<uint32_t*>(h->bins->buf);
  if (h->samples->count >= h->window) {
    uint32_t* slot = static_cast<uint32_t*>(mx_array_at(h->samples, h->pos));
    counts[*slot]--;
    *slot = bin;
  } else if (!mx_array_append(h->samples, &bin, 1)) {
    return;
  }
  counts[bin]++;
  h->pos = (h->pos + 1) % h->window;
}

uint32_t mx_histogram_percentile(const mx_histogram* h, float fraction) {
  if (!h || h->samples->count == 0 || fraction <= 0)
    return 0;
  const uint32_t* counts = reinterpret_cast<const uint32_t*>(h->bins->buf);
  float n = static_cast<float>(h->samples->count);
  float share = 0;
  for (uint32_t i = 0; i < h->bins->count; ++i) {
    share += static_cast<float>(counts[i]) / n;
    if (!(fraction > share))
      return i + 1;
  }
  return h->bins->count;
}

uint32_t mx_histogram_count(const mx_histogram* h) {
  return h ? h->samples->count : 0;
}

bool mx_seq16_newer(uint16_t a, uint16_t b) {
  uint16_t d = static_cast<uint16_t>(a - b);
  if (d == 0x8000)
    return a > b;
  return d != 0 && d < 0x8000;
}

bool mx_seq32_newer(uint32_t a, uint32_t b) {
  uint32_t d = a - b;
  if (d == 0x80000000u)
    return a > b;
  return d != 0 && d < 0x80000000u;
}

bool mx_seq64_newer(uint64_t a, uint64_t b) {
  uint64_t d = a - b;
  if (d == 0x8000000000000000ull)
    return a > b;
  return d != 0 && d < 0x8000000000000000ull;
}
