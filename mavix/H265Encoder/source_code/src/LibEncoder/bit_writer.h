// MSB-first bit writer for headers and parameter sets, Exp-Golomb codes and the Annex B framing
// with emulation prevention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h265_codec {

class BitWriter {
 public:
  // The room a pooled writer starts with.
  static constexpr size_t kStartBytes = 2000;
  BitWriter() = default;
  // Starts with room for the given number of bytes.
  explicit BitWriter(size_t reserve) { m_bytes.reserve(reserve); }
  // An empty writer with the same starting room (for the encoder's pool of writers), or null.
  BitWriter* Clone() const;
  // Empties the writer, keeping its room.
  void Reset() {
    m_bytes.clear();
    m_bitCount = 0;
  }
  void Write(uint32_t value, int bits);  // bits 0..32
  void WriteFlag(bool flag) { Write(flag ? 1 : 0, 1); }
  void WriteUe(uint32_t value);
  void WriteSe(int32_t value);
  // rbsp_trailing_bits(): a one bit and zero bits to the byte boundary.
  void WriteTrailingBits();
  // byte_alignment() of the slice header (the same bit pattern).
  void WriteByteAlignment() { WriteTrailingBits(); }
  bool ByteAligned() const { return m_bitCount % 8 == 0; }
  size_t BitCount() const { return m_bitCount; }
  // The bytes written so far; a partial last byte is padded with zeros.
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_bitCount = 0;
};

// Length in bits of the ue(v) code of value.
int UeLength(uint32_t value);

// Appends src to dst, inserting 0x03 after two zero bytes whenever the next byte is 0..3.
void AppendEmulationPrevented(std::vector<uint8_t>* dst, const uint8_t* src, size_t size);

// Appends 00 00 00 01, the two NAL header bytes and the RBSP with emulation prevention.
void AppendNalUnit(std::vector<uint8_t>* dst, int nalType, const std::vector<uint8_t>& rbsp);

}  // namespace h265_codec
