// The RSA routines with keys made for the test: the three PEM forms, the armour and stripping
// rules (carriage returns, bare bodies, mismatched or half armour, text around it), the four
// directions, the ticket's sizes, and the strict Base64.
#include "app/ccm_rsa.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>

namespace lumora::app {
namespace {

std::string Der(EVP_PKEY* key, int (*encode)(const EVP_PKEY*, unsigned char**)) {
  unsigned char* buf = nullptr;
  const int n = encode(key, &buf);
  std::string out(reinterpret_cast<char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(buf);
  return out;
}

// PEM armour with 64-character lines and the given line end.
std::string Armour(const std::string& label,
                   const std::string& der,
                   const std::string& eol = "\n") {
  const std::string b64 = CCMBase64::base64StringFromData(der);
  std::string pem = "-----BEGIN " + label + "-----" + eol;
  for (size_t i = 0; i < b64.size(); i += 64)
    pem += b64.substr(i, 64) + eol;
  return pem + "-----END " + label + "-----" + eol;
}

class CCMRsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = EVP_RSA_gen(1024);
    ASSERT_NE(key_, nullptr);
    pkcs1_public_ = Armour("RSA PUBLIC KEY", Der(key_, i2d_PublicKey));
    x509_public_ = Armour("PUBLIC KEY", Der(key_, i2d_PUBKEY));
    pkcs1_private_ = Armour("RSA PRIVATE KEY", Der(key_, i2d_PrivateKey));
  }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  static EVP_PKEY* key_;
  static std::string pkcs1_public_, x509_public_, pkcs1_private_;
};
EVP_PKEY* CCMRsaTest::key_ = nullptr;
std::string CCMRsaTest::pkcs1_public_, CCMRsaTest::x509_public_, CCMRsaTest::pkcs1_private_;

TEST_F(CCMRsaTest, EachFormLoadsWithItsOwnLoaderOnly) {
  EXPECT_NE(CCMKeyLoader::loadRSAPEMPublicKey(pkcs1_public_), nullptr);
  EXPECT_NE(CCMKeyLoader::loadX509PEMPublicKey(x509_public_), nullptr);
  EXPECT_NE(CCMKeyLoader::loadRSAPEMPrivateKey(pkcs1_private_), nullptr);
  // Another form's armour is refused by the armour check.
  EXPECT_EQ(CCMKeyLoader::loadX509PEMPublicKey(pkcs1_public_), nullptr);
  EXPECT_EQ(CCMKeyLoader::loadRSAPEMPublicKey(x509_public_), nullptr);
  EXPECT_EQ(CCMKeyLoader::loadRSAPEMPrivateKey(x509_public_), nullptr);
  // A bare body: the armour check passes and the decoding of the form decides.
  const std::string bare_x509 = CCMKeyLoader::strippedPEMKey(x509_public_);
  EXPECT_NE(CCMKeyLoader::loadX509PEMPublicKey(bare_x509), nullptr);
  EXPECT_EQ(CCMKeyLoader::loadRSAPEMPrivateKey(bare_x509), nullptr);
  EXPECT_NE(CCMKeyLoader::loadRSAPEMPublicKey(CCMKeyLoader::strippedPEMKey(pkcs1_public_)),
            nullptr);
  EXPECT_NE(CCMKeyLoader::loadRSAPEMPrivateKey(CCMKeyLoader::strippedPEMKey(pkcs1_private_)),
            nullptr);
}

TEST_F(CCMRsaTest, MalformedArmourAndBodiesAreRefused) {
  const std::string der = Der(key_, i2d_PUBKEY);
  const std::string body = CCMKeyLoader::strippedPEMKey(x509_public_);
  const struct {
    const char* what;
    std::string pem;
  } cases[] = {
      {"carriage returns", Armour("PUBLIC KEY", der, "\r\n")},
      {"header without footer", "-----BEGIN PUBLIC KEY-----\n" + body + "\n"},
      {"footer without header", body + "\n-----END PUBLIC KEY-----\n"},
      {"text before the header", "key:\n" + x509_public_},
      {"a blank inside", x509_public_.substr(0, 40) + " " + x509_public_.substr(40)},
      {"not Base64", "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n"},
      {"cut short", x509_public_.substr(0, 60) + "\n-----END PUBLIC KEY-----\n"},
      {"empty", ""},
      {"a key with bytes after it", Armour("PUBLIC KEY", der + std::string("\x05\x00", 2))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CCMKeyLoader::loadX509PEMPublicKey(c.pem), nullptr) << c.what;
  // Stripping keeps carriage returns, blanks and tabs.
  EXPECT_EQ(CCMKeyLoader::strippedPEMKey("-----BEGIN PUBLIC KEY-----\nAB \tC\r\nD\n"
                                         "-----END PUBLIC KEY-----\n"),
            "AB \tC\rD");
}

TEST_F(CCMRsaTest, TheFourDirectionsAndTheTicketsSizes) {
  auto pub = CCMKeyLoader::loadX509PEMPublicKey(x509_public_);
  auto pub1 = CCMKeyLoader::loadRSAPEMPublicKey(pkcs1_public_);
  auto priv = CCMKeyLoader::loadRSAPEMPrivateKey(pkcs1_private_);
  ASSERT_TRUE(pub && pub1 && priv);
  // The ticket: 55 bytes of pretty-printed JSON.
  const std::string ticket = "{\n  \"corp_id\" : \"INDEPENDENT_APP\",\n  \"nonce\" : \"4711\"\n}";
  ASSERT_EQ(ticket.size(), 55u);
  std::optional<std::string> sealed = CCMCryptor::encryptData(ticket, *pub);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), 128u);
  EXPECT_EQ(CCMBase64::base64StringFromData(*sealed).size(), 172u);
  EXPECT_EQ(CCMCryptor::decryptData(*sealed, *priv), ticket);
  // Random padding: the same text seals differently each time.
  EXPECT_NE(CCMCryptor::encryptData(ticket, *pub1), sealed);
  EXPECT_EQ(CCMCryptor::decryptData(*CCMCryptor::encryptData(ticket, *pub1), *priv), ticket);
  // The raw pair: encrypted with the private key, read back with the public one.
  std::optional<std::string> signed_text = CCMCryptor::encryptData(ticket, *priv);
  ASSERT_TRUE(signed_text.has_value());
  EXPECT_EQ(CCMCryptor::decryptData(*signed_text, *pub), ticket);
  // More than one block (117 bytes for this key) fails and says why.
  std::string error;
  EXPECT_FALSE(CCMCryptor::encryptData(std::string(118, 'x'), *pub, &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(CCMCryptor::encryptData(std::string(117, 'x'), *pub).has_value());
  // A damaged cipher text does not decrypt.
  std::string broken = *sealed;
  broken[10] ^= 0x40;
  EXPECT_FALSE(CCMCryptor::decryptData(broken, *priv).has_value());
}

TEST(CCMBase64Test, StrictDecoding) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"QUJD", std::string("ABC")},
      {"QUJDRA==", std::string("ABCD")},
      {"QUJDREU=", std::string("ABCDE")},
      {"", std::string()},
      {"QUJ", std::nullopt},
      {"QU=D", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QU JD", std::nullopt},
      {"Q===", std::nullopt},
      {"QUJD====", std::nullopt},
      {"QUJD-_==", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CCMBase64::dataFromBase64String(c.text), c.bytes) << c.text;
  for (const std::string s : {"", "A", "AB", "ABC", "\xff\x00\x10"})
    EXPECT_EQ(CCMBase64::dataFromBase64String(CCMBase64::base64StringFromData(s)), s);
}

}  // namespace
}  // namespace lumora::app
