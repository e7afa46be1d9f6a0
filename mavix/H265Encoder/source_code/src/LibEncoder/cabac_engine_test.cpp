// The engine against an arithmetic coder written directly from the standard's flowcharts
// (PutBit with outstanding bits, renormalisation bit by bit, the flush), and the coder's edge
// cases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "LibCommon/cabac_init.h"
#include "cabac_engine.h"

namespace h265_codec {
namespace {

// The standard's encoder, one bit at a time.
class CabacRefCoder {
 public:
  void Bin(uint8_t* state, int bin) {
    const int p = *state >> 1, mps = *state & 1;
    const uint32_t lps = g_CabacRangeLps[(p << 2) | ((range_ >> 6) & 3)];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
    }
    *state = g_CabacNextState[*state * 2 + bin];
    Renorm();
  }
  void Bypass(int bin) {
    low_ <<= 1;
    if (bin)
      low_ += range_;
    if (low_ >= 1024) {
      PutBit(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      PutBit(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void Terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      // EncodeFlush
      range_ = 2;
      Renorm();
      PutBit((low_ >> 9) & 1);
      WriteBit((low_ >> 8) & 1);
      WriteBit(1);  // the stop bit of the trailing bits
    } else {
      Renorm();
    }
  }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out = bytes_;
    if (bitPos_)
      out.push_back(static_cast<uint8_t>(cur_ << (8 - bitPos_)));
    return out;
  }
  int carriesResolvedAsOne = 0;

 private:
  void Renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void PutBit(int b) {
    if (first_)
      first_ = false;
    else
      WriteBit(b);
    // A one after more than a byte of outstanding bits is a carry through buffered 0xFF bytes.
    if (b && outstanding_ > 8)
      ++carriesResolvedAsOne;
    for (; outstanding_ > 0; --outstanding_)
      WriteBit(1 - b);
  }
  void WriteBit(int b) {
    cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
    if (++bitPos_ == 8) {
      bytes_.push_back(cur_);
      bitPos_ = 0;
      cur_ = 0;
    }
  }
  uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  uint8_t cur_ = 0;
  int bitPos_ = 0;
  std::vector<uint8_t> bytes_;
};

struct CabacEngineHarness {
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
  CEncCabacEngine e;
  CabacEngineHarness() {
    e.SetCursor(buf.data());
    e.Start();
  }
  std::vector<uint8_t> Finish() {
    e.EncodeBinTrm(1);
    e.Finish();
    return std::vector<uint8_t>(buf.data(), e.Cursor());
  }
};

TEST(CabacEngine, MatchesTheStandardsCoderOnRandomBinSequences) {
  BuildCabacInitTable();
  int carries = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    CabacEngineHarness h;
    CabacRefCoder ref;
    uint8_t refCtx[kContextSlots];
    const int qp = static_cast<int>(rng() % 52);
    h.e.InitContexts(seed % 2 ? 1 : 2, qp, h.buf.data());
    std::memcpy(refCtx, h.e.Contexts(), kContextSlots);
    // Skewed bins drive contexts to extreme states, where long 0xFF runs and carries occur.
    const int n = 2000 + static_cast<int>(rng() % 4000);
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng();
      const int kind = static_cast<int>(r % 10);
      if (kind < 6) {
        const int slot = static_cast<int>((r >> 8) % 8);
        const int bin = ((r >> 16) % 16) == 0 ? 0 : 1;
        h.e.EncodeBin(slot, bin);
        ref.Bin(&refCtx[slot], bin);
      } else if (kind < 8) {
        const int bin = (r >> 9) & 1;
        h.e.EncodeBinBypass(bin ? ~0u : 0u);
        ref.Bypass(bin);
      } else if (kind < 9) {
        const int nb = 1 + static_cast<int>((r >> 4) % 32);
        const uint32_t bins = static_cast<uint32_t>(rng()) >> (32 - nb);
        h.e.EncodeBinsBypass(bins, nb);
        for (int b = nb - 1; b >= 0; --b)
          ref.Bypass((bins >> b) & 1);
      } else {
        h.e.EncodeBinTrm(0);
        ref.Terminate(0);
      }
    }
    ref.Terminate(1);
    EXPECT_EQ(h.Finish(), ref.Bytes());
    EXPECT_EQ(0, std::memcmp(refCtx, h.e.Contexts(), kContextSlots));
    carries += ref.carriesResolvedAsOne;
  }
  // The sequences above carried through buffered 0xFF bytes.
  EXPECT_GT(carries, 0);
}

TEST(CabacEngine, BypassStringsEqualSingleBins) {
  const uint32_t patterns[] = {0u, 0xFFFFFFFFu, 0xA5A5A5A5u, 0x80000001u, 0x12345678u};
  for (uint32_t bins : patterns) {
    for (int nb : {1, 7, 8, 9, 16, 31, 32}) {
      const uint32_t v = nb == 32 ? bins : bins & ((1u << nb) - 1);
      CabacEngineHarness one, many, small;
      one.e.EncodeBinsBypass(v, nb);
      for (int b = nb - 1; b >= 0; --b)
        many.e.EncodeBinBypass(((v >> b) & 1) ? ~0u : 0u);
      EXPECT_EQ(one.Finish(), many.Finish()) << std::hex << v << " " << std::dec << nb;
      if (nb <= 8) {
        small.e.EncodeBinsBypass_lt8(v, nb);
        CabacEngineHarness again;
        again.e.EncodeBinsBypass(v, nb);
        EXPECT_EQ(small.Finish(), again.Finish());
      }
    }
  }
}

TEST(CabacEngine, TerminateOnlyGivesFE80) {
  CabacEngineHarness h;
  EXPECT_EQ(h.Finish(), (std::vector<uint8_t>{0xFE, 0x80}));
}

TEST(CabacEngine, LpsInStateZeroFlipsTheMps) {
  CabacEngineHarness h;
  for (int mps = 0; mps < 2; ++mps) {
    h.e.MutableContexts()[7] = static_cast<uint8_t>(mps);  // pStateIdx 0
    h.e.EncodeBin(7, 1 - mps);
    EXPECT_EQ(h.e.Contexts()[7], 1 - mps);
  }
}

TEST(CabacEngine, InitContextsOfAnISliceKeepsTheInterSlots) {
  BuildCabacInitTable();
  std::vector<uint8_t> buf(64);
  CEncCabacEngine e;
  e.SetCursor(buf.data());
  e.InitContexts(1, 30, buf.data());
  std::vector<uint8_t> before(e.Contexts(), e.Contexts() + kContextSlots);
  e.InitContexts(2, 22, buf.data());
  EXPECT_EQ(0, std::memcmp(e.Contexts(), g_CabacInitTable[2][22], kCabacContextsI));
  EXPECT_EQ(0, std::memcmp(e.Contexts() + kCabacContextsI, before.data() + kCabacContextsI,
                           kContextSlots - kCabacContextsI));
}

}  // namespace
}  // namespace h265_codec
