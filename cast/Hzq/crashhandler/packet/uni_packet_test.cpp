#include "packet/uni_packet.h"

#include <gtest/gtest.h>

using analyticspex::UniPacket;
using namespace analyticsquil;

namespace {

struct Note : VorbStructBase {
  std::string text;
  int32_t n = 0;
  std::string name = "test.Note";
  void writeTo(VorbWriter& os) const override {
    os.write(text, 0);
    os.write(n, 1);
  }
  void readFrom(VorbReader& is) override {
    resetDefautlt();
    is.read(text, 0, true);
    is.read(n, 1, false);
  }
  void resetDefautlt() override {
    text.clear();
    n = 0;
  }
  std::string className() const override { return name; }
};

std::vector<uint8_t> u8(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace

TEST(UniPacketTest, EmptyPacketBytes) {
  UniPacket p;
  p.servantName = "S";
  p.funcName = "f";
  std::string out = "old";
  p.encode(out);
  std::vector<uint8_t> expected = {0x00, 0x00, 0x00, 0x1B,  // 27 bytes in all
                                   0x10, 0x02, 0x2C, 0x3C, 0x4C, 0x56, 0x01, 'S',
                                   0x66, 0x01, 'f',  0x7D, 0x00, 0x00, 0x02, 0x08,
                                   0x0C, 0x8C, 0x98, 0x0C, 0xA8, 0x0C};
  expected[3] = static_cast<uint8_t>(expected.size());
  EXPECT_EQ(u8(out), expected);
}

TEST(UniPacketTest, LengthPrefixCountsItself) {
  UniPacket p;
  p.servantName = std::string(70, 's');
  p.funcName = "f";
  std::string out;
  p.encode(out);
  // 2+1+1+1 + (2+70) + 3 + 6 + 1 + 2 + 2 = 91 bytes of fields, 95 with the prefix.
  EXPECT_EQ(out.size(), 95u);
  EXPECT_EQ(u8(out.substr(0, 4)), (std::vector<uint8_t>{0, 0, 0, 95}));
}

TEST(UniPacketTest, RoundTripIgnoresTheLengthPrefix) {
  UniPacket p;
  p.servantName = "HzqServer";
  p.funcName = "sync";
  p.requestId = 300;
  p.context["c"] = "1";
  Note note;
  note.text = "hello";
  note.n = -5;
  p.put("detail", note);
  std::string out;
  p.encode(out);
  out[0] = '\x7F';  // a wrong prefix
  out[3] = '\x01';

  UniPacket q;
  q.decode(out.data(), out.size());
  EXPECT_EQ(q.version, 2);
  EXPECT_EQ(q.requestId, 300);
  EXPECT_EQ(q.servantName, "HzqServer");
  EXPECT_EQ(q.funcName, "sync");
  EXPECT_EQ(q.context, p.context);
  Note back;
  q.get("detail", back);
  EXPECT_EQ(back.text, "hello");
  EXPECT_EQ(back.n, -5);
  // The stored value is the record at tag 0: begin byte first, end byte last.
  const auto& stored = q.data["detail"]["test.Note"];
  EXPECT_EQ(stored.front(), '\x0A');
  EXPECT_EQ(stored.back(), '\x0B');
}

TEST(UniPacketTest, FailuresAndTheirTexts) {
  struct Case {
    const char* storedType;  // nullptr: nothing stored
    const char* askedName;
    const char* message;
  } cases[] = {
      {nullptr, "detail", "UniAttribute not found key:detail,type:test.Note"},
      {"other.Type", "detail",
       "UniAttribute type match fail,key:detail,type:test.Note,may be:other.Type"},
      {"test.Note", "other", "UniAttribute not found key:other,type:test.Note"},
  };
  for (const auto& c : cases) {
    UniPacket p;
    if (c.storedType) {
      Note n;
      n.name = c.storedType;
      p.put("detail", n);
    }
    Note out;
    try {
      p.get(c.askedName, out);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An empty inner map names no alternative.
  UniPacket empty;
  empty.data["detail"];
  Note out;
  try {
    empty.get("detail", out);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UniAttribute type match fail,key:detail,type:test.Note,");
  }
  // A first entry whose type name holds '?' stands in for any type.
  UniPacket wild;
  Note n;
  n.name = "?";
  n.text = "wild";
  wild.put("detail", n);
  wild.get("detail", out);
  EXPECT_EQ(out.text, "wild");

  UniPacket p;
  p.funcName = "sync";
  std::string keep = "untouched";
  EXPECT_THROW(p.encode(keep), std::runtime_error);
  EXPECT_EQ(keep, "untouched");
  p.servantName = "S";
  p.funcName.clear();
  try {
    p.encode(keep);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FuncName must not be empty");
  }

  UniPacket q;
  try {
    q.decode("abc", 3);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "packet length too short");
  }
  // Four bytes of prefix and nothing else: the required version is missing.
  try {
    q.decode("\0\0\0\4", 4);
    ADD_FAILURE();
  } catch (const VorbDecodeException& e) {
    EXPECT_STREQ(e.what(), "require field not exist, tag: 1");
  }
}
