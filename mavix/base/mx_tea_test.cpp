#include "base/mx_tea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mx_base64.h"
#include "base/mx_string.h"

namespace {

std::vector<uint8_t> hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

const std::vector<uint8_t> kKey = hex("00112233445566778899aabbccddeeff");

TEST(MxTea, SixteenRoundBlockVector) {
  // Computed independently; the same key and block give 126c6b92c0653a3e with 32 rounds.
  std::vector<uint8_t> in = hex("0123456789abcdef"), out(8), back(8);
  mx_tea_block_encrypt(kKey.data(), in.data(), out.data());
  EXPECT_EQ(out, hex("7cf6c0032c4af316"));
  mx_tea_block_decrypt(kKey.data(), out.data(), back.data());
  EXPECT_EQ(back, in);
}

TEST(MxTea, DecryptsAPeerCiphertext) {
  // "hello, peer" with head 0xA5 (padding 5), padding and salt bytes 0x10.., two-way chaining.
  std::vector<uint8_t> c = hex("c30456fb80bf2c2abe41e7fc4c1a2c16dcf670531f9c4f29");
  uint8_t out[64];
  size_t cap = sizeof out;
  ASSERT_TRUE(mx_tea_decrypt(c.data(), c.size(), kKey.data(), out, &cap));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), cap), "hello, peer");
  size_t small = 10;
  EXPECT_FALSE(mx_tea_decrypt(c.data(), c.size(), kKey.data(), out, &small));
}

TEST(MxTea, LengthsAndRoundTrips) {
  struct Case {
    size_t n;
    size_t encrypted;
  };
  for (Case c : {Case{0, 16}, Case{6, 16}, Case{7, 24}, Case{14, 24}, Case{100, 112}}) {
    EXPECT_EQ(mx_tea_encrypted_len(c.n), c.encrypted) << c.n;
    std::vector<uint8_t> in(c.n);
    for (size_t i = 0; i < c.n; ++i)
      in[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> a(c.encrypted), b(c.encrypted);
    size_t la = 0, lb = 0;
    mx_tea_encrypt(in.data(), c.n, kKey.data(), a.data(), &la);
    mx_tea_encrypt(in.data(), c.n, kKey.data(), b.data(), &lb);
    EXPECT_EQ(la, c.encrypted);
    EXPECT_NE(a, b);  // random head, padding and salt
    for (auto* ct : {&a, &b}) {
      std::vector<uint8_t> out(c.n + 1);
      size_t cap = out.size();
      ASSERT_TRUE(mx_tea_decrypt(ct->data(), ct->size(), kKey.data(), out.data(), &cap));
      out.resize(cap);
      EXPECT_EQ(out, in);
    }
  }
}

TEST(MxTea, TamperedOrMisSizedCiphertextIsRefused) {
  std::vector<uint8_t> in(20, 0x42), ct(mx_tea_encrypted_len(20));
  size_t len;
  mx_tea_encrypt(in.data(), in.size(), kKey.data(), ct.data(), &len);
  uint8_t out[64];
  for (size_t bit = 0; bit < 64; ++bit) {
    std::vector<uint8_t> bad = ct;
    bad[bad.size() - 8 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    size_t cap = sizeof out;
    EXPECT_FALSE(mx_tea_decrypt(bad.data(), bad.size(), kKey.data(), out, &cap)) << bit;
  }
  for (size_t n : {0, 8, 15, 20, 31}) {
    size_t cap = sizeof out;
    EXPECT_FALSE(mx_tea_decrypt(ct.data(), n, kKey.data(), out, &cap)) << n;
  }
}

TEST(MxTea, TicketUsesPlainBlockChaining) {
  std::string msg = "ticket body";
  std::vector<uint8_t> ct(mx_tea_encrypted_len(msg.size()));
  size_t len = 0;
  mx_tea_encrypt_ticket(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), kKey.data(),
                        ct.data(), &len);
  ASSERT_EQ(len, ct.size());
  // Undo C_i = E(P_i ^ C_(i-1)) and check the stream's layout.
  std::vector<uint8_t> plain(len);
  uint8_t prev[8] = {0}, d[8];
  for (size_t off = 0; off < len; off += 8) {
    mx_tea_block_decrypt(kKey.data(), ct.data() + off, d);
    for (int i = 0; i < 8; ++i)
      plain[off + i] = d[i] ^ prev[i];
    std::copy(ct.begin() + off, ct.begin() + off + 8, prev);
  }
  size_t pad = plain[0] & 7;
  EXPECT_EQ(pad, (8 - (msg.size() + 10) % 8) % 8);
  EXPECT_EQ(std::string(plain.begin() + 1 + pad + 2, plain.end() - 7), msg);
  EXPECT_EQ(std::vector<uint8_t>(plain.end() - 7, plain.end()), std::vector<uint8_t>(7, 0));
}

TEST(MxBase64, KnownVectorsAndCapacity) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xff\xfe\0", 3), "//4A"}};
  for (const Case& c : cases) {
    char buf[32];
    size_t cap = sizeof buf;
    ASSERT_EQ(mx_base64_encode(reinterpret_cast<const uint8_t*>(c.in.data()),
                               static_cast<int64_t>(c.in.size()), buf, &cap),
              0);
    EXPECT_STREQ(buf, c.out);
    EXPECT_EQ(cap, strlen(c.out));
  }
  char buf[8];
  size_t cap = 8;  // "Zm9vYg==" needs 9 with its zero
  EXPECT_EQ(mx_base64_encode(reinterpret_cast<const uint8_t*>("foob"), 4, buf, &cap), -1);
  cap = 8;
  EXPECT_EQ(mx_base64_encode(reinterpret_cast<const uint8_t*>("f"), -1, buf, &cap), -1);
}

TEST(MxHex, UpperCaseOutAndEitherCaseIn) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xab, 0xff};
  char* h = mx_hex_encode(bytes, 4);
  EXPECT_STREQ(h, "009FABFF");
  free(h);
  for (const char* text : {"009FABFF", "009fabff", "009fabff7"}) {
    mx_string* s = mx_hex_decode(text, strlen(text));
    ASSERT_EQ(s->len, 4) << text;
    EXPECT_EQ(memcmp(s->buf, bytes, 4), 0) << text;
    mx_string_free(s);
  }
  for (const char* text : {"", "A"}) {
    mx_string* s = mx_hex_decode(text, strlen(text));
    EXPECT_EQ(s->len, 0);
    mx_string_free(s);
  }
}

}  // namespace
