#include "plugins/av_http_channel/av_http_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "base/mx_tea.h"
#include "plugins/http/mx_http_conn.h"

namespace {

const uint8_t kSsoTestKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string sso_u32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::string sso_lstring(const std::string& s) {
  return sso_u32(static_cast<uint32_t>(s.size() + 4)) + s;
}

std::string sso_encipher(const std::string& block) {
  std::string out(mx_tea_encrypted_len(block.size()), '\0');
  size_t n = 0;
  mx_tea_encrypt(reinterpret_cast<const uint8_t*>(block.data()), block.size(), kSsoTestKey,
                 reinterpret_cast<uint8_t*>(&out[0]), &n);
  out.resize(n);
  return out;
}

// A response frame around a deciphered block.
std::string sso_frame(const std::string& enciphered) {
  std::string head = sso_u32(0) + std::string("\x00\x00", 2) + sso_lstring("0");
  return sso_u32(static_cast<uint32_t>(4 + head.size() + enciphered.size())) + head + enciphered;
}

std::string sso_block(uint32_t seq, const std::string& cmd, const std::string& body) {
  std::string head =
      sso_u32(seq) + sso_u32(0) + sso_lstring("") + sso_lstring(cmd) + sso_lstring("") + sso_u32(0);
  return sso_u32(static_cast<uint32_t>(head.size() + 4)) + head + sso_lstring(body);
}

TEST(SsoFrame, ATenDigitAccountHasATwentyEightByteClearHeader) {
  mx_sso_request r{77, 1400, 1234567890ull, "svc.report", "BODY"};
  std::string frame = mx_sso_pack(r, kSsoTestKey);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(mx_sso_clear_header(1234567890ull, 0).size(), 28u);
  uint32_t total = static_cast<uint32_t>(static_cast<uint8_t>(frame[0])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(frame[1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(frame[2])) << 8 |
                   static_cast<uint8_t>(frame[3]);
  EXPECT_EQ(total, frame.size());
  EXPECT_EQ(frame.substr(18, 10), "1234567890");
  // The block: head length 50 + 10, sequence, the command and the body.
  std::string block(frame.size() - 28, '\0');
  size_t n = block.size();
  ASSERT_TRUE(mx_tea_decrypt(reinterpret_cast<const uint8_t*>(frame.data()) + 28, frame.size() - 28,
                             kSsoTestKey, reinterpret_cast<uint8_t*>(&block[0]), &n));
  block.resize(n);
  EXPECT_EQ(block.substr(0, 8), sso_u32(60) + sso_u32(77));
  EXPECT_EQ(block.substr(12, 4), std::string("\x78\x05\x00\x00", 4));  // 1400 little-endian
  EXPECT_EQ(block.substr(60), sso_u32(8) + "BODY");
}

TEST(SsoFrame, ResponseReaderAcceptsAWellFormedFrameAndRefusesBrokenOnes) {
  std::string good_block = sso_block(91, "svc.report.ack", "ACK");
  mx_sso_response rsp;
  std::string good = sso_frame(sso_encipher(good_block));
  ASSERT_EQ(mx_sso_unpack(reinterpret_cast<const uint8_t*>(good.data()),
                          static_cast<uint32_t>(good.size()), kSsoTestKey, &rsp),
            0);
  EXPECT_EQ(rsp.seq, 91u);
  EXPECT_EQ(rsp.command, "svc.report.ack");
  EXPECT_EQ(rsp.body, "ACK");

  std::string bad_padding = good;
  bad_padding.back() = static_cast<char>(bad_padding.back() ^ 0x5A);
  std::string wrong_head = good_block;
  wrong_head.replace(0, 4, sso_u32(7));
  std::string long_body = good_block.substr(0, good_block.size() - 7) + sso_u32(400) + "ACK";
  std::string long_text = sso_u32(40) + sso_u32(1) + sso_u32(0) + sso_u32(1000) + "x";
  struct row {
    std::string frame;
    int32_t rc;
  };
  const row rows[] = {
      {good.substr(0, 12), -1},
      {good.substr(0, good.size() - 8), -2},
      {bad_padding, -3},
      {sso_frame(sso_encipher(std::string(8, '\0'))), -4},
      {sso_frame(sso_encipher(wrong_head)), -5},
      {sso_frame(sso_encipher(long_text)), -4},
      {sso_frame(sso_encipher(long_body)), -6},
      {sso_u32(16) + sso_u32(0) + std::string("\x00\x00", 2) + sso_u32(0xFFFFFFF0u), -1},
  };
  for (const row& r : rows) {
    mx_sso_response out;
    EXPECT_EQ(mx_sso_unpack(reinterpret_cast<const uint8_t*>(r.frame.data()),
                            static_cast<uint32_t>(r.frame.size()), kSsoTestKey, &out),
              r.rc)
        << r.frame.size();
  }
}

TEST(SsoFrame, KeysAreThirtyTwoHexDigits) {
  uint8_t key[16];
  EXPECT_TRUE(mx_sso_parse_key("000102030405060708090a0b0c0d0E0F", key));
  EXPECT_EQ(key[15], 15);
  EXPECT_FALSE(mx_sso_parse_key("00010203", key));
  EXPECT_FALSE(mx_sso_parse_key("zz0102030405060708090a0b0c0d0e0f", key));
  EXPECT_FALSE(mx_sso_parse_key(nullptr, key));
}

TEST(HttpUrl, PortsSchemesAndMalformedUrls) {
  struct row {
    const char* url;
    bool ok;
    uint16_t port;
    bool secure;
    const char* host;
  };
  const row rows[] = {
      {"https://127.0.0.1:8443/sso?x=1", true, 8443, true, "127.0.0.1"},
      {"https://sso.example.test/p", true, 443, true, "sso.example.test"},
      {"http://localhost/", true, 80, false, "localhost"},
      {"ftp://localhost/", false, 0, false, ""},
      {"not a url", false, 0, false, ""},
      {"https://:99/", false, 0, false, ""},
  };
  for (const row& r : rows) {
    mx_http_url u;
    EXPECT_EQ(mx_http_parse_url(r.url, &u), r.ok) << r.url;
    if (r.ok) {
      EXPECT_EQ(u.port, r.port) << r.url;
      EXPECT_EQ(u.secure, r.secure) << r.url;
      EXPECT_EQ(u.host, r.host) << r.url;
    }
  }
}

TEST(HttpMeasure, HeadAndContentLengthsOfAResponse) {
  std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  uint32_t head = 0, content = 0, status = 0;
  EXPECT_EQ(mx_http_measure(r.data(), static_cast<uint32_t>(r.size()), &head, &content, &status),
            1);
  EXPECT_EQ(head, r.size() - 5);
  EXPECT_EQ(content, 5u);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(mx_http_measure(r.data(), 20, &head, &content, &status), 0);
  EXPECT_EQ(
      mx_http_measure(r.data(), static_cast<uint32_t>(r.size()) - 1, &head, &content, &status), 0);
  std::string bad = "XTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(
      mx_http_measure(bad.data(), static_cast<uint32_t>(bad.size()), &head, &content, &status), -1);
  std::string nf = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(mx_http_measure(nf.data(), static_cast<uint32_t>(nf.size()), &head, &content, &status),
            1);
  EXPECT_EQ(status, 404u);
}

}  // namespace
