// The access connection's cryptor after the room entry: media sealed as 'A' + bytes + 'B' and
// opened again, other messages unchanged, and the refusals of bad sealed packets.
#include "plugins/av_session/av_cryptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "net/mx_connection.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_session/av_stats.h"

namespace {

const uint8_t kCrKey16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kCrKey32[32] = {9, 8, 7, 6,  5,  4,  3,  2,  1,  0,  1,  2,  3,  4,  5,  6,
                              7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
const uint8_t kCrSalt[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                             0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

mx_msg* cr_msg(const std::vector<uint8_t>& bytes) {
  mx_msg* m = mx_msg_new(2048);
  memcpy(mx_msg_pos(m)->write, bytes.data(), bytes.size());
  mx_msg_pos(m)->write += bytes.size();
  return m;
}

std::vector<uint8_t> cr_bytes(mx_msg* m) {
  return {mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m)};
}

std::vector<uint8_t> cr_rtp() {
  std::vector<uint8_t> p = {0x80, 0x66, 0x12, 0x34, 0, 0, 0, 1, 0xA0, 0x00, 0x21, 0xA1};
  for (int i = 0; i < 100; ++i)
    p.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

class CryptorTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    head_ = mx_av_head_info_new();
    head_->account = 42;
    k_ = mx_av_cryptor_new(nullptr, head_);
    ASSERT_NE(nullptr, k_);
  }
  void TearDown() override {
    mx_cryptor_unref(k_);
    mx_av_head_info_unref(head_);
    mx_test::CoreTest::TearDown();
  }
  // Encode (or decode) one packet; the result and the output bytes.
  int32_t run(bool encode, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    mx_msg* a = cr_msg(in);
    mx_msg* b = mx_msg_new(2048);
    int32_t rt = encode ? mx_av_cryptor_encode(k_, a, b) : mx_av_cryptor_decode(k_, a, b);
    *out = cr_bytes(b);
    mx_msg_unref(a);
    mx_msg_unref(b);
    return rt;
  }
  mx_av_head_info* head_ = nullptr;
  mx_cryptor* k_ = nullptr;
};

TEST_F(CryptorTest, MediaIsSealedAndOpenedUnderEitherCipher) {
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    mx_cryptor_unref(k_);
    k_ = mx_av_cryptor_new(nullptr, head_);
    const uint8_t* key = type == 1 ? kCrKey16 : kCrKey32;
    ASSERT_EQ(type, mx_av_cryptor_negotiate(k_, type, key, type == 1 ? 16 : 32, kCrSalt, 16));
    std::vector<uint8_t> sealed, opened;
    ASSERT_EQ(static_cast<int32_t>(cr_rtp().size() + 2), run(true, cr_rtp(), &sealed));
    EXPECT_EQ('A', sealed.front());
    EXPECT_EQ('B', sealed.back());
    EXPECT_NE(0, memcmp(sealed.data() + 1, cr_rtp().data(), cr_rtp().size()));
    ASSERT_EQ(static_cast<int32_t>(cr_rtp().size()), run(false, sealed, &opened));
    EXPECT_EQ(cr_rtp(), opened);
    EXPECT_EQ(1u, mx_av_cryptor_data_of(k_)->sealed_in.load());
  }
}

// AES-128-GCM without a tag is the counter keystream from the IV's block 2: what any peer
// sealing the same way produces.
TEST_F(CryptorTest, GcmSealingIsTheStandardKeystream) {
  ASSERT_EQ(1, mx_av_cryptor_negotiate(k_, 1, kCrKey16, 16, kCrSalt, 16));
  std::vector<uint8_t> sealed;
  ASSERT_GT(run(true, cr_rtp(), &sealed), 0);
  uint8_t iv[16];
  memcpy(iv, kCrSalt, 12);
  const uint8_t two[4] = {0, 0, 0, 2};
  memcpy(iv + 12, two, 4);
  std::vector<uint8_t> want(cr_rtp().size());
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kCrKey16, iv));
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, want.data(), &n, cr_rtp().data(),
                                 static_cast<int>(cr_rtp().size())));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(want, std::vector<uint8_t>(sealed.begin() + 1, sealed.end() - 1));
}

TEST_F(CryptorTest, OtherMessagesPassUnchangedAfterTheEntry) {
  ASSERT_EQ(1, mx_av_cryptor_negotiate(k_, 1, kCrKey16, 16, kCrSalt, 16));
  const std::vector<uint8_t> signalling = {0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0xAA, 0xBB, 0x29};
  std::vector<uint8_t> out;
  EXPECT_EQ(static_cast<int32_t>(signalling.size()), run(true, signalling, &out));
  EXPECT_EQ(signalling, out);
  EXPECT_EQ(static_cast<int32_t>(signalling.size()), run(false, signalling, &out));
  EXPECT_EQ(signalling, out);
}

TEST_F(CryptorTest, BadSealedPacketsAreRefused) {
  std::vector<uint8_t> out;
  // No cipher negotiated: the reply gave no key ("ssl-off"), and a sealed packet finds nothing
  // to open it.
  EXPECT_EQ(0, mx_av_cryptor_negotiate(k_, 1, nullptr, 0, nullptr, 0));
  EXPECT_STREQ("ssl-off", mx_av_cryptor_data_of(k_)->state.load());
  EXPECT_EQ(-114, run(false, {'A', 1, 2, 3, 4, 5, 6, 7, 8, 'B'}, &out));
  EXPECT_STREQ("ssl-invalid", mx_av_cryptor_data_of(k_)->state.load());
  mx_cryptor_unref(k_);
  k_ = mx_av_cryptor_new(nullptr, head_);
  ASSERT_EQ(2, mx_av_cryptor_negotiate(k_, 2, kCrKey32, 32, kCrSalt, 16));
  mx_av_cryptor_data* d = mx_av_cryptor_data_of(k_);
  struct {
    const char* name;
    std::vector<uint8_t> packet;
    int32_t want;
    uint64_t failed;
  } cases[] = {
      {"8 bytes", {'A', 1, 2, 3, 4, 5, 6, 'B'}, -3, 0},
      {"unterminated", {'A', 1, 2, 3, 4, 5, 6, 7, 8, 9, 'C'}, -1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, run(false, c.packet, &out));
    EXPECT_EQ(c.failed, d->open_failed.load());
  }
  EXPECT_STREQ("ssl-error", d->state.load());
}

// Report buckets: one count in bucket 0 of each distribution gives 127 in byte 0 of each.
TEST(SessionStats, BitrateDistributionsPackIntoEightBytes) {
  uint64_t h[16] = {};
  uint64_t qos = 1, hd = 1;
  mx_av_stats_pack(h, &qos, &hd);
  EXPECT_EQ(0u, qos);
  EXPECT_EQ(0u, hd);
  h[0] = 1;
  h[8] = 1;
  mx_av_stats_pack(h, &qos, &hd);
  EXPECT_EQ(0x7Fu, qos);
  EXPECT_EQ(0x7Fu, hd);
  h[7] = 2;  // a quarter, a quarter and a half of the total
  mx_av_stats_pack(h, &qos, &hd);
  EXPECT_EQ((127ull << 56) | 63u, qos);
  EXPECT_EQ(63u, hd);
}

}  // namespace
