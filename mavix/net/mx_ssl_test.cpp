#include "net/mx_ssl.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_string.h"
#include "core/mx_test_support.h"
#include "net/mx_msg.h"

namespace mx_ssl_test {

class SslTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(mx_ssl_setup(), 0); }
  static void TearDownTestSuite() { mx_ssl_cleanup(); }
};

std::string text_of(mx_msg* m) {
  return std::string(reinterpret_cast<char*>(mx_msg_data(m)), mx_msg_len(m));
}

mx_msg* msg_of(const std::string& bytes, uint32_t room = 0) {
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(bytes.size()) + room);
  memcpy(mx_msg_pos(m)->write, bytes.data(), bytes.size());
  mx_msg_pos(m)->write += bytes.size();
  return m;
}

// Moves every waiting record from one session to the other as 1,472-byte messages, as a
// connection's flush does; records the sizes seen on the wire.
void pump(mx_ssl* from, mx_ssl* to, std::vector<uint32_t>* sizes) {
  for (;;) {
    mx_msg* m = mx_msg_new(kMxSslDtlsMtu);
    int32_t r = mx_ssl_encrypt(from, nullptr, m, 0);
    ASSERT_NE(r, -1);
    if (mx_msg_len(m) > 0) {
      if (sizes)
        sizes->push_back(mx_msg_len(m));
      mx_ssl_decrypt(to, m, nullptr, 0);
    }
    mx_msg_unref(m);
    if (r != -2)
      break;
  }
}

// Drives both ends until both finish or one fails; true when both finished.
bool handshake(mx_ssl* client, mx_ssl* server, std::vector<uint32_t>* sizes = nullptr) {
  for (int round = 0; round < 12; ++round) {
    int32_t c = mx_ssl_handshake(client);
    pump(client, server, sizes);
    int32_t s = mx_ssl_handshake(server);
    pump(server, client, sizes);
    if (c == -1 || s == -1)
      return false;
    if (c == 0 && s == 0)
      return true;
  }
  return false;
}

TEST_F(SslTest, ClientFirstFlushCarriesItsFirstFlightWithoutInput) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    mx_ssl* client = mx_ssl_new(false, dtls, "localhost");
    ASSERT_NE(client, nullptr);
    mx_msg* out = mx_msg_new(kMxSslDtlsMtu);
    EXPECT_GT(mx_ssl_encrypt(client, nullptr, out, 0), 0);
    EXPECT_EQ(mx_msg_data(out)[0], 22);  // a handshake record
    mx_msg_unref(out);
    out = mx_msg_new(kMxSslDtlsMtu);
    EXPECT_EQ(mx_ssl_encrypt(client, nullptr, out, 0), 0);  // nothing more without input
    mx_msg_unref(out);
    mx_ssl_free(client);
  }
}

TEST_F(SslTest, LanPeersCompleteOverSelfMadeCertificatesAfterTheLogLine) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    mx_test::LogCapture log;
    mx_ssl* client = mx_ssl_new_kind(false, dtls, "127.0.0.1", MX_SSL_LAN_PEER);
    mx_ssl* server = mx_ssl_new(true, dtls, nullptr);
    ASSERT_TRUE(client && server);
    std::vector<uint32_t> sizes;
    EXPECT_TRUE(handshake(client, server, &sizes));
    EXPECT_TRUE(mx_ssl_is_finished(client));
    EXPECT_TRUE(mx_ssl_is_finished(server));
    if (dtls) {
      for (uint32_t n : sizes)
        EXPECT_LE(n, kMxSslDtlsMtu);
      EXPECT_GT(sizes.size(), 2u);  // the server's certificate flight spans datagrams
    }
    EXPECT_TRUE(log.contains("===>[SSL] callback with certificate at depth: 0"));
    mx_ssl_free(client);
    mx_ssl_free(server);
  }
}

TEST_F(SslTest, AccessClientsRefuseAnUnverifiedServer) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    mx_test::LogCapture log;
    mx_ssl* client = mx_ssl_new(false, dtls, "localhost");
    mx_ssl* server = mx_ssl_new(true, dtls, nullptr);
    EXPECT_FALSE(handshake(client, server));
    EXPECT_FALSE(mx_ssl_is_finished(client));
    EXPECT_TRUE(log.contains("callback with certificate at depth: 0"));
    mx_ssl_free(client);
    mx_ssl_free(server);
  }
}

