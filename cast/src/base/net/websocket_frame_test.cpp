#include "base/net/websocket_frame.h"

#include <gtest/gtest.h>

#include <numeric>

namespace lumora::base {
namespace {

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return p;
}

TEST(WebSocketFrameTest, LengthFormsFollowThePayloadSize) {
  const uint8_t key[4] = {1, 2, 3, 4};
  struct Case {
    size_t len;
    size_t header;  // bytes before the masking key
    uint8_t code;
  } cases[] = {{0, 2, 0},       {125, 2, 125},    {126, 4, 126},
               {65535, 4, 126}, {65536, 10, 127}, {70000, 10, 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const auto payload = Payload(c.len);
    const auto frame = EncodeWebSocketFrame(1, payload.data(), payload.size(), key);
    ASSERT_EQ(frame.size(), c.header + 4 + c.len);
    EXPECT_EQ(frame[0], 0x81);
    EXPECT_EQ(frame[1], 0x80 | c.code);
    uint64_t written = c.code;
    if (c.code == 126) {
      written = (frame[2] << 8) | frame[3];
    } else if (c.code == 127) {
      written = 0;
      for (int i = 2; i < 10; ++i) {
        written = (written << 8) | frame[i];
      }
    }
    EXPECT_EQ(written, c.len);
    EXPECT_TRUE(std::equal(key, key + 4, frame.begin() + static_cast<long>(c.header)));

    WebSocketFrame decoded;
    size_t used = 0;
    ASSERT_EQ(DecodeWebSocketFrame(frame.data(), frame.size(), &decoded, &used),
              FrameDecode::kFrame);
    EXPECT_EQ(used, frame.size());
    EXPECT_TRUE(decoded.fin);
    EXPECT_TRUE(decoded.masked);
    EXPECT_EQ(decoded.opcode, 1);
    EXPECT_EQ(decoded.payload, payload);
    // Every shorter prefix is incomplete, never a frame or garbage.
    for (size_t cut : {size_t{0}, size_t{1}, c.header - 1, c.header + 3, frame.size() - 1}) {
      if (cut < frame.size()) {
        EXPECT_EQ(DecodeWebSocketFrame(frame.data(), cut, &decoded, &used),
                  FrameDecode::kIncomplete)
            << "cut " << cut;
      }
    }
  }
}

TEST(WebSocketFrameTest, MasksAsTheRfcExampleShows) {
  // RFC 6455 5.7: a masked "Hello".
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  const uint8_t hello[] = {'H', 'e', 'l', 'l', 'o'};
  const auto frame = EncodeWebSocketFrame(1, hello, sizeof hello, key);
  const std::vector<uint8_t> expected = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d,
                                         0x7f, 0x9f, 0x4d, 0x51, 0x58};
  EXPECT_EQ(frame, expected);
  // Without a key (a server's frame) the payload is plain.
  const auto plain = EncodeWebSocketFrame(10, hello, sizeof hello, nullptr);
  EXPECT_EQ(plain, (std::vector<uint8_t>{0x8a, 0x05, 'H', 'e', 'l', 'l', 'o'}));
}

TEST(WebSocketFrameTest, DecodesServerFramesAndRefusesHugeLengths) {
  // Unmasked 70000-byte binary frame in the 64-bit form, as a server sends it.
  const auto payload = Payload(70000);
  auto frame = EncodeWebSocketFrame(2, payload.data(), payload.size(), nullptr);
  frame.push_back(0x89);  // the start of the next frame stays unread
  WebSocketFrame decoded;
  size_t used = 0;
  ASSERT_EQ(DecodeWebSocketFrame(frame.data(), frame.size(), &decoded, &used), FrameDecode::kFrame);
  EXPECT_EQ(used, frame.size() - 1);
  EXPECT_FALSE(decoded.masked);
  EXPECT_EQ(decoded.payload, payload);

  // A FIN-clear continuation header decodes as such; the client decides.
  const uint8_t fragment[] = {0x00, 0x01, 'x'};
  ASSERT_EQ(DecodeWebSocketFrame(fragment, sizeof fragment, &decoded, &used), FrameDecode::kFrame);
  EXPECT_FALSE(decoded.fin);
  EXPECT_EQ(decoded.opcode, 0);

  // A length with the top bits set is refused instead of being allocated.
  const uint8_t huge[] = {0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(DecodeWebSocketFrame(huge, sizeof huge, &decoded, &used), FrameDecode::kTooLarge);
  const uint8_t big[] = {0x82, 0x7f, 0, 0, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(DecodeWebSocketFrame(big, sizeof big, &decoded, &used), FrameDecode::kTooLarge);
}

}  // namespace
}  // namespace lumora::base
