#include "base/ipc/ipc_message.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::base::ipc {
namespace {

std::shared_ptr<IPCMessage> Make(bool reply, uint32_t type, uint32_t seq) {
  auto r = std::make_unique<IPCMessage::Request>();
  r->is_reply = reply;
  r->message_type = type;
  r->message_seq = seq;
  return CreateIPCMessage(std::move(r));
}

std::string Bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(IPCMessageTest, EncodesTheHeaderLittleEndianThenTheBody) {
  auto m = Make(false, 0x01020304, 0x0A0B0C0D);
  m->WriteByte(0xFE);
  m->WriteUInt32(0x11223344);
  m->WriteString("abc");
  m->WriteString("");
  m->WriteBytes("\x00z", 2);
  const std::string body = std::string(
                               "\xFE\x44\x33\x22\x11\x03\x00\x00\x00"
                               "abc",
                               12) +
                           std::string(4, '\0') + std::string("\x00z", 2);
  const std::string header =
      std::string("\x12\x00\x00\x00\x0D\x0C\x0B\x0A\x04\x03\x02\x01\x01\x00\x00\x00", 16);
  EXPECT_EQ(Bytes(*m->Encode()), header + body);
  EXPECT_EQ(Bytes(*m->Encode()), header + body);  // encoding does not consume
  EXPECT_EQ(Make(true, 0, 9)->Encode()->size(), 16u);
  EXPECT_EQ(Bytes(*Make(true, 0, 9)->Encode()).substr(12), std::string("\x02\x00\x00\x00", 4));
}

TEST(IPCMessageTest, SequenceNumbersAndFlags) {
  auto a = Make(false, 1, 0);
  auto b = Make(false, 1, 0);
  EXPECT_EQ(b->message_seq(), a->message_seq() + 1);
  auto fixed = Make(false, 1, 7);
  EXPECT_EQ(fixed->message_seq(), 7u);
  EXPECT_EQ(Make(false, 1, 0)->message_seq(), b->message_seq() + 1);  // 7 took no number
  EXPECT_TRUE(a->is_request());
  EXPECT_FALSE(a->is_reply());
  auto reply = Make(true, 1, 5);
  EXPECT_TRUE(reply->is_reply());
  EXPECT_FALSE(reply->is_request());
  auto impl = std::static_pointer_cast<IPCMessageImpl>(fixed);
  impl->set_reply();
  EXPECT_TRUE(impl->is_reply());
  EXPECT_TRUE(impl->is_request());
}

TEST(IPCMessageTest, DecodeTakesWholeFramesOnlyAndKeepsUnknownFlags) {
  std::string frame =
      std::string("\x03\x00\x00\x00\x05\x00\x00\x00\x63\x00\x00\x00\x08\x00\x00\x00xyz", 19);
  std::string buffer = frame.substr(0, 15);
  EXPECT_EQ(IPCMessageImpl::Decode(buffer), nullptr);
  EXPECT_EQ(buffer.size(), 15u);
  buffer = frame + frame.substr(0, 10);
  auto m = IPCMessageImpl::Decode(buffer);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(buffer, frame.substr(0, 10));
  EXPECT_EQ(m->message_seq(), 5u);
  EXPECT_EQ(m->message_type(), 0x63u);
  EXPECT_FALSE(m->is_reply());
  EXPECT_FALSE(m->is_request());
  EXPECT_EQ(m->ReadBytes(3), "xyz");
  // Every split of a frame decodes only once it is whole.
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    std::string part = frame.substr(0, cut);
    EXPECT_EQ(IPCMessageImpl::Decode(part), nullptr) << cut;
  }
}

TEST(IPCMessageTest, BodyLengthAboveTheLimitIsReported) {
  bool too_long = true;
  std::string limit = std::string("\x40\x42\x0F\x00", 4) + std::string(12, '\0');  // 1,000,000
  EXPECT_EQ(IPCMessageImpl::Decode(limit, &too_long), nullptr);
  EXPECT_FALSE(too_long);
  std::string over = std::string("\x41\x42\x0F\x00", 4) + std::string(12, '\0');
  EXPECT_EQ(IPCMessageImpl::Decode(over, &too_long), nullptr);
  EXPECT_TRUE(too_long);
  std::string huge = std::string("\xFF\xFF\xFF\xFF", 4) + std::string(12, '\0');
  EXPECT_EQ(IPCMessageImpl::Decode(huge, &too_long), nullptr);
  EXPECT_TRUE(too_long);
}

TEST(IPCDataStreamTest, ShortReadsReturnZeroAndKeepThePosition) {
  auto s = CreateIPCDataStream();
  s->WriteBytes("\x01\x02\x03", 3);
  EXPECT_EQ(s->ReadUInt32(), 0u);
  EXPECT_EQ(s->ReadByte(), 1);
  EXPECT_EQ(s->ReadBytes(5), "");
  EXPECT_EQ(s->ReadBytes(0), "");
  EXPECT_EQ(s->ReadBytes(2), "\x02\x03");
  EXPECT_EQ(Bytes(*s->Serial()), "\x01\x02\x03");
  s->WriteInt32(-2);
  EXPECT_EQ(s->ReadInt32(), -2);

  // A string whose length exceeds the bytes left: empty, the length stays consumed.
  s->Parse(
      "\x09\x00\x00\x00"
      "ab",
      6);
  EXPECT_EQ(s->ReadString(), "");
  EXPECT_EQ(s->ReadBytes(2), "ab");
}

}  // namespace
}  // namespace lumora::base::ipc
