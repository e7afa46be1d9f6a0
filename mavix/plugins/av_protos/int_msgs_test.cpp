#include "plugins/av_protos/int_msgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/av_protos/av_protos_test_support.h"

namespace {

std::string int_be(uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i)
    s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A server request frame of family 15: head, body, closing byte; the total patched in.
std::string server_frame(uint16_t id, const std::string& body) {
  std::string f = std::string(1, '\x02') + int_be(0, 2) + int_be(555, 4) + int_be(id, 2) +
                  int_be(77, 8) + int_be(0, 4) + body + std::string(1, '\x03');
  f.replace(1, 2, int_be(f.size(), 2));
  return f;
}

class IntMessageTest : public mx_test::AvTablesTest {
 protected:
  // Decodes a received frame through the channel decoder and the row's codec.
  static int32_t decode(const std::string& frame, mx_msg** out) {
    mx_msg* m = mx_msg_new(static_cast<uint32_t>(frame.size()) + 8);
    memcpy(mx_msg_pos(m)->write, frame.data(), frame.size());
    mx_msg_pos(m)->write += frame.size();
    int32_t rc = mx_frame_decode(nullptr, m);
    if (rc == 0) {
      const mx_msg_desc* d = mx_msg_get_desc(m->family, m->id);
      rc = d && d->codec ? d->codec(nullptr, m, 0) : -1;
    }
    *out = m;
    return rc;
  }
};

TEST_F(IntMessageTest, NotificationRecordsByType) {
  struct row {
    uint16_t type;
    uint16_t presence;
    std::string record;
    int32_t rc;
    uint32_t a;
    uint32_t b;
  };
  const std::string account = int_be(9001, 8);
  const row rows[] = {
      {12, 1, account + int_be(0x00000800, 4) + int_be(0x00000200, 4) + int_be(5, 4), 0, 1, 2},
      {12, 1, account + int_be(0x00001000, 4) + int_be(0x00000400, 4) + int_be(5, 4), 0, 4, 3},
      {12, 1, account + int_be(0x00000100, 4) + int_be(0, 4) + int_be(5, 4), 0, 0, 0},
      {1, 1, account + int_be(7, 1) + int_be(44, 4), 0, 44, 0},
      {22, 1, account + int_be(3, 4) + int_be(4, 4), 0, 3, 4},
      {19, 1, "", 0, 0, 0},
      {16, 1, account + int_be(1, 1) + int_be(2, 2) + int_be(10, 8) + int_be(11, 8) + int_be(8, 4),
       0, 8, 0},
      {16, 1, account + int_be(1, 1) + int_be(3, 2) + int_be(10, 8), -1, 0, 0},  // short array
      {2, 1, account + int_be(9, 1) + "abc", -1, 0, 0},                          // short text
      {99, 1, account, -1, 0, 0},                                                // no such type
  };
  for (const row& r : rows) {
    std::string body = int_be(r.type, 2) + int_be(r.presence, 2) + r.record + int_be(2, 2) + "hi";
    mx_msg* m = nullptr;
    EXPECT_EQ(decode(server_frame(100, body), &m), r.rc) << r.type;
    if (r.rc == 0) {
      auto* b = static_cast<mx_sc64_req*>(m->body);
      ASSERT_NE(b->record, nullptr);
      EXPECT_EQ(b->record->type, r.type);
      EXPECT_EQ(b->record->a, r.a) << r.type;
      EXPECT_EQ(b->record->b, r.b) << r.type;
      ASSERT_NE(b->text, nullptr);
      EXPECT_EQ(std::string(b->text->buf, b->text->len), "hi");
      EXPECT_EQ(m->seq, 555u);
      EXPECT_EQ(m->family, 15);
    }
    mx_msg_unref(m);
  }
}

TEST_F(IntMessageTest, PresenceZeroGoesStraightToTheText) {
  mx_msg* m = nullptr;
  ASSERT_EQ(decode(server_frame(100, int_be(12, 2) + int_be(0, 2) + int_be(3, 2) + "txt"), &m), 0);
  auto* b = static_cast<mx_sc64_req*>(m->body);
  EXPECT_EQ(b->record, nullptr);
  ASSERT_NE(b->text, nullptr);
  EXPECT_EQ(std::string(b->text->buf, b->text->len), "txt");
  mx_msg_unref(m);
}

TEST_F(IntMessageTest, MemberListsAndTheirMalformedForms) {
  std::string entry = int_be(1, 2) + int_be(4242, 8) + int_be(1, 1) + int_be(0, 1) + int_be(9, 4);
  mx_msg* m = nullptr;
  ASSERT_EQ(
      decode(server_frame(25, int_be(2, 2) + int_be(6, 4) + entry + entry + int_be(3, 4)), &m), 0);
  auto* list = static_cast<mx_int_list*>(m->body);
  EXPECT_EQ(list->head_value, 6u);
  ASSERT_NE(list->entries, nullptr);
  EXPECT_EQ(list->entries->account, 4242u);
  ASSERT_NE(list->entries->next, nullptr);
  EXPECT_EQ(list->entries->next->value, 9u);
  EXPECT_EQ(list->closing, 3u);
  mx_msg_unref(m);
  // A count larger than the entries that follow.
  EXPECT_EQ(decode(server_frame(25, int_be(5, 2) + int_be(6, 4) + entry + int_be(3, 4)), &m), -1);
  mx_msg_unref(m);
  // A total that does not match the frame.
  std::string bad = server_frame(45, int_be(0, 2) + int_be(3, 4));
  bad.replace(1, 2, int_be(bad.size() + 5, 2));
  EXPECT_EQ(decode(bad, &m), -3);
  mx_msg_unref(m);
}

TEST_F(IntMessageTest, ClientRequestsGoBehindTheOlderHead) {
  auto* b = static_cast<mx_int_list*>(mx_av_msg_new_body(19, 0));
  ASSERT_NE(b, nullptr);
  mx_msg* m = b->prefix.message;
  auto* e = static_cast<mx_int_entry*>(mx_mem_alloc(sizeof(mx_int_entry)));
  *e = mx_int_entry{};
  e->account = 5;
  e->value = 6;
  b->entries = e;
  b->closing = 7;
  m->seq = 1;
  ASSERT_EQ(mx_frame_encode(nullptr, m, mx_msg_get_desc(14, 19)), 0);
  std::string f(reinterpret_cast<const char*>(mx_msg_data(m)), mx_msg_len(m));
  std::string body = int_be(1, 2) + int_be(5, 8) + int_be(0, 2) + int_be(0, 2) + int_be(0, 1) +
                     int_be(6, 4) + int_be(7, 4);
  EXPECT_EQ(f.substr(26, body.size()), body);
  EXPECT_EQ(f.size(), 26 + body.size() + 1);
  EXPECT_EQ(f.substr(1, 2), int_be(f.size(), 2));
  mx_msg_unref(m);
}

}  // namespace
