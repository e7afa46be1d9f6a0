// Feeds arbitrary bytes to the length-value frame reader of the pipe nodes in
// pieces whose sizes the input chooses. Beyond memory errors it checks that
// the pieces give the same frames as the whole input at once, and that
// whatever is left waits in the cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ipc/ipc_node.h"

using lumora::base::LvCache;
using lumora::base::ParseLvBuffer;

namespace {

std::vector<std::string> FuzzLvRead(const uint8_t* bytes,
                                    const std::vector<size_t>& pieces,
                                    LvCache& cache) {
  std::vector<std::string> frames;
  const auto collect = [&frames](const uint8_t*& payload, uint32_t& length) {
    frames.emplace_back(reinterpret_cast<const char*>(payload), length);
  };
  size_t at = 0;
  for (size_t n : pieces) {
    ParseLvBuffer(bytes + at, n, cache, collect);
    at += n;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte seeds the piece sizes, the rest is the stream.
  const uint8_t seed = data[0];
  const uint8_t* stream = data + 1;
  const size_t n = size - 1;
  std::vector<size_t> pieces;
  for (size_t at = 0, i = 0; at < n; ++i) {
    const size_t piece = std::min(n - at, size_t{1} + (seed * (i + 3) + i * i) % 23);
    pieces.push_back(piece);
    at += piece;
  }
  LvCache whole_cache;
  LvCache split_cache;
  const auto whole = FuzzLvRead(stream, {n}, whole_cache);
  const auto split = FuzzLvRead(stream, pieces, split_cache);
  if (whole != split) {
    std::abort();
  }
  // What was not delivered waits: the frames' bytes and the cache add up.
  size_t delivered = 0;
  for (const auto& f : whole) {
    delivered += 4 + f.size();
  }
  if (delivered + whole_cache.size != n || delivered + split_cache.size != n) {
    std::abort();
  }
  return 0;
}
