// Test helpers of the video package tests: the writer's records as package bytes, and those
// bytes as the messages the jitter buffer hands the frame package (typed parts removed).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/mx_msg.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_packet_writer.h"
#include "rtp/mx_video_pkg_header.h"

namespace vpk_test {

using Bytes = std::vector<uint8_t>;

inline std::vector<Bytes> run_packages(const mx_video_pkg_run& run) {
  std::vector<Bytes> out;
  auto* rec = reinterpret_cast<mx_video_pkg_record*>(run.first);
  for (int32_t i = 0; i < run.count; ++i, rec = mx_video_pkg_run_next(rec)) {
    const uint8_t* h = rec->header;
    out.emplace_back(h, h + rec->length);
  }
  return out;
}

// The bytes of the typed parts after the base (0 without any).
inline size_t typed_length(const Bytes& pkg) {
  int kind = pkg[9] & 0x1F;
  if (kind < 11 || kind > 20)
    return 0;
  size_t at = 12;
  for (int i = 0; i < kind - 10 && at + 1 < pkg.size() && pkg[at] >= 2; ++i)
    at += pkg[at];
  return at - 12;
}

// The package as the jitter buffer passes it on: the base moved up to the data.
inline Bytes strip_typed(const Bytes& pkg) {
  size_t f = typed_length(pkg);
  Bytes out(pkg.begin(), pkg.begin() + 12);
  out.insert(out.end(), pkg.begin() + 12 + static_cast<ptrdiff_t>(f), pkg.end());
  return out;
}

inline mx_msg* message_of(const Bytes& bytes) {
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(bytes.size()));
  mx_buffer_pos* pos = mx_msg_pos(m);
  memcpy(pos->write, bytes.data(), bytes.size());
  pos->write += bytes.size();
  return m;
}

// A zeroed stream configuration with the given P-class values (the other classes alike).
inline mx_video_config config_with(uint32_t mtu,
                                   uint32_t percent,
                                   uint32_t min_count,
                                   uint32_t min_size,
                                   uint32_t max_packages = 150) {
  mx_video_config c{};
  for (int i = 0; i < 3; ++i) {
    c.Mtu[i] = mtu;
    c.FecPercent[i] = percent;
    c.FecMinPkg[i] = min_count;
    c.MinPkgSize[i] = min_size;
  }
  c.max_packages_per_frame = max_packages;
  return c;
}

inline Bytes pattern_bytes(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// A whole frame as the frame package delivers it: the frame's bytes and the writer's padding of
// the last data package, zeros fewer than its N packages.
inline ::testing::AssertionResult frame_with_padding(const Bytes& got, const Bytes& want, int n) {
  if (got.size() < want.size() || got.size() - want.size() >= static_cast<size_t>(n))
    return ::testing::AssertionFailure() << "frame of " << got.size() << " bytes for "
                                         << want.size() << " with " << n << " packages";
  if (!std::equal(want.begin(), want.end(), got.begin()))
    return ::testing::AssertionFailure() << "frame bytes differ";
  for (size_t i = want.size(); i < got.size(); ++i)
    if (got[i] != 0)
      return ::testing::AssertionFailure() << "padding byte " << i << " is not 0";
  return ::testing::AssertionSuccess();
}

}  // namespace vpk_test
