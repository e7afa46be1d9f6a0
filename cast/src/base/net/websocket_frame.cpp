#include "base/net/websocket_frame.h"

namespace lumora::base {

namespace {
// Payloads stay below 2^31 bytes; a larger length is refused, not allocated.
constexpr uint64_t kMaxPayload = 0x7FFFFFFF;
}  // namespace

std::vector<uint8_t> EncodeWebSocketFrame(uint8_t opcode,
                                          const uint8_t* data,
                                          size_t len,
                                          const uint8_t* mask_key) {
  std::vector<uint8_t> out;
  out.reserve(len + 14);
  out.push_back(static_cast<uint8_t>(0x80 | (opcode & 0x0F)));
  const uint8_t mask_bit = mask_key != nullptr ? 0x80 : 0;
  if (len < 126) {
    out.push_back(static_cast<uint8_t>(mask_bit | len));
  } else if (len <= 0xFFFF) {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(mask_bit | 127);
    const uint64_t n = len;
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<uint8_t>(n >> shift));
    }
  }
  const size_t payload_at = out.size() + (mask_key != nullptr ? 4 : 0);
  if (mask_key != nullptr) {
    out.insert(out.end(), mask_key, mask_key + 4);
  }
  if (len > 0) {
    out.insert(out.end(), data, data + len);
  }
  if (mask_key != nullptr) {
    for (size_t i = 0; i < len; ++i) {
      out[payload_at + i] ^= mask_key[i % 4];
    }
  }
  return out;
}

FrameDecode DecodeWebSocketFrame(const uint8_t* data,
                                 size_t len,
                                 WebSocketFrame* frame,
                                 size_t* used) {
  if (len < 2) {
    return FrameDecode::kIncomplete;
  }
  const bool masked = (data[1] & 0x80) != 0;
  uint64_t payload_len = data[1] & 0x7F;
  size_t header = 2;
  if (payload_len == 126) {
    header = 4;
    if (len < header) {
      return FrameDecode::kIncomplete;
    }
    payload_len = (uint64_t{data[2]} << 8) | data[3];
  } else if (payload_len == 127) {
    header = 10;
    if (len < header) {
      return FrameDecode::kIncomplete;
    }
    payload_len = 0;
    for (size_t i = 2; i < 10; ++i) {
      payload_len = (payload_len << 8) | data[i];
    }
  }
  if (payload_len > kMaxPayload) {
    return FrameDecode::kTooLarge;
  }
  const size_t key_at = header;
  if (masked) {
    header += 4;
  }
  if (len < header || len - header < payload_len) {
    return FrameDecode::kIncomplete;
  }
  frame->fin = (data[0] & 0x80) != 0;
  frame->opcode = data[0] & 0x0F;
  frame->masked = masked;
  frame->payload.assign(data + header, data + header + payload_len);
  if (masked) {
    for (size_t i = 0; i < frame->payload.size(); ++i) {
      frame->payload[i] ^= data[key_at + i % 4];
    }
  }
  *used = header + static_cast<size_t>(payload_len);
  return FrameDecode::kFrame;
}

}  // namespace lumora::base
