// Reads arbitrary bytes as a stream of WebSocket frames, whole and cut in two
// at a place the input chooses, the way the client caches an incomplete frame.
// Beyond memory errors it checks that both readings give the same frames and
// that every frame encodes back to one that decodes the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/net/websocket_frame.h"

using lumora::base::DecodeWebSocketFrame;
using lumora::base::EncodeWebSocketFrame;
using lumora::base::FrameDecode;
using lumora::base::WebSocketFrame;

namespace {

struct Read {
  std::vector<WebSocketFrame> frames;
  bool too_large = false;
};

// Decodes frames from the front of `pending` for as long as whole ones wait.
void Drain(std::vector<uint8_t>& pending, Read& out) {
  size_t pos = 0;
  while (!out.too_large) {
    WebSocketFrame frame;
    size_t used = 0;
    const FrameDecode r =
        DecodeWebSocketFrame(pending.data() + pos, pending.size() - pos, &frame, &used);
    if (r == FrameDecode::kTooLarge) {
      out.too_large = true;
      break;
    }
    if (r == FrameDecode::kIncomplete) {
      break;
    }
    if (used == 0 || used > pending.size() - pos) {
      std::abort();  // a frame always takes bytes, and only those it has
    }
    out.frames.push_back(std::move(frame));
    pos += used;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
}

bool Same(const WebSocketFrame& a, const WebSocketFrame& b) {
  return a.fin == b.fin && a.opcode == b.opcode && a.masked == b.masked && a.payload == b.payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t cut = data[0] % size;
  const uint8_t* stream = data + 1;
  const size_t n = size - 1;

  Read whole;
  std::vector<uint8_t> pending(stream, stream + n);
  Drain(pending, whole);

  Read split;
  std::vector<uint8_t> cached(stream, stream + std::min(cut, n));
  Drain(cached, split);
  if (!split.too_large) {
    cached.insert(cached.end(), stream + std::min(cut, n), stream + n);
    Drain(cached, split);
  }
  if (whole.too_large != split.too_large || whole.frames.size() != split.frames.size()) {
    std::abort();
  }
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    if (!Same(whole.frames[i], split.frames[i])) {
      std::abort();
    }
  }

  // Every frame read back after encoding it again: final, masked as asked.
  static const uint8_t kKey[4] = {0x12, 0x34, 0x56, 0x78};
  for (const auto& frame : whole.frames) {
    const std::vector<uint8_t> bytes = EncodeWebSocketFrame(
        frame.opcode, frame.payload.data(), frame.payload.size(), frame.masked ? kKey : nullptr);
    WebSocketFrame again;
    size_t used = 0;
    if (DecodeWebSocketFrame(bytes.data(), bytes.size(), &again, &used) != FrameDecode::kFrame ||
        used != bytes.size() || !again.fin || again.opcode != frame.opcode ||
        again.masked != frame.masked || again.payload != frame.payload) {
      std::abort();
    }
  }
  return 0;
}
