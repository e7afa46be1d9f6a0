// The configuration record of the core encoder and the parameter record derived from it.
#pragma once

#include <cstdint>

namespace h265_codec {

// Error codes of the internal operations (top bit set).
constexpr uint32_t kErrGeneral = 0x80000001u;
constexpr uint32_t kErrGrowth = 0x80000002u;
constexpr uint32_t kErrAlloc = 0x80000003u;
constexpr uint32_t kErrMissingRef = 0x80000007u;

struct HevcEncConfig {
  int32_t presetCode = 1;
  int32_t complexity = 1;
  int32_t width = 0;
  int32_t height = 0;
  double frameRate = 30;
  int32_t bitrate = 0;
  int32_t gop = 0;
  int32_t gfGop = 0;
  int32_t spGop = 0;
  int32_t rcGop = 16;
  int32_t threads = 1;
  int32_t qpMin = 0;
  int32_t qpMax = 51;
  int32_t paletteSwitch = 0;
  int32_t preset7 = 0;
  int32_t fullRange = 0;
  int32_t temporalLayerExp = 0;
  int32_t highestTid = 3;
  int32_t refCount = 1;
  uint8_t refUseFlag = 0;
  int32_t initQp = 0;
  uint8_t interSwitch1 = 1;
  uint8_t deblocking = 1;
  uint8_t sao = 1;
  uint8_t wppWithoutThreads = 0;
  int32_t wideSearch = 0;
  uint8_t intraSwitch1 = 0;
  uint8_t intraSwitch2 = 0;
  uint8_t transformSkip = 0;
  uint8_t ctuDecision = 1;
  int32_t intraWord = 0;
  uint8_t palette = 0;
  // The Format Range Extensions profile (profile code 7): the SPS range extension with intra
  // smoothing off. A property of the stream, which a reconfigure keeps.
  uint8_t rangeExtension = 0;
  uint8_t signHiding = 0;
  uint8_t tmvp = 0;
  uint8_t interSwitch2 = 0;
  int32_t rcOption1 = 2;
  int32_t rcOption2 = 2;
  uint8_t dumpEnabled = 0;
  const char* dumpPath = nullptr;
};

// The kind of a picture given with its encode request: 0 the IDR picture, 1..4 P pictures of the
// GOP positions with temporal ids 0, 1, 2, 1.
using PictureKind = int32_t;

// Defaults of a preset code and complexity (the fields that do not come from the settings).
HevcEncConfig DefaultConfig(int presetCode, int complexity);

// Settings derived at open and reconfigure.
struct HevcEncParam {
  int32_t presetCode = 1;
  double frameRate = 30;
  int32_t gop = 0, gfGop = 0, spGop = 0, rcGop = 16;
  int32_t bitrate = 0;
  int32_t qpMin = 0, qpMax = 51;
  int32_t width = 0, height = 0;       // the size given
  int32_t alignedW = 0, alignedH = 0;  // multiples of 8
  int32_t ctuCols = 0, iPicHeightbyCtb = 0, ctuCount = 0;
  int32_t lastColWidth = 64, lastRowHeight = 64;
  int32_t threads = 1;
  bool wpp = false;
  int32_t iWppTaskNum = 1;
  bool rateControl = false;
  bool cuQpDelta = false;
  bool ctuRateControl = false;
  // The two flags of the encode call: no cross-picture (long-range) motion search, no palette.
  bool skipCrossMe = false;
  bool skipPalette = false;
  int32_t initQp = 0;
  int32_t secondQp = 5;
  int32_t searchRange = 64;
  int32_t highestTid = 3;
  int32_t temporalLayerExp = 0;
  int32_t refCount = 1;
  uint8_t refUseFlag = 0;
  bool deblocking = true;
  bool sao = false;  // taken from the configuration, where it is on by default
  bool signHiding = false;
  bool transformSkip = false;
  bool tmvp = false;
  bool palette = false;
  bool rangeExtension = false;
  bool fullRange = false;
  bool nxnIntra = false;         // second intra switch: NxN for the I-slice decider
  bool nxnIntraP = false;        // first intra switch: NxN inside P slices
  bool fullIntraSearch = false;  // intra decision word: every luma mode in the rough search
  bool fastDecision = true;      // CTU decision switch
  bool subSample = true;         // first inter switch: sub-sample motion refinement
  bool refineBestOnly = false;   // second inter switch: with several references, refine the best
  // The SPS's intra_smoothing_disabled_flag: its range extension carries it with palette mode
  // and in the range extensions profile; the intra decision follows it.
  bool IntraSmoothingDisabled() const { return palette || rangeExtension; }
};

// Fills the derived settings; returns false when the size cannot be coded.
bool DeriveParam(const HevcEncConfig& cfg, HevcEncParam* p);

}  // namespace h265_codec
