#include "plugins/net_ping/net_ping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace net_ping_test {

uint16_t fold(const uint8_t* d, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

TEST(NetPingPacket, EchoRequestsCarryTheMarkerAndAValidChecksum) {
  uint8_t req[64];
  mx_ping_build_request(req, 0x1234, 7);
  EXPECT_EQ(req[0], 8);
  EXPECT_EQ(req[1], 0);
  EXPECT_EQ(req[4], 0x34);  // little-endian identifier
  EXPECT_EQ(req[6], 7);
  EXPECT_EQ(memcmp(req + 8, "xjx", 3), 0);
  EXPECT_EQ(fold(req, sizeof req), 0xFFFF);  // a correct checksum folds to all ones
}

std::vector<uint8_t> reply(bool raw,
                           uint8_t type,
                           uint16_t id,
                           uint16_t seq,
                           const char* marker,
                           size_t len = 64) {
  uint8_t icmp[64];
  mx_ping_build_request(icmp, id, seq);
  icmp[0] = type;
  memcpy(icmp + 8, marker, 3);
  std::vector<uint8_t> out;
  if (raw) {
    out.assign(20, 0);
    out[0] = 0x45;
  }
  out.insert(out.end(), icmp, icmp + 64);
  out.resize(len + (raw ? 20 : 0));
  return out;
}

TEST(NetPingPacket, RepliesAreOursAnsweredAndBelowTheNextSequence) {
  struct reply_case {
    const char* what;
    bool raw;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  const reply_case cases[] = {
      {"raw reply", true, reply(true, 0, 0x55, 3, "xjx"), true},
      {"raw request seen on loopback", true, reply(true, 8, 0x55, 3, "xjx"), false},
      {"raw reply to another program", true, reply(true, 0, 0x56, 3, "xjx"), false},
      {"datagram reply with the kernel's id", false, reply(false, 0, 0x99, 3, "xjx"), true},
      {"sequence at the next one", false, reply(false, 0, 0x55, 5, "xjx"), false},
      {"another marker", false, reply(false, 0, 0x55, 3, "abc"), false},
      {"cut short", true, reply(true, 0, 0x55, 3, "xjx", 10), false},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t seq = 0;
    EXPECT_EQ(
        mx_ping_reply_ok(c.bytes.data(), static_cast<long>(c.bytes.size()), c.raw, 0x55, 5, &seq),
        c.ok);
    if (c.ok) {
      EXPECT_EQ(seq, 3);
    }
  }
}

}  // namespace net_ping_test
