// The binary arithmetic coder of the slice data and its adaptive context store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h265_codec {

constexpr int kContextSlots = 196;

// Context slots of the store (first slot of each syntax element).
enum ContextSlot : int {
  kCtxSplitCu = 0,
  kCtxPartMode = 3,
  kCtxPrevIntraLuma = 7,
  kCtxChromaMode = 8,
  kCtxSplitTransform = 10,
  kCtxCbfLuma = 13,
  kCtxCbfChroma = 18,
  kCtxCuQpDelta = 23,
  kCtxTransformSkip = 27,
  kCtxCodedSubBlock = 29,
  kCtxSigCoeff = 33,
  kCtxLastX = 75,
  kCtxLastY = 105,
  kCtxGreater1 = 135,
  kCtxGreater2 = 159,
  kCtxSaoMerge = 165,
  kCtxSaoType = 166,
  kCtxSkip = 178,
  kCtxRqtRootCbf = 181,
  kCtxMergeFlag = 182,
  kCtxMergeIdx = 183,
  kCtxPredMode = 184,
};

class CEncCabacEngine {
 public:
  CEncCabacEngine() = default;

  // Loads the initial states of (sliceType, qp) and starts the coder writing at out.
  void InitContexts(int sliceType, int qp, uint8_t* out);
  void SaveContexts(uint8_t* buffer) const;
  void LoadContexts(const uint8_t* buffer, uint8_t* out);
  void Start();

  void EncodeBin(int slot, int bin);
  // bin is a mask: 0 or all ones.
  void EncodeBinBypass(uint32_t binMask);
  void EncodeBinsBypass(uint32_t bins, int numBins);
  void EncodeBinsBypass_lt8(uint32_t bins, int numBins);
  void EncodeBinTrm(int bin);
  void Finish();

  uint8_t* Cursor() const { return m_out; }
  // Bits coded since start: the bytes out, the 0xFF bytes held back for a carry and the bits
  // still in the low register.
  int64_t WrittenBits(const uint8_t* start) const {
    return 8 * (static_cast<int64_t>(m_out - start) + m_bufferedFF) + (23 - m_bitsLeft);
  }
  void SetCursor(uint8_t* out) { m_out = out; }
  const uint8_t* Contexts() const { return m_ctx; }
  uint8_t* MutableContexts() { return m_ctx; }

 private:
  void EmitByte();

  uint32_t m_range = 510;
  uint32_t m_low = 0;
  int32_t m_bitsLeft = 0;
  uint8_t* m_out = nullptr;
  int32_t m_bufferedFF = 0;
  uint8_t m_ctx[kContextSlots] = {};
};

// The bins of a CTU's coding tree kept in order, to be coded after its sao(), which can only be
// decided once the CTU is reconstructed and deblocked. The bins use none of the SAO contexts,
// so coding them later gives the same stream.
class CabacBinRecorder {
 public:
  void Clear() { m_bins.clear(); }
  void EncodeBin(int slot, int bin) {
    m_bins.push_back({static_cast<uint32_t>(bin), static_cast<int16_t>(slot), 0});
  }
  void EncodeBinBypass(uint32_t binMask) { EncodeBinsBypass(binMask & 1u, 1); }
  void EncodeBinsBypass(uint32_t bins, int numBins) {
    m_bins.push_back({bins, -1, static_cast<int16_t>(numBins)});
  }
  void Replay(CEncCabacEngine* cabac) const;
  struct Bin {
    uint32_t value;
    int16_t slot;  // -1 bypass
    int16_t count;
  };
  const std::vector<Bin>& Bins() const { return m_bins; }

 private:
  std::vector<Bin> m_bins;
};

// Tables of the standard's state machine, shared with the bit counter.
extern const uint8_t g_CabacRangeLps[64 * 4];
extern const uint8_t g_CabacNextState[256];

}  // namespace h265_codec
