#include "plugins/av_protos/media_msgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mx_string.h"
#include "net/mx_msg.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/av_protos/av_protos_test_support.h"

namespace {

class MediaHeadTest : public mx_test::AvTablesTest {
 protected:
  static std::string bytes_of(mx_msg* m) {
    return std::string(reinterpret_cast<const char*>(mx_msg_data(m)), mx_msg_len(m));
  }
};

TEST_F(MediaHeadTest, StreamHeadFramesThePayloadItsCreatorPlaced) {
  for (uint16_t sub : {1, 2}) {
    auto* b = static_cast<mx_stream_body*>(mx_av_msg_new_body(24, sub));
    ASSERT_NE(b, nullptr);
    mx_msg* m = b->prefix.message;
    EXPECT_TRUE(m->flags & MX_MSG_RAW);
    uint8_t* payload = mx_msg_pos(m)->start + kMxStreamHeadSize;
    memcpy(payload, "AAAAVVVVVV", 10);
    b->audio = payload;
    b->audio_len = 4;
    b->video = payload;
    b->video_len = 10;
    m->seq = 0x0A0B0C0D;
    ASSERT_EQ(mx_frame_encode(nullptr, m, mx_msg_get_desc(16, 24)), 0);
    std::string f = bytes_of(m);
    uint32_t len = sub == 1 ? 4 : 10;
    ASSERT_EQ(f.size(), len + 30);
    EXPECT_EQ(f.substr(0, 9), std::string("\x02\x00", 2) + static_cast<char>(len + 30) +
                                  std::string("\x0A\x0B\x0C\x0D\x00\x18", 6));
    EXPECT_EQ(f.substr(29, len), std::string("AAAAVVVVVV").substr(0, len));
    EXPECT_EQ(f.back(), '\x03');
    mx_msg_unref(m);
  }
}

TEST_F(MediaHeadTest, UdtAckCarriesItsSequenceValuesBehindTheHead) {
  auto* b = static_cast<mx_udt_ack_body*>(mx_av_msg_new_body(418, 3));
  ASSERT_NE(b, nullptr);
  mx_msg* m = b->prefix.message;
  b->word_a = 1;
  b->word_b = 2;
  b->seqs = mx_string_new_len("\x00\x00\x00\x07\x00\x00\x00\x08", 8);
  m->seq = 5;
  ASSERT_EQ(mx_frame_encode(nullptr, m, mx_msg_get_desc(17, 418)), 0);
  std::string f = bytes_of(m);
  ASSERT_EQ(f.size(), kMxUdtHeadSize + 12 + 1);
  EXPECT_EQ(f.substr(1, 2), std::string("\x00\x37", 2));
  EXPECT_EQ(f[35], '\x03');                                        // the sub
  EXPECT_EQ(f.substr(36, 4), std::string("\x00\x00\x00\x05", 4));  // seq again
  EXPECT_EQ(f.substr(42, 12), std::string("\x00\x01\x00\x02\x00\x00\x00\x07\x00\x00\x00\x08", 12));
  EXPECT_EQ(f.back(), '\x03');
  mx_msg_unref(m);
}

TEST_F(MediaHeadTest, APayloadLongerThanTheMessageIsRefused) {
  auto* b = static_cast<mx_stream_body*>(mx_av_msg_new_body(420, 2));
  ASSERT_NE(b, nullptr);
  b->video_len = 5000;
  EXPECT_EQ(mx_frame_encode(nullptr, b->prefix.message, mx_msg_get_desc(17, 420)), -1);
  mx_msg_unref(b->prefix.message);
}

}  // namespace
