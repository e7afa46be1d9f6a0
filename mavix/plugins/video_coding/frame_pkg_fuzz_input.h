// The input form of the frame package fuzz targets: a first byte of choices, then packages of
// two length bytes (big-endian) and that many bytes, base first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/mx_msg.h"

struct FpzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 1;
  int packages = 0;
  // The next package (its bytes and length); false at the end or after 600 packages.
  bool next(const uint8_t** bytes, size_t* len) {
    if (at + 2 > size || packages >= 600)
      return false;
    size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n > size - at)
      n = size - at;
    *bytes = data + at;
    *len = n;
    at += n;
    ++packages;
    return true;
  }
};

// The package as the jitter buffer hands it on: a message holding its bytes.
inline mx_msg* fpz_message(const uint8_t* bytes, size_t len) {
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(len));
  mx_buffer_pos* pos = mx_msg_pos(m);
  if (len)
    memcpy(pos->write, bytes, len);
  pos->write += len;
  return m;
}
