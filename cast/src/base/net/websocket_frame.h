// WebSocket frames (RFC 6455) as the client writes and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora::base {

// Builds one final frame with `opcode`. With a mask key the payload is masked
// and the key goes into the header, as a client must send it.
std::vector<uint8_t> EncodeWebSocketFrame(uint8_t opcode,
                                          const uint8_t* data,
                                          size_t len,
                                          const uint8_t* mask_key);

struct WebSocketFrame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::vector<uint8_t> payload;  // unmasked
};

enum class FrameDecode { kIncomplete, kFrame, kTooLarge };

// Decodes the frame at the front of `data`; on kFrame, `used` is its size.
FrameDecode DecodeWebSocketFrame(const uint8_t* data,
                                 size_t len,
                                 WebSocketFrame* frame,
                                 size_t* used);

}  // namespace lumora::base
