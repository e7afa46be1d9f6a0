#include "plugins/codec/mx_nal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct UnitWant {
  size_t offset;
  uint64_t size;
  uint64_t code_length;
  uint8_t type;
};

struct ScanCase {
  const char* name;
  Bytes data;
  std::vector<UnitWant> units;
};

std::vector<UnitWant> scan_all(const Bytes& data, bool complete) {
  auto s = std::make_unique<mx_nal_scanner>();
  mx_nal_scanner_init_h264(s.get());
  mx_nal_scanner_reset(s.get(), data.data(), data.size());
  std::vector<UnitWant> out;
  std::vector<int32_t> found;
  for (int32_t i = mx_nal_scanner_next(s.get(), -1, complete); i >= 0;
       i = mx_nal_scanner_next(s.get(), i, complete))
    found.push_back(i);
  for (int32_t i : found) {
    const mx_nal_unit* u = mx_nal_scanner_get(s.get(), i);
    out.push_back(
        {static_cast<size_t>(u->start - data.data()), u->size, u->start_code_length, u->header[3]});
  }
  return out;
}

TEST(NalScanner, SplitsBuffersIntoUnits) {
  const ScanCase cases[] = {
      {"no start code", {0x12, 0x34, 0x00, 0x00, 0x02, 0x67, 0x42}, {}},
      {"four-byte start code", {0, 0, 0, 1, 0x67, 0x42, 0x00}, {{0, 7, 4, 7}}},
      {"three-byte start code", {0, 0, 1, 0x67, 0x42, 0x00}, {{0, 6, 3, 7}}},
      {"two units", {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x67, 0x42}, {{0, 5, 3, 9}, {5, 5, 3, 7}}},
      {"start code in the last three bytes", {0, 0, 1, 0x65, 0x88, 0, 0, 1}, {{0, 8, 3, 5}}},
      {"leading bytes and extra zeros",
       {0xaa, 0, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65},
       {{2, 6, 4, 8}, {8, 5, 4, 5}}},
  };
  for (const ScanCase& c : cases) {
    for (bool complete : {false, true}) {
      std::vector<UnitWant> got = scan_all(c.data, complete);
      ASSERT_EQ(got.size(), c.units.size()) << c.name;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, c.units[i].offset) << c.name << " unit " << i;
        EXPECT_EQ(got[i].size, c.units[i].size) << c.name << " unit " << i;
        EXPECT_EQ(got[i].code_length, c.units[i].code_length) << c.name << " unit " << i;
        EXPECT_EQ(got[i].type, c.units[i].type) << c.name << " unit " << i;
      }
    }
  }
}

TEST(NalScanner, CompleteKnowsTheSizeOfTheUnitItReturns) {
  const Bytes data = {0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x67, 0x42};
  auto s = std::make_unique<mx_nal_scanner>();
  mx_nal_scanner_init_h264(s.get());
  mx_nal_scanner_reset(s.get(), data.data(), data.size());
  ASSERT_EQ(mx_nal_scanner_next(s.get(), -1, false), 0);
  EXPECT_EQ(mx_nal_scanner_get(s.get(), 0)->size, 0u);  // not yet known

  mx_nal_scanner_reset(s.get(), data.data(), data.size());
  ASSERT_EQ(mx_nal_scanner_next(s.get(), -1, true), 0);
  EXPECT_EQ(mx_nal_scanner_get(s.get(), 0)->size, 5u);
  EXPECT_EQ(mx_nal_scanner_next(s.get(), -5, true), -5);
  EXPECT_EQ(mx_nal_scanner_get(s.get(), -1), nullptr);
  EXPECT_EQ(mx_nal_scanner_get(s.get(), 7), nullptr);
}

TEST(NalScanner, NeverHoldsMoreThanItsTable) {
  Bytes data;
  for (int i = 0; i < kMxNalUnitsMax + 10; ++i)
    data.insert(data.end(), {0, 0, 1, 0x41, 0x9a});
  auto s = std::make_unique<mx_nal_scanner>();
  mx_nal_scanner_init_h264(s.get());
  mx_nal_scanner_reset(s.get(), data.data(), data.size());
  int32_t last = -1;
  int32_t n = 0;
  for (int32_t i = mx_nal_scanner_next(s.get(), -1, true); i >= 0;
       i = mx_nal_scanner_next(s.get(), i, true)) {
    last = i;
    ++n;
  }
  EXPECT_EQ(n, kMxNalUnitsMax);
  EXPECT_EQ(s->count, kMxNalUnitsMax);
  const mx_nal_unit* u = mx_nal_scanner_get(s.get(), last);
  ASSERT_NE(u, nullptr);
  // The last entry keeps the rest of the buffer.
  EXPECT_EQ(u->start + u->size, data.data() + data.size());
}

struct HeaderCase {
  Bytes bytes;
  bool hevc;
  int result;
  uint8_t header[5];
};

TEST(NalHeader, ReadsH264AndHevcHeaders) {
  const HeaderCase cases[] = {
      {{0x65}, false, 0, {5, 0, 3, 5, 0}},        {{0x80}, false, -2, {0, 1, 0, 0, 0}},
      {{}, false, -1, {0, 0, 0, 0, 0}},           {{0x40, 0x00}, true, -3, {0, 0, 32, 0, 0}},
      {{0x40, 0x01}, true, 0, {32, 0, 32, 0, 1}}, {{0x42}, true, -1, {0, 0, 0, 0, 0}},
      {{0x80, 0x01}, true, -2, {0, 1, 0, 0, 0}},
  };
  for (const HeaderCase& c : cases) {
    uint8_t header[8] = {};
    mx_bitreader r;
    mx_bitreader_init(&r, c.bytes.data(), c.bytes.size());
    int rc = c.hevc ? mx_nal_read_header_hevc(header, &r) : mx_nal_read_header_h264(header, &r);
    EXPECT_EQ(rc, c.result) << std::hex << int(c.bytes.empty() ? 0 : c.bytes[0]);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(header[i], c.header[i]) << "byte " << i;
  }
}

