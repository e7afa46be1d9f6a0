#include "plugins/av_protos/cs0x01_0x02.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mx_string.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/av_protos/av_protos_test_support.h"

namespace {

class RoomQueryTest : public mx_test::AvTablesTest {
 protected:
  // The TLV types of an encoded request, in order, and the count field.
  static std::vector<uint16_t> item_types(const std::string& b, uint16_t* count) {
    auto u16 = [&](size_t at) {
      return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 |
                                   static_cast<uint8_t>(b[at + 1]));
    };
    *count = u16(6);
    std::vector<uint16_t> types;
    size_t at = 8;
    while (at + 4 <= b.size() - 4) {
      uint16_t type = u16(at);
      uint16_t len = u16(at + 2);
      types.push_back(type);
      at += 4 + len;
    }
    return types;
  }
  std::string encode(uint32_t account_type, uint32_t app_id, uint32_t encrypt, const char* biz) {
    auto* r = static_cast<mx_cs0102_req*>(mx_av_msg_new_body(1, 0));
    EXPECT_NE(r, nullptr);
    r->service_type = 6;
    r->account_type = account_type;
    r->relation_id = 0x11223344;
    r->app_id = app_id;
    r->auth_bits = 0x0102030405060708ull;
    r->auth_buffer = mx_string_new("ticket");
    r->room_info_flag = 1;
    r->encrypt_type = encrypt;
    r->business_id = biz ? mx_string_new(biz) : nullptr;
    mx_msg* m = r->prefix.message;
    EXPECT_EQ(mx_cs0102_codec(nullptr, m, 1), 0);
    std::string b(reinterpret_cast<const char*>(mx_msg_data(m)), mx_msg_len(m));
    mx_msg_unref(m);
    return b;
  }
};

TEST_F(RoomQueryTest, RequestItemsByAccountTypeAppIdAndEncryption) {
  struct row {
    uint32_t account_type;
    uint32_t app_id;
    uint32_t encrypt;
    const char* biz;
    std::vector<uint16_t> types;
  };
  const row rows[] = {
      {7, 1400, 1, "biz", {1, 3, 4, 5, 11, 12, 14, 15, 21, 22, 34}},
      {9, 1400, 1, nullptr, {1, 4, 5, 11, 12, 14, 15, 21, 22, 34}},
      {5, 1400, 2, "biz", {1, 2, 4, 5, 11, 12, 14, 15, 21, 22, 34, 35}},
      {9, 0, 1, nullptr, {1, 4, 5, 12, 14, 15, 21, 22, 34}},
  };
  for (const row& r : rows) {
    std::string b = encode(r.account_type, r.app_id, r.encrypt, r.biz);
    EXPECT_EQ(b.substr(0, 2), std::string("\x00\x06", 2));
    uint16_t count = 0;
    EXPECT_EQ(item_types(b, &count), r.types) << r.account_type << "/" << r.app_id;
    EXPECT_EQ(count, r.types.size());
  }
}

TEST_F(RoomQueryTest, ReplyWithAccessPointsAndMalformedReplies) {
  // Application channel head, then key, values, N access points and the trailing word.
  std::string head("\x00\x00\x01\xCE\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00", 18);
  std::string two = head + std::string("\x03key\x01\x02\x00\x03\x00\x04\x02", 11) +
                    std::string("\x7F\x00\x00\x02\x1F\x40\x00\x7F\x00\x00\x03\x20\xFB\x01", 14) +
                    std::string("\x00\x00\x00\x09", 4);
  std::string none = head + std::string("\x00\x01\x02\x00\x03\x00\x04\x00\x00\x00\x00\x09", 12);
  struct row {
    std::string bytes;
    int32_t rc;
    size_t points;
  };
  const row rows[] = {
      {two, 0, 2},
      {none, 0, 0},
      {two.substr(0, two.size() - 6), -1, 0},    // the second point cut short
      {head + std::string("\x09ke", 3), -1, 0},  // a key longer than the reply
      {head.substr(0, 10), -1, 0},               // a head cut short
  };
  for (const row& r : rows) {
    mx_msg* m = mx_msg_new(static_cast<uint32_t>(r.bytes.size()) + 8);
    memcpy(mx_msg_pos(m)->write, r.bytes.data(), r.bytes.size());
    mx_msg_pos(m)->write += r.bytes.size();
    int32_t rc = mx_frame_decode_app(m);
    if (rc == 0)
      rc = mx_cs0102_codec(nullptr, m, 0);
    EXPECT_EQ(rc, r.rc) << r.bytes.size();
    if (rc == 0) {
      auto* rsp = static_cast<mx_cs0102_rsp*>(m->body);
      size_t n = 0;
      for (mx_access_point* p = rsp->points; p; p = p->next)
        ++n;
      EXPECT_EQ(n, r.points);
      EXPECT_EQ(rsp->trailing, 9u);
      if (r.points == 2) {
        EXPECT_EQ(std::string(rsp->key->buf, rsp->key->len), "key");
        EXPECT_EQ(rsp->points->port, 8000);
        EXPECT_EQ(rsp->points->type, 0);
        EXPECT_EQ(rsp->points->next->port, 8443);
        const auto* a = reinterpret_cast<const uint8_t*>(&rsp->points->next->address);
        EXPECT_EQ(a[0], 127);
        EXPECT_EQ(a[3], 3);
      }
    }
    mx_msg_unref(m);
  }
}

}  // namespace
