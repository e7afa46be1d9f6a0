#include "network/tea_crypt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Key constants whose reversed bytes give the key words w.
TeaDecrpyt::KeyConstants constantsFor(TeaDecrpyt::KeyConstants w) {
  for (auto& x : w)
    x = TeaDecrpyt::_littleToBig(x);
  return w;
}

class TeaTest : public ::testing::Test {
 protected:
  void TearDown() override { TeaDecrpyt::setKeyConstants(TeaDecrpyt::defaultKeyConstants()); }
};

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Vectors of the published cipher, computed by a separate implementation.
TEST_F(TeaTest, KnownAnswerBlocks) {
  struct Case {
    TeaDecrpyt::KeyConstants key;
    std::uint32_t y, z, ey, ez;
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0, 0x41ea3a0a, 0x94baa940},
      {{0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff},
       0x01234567,
       0x89abcdef,
       0x126c6b92,
       0xc0653a3e},
  };
  for (const auto& c : cases) {
    TeaDecrpyt::setKeyConstants(constantsFor(c.key));
    TeaDecrpyt tea;
    const auto [y, z] = tea._encryptTEA(c.y, c.z);
    EXPECT_EQ(y, c.ey);
    EXPECT_EQ(z, c.ez);
    const auto [py, pz] = tea._decryptTEA(y, z);
    EXPECT_EQ(py, c.y);
    EXPECT_EQ(pz, c.z);
  }
}

TEST_F(TeaTest, BuiltInKeyEnciphersWholeBlocksBigEndianAndLeavesTheTailClear) {
  std::string data;
  for (int i = 0; i < 13; ++i)
    data += char(i);
  // Computed independently with the built-in key.
  EXPECT_EQ(hex(TeaDecrpyt().teaEncrypt(data)), "4bfb877dec0591d708090a0b0c");
}

TEST_F(TeaTest, LengthsRoundTripWithClearTail) {
  TeaDecrpyt tea;
  for (std::size_t n : {0u, 1u, 2u, 7u, 8u, 13u, 200u}) {
    std::string data;
    for (std::size_t i = 0; i < n; ++i)
      data += char(i * 37 + 1);
    const std::string enc = tea.teaEncrypt(data);
    ASSERT_EQ(enc.size(), n) << n;
    const std::size_t whole = n / 8 * 8;
    EXPECT_EQ(enc.substr(whole), data.substr(whole)) << n;
    if (whole > 0) {
      EXPECT_NE(enc.substr(0, whole), data.substr(0, whole)) << n;
    }
    EXPECT_EQ(tea.teaDecrypt(enc), data) << n;
  }
}

TEST_F(TeaTest, BlocksAreIndependent) {
  TeaDecrpyt tea;
  const std::string block(8, 'A');
  const std::string enc = tea.teaEncrypt(block + block);
  EXPECT_EQ(enc.substr(0, 8), enc.substr(8, 8));
}

TEST_F(TeaTest, TheKeySettingChangesTheCipher) {
  const std::string data(16, 'x');
  const std::string a = TeaDecrpyt().teaEncrypt(data);
  TeaDecrpyt::setKeyConstants({1, 2, 3, 4});
  const std::string b = TeaDecrpyt().teaEncrypt(data);
  EXPECT_NE(a, b);
  EXPECT_EQ(TeaDecrpyt().teaDecrypt(b), data);
}

TEST(TeaLittleToBig, ReversesBytes) {
  EXPECT_EQ(TeaDecrpyt::_littleToBig(0x11223344u), 0x44332211u);
}

}  // namespace
