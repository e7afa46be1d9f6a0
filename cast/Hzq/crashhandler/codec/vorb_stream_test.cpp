#include "codec/vorb_stream.h"

#include <gtest/gtest.h>

#include <limits>

using namespace analyticsquil;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const VorbWriter& w) {
  return Bytes(reinterpret_cast<const uint8_t*>(w.getBuffer()),
               reinterpret_cast<const uint8_t*>(w.getBuffer()) + w.getLength());
}

template <typename Fn>
Bytes encode(Fn fn) {
  VorbWriter w;
  fn(w);
  return bytesOf(w);
}

std::vector<char> chars(const Bytes& b) {
  return std::vector<char>(b.begin(), b.end());
}

// A small record with a string, a number and a nested byte vector.
struct Sample : VorbStructBase {
  int32_t id = 0;
  std::string name;
  std::vector<char> blob;
  void writeTo(VorbWriter& os) const override {
    os.write(id, 0);
    os.write(name, 1);
    os.write(blob, 2);
  }
  void readFrom(VorbReader& is) override {
    resetDefautlt();
    is.read(id, 0, true);
    is.read(name, 1, false);
    is.read(blob, 2, false);
  }
  void resetDefautlt() override {
    id = 0;
    name.clear();
    blob.clear();
  }
};

// Reads tags 1 and 5 only, so everything else must be skipped.
struct Sparse : VorbStructBase {
  int32_t a = -1, b = -1;
  void writeTo(VorbWriter&) const override {}
  void readFrom(VorbReader& is) override {
    is.read(a, 1, false);
    is.read(b, 5, false);
  }
  void resetDefautlt() override {}
};

}  // namespace

