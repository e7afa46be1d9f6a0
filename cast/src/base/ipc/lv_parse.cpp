#include <cstring>

#include "base/ipc/ipc_node.h"

namespace lumora::base {

namespace {

uint32_t ReadLength(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// A frame is complete once its 4 length bytes and its payload are there, so an empty frame
// that ends the stream is delivered too.
void ParseLvBuffer(const uint8_t* bytes,
                   size_t count,
                   LvCache& cache,
                   const LvFrameCallback& callback) {
  if (!bytes || count == 0)
    return;
  size_t pos = 0;
  if (cache.size == 0) {
    // Nothing buffered: complete frames go straight from the input.
    while (count - pos >= 4) {
      uint32_t len = ReadLength(bytes + pos);
      if (uint64_t{len} + 4 > count - pos)
        break;
      const uint8_t* payload = bytes + pos + 4;
      if (callback)
        callback(payload, len);
      pos += 4 + size_t{len};
    }
    if (pos == count)
      return;
  }
  size_t rest = count - pos;
  size_t need = size_t{cache.size} + rest;
  if (cache.buffer.empty())
    cache.buffer.resize(need > 512 ? need : 512);
  else if (cache.buffer.size() < need)
    cache.buffer.resize(need);
  std::memcpy(cache.buffer.data() + cache.size, bytes + pos, rest);
  cache.size = static_cast<uint32_t>(need);

  size_t front = 0;
  while (cache.size - front >= 4) {
    uint32_t len = ReadLength(cache.buffer.data() + front);
    if (uint64_t{len} + 4 > cache.size - front)
      break;
    const uint8_t* payload = cache.buffer.data() + front + 4;
    if (callback)
      callback(payload, len);
    front += 4 + size_t{len};
  }
  if (front > 0) {
    std::memmove(cache.buffer.data(), cache.buffer.data() + front, cache.size - front);
    cache.size -= static_cast<uint32_t>(front);
  }
  cache.start = 0;
}

}  // namespace lumora::base