TEST_F(SslTest, StartUpKeyCertificateAndCipherListsAreTheStrongOnes) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    mx_ssl* s = mx_ssl_new(true, dtls, nullptr);
    ASSERT_NE(s, nullptr);
    EVP_PKEY* key = SSL_get_privatekey(s->ssl);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    X509* cert = SSL_get_certificate(s->ssl);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_version(cert), 2);  // the field's value for an X.509 v3 certificate
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    uint32_t ext = X509_get_extension_flags(cert);
    EXPECT_TRUE(ext & EXFLAG_BCONS);
    EXPECT_FALSE(ext & EXFLAG_CA);
    int days = 0, secs = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(secs, 0);

    // No suite without authentication or encryption, none on MD5, RC4 or 3DES, none weak.
    STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(s->ssl);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> tls13;
    int legacy = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
      const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
      std::string name = SSL_CIPHER_get_name(c);
      SCOPED_TRACE(name);
      if (std::string(SSL_CIPHER_get_version(c)) == "TLSv1.3") {
        tls13.push_back(name);
        continue;
      }
      ++legacy;
      struct weak_case {
        const char* what;
        bool hit;
      };
      const weak_case weak[] = {
          {"anonymous", SSL_CIPHER_get_auth_nid(c) == NID_auth_null},
          {"null cipher", SSL_CIPHER_get_cipher_nid(c) == NID_undef},
          {"MD5", SSL_CIPHER_get_digest_nid(c) == NID_md5},
          {"RC4", SSL_CIPHER_get_cipher_nid(c) == NID_rc4},
          {"3DES", SSL_CIPHER_get_cipher_nid(c) == NID_des_ede3_cbc},
          {"under 128 bits", SSL_CIPHER_get_bits(c, nullptr) < 128},
      };
      for (const weak_case& w : weak)
        EXPECT_FALSE(w.hit) << w.what;
    }
    EXPECT_GT(legacy, 0);  // TLS 1.2 and DTLS peers still have suites to choose from
    if (!dtls) {
      EXPECT_EQ(tls13, (std::vector<std::string>{"TLS_AES_128_GCM_SHA256",
                                                 "TLS_CHACHA20_POLY1305_SHA256"}));
    }
    mx_ssl_free(s);
  }
}

TEST_F(SslTest, HeaderAndTrailerStayClearAroundTheProtectedPayload) {
  for (bool dtls : {false, true}) {
    SCOPED_TRACE(dtls ? "dtls" : "tls");
    mx_ssl* client = mx_ssl_new_kind(false, dtls, "peer", MX_SSL_LAN_PEER);
    mx_ssl* server = mx_ssl_new(true, dtls, nullptr);
    ASSERT_TRUE(handshake(client, server));
    pump(server, client, nullptr);  // tickets and the like that came after the handshake
    mx_msg* plain = msg_of("HDRsecret payloadTR");
    mx_msg* wire = mx_msg_new(2048);
    int32_t n = mx_ssl_encrypt(client, plain, wire, mx_ssl_split(3, 2));
    ASSERT_GT(n, 0);
    std::string w = text_of(wire);
    EXPECT_EQ(w.substr(0, 3), "HDR");
    EXPECT_EQ(w.substr(w.size() - 2), "TR");
    EXPECT_EQ(w.size(), static_cast<size_t>(n) + 5);
    EXPECT_EQ(w.find("secret"), std::string::npos);

    mx_msg* back = mx_msg_new(2048);
    // The server may still process its handshake's last input first.
    int32_t got = mx_ssl_decrypt(server, wire, back, mx_ssl_split(3, 2));
    EXPECT_EQ(got, 14);
    EXPECT_EQ(text_of(back), "HDRsecret payloadTR");
    mx_msg_unref(plain);
    mx_msg_unref(wire);
    mx_msg_unref(back);
    mx_ssl_free(client);
    mx_ssl_free(server);
  }
}