TEST(NalRbsp, RemovesEmulationPreventionAndStopsAtStartCodes) {
  struct Case {
    Bytes in;
    Bytes out;
    size_t consumed;
  };
  const Case cases[] = {
      {{0, 0, 3, 1}, {0, 0, 1}, 4},
      {{0x25, 0, 0, 1, 0x65}, {0x25}, 1},
      {{0, 0, 0, 5}, {0, 0, 0, 5}, 4},
      {{0x11, 0x22}, {0x11, 0x22}, 2},
      {{0x11, 0, 0, 3, 0, 0, 3, 2, 0x44}, {0x11, 0, 0, 0, 0, 2, 0x44}, 9},
  };
  for (const Case& c : cases) {
    Bytes dst(c.in.size() + 1, 0xee);
    size_t consumed = c.in.size();
    size_t written = 0;
    size_t n = mx_nal_extract_rbsp(c.in.data(), &consumed, dst.data(), &written);
    EXPECT_EQ(n, written);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + static_cast<long>(n)), c.out);
    EXPECT_EQ(dst[n], 0xee);  // nothing written after the data
  }
}

TEST(BitReader, ReadsExpGolombCodesAndZerosPastTheEnd) {
  struct Case {
    Bytes bytes;
    uint32_t ue;
    int32_t se;
  };
  // 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3, 00101 -> 4 (se: 0, 1, -1, 2, -2); sixteen zeros
  // that reach the end read as 2^16 - 1.
  const Case cases[] = {
      {{0x80}, 0, 0}, {{0x40}, 1, 1},  {{0x60}, 2, -1},
      {{0x20}, 3, 2}, {{0x28}, 4, -2}, {{0x00, 0x00}, 65535, 32768},
  };
  for (const Case& c : cases) {
    mx_bitreader r;
    mx_bitreader_init(&r, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(mx_bitreader_read_ue(&r), c.ue);
    mx_bitreader_init(&r, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(mx_bitreader_read_se(&r), c.se);
  }
  const Bytes b = {0xa5, 0x0f};
  mx_bitreader r;
  mx_bitreader_init(&r, b.data(), b.size());
  EXPECT_EQ(mx_bitreader_read_bits(&r, 3), 5u);
  EXPECT_EQ(mx_bitreader_bits_left(&r), 13);
  EXPECT_EQ(mx_bitreader_read_u8(&r), 0x28u);  // unaligned: 00101 000
  EXPECT_EQ(mx_bitreader_read_bits(&r, 5), 0x0fu);
  EXPECT_TRUE(mx_bitreader_at_end(&r));
  EXPECT_EQ(mx_bitreader_read_bits(&r, 8), 0u);
  EXPECT_EQ(mx_bitreader_bits_left(&r), -8);
  // 32 leading zeros and beyond saturate instead of wrapping.
  const Bytes zeros = {0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  mx_bitreader_init(&r, zeros.data(), zeros.size());
  EXPECT_EQ(mx_bitreader_read_ue(&r), 0xffffffffu);
}

TEST(H264FrameType, MapsSliceTypesAndNames) {
  const std::pair<uint32_t, int32_t> map[] = {{0, 3}, {5, 3}, {1, 4}, {6, 4}, {2, 2}, {7, 2},
                                              {3, 3}, {8, 3}, {4, 2}, {9, 2}, {10, 0}};
  for (auto [slice, type] : map)
    EXPECT_EQ(mx_h264_frame_type_of_slice(slice), type) << slice;
  const std::pair<int32_t, const char*> names[] = {{0, "NONE"}, {1, "IDR"}, {2, "I"},  {3, "P"},
                                                   {4, "B"},    {5, "SP"},  {6, "SI"}, {7, "NONE"}};
  for (auto [type, name] : names)
    EXPECT_STREQ(mx_h264_frame_type_name(type), name);
  uint32_t first = 99;
  uint32_t slice = 99;
  const Bytes s = {0x88, 0x84, 0x00, 0x00};  // first_mb 0, slice_type 7
  EXPECT_TRUE(mx_h264_peek_slice(s.data(), s.size(), &first, &slice));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(slice, 7u);
  EXPECT_FALSE(mx_h264_peek_slice(s.data(), 3, &first, &slice));
  EXPECT_FALSE(mx_h264_peek_slice(nullptr, 8, &first, &slice));
}

TEST(ByteBuffer, GrowsAndNeverShrinks) {
  mx_byte_buffer b = {};
  EXPECT_FALSE(mx_byte_buffer_reserve(&b, 0));
  EXPECT_FALSE(mx_byte_buffer_reserve(nullptr, 4));
  ASSERT_TRUE(mx_byte_buffer_reserve(&b, 16));
  b.data[0] = 42;
  ASSERT_TRUE(mx_byte_buffer_reserve(&b, 8));
  EXPECT_EQ(b.capacity, 16u);
  EXPECT_EQ(b.data[0], 42);
  ASSERT_TRUE(mx_byte_buffer_reserve(&b, 64));
  EXPECT_EQ(b.capacity, 64u);
  mx_byte_buffer_free(&b);
}

}  // namespace
