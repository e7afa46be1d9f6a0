// Test helpers of the video package tests: the writer's records as package bytes, and those
// bytes as the messages the jitter buffer hands the frame package (typed parts removed).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/mx_media_frame.h"
#include "net/mx_msg.h"
#include "plugins/video_coding/mx_video_frame_pkg.h"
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

// A frame of the big view in GOP type 1, as encoder control hands it over.
inline mx_video_send_frame send_frame(const Bytes& data,
                                      int32_t frame_type,
                                      uint8_t fidx,
                                      uint32_t timestamp,
                                      uint8_t gidx,
                                      uint8_t quality) {
  mx_video_send_frame f{};
  f.data = data.data();
  f.size = static_cast<int32_t>(data.size());
  f.timestamp = timestamp;
  f.sub_type = 2;
  f.gidx = gidx;
  f.fidx = fidx;
  f.gop_type = 1;
  f.frame_type = frame_type;
  f.quality = quality;
  return f;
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

// One frame (cut) read back as the jitter buffer would: a frame package made from the group's
// first package, fed the packages `order` picks out of `pkgs` (typed parts removed).
struct ReadBack {
  mx_video_frame_pkg* pkg = nullptr;
  FrameForDec* rec = nullptr;
  int32_t cuts = 1;
  ReadBack(const std::vector<Bytes>& pkgs, const std::vector<size_t>& order, const Bytes& head) {
    size_t f = typed_length(head);
    bool cut = f && head[13] == 1;
    cuts = cut ? head[14] : 1;
    pkg = mx_video_frame_pkg_new(head[10], head[11], static_cast<int32_t>(head.size() - f), cuts,
                                 cut ? head[15] : 0, head[5], 0, 1);
    pkg->sub_type = head[4];
    rec = mx_video_frame_record_new();
    for (size_t i : order) {
      mx_msg* msg = message_of(strip_typed(pkgs[i]));
      mx_video_frame_pkg_write(pkg, msg, rec);
      mx_msg_unref(msg);
    }
  }
  ~ReadBack() {
    mx_video_frame_record_unref(rec);
    mx_video_frame_pkg_free(pkg);
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  // A cut's bytes without its padding, or a whole frame's with the writer's padding.
  Bytes bytes() const {
    if (cuts > 1) {
      Bytes piece(static_cast<size_t>(pkg->data_size));
      int32_t len = 0;
      mx_video_frame_pkg_copy_cut(pkg, piece.data(), &len, rec);
      piece.resize(static_cast<size_t>(len));
      return piece;
    }
    return rec->packet ? Bytes(rec->packet->data, rec->packet->data + rec->packet->used) : Bytes();
  }
};

}  // namespace vpk_test
