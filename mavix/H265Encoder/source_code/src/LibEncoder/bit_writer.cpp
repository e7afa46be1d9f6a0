#include "bit_writer.h"

#include <new>

namespace h265_codec {

BitWriter* BitWriter::Clone() const {
  try {
    return new BitWriter(kStartBytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void BitWriter::Write(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (m_bitCount % 8 == 0)
      m_bytes.push_back(0);
    if ((value >> i) & 1)
      m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_bitCount % 8));
    ++m_bitCount;
  }
}

int UeLength(uint32_t value) {
  const uint64_t v = static_cast<uint64_t>(value) + 1;
  int lz = 0;
  while ((v >> (lz + 1)) != 0)
    ++lz;
  return 2 * lz + 1;
}

void BitWriter::WriteUe(uint32_t value) {
  const uint64_t v = static_cast<uint64_t>(value) + 1;
  int lz = 0;
  while ((v >> (lz + 1)) != 0)
    ++lz;
  Write(0, lz);
  // The value with its leading one, in two parts when it is wider than 32 bits.
  if (lz + 1 > 32) {
    Write(static_cast<uint32_t>(v >> 32), lz + 1 - 32);
    Write(static_cast<uint32_t>(v), 32);
  } else {
    Write(static_cast<uint32_t>(v), lz + 1);
  }
}

void BitWriter::WriteSe(int32_t value) {
  const int64_t v = value;
  WriteUe(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::WriteTrailingBits() {
  Write(1, 1);
  while (m_bitCount % 8)
    Write(0, 1);
}

void AppendEmulationPrevented(std::vector<uint8_t>* dst, const uint8_t* src, size_t size) {
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = src[i];
    if (zeros >= 2 && b <= 3) {
      dst->push_back(3);
      zeros = 0;
    }
    dst->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

void AppendNalUnit(std::vector<uint8_t>* dst, int nalType, const std::vector<uint8_t>& rbsp) {
  const uint8_t head[6] = {0, 0, 0, 1, static_cast<uint8_t>(nalType << 1), 1};
  dst->insert(dst->end(), head, head + 6);
  AppendEmulationPrevented(dst, rbsp.data(), rbsp.size());
}

}  // namespace h265_codec
