#include "base/util/base_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <ctime>

namespace lumora::base {
namespace {

bool IsLowerHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Hex(const std::string& bytes) {
  return EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(BaseUtilTest, TextHelpers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("&&a&&b&", "&"), (V{"a", "b"}));
  EXPECT_EQ(Split("", "&"), V{});
  EXPECT_EQ(Split("abc", ""), V{"abc"});
  EXPECT_EQ(Split("a b,c", " ,"), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("&&&", "&"), V{});

  EXPECT_EQ(GetNotCharPosition("  ab ", ' ', true), 2);
  EXPECT_EQ(GetNotCharPosition("  ab ", ' ', false), 3);
  EXPECT_EQ(GetNotCharPosition("   ", ' ', true), -1);
  EXPECT_EQ(GetNotCharPosition("   ", ' ', false), -1);
  EXPECT_EQ(GetNotCharPosition("", ' ', true), -1);

  const struct {
    std::string in, out;
  } trims[] = {{"  a b  ", "a b"}, {"\ta ", "\ta"}, {"a\n", "a\n"}, {"   ", ""}, {"", ""}};
  for (auto t : trims) {
    std::string s = t.in;
    ClearSpaceInHeadAndBack(s);
    EXPECT_EQ(s, t.out) << "[" << t.in << "]";
  }

  using M = std::map<std::string, std::string>;
  EXPECT_EQ(ParseQueryStr(" a = 1 & b=2&b=3&c&d=e=f"), (M{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(ParseQueryStr("a==b&=x&y=& &k=%20"), (M{{"a", "b"}, {"k", "%20"}}));

  const struct {
    std::string text, pattern, replacement, out;
  } replaces[] = {{"C:\\dir\\file.txt", "\\", "/", "C:/dir/file.txt"},
                  {"aaa", "aa", "a", "a"},
                  {"ab", "abc", "x", "ab"},
                  {"x.y", ".", "..", "x..y"},  // replacement holds the pattern: one pass
                  {"keep", "", "z", "keep"}};
  for (auto r : replaces) {
    ReplaceStr(r.text, r.pattern, r.replacement);
    EXPECT_EQ(r.text, r.out);
  }

  EXPECT_EQ(PathCombineX("/tmp/", "x"), "/tmp/x");
  EXPECT_EQ(PathCombineX("/tmp", "x"), "/tmp/x");
  EXPECT_EQ(PathCombineX("/tmp", "/x"), "/tmp//x");
  EXPECT_EQ(PathCombineX("", "x"), "x");

  EXPECT_EQ(FormatString("%d-%s", 6, 12345, "ab"), "12345");
  EXPECT_EQ(FormatString("%d-%s", 64, 12345, "ab"), "12345-ab");
  EXPECT_EQ(FormatString("x", 0), "");
}

TEST(BaseUtilTest, TimeAndDate) {
  int64_t before = static_cast<int64_t>(time(nullptr)) * 1000;
  int64_t tick = GetTickOut();
  EXPECT_GE(tick, before);
  EXPECT_LT(tick, before + 2000);
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  DateInfo d = GetNowDate();
  EXPECT_EQ(d.year, tm.tm_year + 1900);
  EXPECT_EQ(d.month, tm.tm_mon + 1);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
}

TEST(BaseUtilTest, IdentifiersAndRandomBytesComeFromTheSecureSource) {
  std::string a = GenerateUUID(), b = GenerateUUID();
  EXPECT_TRUE(IsLowerHex(a)) << a;
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a[a.size() - 4], '4') << a;
  EXPECT_GE(a.size(), 7u);
  EXPECT_LE(a.size(), 28u);
  EXPECT_NE(a, b);  // same millisecond, same thread, same stack depth
  EXPECT_EQ(a.find('-'), std::string::npos);

  std::string r = RandomBytes(16);
  EXPECT_EQ(r.size(), 32u);
  EXPECT_TRUE(IsLowerHex(r)) << r;
  EXPECT_NE(r, RandomBytes(16));
  EXPECT_EQ(RandomBytes(0), "");
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(EncodeHex(bytes, 2), "00ab");
  EXPECT_EQ(EncodeHex(bytes, 0), "");
}

TEST(BaseUtilTest, Base64StandardVectorsAndDecoderLeniency) {
  const struct {
    std::string plain, encoded;
  } vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                 {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                 {"abc", "YWJj"},       {std::string("\0\xff", 2), "AP8="}};
  for (const auto& v : vectors) {
    std::string out;
    Base64Encode(v.plain, out);
    EXPECT_EQ(out, v.encoded);
    std::string back;
    Base64Decode(v.encoded, back);
    EXPECT_EQ(back, v.plain) << v.encoded;
  }
  std::string untouched = "keep";
  Base64Encode("", untouched);
  EXPECT_EQ(untouched, "keep");

  const struct {
    std::string in, out;
  } decode[] = {{"YW Jj\n", "abc"},    {"YWJjZA", "abc"}, {"YW*j", ""}, {"YQ==YQ==", ""},
                {"\tY\r\nWJj", "abc"}, {"", ""},          {"Y", ""}};
  for (const auto& d : decode) {
    std::string out = "old";
    Base64Decode(d.in, out);
    EXPECT_EQ(out, d.out) << "[" << d.in << "]";
  }
}

TEST(BaseUtilTest, Sha1StandardVectors) {
  const struct {
    std::string in, digest;
  } vectors[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& v : vectors) {
    std::string d = Sha1Encode(v.in);
    EXPECT_EQ(d.size(), 20u);
    EXPECT_EQ(Hex(d), v.digest);
  }
}

TEST(BaseUtilTest, Aes256CtrNistVectorsAndRoundTrip) {
  // NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt.
  const std::string key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string plain = Unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::vector<unsigned char> out(plain.size());
  ASSERT_EQ(EncryptCTR(u(plain), static_cast<int>(plain.size()), u(key), u(iv), out.data()), 64);
  EXPECT_EQ(EncodeHex(out.data(), out.size()), cipher);
  // A length that is not a whole block, and decryption back.
  std::vector<unsigned char> part(37), back(37);
  ASSERT_EQ(EncryptCTR(u(plain), 37, u(key), u(iv), part.data()), 37);
  EXPECT_EQ(EncodeHex(part.data(), 37), cipher.substr(0, 74));
  ASSERT_EQ(DecryptCTR(part.data(), 37, u(key), u(iv), back.data()), 37);
  EXPECT_EQ(std::memcmp(back.data(), plain.data(), 37), 0);
  EXPECT_EQ(EncryptCTR(u(plain), 0, u(key), u(iv), out.data()), 0);
  EXPECT_EQ(EncryptCTR(u(plain), -1, u(key), u(iv), out.data()), -1);
  EXPECT_EQ(DecryptCTR(u(plain), 16, nullptr, u(iv), out.data()), -1);
}

struct KeyPair {
  std::string public_pem, private_pem;
};

KeyPair MakeRsaKey(unsigned bits) {
  KeyPair kp;
  EVP_PKEY* key = EVP_RSA_gen(bits);
  if (!key)
    return kp;
  BIO* pub = BIO_new(BIO_s_mem());
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, key);
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(pub, &p);
  kp.public_pem.assign(p, static_cast<size_t>(n));
  n = BIO_get_mem_data(priv, &p);
  kp.private_pem.assign(p, static_cast<size_t>(n));
  BIO_free(pub);
  BIO_free(priv);
  EVP_PKEY_free(key);
  return kp;
}

TEST(BaseUtilTest, RsaPiecewiseRoundTripsWithAKeyMadeHere) {
  KeyPair kp = MakeRsaKey(1024);
  ASSERT_FALSE(kp.public_pem.empty());
  std::string input;
  for (int i = 0; i < 250; ++i)
    input += static_cast<char>(i * 7);

  std::string cipher, plain;
  RsaEncode(input, cipher, kp.public_pem);
  EXPECT_EQ(cipher.size(), 384u);  // three 128-byte blocks for 100 + 100 + 50 bytes
  RsaDecodePrivate(cipher, plain, kp.private_pem);
  EXPECT_EQ(plain, input);

  std::string signed_blocks, recovered;
  RsaEncodePrivate(input, signed_blocks, kp.private_pem);
  EXPECT_EQ(signed_blocks.size(), 384u);
  RsaDecode(signed_blocks, recovered, kp.public_pem);
  EXPECT_EQ(recovered, input);

  // Failures give empty output (never an exception or a prompt).
  std::string out = "old";
  RsaEncode("", out, kp.public_pem);
  EXPECT_EQ(out, "");
  out = "old";
  RsaEncode(input, out, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(out, "");
  RsaDecodePrivate(cipher, out, kp.public_pem);  // a public key where a private one belongs
  EXPECT_EQ(out, "");
  // A damaged block leaves a gap, the others still decrypt.
  std::string damaged = cipher;
  damaged[130] ^= 0x55;
  RsaDecodePrivate(damaged, out, kp.private_pem);
  EXPECT_EQ(out, input.substr(0, 100) + input.substr(200));
  // Decryption works in 128-byte pieces: a 2048-bit key's blocks never decrypt.
  KeyPair big = MakeRsaKey(2048);
  RsaEncode(input, cipher, big.public_pem);
  EXPECT_EQ(cipher.size(), 768u);
  RsaDecodePrivate(cipher, out, big.private_pem);
  EXPECT_EQ(out, "");
}

TEST(BaseUtilTest, InternetChecksum) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7: checksum 220d in network order.
  const unsigned char rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  uint16_t words[5] = {};
  std::memcpy(words, rfc, sizeof rfc);
  uint16_t sum = GetCheckSum(words, 8);
  unsigned char stored[2];
  std::memcpy(stored, &sum, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);
  words[4] = sum;  // a packet carrying its checksum sums to zero
  EXPECT_EQ(GetCheckSum(words, 10), 0);

  const unsigned char ff[] = {0xFF, 0xFF};
  std::memcpy(words, ff, 2);
  EXPECT_EQ(GetCheckSum(words, 2), 0);
  const unsigned char three[] = {0x12, 0x34, 0x56, 0x00};
  std::memcpy(words, three, 4);
  EXPECT_EQ(GetCheckSum(words, 3), GetCheckSum(words, 4));
  EXPECT_EQ(GetCheckSum(words, 0), 0xFFFF);
}

}  // namespace
}  // namespace lumora::base
