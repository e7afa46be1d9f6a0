#include "plugins/video_coding/video_quality.h"

#include <algorithm>
#include <cmath>

#include "plugins/video_coding/h264_probe.h"

namespace {

uint32_t quality_on_display_one(uint32_t s, int32_t t, int32_t high_cap, int32_t low_cap) {
  double slope = s > 35 ? 0.5 : 0.44;
  int32_t c = static_cast<int32_t>((1.89 - std::log10(static_cast<double>(t)) * slope) * 10);
  c = std::clamp(c, 1, 10);
  double v = c * static_cast<double>(s) * 0.1;
  int32_t cap = s > 35 ? high_cap : low_cap;
  if (v <= cap)
    return 5;
  return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v - cap), 5, 50));
}

// The window score of one part (0: low byte, 1: high part) of the values.
uint32_t quality_window_part(uint32_t* values, int32_t n, int32_t h, int part) {
  auto key = [part](uint32_t v) { return part == 0 ? (v & 0xff) : (v >> 8); };
  for (int32_t i = 0; i < n; ++i) {
    int32_t least = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (key(values[j]) < key(values[least]))
        least = j;
    std::swap(values[i], values[least]);
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < h; ++i) {
    uint32_t v = key(values[i]);
    if (v > 50)
      v = 50;
    else if (v >= 1 && v <= 4)
      v = 5;
    sum += v;
  }
  int64_t mean = sum / h;
  if (mean > 50)
    return 50;
  if (sum < h)
    return 0;
  if (mean <= 4)
    return 5;
  return static_cast<uint32_t>(mean);
}

}  // namespace

int32_t mx_video_qp_from_stream(const uint8_t* data, int32_t length, mx_h264_probe_ctx* probe) {
  if (!data || length <= 0 || !probe)
    return -1;
  int32_t pos = 0;
  while (pos + 3 < length) {
    int32_t i = pos;
    while (i + 2 < length && !(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1))
      ++i;
    if (i + 2 >= length)
      break;
    int32_t nal = i + 3;
    int32_t payload = 0, consumed = 0;
    uint8_t* rbsp =
        mx_h264_probe_unescape_nal(probe, data + nal, &payload, &consumed, length - nal);
    if (!rbsp || payload < 0) {
      mx_h264_probe_free(rbsp);
      return -1;
    }
    mx_h264_probe_reader r;
    mx_h264_probe_reader_init(&r, rbsp, static_cast<size_t>(payload));
    switch (probe->nal_unit_type) {
      case 1:
      case 2:
      case 5:
        mx_h264_probe_parse_slice(&r, probe, probe->nal_unit_type, probe->nal_ref_idc);
        break;
      case 7:
        mx_h264_probe_parse_sps(&r, probe);
        break;
      case 8:
        mx_h264_probe_parse_pps(&r, probe);
        break;
      default:
        break;
    }
    mx_h264_probe_free(rbsp);
    pos = nal + std::max(consumed, 1);
  }
  return probe->slice_qp;
}

int32_t mx_video_quality_from_qp(int32_t length,
                                 int32_t width,
                                 int32_t height,
                                 float qp,
                                 int32_t sub_type) {
  if (qp <= 0 || qp > 51 || length < 10)
    return 0;
  double q = std::clamp(static_cast<double>(qp), 10.0, 50.0);
  double g = -0.0312 * q * q + 0.7 * q + 44.5;
  float area = static_cast<float>(width * height) / 10000.0f;
  double a = area;
  double m = a <= 92.16 ? 2.0043 * a - 0.0393 * a * a + 0.00023595 * a * a * a - 32.4049
                        : 0.0197 * a + 1.5157;
  if (sub_type == 7) {
    g = -0.0032 * q * q * q + 0.2666 * q * q - 7.3447 * q + 116.5765;
    if (m > 0)
      m = 0;
  }
  int32_t score = static_cast<int32_t>(static_cast<double>(static_cast<float>(m)) + g);
  if (score < 6)
    return 5;
  return std::min(score, 50);
}

uint32_t mx_video_quality_on_display(uint32_t score, int32_t interval_ms, int32_t sub_type) {
  int32_t t = std::max(interval_ms, 50);
  if (score == 0)
    return 0;
  if (sub_type == 7 && t <= 200)
    return score;
  int32_t k = t / 600;
  int32_t high_cap = std::min(10 * k, 25);
  int32_t low_cap = std::min(k / 2, 20);
  uint32_t first = 0, second = 0;
  if (score & 0xff)
    first = quality_on_display_one(score & 0xff, t, high_cap, low_cap);
  if (score >= 256)
    second = quality_on_display_one(score >> 8, t, high_cap, low_cap);
  return second << 8 | first;
}

uint32_t mx_video_quality_flags(uint32_t score,
                                int32_t interval_ms,
                                int32_t width,
                                int32_t height,
                                int32_t sub_type) {
  uint32_t e = score >= 256 ? score >> 8 : score & 0xff;
  uint32_t flags = 0;
  if (e >= 1 && e <= 34) {
    bool small = static_cast<int64_t>(width) * height < (sub_type == 7 ? 691920 : 307200);
    flags =
        small ? (kMxVideoQualitySmall | (e < 15 ? kMxVideoQualityLow : 0u)) : kMxVideoQualityLow;
  }
  if (interval_ms > (sub_type == 7 ? 500 : 250))
    flags |= kMxVideoQualityFreeze;
  return flags;
}

uint32_t mx_video_quality_window(uint32_t* values, int32_t count, int32_t sub_type) {
  if (!values || count <= 0)
    return 0;
  uint64_t low = 0, high = 0;
  for (int32_t i = 0; i < count; ++i) {
    low += values[i] & 0xff;
    high += values[i] >> 8;
  }
  if (low == 0 && high == 0)
    return 0;
  if (count < (sub_type == 7 ? 4 : 8)) {
    if (high == 0)
      return 5;
    if (low == 0)
      return 5 << 8;
    return 5 << 8 | 5;
  }
  int32_t h = sub_type == 7 ? count : count / 2;
  uint32_t first = quality_window_part(values, count, h, 0);
  uint32_t second = quality_window_part(values, count, h, 1);
  return second << 8 | first;
}

uint32_t mx_video_quality_flag_majority(const uint32_t* flags, int32_t count, int32_t sub_type) {
  if (!flags || count < (sub_type == 7 ? 4 : 8))
    return kMxVideoQualityFreeze;
  uint32_t out = 0;
  for (uint32_t bit : {1u, 2u, 4u}) {
    int32_t have = 0;
    for (int32_t i = 0; i < count; ++i)
      have += (flags[i] & bit) ? 1 : 0;
    if (2 * have >= count)
      out |= bit;
  }
  return out;
}
