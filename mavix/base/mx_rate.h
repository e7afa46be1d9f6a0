// Windowed rate counter, sliding-window histogram and wrapping sequence numbers.
#pragma once

#include <cstdint>

struct mx_array;

struct mx_rate {
  uint8_t first;  // set while empty
  int32_t scale;
  int32_t bucket_ms;
  int32_t nbuckets;
  int32_t sum;
  int32_t samples;
  int32_t oldest;
  int64_t start_ms;
  int64_t window_start_ms;
  int64_t last_ms;
  mx_array* buckets;  // pairs of int32: amount, sample count
};

mx_rate* mx_rate_new(int32_t window_ms, int32_t bucket_ms, int32_t scale);
void mx_rate_free(mx_rate* r);
void mx_rate_reset(mx_rate* r);
void mx_rate_add(mx_rate* r, int32_t amount, int64_t time_ms);
int32_t mx_rate_get(mx_rate* r, int64_t time_ms);

struct mx_histogram {
  mx_array* samples;  // bin numbers, a ring of the window's samples
  mx_array* bins;
  uint32_t pos;
  uint32_t window;
};

mx_histogram* mx_histogram_new(uint32_t bins, uint32_t window);
void mx_histogram_free(mx_histogram* h);
void mx_histogram_add(mx_histogram* h, uint32_t value);
uint32_t mx_histogram_percentile(const mx_histogram* h, float fraction);
uint32_t mx_histogram_count(const mx_histogram* h);

bool mx_seq16_newer(uint16_t a, uint16_t b);
bool mx_seq32_newer(uint32_t a, uint32_t b);
bool mx_seq64_newer(uint64_t a, uint64_t b);