TEST_F(SslTest, DecryptWaitsDuringTheHandshakeAndFailsOnGarbage) {
  mx_ssl* server = mx_ssl_new(true, false, nullptr);
  mx_msg* junk = msg_of(std::string("\x16\x03\x01\x00\x05hello", 10));
  mx_msg* out = mx_msg_new(256);
  EXPECT_EQ(mx_ssl_decrypt(server, junk, out, 0), -2);
  EXPECT_EQ(mx_ssl_handshake(server), -1);
  mx_msg_unref(junk);
  mx_msg_unref(out);
  mx_ssl_free(server);

  // A split longer than the message is refused.
  mx_ssl* client = mx_ssl_new(false, false, "x");
  mx_msg* tiny = msg_of("ab");
  out = mx_msg_new(64);
  EXPECT_EQ(mx_ssl_encrypt(client, tiny, out, mx_ssl_split(2, 1)), -1);
  EXPECT_EQ(mx_ssl_decrypt(client, tiny, out, mx_ssl_split(3, 0)), -1);
  mx_msg_unref(tiny);
  mx_msg_unref(out);
  mx_ssl_free(client);
}

mx_string* bytes(const std::string& hex) {
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return mx_string_new_len(raw.data(), static_cast<int32_t>(raw.size()));
}

TEST_F(SslTest, CipherUtilityRunsCiphersByNameAndRefusesBadKeys) {
  // FIPS-197 appendix C.1.
  mx_string* key = bytes("000102030405060708090a0b0c0d0e0f");
  mx_string* iv = mx_string_new("");
  mx_string* plain = bytes("00112233445566778899aabbccddeeff");
  mx_ssl_cipher* enc = mx_ssl_cipher_new("aes-128-ecb", key, iv, 1);
  ASSERT_NE(enc, nullptr);
  uint8_t out[64];
  int32_t n = 0;
  ASSERT_EQ(mx_ssl_cipher_run(enc, reinterpret_cast<uint8_t*>(plain->buf), 16, out, &n), 0);
  ASSERT_EQ(n, 32);  // one block of padding
  mx_string* want = bytes("69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(memcmp(out, want->buf, 16), 0);
  mx_ssl_cipher* dec = mx_ssl_cipher_new("aes-128-ecb", key, iv, 0);
  uint8_t round[64];
  int32_t m = 0;
  ASSERT_EQ(mx_ssl_cipher_run(dec, out, n, round, &m), 0);
  EXPECT_EQ(m, 16);
  EXPECT_EQ(memcmp(round, plain->buf, 16), 0);
  // A corrupted last block fails the padding check.
  out[n - 1] ^= 0x5A;
  EXPECT_EQ(mx_ssl_cipher_run(dec, out, n, round, &m), -1);

  EXPECT_EQ(mx_ssl_cipher_new("no-such-cipher", key, iv, 1), nullptr);
  mx_string* short_key = bytes("0001");
  mx_ssl_cipher* bad = mx_ssl_cipher_new("aes-128-cbc", short_key, iv, 1);
  EXPECT_EQ(mx_ssl_cipher_run(bad, out, 16, round, &m), -1);
  for (mx_string* s : {key, iv, plain, want, short_key})
    mx_string_free(s);
  mx_ssl_cipher_free(enc);
  mx_ssl_cipher_free(dec);
  mx_ssl_cipher_free(bad);
}

TEST(SslSetupTest, CleanupTearsDownOnceAndSessionsNeedTheContexts) {
  mx_ssl_cleanup();
  const int32_t before = mx_ssl_teardown_count();
  const int32_t calls = mx_ssl_cleanup_count();
  EXPECT_EQ(mx_ssl_new(false, false, "x"), nullptr);
  mx_ssl_init();
  EXPECT_TRUE(mx_ssl_ready());
  EXPECT_EQ(mx_ssl_setup(), 0);  // already set up
  mx_ssl_cleanup();
  mx_ssl_cleanup();
  EXPECT_FALSE(mx_ssl_ready());
  EXPECT_EQ(mx_ssl_teardown_count(), before + 1);
  EXPECT_EQ(mx_ssl_cleanup_count(), calls + 2);
}

}  // namespace mx_ssl_test