TEST(VorbWriterTest, IntegerCompactionAndHeads) {
  struct Case {
    int64_t value;
    uint8_t tag;
    Bytes expected;
  } cases[] = {
      {0, 1, {0x1C}},
      {-1, 0, {0x00, 0xFF}},
      {127, 2, {0x20, 0x7F}},
      {-128, 2, {0x20, 0x80}},
      {128, 0, {0x01, 0x00, 0x80}},
      {300, 3, {0x31, 0x01, 0x2C}},
      {-32768, 0, {0x01, 0x80, 0x00}},
      {32768, 0, {0x02, 0x00, 0x00, 0x80, 0x00}},
      {INT32_MIN, 0, {0x02, 0x80, 0x00, 0x00, 0x00}},
      {2147483648LL, 0, {0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {-2147483649LL, 0, {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
      {5, 14, {0xE0, 0x05}},
      {5, 15, {0xF0, 0x0F, 0x05}},
      {0, 20, {0xFC, 0x14}},
      {1, 255, {0xF0, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode([&](VorbWriter& w) { w.writeInteger(c.value, c.tag); }), c.expected)
        << "value " << c.value << " tag " << int(c.tag);
  }
  // The declared width does not change the bytes.
  EXPECT_EQ(encode([](VorbWriter& w) { w.write(int64_t{5}, 0); }),
            encode([](VorbWriter& w) { w.write(int8_t{5}, 0); }));
  EXPECT_EQ(encode([](VorbWriter& w) { w.write(int16_t{-2}, 0); }), (Bytes{0x00, 0xFE}));
}

TEST(VorbWriterTest, StringsBytesListsMapsRecords) {
  Bytes s255 = encode([](VorbWriter& w) { w.write(std::string(255, 'x'), 2); });
  ASSERT_EQ(s255.size(), 257u);
  EXPECT_EQ(s255[0], 0x26);
  EXPECT_EQ(s255[1], 0xFF);

  Bytes s256 = encode([](VorbWriter& w) { w.write(std::string(256, 'y'), 2); });
  ASSERT_EQ(s256.size(), 261u);
  EXPECT_EQ(Bytes(s256.begin(), s256.begin() + 5), (Bytes{0x27, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(s256[5], 'y');

  EXPECT_EQ(encode([](VorbWriter& w) { w.write(std::string(), 0); }), (Bytes{0x06, 0x00}));
  EXPECT_EQ(encode([](VorbWriter& w) { w.write(std::vector<char>{}, 7); }),
            (Bytes{0x7D, 0x00, 0x0C}));
  EXPECT_EQ(encode([](VorbWriter& w) {
              w.write(std::vector<char>{'\x01', '\xFE'}, 7);
            }),
            (Bytes{0x7D, 0x00, 0x00, 0x02, 0x01, 0xFE}));
  EXPECT_EQ(encode([](VorbWriter& w) {
              w.write(std::vector<std::string>{"a", ""}, 1);
            }),
            (Bytes{0x19, 0x00, 0x02, 0x06, 0x01, 'a', 0x06, 0x00}));
  // Map entries go out in ascending key order, keys at tag 0 and values at tag 1.
  std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(encode([&](VorbWriter& w) { w.write(m, 9); }),
            (Bytes{0x98, 0x00, 0x02, 0x06, 0x01, 'a', 0x16, 0x01, '1', 0x06, 0x01, 'b', 0x16, 0x01,
                   '2'}));
  EXPECT_EQ(encode([](VorbWriter& w) { w.write(std::map<std::string, std::string>{}, 10); }),
            (Bytes{0xA8, 0x0C}));

  Sample s;
  s.id = 1;
  s.name = "n";
  EXPECT_EQ(encode([&](VorbWriter& w) { w.write(s, 0); }),
            (Bytes{0x0A, 0x00, 0x01, 0x16, 0x01, 'n', 0x2D, 0x00, 0x0C, 0x0B}));
}

TEST(VorbWriterTest, BufferGrowsToTwiceTheNeed) {
  VorbWriter w;
  w.writeInteger(300, 3);
  EXPECT_EQ(w.getCapacity(), 6u);
  w.reset();
  EXPECT_EQ(w.getLength(), 0u);
  EXPECT_EQ(w.getCapacity(), 6u);
  w.write(std::string(100, 'z'), 0);
  EXPECT_EQ(w.getLength(), 102u);
  EXPECT_EQ(w.getCapacity(), 204u);
}

TEST(VorbReaderTest, IntegersAreSignExtendedAndTypeChecked) {
  struct Case {
    Bytes in;
    int64_t expected;
  } ok[] = {
      {{0x3C}, 0},
      {{0x30, 0xFF}, -1},
      {{0x31, 0xFF, 0x38}, -200},
      {{0x32, 0x80, 0x00, 0x00, 0x00}, INT32_MIN},
  };
  for (const auto& c : ok) {
    VorbReader r;
    auto in = chars(c.in);
    r.setBuffer(in);
    int32_t v = 7;
    r.read(v, 3, true);
    EXPECT_EQ(v, c.expected);
    r.reset();
    int64_t v64 = 7;
    r.read(v64, 3, true);
    EXPECT_EQ(v64, c.expected);
  }

  struct Bad {
    Bytes in;
    int width;
    const char* message;
  } bad[] = {
      {{0x33, 0, 0, 0, 0, 0, 0, 0, 1}, 32, "read 'Int32' type mismatch, tag: 3, get type: 3."},
      {{0x32, 0, 0, 0, 1}, 16, "read 'Short' type mismatch, tag: 3, get type: 2."},
      {{0x31, 0, 1}, 8, "read 'Char' type mismatch, tag: 3, get type: 1."},
      {{0x36, 0x00}, 64, "read 'Int64' type mismatch, tag: 3, get type: 6."},
      {{0x40, 0x01}, 32, "require field not exist, tag: 3"},
      {{0x40, 0x01}, 8, "require field not exist, tag: 3."},
      {{0x32, 0x00, 0x01}, 32, "buffer overflow when peekBuf, over 3."},
  };
  for (const auto& c : bad) {
    VorbReader r;
    auto in = chars(c.in);
    r.setBuffer(in);
    try {
      if (c.width == 8) {
        int8_t v;
        r.read(v, 3, true);
      } else if (c.width == 16) {
        int16_t v;
        r.read(v, 3, true);
      } else if (c.width == 32) {
        int32_t v;
        r.read(v, 3, true);
      } else {
        int64_t v;
        r.read(v, 3, true);
      }
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const VorbDecodeException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(VorbReaderTest, MissingTagConsumesNothingAndUnknownFieldsAreSkipped) {
  // Tags 1, 2 (a nested record holding a map and a list) and 5.
  VorbWriter w;
  w.write(int32_t{11}, 1);
  w.writeHead(kVorbStructBegin, 2);
  w.write(std::map<std::string, std::string>{{"k", "v"}}, 0);
  w.write(std::vector<int32_t>{1, 2, 3}, 1);
  w.write(std::vector<char>{'a', 'b'}, 2);
  w.writeHead(kVorbStructEnd, 0);
  w.write(int32_t{55}, 5);
  auto bytes = w.getByteBuffer();

  VorbReader r;
  r.setBuffer(bytes);
  int32_t a = 0, missing = -9, b = 0;
  r.read(a, 1, true);
  size_t before = r.cursor();
  r.read(missing, 3, false);
  EXPECT_EQ(missing, -9);
  EXPECT_GT(r.cursor(), before);  // it skipped the record at tag 2, but not tag 5
  EXPECT_TRUE(r.skipToTag(5));
  r.read(b, 5, true);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 55);

  // Inside a record, unread fields are skipped up to the end byte.
  VorbWriter outer;
  outer.writeHead(kVorbStructBegin, 0);
  outer.write(int32_t{1}, 1);
  outer.write(std::string("skip me"), 2);
  outer.write(std::vector<std::string>{"x"}, 3);
  outer.write(int32_t{5}, 5);
  outer.write(int64_t{1} << 40, 6);
  outer.writeHead(kVorbStructEnd, 0);
  outer.write(int8_t{9}, 1);
  auto ob = outer.getByteBuffer();
  VorbReader r2;
  r2.setBuffer(ob);
  Sparse sp;
  r2.read(sp, 0, true);
  EXPECT_EQ(sp.a, 1);
  EXPECT_EQ(sp.b, 5);
  int8_t after = 0;
  r2.read(after, 1, true);
  EXPECT_EQ(after, 9);
}

TEST(VorbReaderTest, OptionalFieldAbsentAtEndKeepsDefaultWithOneWarning) {
  std::vector<char> bytes = chars({0x10, 0x01});
  VorbReader r;
  r.setBuffer(bytes);
  int32_t first = 0, last = 42;
  r.read(first, 1, true);
  testing::internal::CaptureStdout();
  r.read(last, 4, false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(last, 42);
  EXPECT_EQ(out,
            "WARN: skipToTag '4' occur a VorbDecodeException[buffer overflow when peekBuf with "
            "offset, over 2.]. \n");
}

TEST(VorbReaderTest, EmptyRecordMeansAbsentFieldsNotAMismatch) {
  // A record with no fields: its end byte has tag 0, which must not pass for field 0.
  std::vector<char> bytes = chars({0x0A, 0x0B});
  VorbReader r;
  r.setBuffer(bytes);
  Sparse sp;
  r.read(sp, 0, true);
  EXPECT_EQ(sp.a, -1);
  struct NeedsZero : Sparse {
    void readFrom(VorbReader& is) override { is.read(a, 0, true); }
  } nz;
  r.reset();
  try {
    r.read(nz, 0, true);
    ADD_FAILURE();
  } catch (const VorbDecodeException& e) {
    EXPECT_STREQ(e.what(), "require field not exist, tag: 0");
  }
}

TEST(VorbReaderTest, RoundTripOfEveryKind) {
  Sample s;
  s.id = -70000;
  s.name = std::string(300, 'q');
  s.blob = {'\0', '\xFF', 'a'};
  std::map<std::string, std::string> m{{"x", "1"}, {"", "empty"}};
  std::vector<Sample> list(2, s);
  list[1].id = 3;

  VorbWriter w;
  w.write(s, 0);
  w.write(m, 1);
  w.write(list, 2);
  w.write(std::numeric_limits<int64_t>::min(), 3);
  w.write(int16_t{-300}, 4);
  auto bytes = w.getByteBuffer();

  VorbReader r;
  r.setBuffer(bytes);
  Sample s2;
  std::map<std::string, std::string> m2{{"stale", "x"}};
  std::vector<Sample> list2;
  int64_t big = 0;
  int16_t small = 0;
  r.read(s2, 0, true);
  r.read(m2, 1, true);
  r.read(list2, 2, true);
  r.read(big, 3, true);
  r.read(small, 4, true);
  EXPECT_EQ(s2.id, s.id);
  EXPECT_EQ(s2.name, s.name);
  EXPECT_EQ(s2.blob, s.blob);
  EXPECT_EQ(m2, m);
  ASSERT_EQ(list2.size(), 2u);
  EXPECT_EQ(list2[1].id, 3);
  EXPECT_EQ(big, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(small, -300);
}

TEST(VorbReaderTest, ByteVectorsMapsAndStringsRejectMalformedInput) {
  // A map whose key repeats keeps the first value.
  {
    auto in = chars(
        {0x08, 0x00, 0x02, 0x06, 0x01, 'k', 0x16, 0x01, '1', 0x06, 0x01, 'k', 0x16, 0x01, '2'});
    VorbReader r;
    r.setBuffer(in);
    std::map<std::string, std::string> m;
    r.read(m, 0, true);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"k", "1"}}));
  }
  // A byte vector may also come as a list of 8-bit integers.
  {
    auto in = chars({0x09, 0x00, 0x02, 0x00, 0x41, 0x0C});
    VorbReader r;
    r.setBuffer(in);
    std::vector<char> v;
    r.read(v, 0, true);
    EXPECT_EQ(v, (std::vector<char>{'A', '\0'}));
  }
  struct Case {
    Bytes in;
    int kind;  // 0 bytes, 1 map, 2 string, 3 record, 4 skip one field
    const char* message;
  } cases[] = {
      {{0x7D, 0x00, 0x00, 0x05, 'a'}, 0, "buffer overflow when peekBuf, over 5."},
      {{0x7D, 0x01, 0x00}, 0, "type mismatch, tag: 7, type: 13, 1"},
      {{0x7D, 0x00, 0x00, 0xFF}, 0, "invalid size, tag: 7, type: 13, 0, size: -1"},
      {{0x79, 0x00, 0xFE}, 0, "invalid size, tag: 7, type: 9, size: -2"},
      {{0x76, 0x00}, 0, "type mismatch, tag: 7, type: 6"},
      {{0x78, 0x00, 0xFF}, 1, "invalid map, tag: 7, size: -1"},
      {{0x79, 0x0C}, 1, "read 'map' type mismatch, tag: 7, get type: 9."},
      {{0x77, 0x06, 0x40, 0x00, 0x01}, 2, "invalid string size, tag: 7, size: 104857601"},
      {{0x76, 0x05, 'a'}, 2, "buffer overflow when peekBuf, over 3."},
      {{0x70, 0x01}, 2, "read 'string' type mismatch, tag: 7, get type: 0."},
      {{0x76, 0x00}, 3, "read 'struct' type mismatch, tag: 7, get type: 6."},
      {{0x0E}, 4, "skipField with invalid type, type value:14."},
      {{0x0D, 0x01}, 4, "skipField with invalid type, type value: 13, 1."},
      {{0x06, 0x09, 'a'}, 4, "buffer overflow when skip, over 3."},
      {{0x0A, 0x16, 0x01}, 4, "buffer overflow when skip, over 3."},
      {{0x08, 0x00, 0x01, 0x0C}, 4, "buffer overflow when peekBuf with offset, over 4."},
  };
  for (const auto& c : cases) {
    auto in = chars(c.in);
    VorbReader r;
    r.setBuffer(in);
    try {
      if (c.kind == 0) {
        std::vector<char> v;
        r.read(v, 7, true);
      } else if (c.kind == 1) {
        std::map<std::string, std::string> m;
        r.read(m, 7, true);
      } else if (c.kind == 2) {
        std::string s;
        r.read(s, 7, true);
      } else if (c.kind == 3) {
        Sparse sp;
        r.read(sp, 7, true);
      } else {
        r.skipField();
      }
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const VorbDecodeException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(VorbReaderTest, DeepNestingIsRefusedNotRecursedWithoutBound) {
  std::vector<char> in(100000, '\x0A');
  VorbReader r;
  r.setBuffer(in);
  Sparse sp;
  EXPECT_THROW(r.read(sp, 0, true), VorbDecodeException);
}

TEST(VorbWriterTest, OverlongStringIsRefused) {
  VorbWriter w;
  try {
    w.write(std::string(kVorbMaxStringSize + 1, 'a'), 3);
    ADD_FAILURE();
  } catch (const VorbDecodeException& e) {
    EXPECT_STREQ(e.what(), "invalid string size, tag: 3, size: 104857601");
  }
  EXPECT_EQ(w.getLength(), 0u);
}
