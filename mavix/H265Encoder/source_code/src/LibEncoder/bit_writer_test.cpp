#include <gtest/gtest.h>

#include <vector>

#include "bit_writer.h"

namespace h265_codec {
namespace {

TEST(BitWriter, ExpGolombCodes) {
  struct Case {
    int32_t value;
    bool isSigned;
    const char* bits;
  };
  const Case cases[] = {
      {0, false, "1"},
      {1, false, "010"},
      {2, false, "011"},
      {3, false, "00100"},
      {6, false, "00111"},
      {7, false, "0001000"},
      {255, false,
       "000000001"
       "00000000"},
      {0, true, "1"},
      {1, true, "010"},
      {-1, true, "011"},
      {2, true, "00100"},
      {-2, true, "00101"},
  };
  for (const Case& c : cases) {
    BitWriter bw;
    if (c.isSigned)
      bw.WriteSe(c.value);
    else
      bw.WriteUe(static_cast<uint32_t>(c.value));
    std::string got;
    for (size_t i = 0; i < bw.BitCount(); ++i)
      got += ((bw.Bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    EXPECT_EQ(got, c.bits) << c.value;
    if (!c.isSigned) {
      EXPECT_EQ(UeLength(static_cast<uint32_t>(c.value)), static_cast<int>(got.size()));
    }
  }
  // A value beyond 32 bits of code is written in two parts.
  BitWriter big;
  big.WriteUe(0xFFFFFFFEu);
  EXPECT_EQ(big.BitCount(), 63u);
  EXPECT_EQ(UeLength(0xFFFFFFFEu), 63);
}

TEST(BitWriter, TrailingBitsCloseTheByte) {
  BitWriter bw;
  bw.Write(0x5, 3);
  bw.WriteTrailingBits();
  EXPECT_EQ(bw.Bytes(), (std::vector<uint8_t>{0xB0}));
  BitWriter aligned;
  aligned.Write(0xAB, 8);
  aligned.WriteTrailingBits();
  EXPECT_EQ(aligned.Bytes(), (std::vector<uint8_t>{0xAB, 0x80}));
}

TEST(EmulationPrevention, InsertsAfterTwoZerosBeforeSmallBytes) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 2}, {0, 0, 3, 2}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
      {{0, 1, 0, 0, 1}, {0, 1, 0, 0, 3, 1}},
      {{5, 0, 0}, {5, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    AppendEmulationPrevented(&out, c.in.data(), c.in.size());
    EXPECT_EQ(out, c.out);
  }
}

TEST(EmulationPrevention, NalUnitFraming) {
  std::vector<uint8_t> out;
  AppendNalUnit(&out, 33, {0x00, 0x00, 0x01});
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0x42, 0x01, 0, 0, 3, 1}));
}

}  // namespace
}  // namespace h265_codec
