// Binary arithmetic coding with byte-wise output and carry propagation over buffered 0xFF bytes.
#include "cabac_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LibCommon/cabac_init.h"

namespace h265_codec {

const uint8_t g_CabacRangeLps[64 * 4] = {
    128, 176, 208, 240, 128, 167, 197, 227, 128, 158, 187, 216, 123, 150, 178, 205, 116, 142, 169,
    195, 111, 135, 160, 185, 105, 128, 152, 175, 100, 122, 144, 166, 95,  116, 137, 158, 90,  110,
    130, 150, 85,  104, 123, 142, 81,  99,  117, 135, 77,  94,  111, 128, 73,  89,  105, 122, 69,
    85,  100, 116, 66,  80,  95,  110, 62,  76,  90,  104, 59,  72,  86,  99,  56,  69,  81,  94,
    53,  65,  77,  89,  51,  62,  73,  85,  48,  59,  69,  80,  46,  56,  66,  76,  43,  53,  63,
    72,  41,  50,  59,  69,  39,  48,  56,  65,  37,  45,  54,  62,  35,  43,  51,  59,  33,  41,
    48,  56,  32,  39,  46,  53,  30,  37,  43,  50,  29,  35,  41,  48,  27,  33,  39,  45,  26,
    31,  37,  43,  24,  30,  35,  41,  23,  28,  33,  39,  22,  27,  32,  37,  21,  26,  30,  35,
    20,  24,  29,  33,  19,  23,  27,  31,  18,  22,  26,  30,  17,  21,  25,  28,  16,  20,  23,
    27,  15,  19,  22,  25,  14,  18,  21,  24,  14,  17,  20,  23,  13,  16,  19,  22,  12,  15,
    18,  21,  12,  14,  17,  20,  11,  14,  16,  19,  11,  13,  15,  18,  10,  12,  15,  17,  10,
    12,  14,  16,  9,   11,  13,  15,  9,   11,  12,  14,  8,   10,  12,  14,  8,   9,   11,  13,
    7,   9,   11,  12,  7,   9,   10,  12,  7,   8,   10,  11,  6,   8,   9,   11,  6,   7,   9,
    10,  6,   7,   8,   9,   2,   2,   2,   2};

namespace {

constexpr uint8_t kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct NextStateTable {
  uint8_t next[256];
  constexpr NextStateTable() : next() {
    for (int s = 0; s < 128; ++s) {
      const int p = s >> 1, mps = s & 1;
      for (int bin = 0; bin < 2; ++bin) {
        int np, nm = mps;
        if (bin == mps) {
          np = p < 62 ? p + 1 : p;
        } else {
          np = kTransIdxLps[p];
          if (p == 0)
            nm = 1 - mps;
        }
        next[s * 2 + bin] = static_cast<uint8_t>((np << 1) | nm);
      }
    }
  }
};
constexpr NextStateTable kNext;

// Left shifts that bring a range of (index << 3) .. back to 256 or more.
constexpr uint8_t kRenormShift[32] = {6, 5, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

[[noreturn]] void BypassAssert(const char* fn) {
  std::fprintf(stderr, "%s: assertion failed: (uiBins >> iNumBins) == 0\n", fn);
  std::abort();
}

}  // namespace

const uint8_t g_CabacNextState[256] = {
#define H265_NS(i) kNext.next[i]
#define H265_NS4(i) H265_NS(i), H265_NS(i + 1), H265_NS(i + 2), H265_NS(i + 3)
#define H265_NS16(i) H265_NS4(i), H265_NS4(i + 4), H265_NS4(i + 8), H265_NS4(i + 12)
    H265_NS16(0),   H265_NS16(16),  H265_NS16(32),  H265_NS16(48),  H265_NS16(64),  H265_NS16(80),
    H265_NS16(96),  H265_NS16(112), H265_NS16(128), H265_NS16(144), H265_NS16(160), H265_NS16(176),
    H265_NS16(192), H265_NS16(208), H265_NS16(224), H265_NS16(240),
#undef H265_NS16
#undef H265_NS4
#undef H265_NS
};

void CEncCabacEngine::InitContexts(int sliceType, int qp, uint8_t* out) {
  m_out = out;
  std::memcpy(m_ctx, g_CabacInitTable[sliceType][qp],
              sliceType == 2 ? kCabacContextsI : kCabacContexts);
  Start();
}

void CEncCabacEngine::SaveContexts(uint8_t* buffer) const {
  std::memcpy(buffer, m_ctx, kContextSlots);
}

void CEncCabacEngine::LoadContexts(const uint8_t* buffer, uint8_t* out) {
  m_out = out;
  std::memcpy(m_ctx, buffer, kContextSlots);
  Start();
}

void CEncCabacEngine::Start() {
  m_range = 510;
  m_low = 0;
  m_bitsLeft = 23;
  m_bufferedFF = 0;
}

void CEncCabacEngine::EmitByte() {
  const uint32_t lead = m_low >> (24 - m_bitsLeft);
  m_bitsLeft += 8;
  m_low &= 0xFFFFFFFFu >> m_bitsLeft;
  if (lead == 0xFF) {
    ++m_bufferedFF;
    return;
  }
  const uint32_t carry = lead >> 8;
  // No carry falls due before the first byte of a substream, so the byte before exists.
  if (carry)
    m_out[-1] = static_cast<uint8_t>(m_out[-1] + 1);
  const uint8_t fill = static_cast<uint8_t>((0xFF + carry) & 0xFF);
  for (; m_bufferedFF > 0; --m_bufferedFF)
    *m_out++ = fill;
  *m_out++ = static_cast<uint8_t>(lead & 0xFF);
}

void CEncCabacEngine::EncodeBin(int slot, int bin) {
  const uint8_t s = m_ctx[slot];
  const uint32_t lps = g_CabacRangeLps[((s >> 1) << 2) | ((m_range >> 6) & 3)];
  m_range -= lps;
  if (bin != (s & 1)) {
    m_low += m_range;
    m_range = lps;
  }
  m_ctx[slot] = g_CabacNextState[s * 2 + bin];
  if (m_range >= 256)
    return;
  const int n = kRenormShift[m_range >> 3];
  m_range <<= n;
  m_low <<= n;
  m_bitsLeft -= n;
  if (m_bitsLeft < 12)
    EmitByte();
}

void CEncCabacEngine::EncodeBinBypass(uint32_t binMask) {
  m_low = (m_low << 1) + (m_range & binMask);
  if (--m_bitsLeft < 12)
    EmitByte();
}

void CEncCabacEngine::EncodeBinsBypass_lt8(uint32_t bins, int numBins) {
  if ((bins >> numBins) != 0)
    BypassAssert("EncodeBinsBypass_lt8");
  m_low = (m_low << numBins) + bins * m_range;
  m_bitsLeft -= numBins;
  if (m_bitsLeft < 12)
    EmitByte();
}

void CEncCabacEngine::EncodeBinsBypass(uint32_t bins, int numBins) {
  if (numBins < 32 && (bins >> numBins) != 0)
    BypassAssert("EncodeBinsBypass");
  while (numBins > 8) {
    numBins -= 8;
    const uint32_t pattern = (bins >> numBins) & 0xFF;
    m_low = (m_low << 8) + pattern * m_range;
    m_bitsLeft -= 8;
    if (m_bitsLeft < 12)
      EmitByte();
  }
  const uint32_t rest = bins & ((1u << numBins) - 1);
  m_low = (m_low << numBins) + rest * m_range;
  m_bitsLeft -= numBins;
  if (m_bitsLeft < 12)
    EmitByte();
}

void CEncCabacEngine::EncodeBinTrm(int bin) {
  m_range -= 2;
  if (bin) {
    m_low += m_range;
    m_low <<= 7;
    m_range = 256;
    m_bitsLeft -= 7;
  } else if (m_range >= 256) {
    return;
  } else {
    m_low <<= 1;
    m_range <<= 1;
    m_bitsLeft -= 1;
  }
  if (m_bitsLeft < 12)
    EmitByte();
}

void CEncCabacEngine::Finish() {
  const uint32_t carry = m_bitsLeft < 32 ? m_low >> (32 - m_bitsLeft) : 0;
  if (carry)
    m_out[-1] = static_cast<uint8_t>(m_out[-1] + carry);
  const uint8_t fill = static_cast<uint8_t>((0xFF + carry) & 0xFF);
  for (; m_bufferedFF > 0; --m_bufferedFF)
    *m_out++ = fill;
  const int n = 25 - m_bitsLeft;
  uint32_t value = (m_low >> 7) & ((1u << n) - 1);
  value |= 1;
  // Left-align the n bits in whole bytes.
  const int bytes = (n + 7) / 8;
  value <<= bytes * 8 - n;
  for (int i = bytes - 1; i >= 0; --i)
    *m_out++ = static_cast<uint8_t>(value >> (8 * i));
}

void CabacBinRecorder::Replay(CEncCabacEngine* cabac) const {
  for (const Bin& b : m_bins) {
    if (b.slot >= 0)
      cabac->EncodeBin(b.slot, static_cast<int>(b.value));
    else
      cabac->EncodeBinsBypass(b.value, b.count);
  }
}

}  // namespace h265_codec
