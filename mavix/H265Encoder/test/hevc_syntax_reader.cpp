#include "hevc_syntax_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace hevc_reader {
namespace {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& what) {
  throw ReadError(what);
}

// ---------------------------------------------------------------------------------------------
// Bits of an RBSP.

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Bit() {
    if (m_pos >= m_size * 8)
      Fail("read past the end of the data");
    const uint32_t b = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
    ++m_pos;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0)
      if (++zeros > 31)
        Fail("exp-Golomb code too long");
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  size_t Pos() const { return m_pos; }
  size_t Size() const { return m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// The RBSP of a NAL unit's payload, with the raw position of every RBSP byte (entry points count
// the emulation prevention bytes).
void Unescape(const uint8_t* p, size_t n, std::vector<uint8_t>* rbsp, std::vector<size_t>* raw) {
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = p[i] == 0 ? zeros + 1 : 0;
    rbsp->push_back(p[i]);
    raw->push_back(i);
  }
}

// ---------------------------------------------------------------------------------------------
// Parameter sets.

struct StRefPicSet {
  int numNegative = 0, numPositive = 0;
  int Total() const { return numNegative + numPositive; }
};

StRefPicSet ReadStRefPicSet(BitReader& b, int idx, const std::vector<StRefPicSet>& sets, int num) {
  StRefPicSet s;
  bool predict = false;
  if (idx != 0)
    predict = b.Bit();
  if (predict) {
    int delta = 1;
    if (idx == num)
      delta = static_cast<int>(b.Ue()) + 1;
    if (delta > idx)
      Fail("delta_idx_minus1 beyond the sets");
    const StRefPicSet& ref = sets[static_cast<size_t>(idx - delta)];
    b.Bit();  // delta_rps_sign
    b.Ue();   // abs_delta_rps_minus1
    int count = 0;
    for (int j = 0; j <= ref.Total(); ++j) {
      const uint32_t used = b.Bit();
      uint32_t useDelta = 1;
      if (!used)
        useDelta = b.Bit();
      if (used || useDelta)
        ++count;
    }
    // The split into negative and positive pictures needs the POCs; this encoder codes only
    // pictures before the current one.
    s.numNegative = count;
    return s;
  }
  s.numNegative = static_cast<int>(b.Ue());
  s.numPositive = static_cast<int>(b.Ue());
  if (s.numNegative > 16 || s.numPositive > 16)
    Fail("too many pictures in a reference set");
  for (int i = 0; i < s.numNegative; ++i) {
    b.Ue();
    b.Bit();
  }
  for (int i = 0; i < s.numPositive; ++i) {
    b.Ue();
    b.Bit();
  }
  return s;
}

// The general profile: general_profile_idc, its 32 compatibility flags (flag j at bit 31 - j)
// and the first nine bits after the four source flags (the range extensions' constraint flags
// max_12bit to lower_bit_rate, the first at bit 8).
struct GeneralProfile {
  int idc = 0;
  uint32_t compatibility = 0;
  uint32_t constraints = 0;
};

GeneralProfile SkipProfileTierLevel(BitReader& b, int maxSubLayersMinus1) {
  GeneralProfile g;
  b.Bits(3);  // profile space, tier
  g.idc = static_cast<int>(b.Bits(5));
  g.compatibility = static_cast<uint32_t>(b.Bits(32));
  b.Bits(4);  // progressive, interlaced, non-packed, frame-only
  g.constraints = static_cast<uint32_t>(b.Bits(9));
  b.Bits(32);
  b.Bits(2);  // the rest of the 43 constraint and reserved bits
  b.Bits(1);  // inbld or reserved
  b.Bits(8);  // level
  std::vector<int> profile(static_cast<size_t>(maxSubLayersMinus1)), level(profile.size());
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profile[static_cast<size_t>(i)] = static_cast<int>(b.Bit());
    level[static_cast<size_t>(i)] = static_cast<int>(b.Bit());
  }
  if (maxSubLayersMinus1 > 0)
    for (int i = maxSubLayersMinus1; i < 8; ++i)
      b.Bits(2);
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profile[static_cast<size_t>(i)]) {
      b.Bits(32);
      b.Bits(32);
      b.Bits(24);
    }
    if (level[static_cast<size_t>(i)])
      b.Bits(8);
  }
  return g;
}

void SkipHrd(BitReader&) {
  Fail("HRD parameters are not read");
}

void SkipVui(BitReader& b) {
  if (b.Bit() && b.Bits(8) == 255)
    b.Bits(32);
  if (b.Bit())
    b.Bit();
  if (b.Bit()) {
    b.Bits(4);
    if (b.Bit())
      b.Bits(24);
  }
  if (b.Bit()) {
    b.Ue();
    b.Ue();
  }
  b.Bits(3);  // neutral chroma, field sequence, frame field info
  if (b.Bit())
    for (int i = 0; i < 4; ++i)
      b.Ue();
  if (b.Bit()) {
    b.Bits(32);
    b.Bits(32);
    if (b.Bit())
      b.Ue();
    if (b.Bit())
      SkipHrd(b);
  }
  if (b.Bit()) {
    b.Bits(3);
    for (int i = 0; i < 5; ++i)
      b.Ue();
  }
}

struct Sps {
  bool valid = false;
  int width = 0, height = 0;
  int log2MinCb = 3, log2Ctb = 6, log2MinTb = 2, log2MaxTb = 5;
  int maxDepthInter = 0, maxDepthIntra = 0;
  bool amp = false, sao = false, tmvp = false;
  int log2MaxPocLsb = 4;
  std::vector<StRefPicSet> rps;
  bool longTerm = false;
  GeneralProfile profile;
  bool rangeExtension = false;
  bool intraSmoothingDisabled = false;
  bool palette = false;
  int paletteMax = 0, predictorMax = 0;
};

Sps ReadSps(BitReader& b) {
  Sps s;
  b.Bits(4);
  const int maxSub = static_cast<int>(b.Bits(3));
  b.Bit();
  s.profile = SkipProfileTierLevel(b, maxSub);
  if (b.Ue() != 0)
    Fail("SPS id other than 0");
  if (b.Ue() != 1)
    Fail("chroma format other than 4:2:0");
  s.width = static_cast<int>(b.Ue());
  s.height = static_cast<int>(b.Ue());
  if (b.Bit())
    for (int i = 0; i < 4; ++i)
      b.Ue();
  if (b.Ue() != 0 || b.Ue() != 0)
    Fail("bit depth other than 8");
  s.log2MaxPocLsb = static_cast<int>(b.Ue()) + 4;
  const bool ordering = b.Bit();
  for (int i = ordering ? 0 : maxSub; i <= maxSub; ++i) {
    b.Ue();
    b.Ue();
    b.Ue();
  }
  s.log2MinCb = static_cast<int>(b.Ue()) + 3;
  s.log2Ctb = s.log2MinCb + static_cast<int>(b.Ue());
  s.log2MinTb = static_cast<int>(b.Ue()) + 2;
  s.log2MaxTb = s.log2MinTb + static_cast<int>(b.Ue());
  s.maxDepthInter = static_cast<int>(b.Ue());
  s.maxDepthIntra = static_cast<int>(b.Ue());
  if (b.Bit())
    Fail("scaling lists are not read");
  s.amp = b.Bit();
  s.sao = b.Bit();
  if (b.Bit())
    Fail("PCM is not read");
  const int numSets = static_cast<int>(b.Ue());
  if (numSets > 64)
    Fail("too many reference sets");
  for (int i = 0; i < numSets; ++i)
    s.rps.push_back(ReadStRefPicSet(b, i, s.rps, numSets));
  s.longTerm = b.Bit();
  if (s.longTerm)
    Fail("long-term pictures are not read");
  s.tmvp = b.Bit();
  b.Bit();  // strong intra smoothing
  if (b.Bit())
    SkipVui(b);
  if (b.Bit()) {
    const bool range = b.Bit(), multilayer = b.Bit(), threeD = b.Bit(), scc = b.Bit();
    b.Bits(4);
    if (multilayer || threeD)
      Fail("multilayer and 3D extensions are not read");
    s.rangeExtension = range;
    if (range) {
      b.Bits(5);
      s.intraSmoothingDisabled = b.Bit();
      b.Bits(3);
    }
    if (scc) {
      if (b.Bit())
        Fail("current-picture referencing is not read");
      s.palette = b.Bit();
      if (s.palette) {
        s.paletteMax = static_cast<int>(b.Ue());
        s.predictorMax = s.paletteMax + static_cast<int>(b.Ue());
        if (s.paletteMax > 64 || s.predictorMax > 128)
          Fail("palette sizes out of range");
        if (b.Bit())
          Fail("palette predictor initialisers are not read");
      }
      b.Bits(2);  // motion_vector_resolution_control_idc
      b.Bit();    // intra_boundary_filtering_disabled_flag
    }
  }
  s.valid = true;
  return s;
}

struct Pps {
  bool valid = false;
  bool signHiding = false, cabacInitPresent = false, transformSkip = false;
  bool cuQpDelta = false;
  int diffCuQpDeltaDepth = 0;
  int numRefIdxDefault = 1;
  int initQp = 26;
  bool sliceChromaQpOffsets = false, transquantBypass = false, tiles = false, wpp = false;
  bool loopFilterAcrossSlices = false;
  bool deblockingOverride = false, deblockingDisabled = false;
  bool listsModification = false, headerExtension = false;
  int extraHeaderBits = 0;
  bool outputFlag = false;
};

Pps ReadPps(BitReader& b) {
  Pps p;
  if (b.Ue() != 0 || b.Ue() != 0)
    Fail("PPS or SPS id other than 0");
  if (b.Bit())
    Fail("dependent slices are not read");
  p.outputFlag = b.Bit();
  p.extraHeaderBits = static_cast<int>(b.Bits(3));
  p.signHiding = b.Bit();
  p.cabacInitPresent = b.Bit();
  p.numRefIdxDefault = static_cast<int>(b.Ue()) + 1;
  b.Ue();
  p.initQp = 26 + b.Se();
  b.Bit();  // constrained intra prediction
  p.transformSkip = b.Bit();
  p.cuQpDelta = b.Bit();
  if (p.cuQpDelta)
    p.diffCuQpDeltaDepth = static_cast<int>(b.Ue());
  b.Se();
  b.Se();
  p.sliceChromaQpOffsets = b.Bit();
  if (b.Bit() || b.Bit())
    Fail("weighted prediction is not read");
  p.transquantBypass = b.Bit();
  p.tiles = b.Bit();
  if (p.tiles)
    Fail("tiles are not read");
  p.wpp = b.Bit();
  p.loopFilterAcrossSlices = b.Bit();
  if (b.Bit()) {
    p.deblockingOverride = b.Bit();
    p.deblockingDisabled = b.Bit();
    if (!p.deblockingDisabled) {
      b.Se();
      b.Se();
    }
  }
  if (b.Bit())
    Fail("PPS scaling lists are not read");
  p.listsModification = b.Bit();
  b.Ue();
  p.headerExtension = b.Bit();
  p.valid = true;
  return p;
}

// ---------------------------------------------------------------------------------------------
// CABAC.

const uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

const uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                               13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                               24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                               33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct Ctx {
  uint8_t state = 0, mps = 0;
};

// The context variables by syntax element, each with its init values for initType 0 (I) and
// 1 (P without cabac_init_flag).
enum Element {
  kSaoMerge,
  kSaoType,
  kSplitCu,
  kSkip,
  kPredMode,
  kPartMode,
  kPrevIntra,
  kChromaMode,
  kRqtRoot,
  kMergeFlag,
  kMergeIdx,
  kRefIdx,
  kMvpFlag,
  kSplitTransform,
  kCbfLuma,
  kCbfChroma,
  kMvdG0,
  kMvdG1,
  kQpDelta,
  kTransformSkip,
  kLastX,
  kLastY,
  kCsbf,
  kSig,
  kG1,
  kG2,
  kPaletteModeCtx,
  kRunPrefix,
  kCopyAboveCtx,
  kTransposeCtx,
  kFinalRunCtx,
  kElementCount
};

struct InitTable {
  int count;
  std::array<uint8_t, 44> values[2];
};

const InitTable& TableOf(Element e) {
  static const InitTable kTables[kElementCount] = {
      {1, {{{153}}, {{153}}}},
      {1, {{{200}}, {{185}}}},
      {3, {{{139, 141, 157}}, {{107, 139, 126}}}},
      {3, {{{154, 154, 154}}, {{197, 185, 201}}}},
      {1, {{{154}}, {{149}}}},
      {4, {{{184, 154, 154, 154}}, {{154, 139, 154, 154}}}},
      {1, {{{184}}, {{154}}}},
      {1, {{{63}}, {{152}}}},
      {1, {{{154}}, {{79}}}},
      {1, {{{154}}, {{110}}}},
      {1, {{{154}}, {{122}}}},
      {2, {{{154, 154}}, {{153, 153}}}},
      {1, {{{154}}, {{168}}}},
      {3, {{{153, 138, 138}}, {{124, 138, 94}}}},
      {2, {{{111, 141}}, {{153, 111}}}},
      {4, {{{94, 138, 182, 154}}, {{149, 107, 167, 154}}}},
      {1, {{{154}}, {{140}}}},
      {1, {{{154}}, {{198}}}},
      {2, {{{154, 154}}, {{154, 154}}}},
      {2, {{{139, 139}}, {{139, 139}}}},
      {18,
       {{{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63}},
        {{125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108}}}},
      {18,
       {{{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63}},
        {{125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108}}}},
      {4, {{{91, 171, 134, 141}}, {{121, 140, 61, 154}}}},
      {42,
       {{{111, 111, 125, 110, 110, 94,  124, 108, 124, 107, 125, 141, 179, 153,
          125, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 140,
          139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111}},
        {{155, 154, 139, 153, 139, 123, 123, 63,  153, 166, 183, 140, 136, 153,
          154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170,
          153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140}}}},
      {24,
       {{{140, 92,  137, 138, 140, 152, 138, 139, 153, 74,  149, 92,
          139, 107, 122, 152, 140, 179, 166, 182, 140, 227, 122, 197}},
        {{154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136,
          153, 121, 136, 137, 169, 194, 166, 167, 154, 167, 137, 182}}}},
      {6, {{{138, 153, 136, 167, 152, 152}}, {{107, 167, 91, 122, 107, 167}}}},
      {1, {{{154}}, {{154}}}},
      {8, {{{154, 154, 154, 154, 154, 154, 154, 154}}, {{154, 154, 154, 154, 154, 154, 154, 154}}}},
      {1, {{{154}}, {{154}}}},
      {1, {{{154}}, {{154}}}},
      {1, {{{154}}, {{154}}}},
  };
  return kTables[e];
}

class Cabac {
 public:
  void InitContexts(int initType, int qp) {
    for (int e = 0; e < kElementCount; ++e) {
      const InitTable& t = TableOf(static_cast<Element>(e));
      m_ctx[e].resize(static_cast<size_t>(t.count));
      for (int i = 0; i < t.count; ++i) {
        const int v = t.values[initType][static_cast<size_t>(i)];
        const int m = (v >> 4) * 5 - 45, n = ((v & 15) << 3) - 16;
        const int pre = std::clamp(((m * std::clamp(qp, 0, 51)) >> 4) + n, 1, 126);
        Ctx& c = m_ctx[e][static_cast<size_t>(i)];
        c.mps = pre <= 63 ? 0 : 1;
        c.state = static_cast<uint8_t>(c.mps ? pre - 64 : 63 - pre);
      }
    }
  }
  void Start(const uint8_t* data, size_t size) {
    m_data = data;
    m_size = size;
    m_pos = 0;
    m_range = 510;
    m_offset = ReadBits(9);
  }
  int Decision(Element e, int inc) {
    if (inc < 0 || inc >= static_cast<int>(m_ctx[e].size()))
      Fail("context increment out of range");
    Ctx& c = m_ctx[e][static_cast<size_t>(inc)];
    const uint32_t lps = kRangeLps[c.state][(m_range >> 6) & 3];
    m_range -= lps;
    int bin;
    if (m_offset >= m_range) {
      bin = 1 - c.mps;
      m_offset -= m_range;
      m_range = lps;
      if (c.state == 0)
        c.mps = static_cast<uint8_t>(1 - c.mps);
      c.state = kTransLps[c.state];
    } else {
      bin = c.mps;
      if (c.state < 62)
        ++c.state;
    }
    while (m_range < 256) {
      m_range <<= 1;
      m_offset = (m_offset << 1) | ReadBits(1);
    }
    return bin;
  }
  int Bypass() {
    m_offset = (m_offset << 1) | ReadBits(1);
    if (m_offset >= m_range) {
      m_offset -= m_range;
      return 1;
    }
    return 0;
  }
  uint32_t Bypasses(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | static_cast<uint32_t>(Bypass());
    return v;
  }
  int Terminate() {
    m_range -= 2;
    if (m_offset >= m_range)
      return 1;
    while (m_range < 256) {
      m_range <<= 1;
      m_offset = (m_offset << 1) | ReadBits(1);
    }
    return 0;
  }
  // After a terminating bin of 1: the bits the decoder has read end with the stop bit, and the
  // rest of that byte is zero; returns the bytes used.
  size_t FinishedBytes() const {
    // The decoder reads 9 bits ahead of the arithmetic codeword's last bits; the last of the
    // bits it read is the encoder's final 1.
    const size_t last = m_pos - 1;
    if (last / 8 >= m_size || ((m_data[last / 8] >> (7 - (last & 7))) & 1) != 1)
      Fail("no stop bit where the substream ends");
    for (size_t b = last + 1; b < ((last / 8) + 1) * 8; ++b)
      if ((m_data[b / 8] >> (7 - (b & 7))) & 1)
        Fail("alignment bits are not zero");
    return last / 8 + 1;
  }
  std::vector<Ctx> m_ctx[kElementCount];

 private:
  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      // Past the data the decoder reads zeros; the end check tells whether that was right.
      const uint32_t b = m_pos < m_size * 8 ? (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1 : 0;
      ++m_pos;
      v = (v << 1) | b;
    }
    return v;
  }
  const uint8_t* m_data = nullptr;
  size_t m_size = 0, m_pos = 0;
  uint32_t m_range = 510, m_offset = 0;
};

// ---------------------------------------------------------------------------------------------
// Slice data.

struct Scan {
  std::vector<std::pair<int, int>> pos[3][4];  // scan type, log2 size 0..3 (1x1 .. 8x8)
  Scan() {
    for (int l = 0; l < 4; ++l) {
      const int n = 1 << l;
      // Up-right diagonal.
      int x = 0, y = 0;
      while (static_cast<int>(pos[0][l].size()) < n * n) {
        while (y >= 0) {
          if (x < n && y < n)
            pos[0][l].push_back({x, y});
          --y;
          ++x;
        }
        y = x;
        x = 0;
      }
      for (int yy = 0; yy < n; ++yy)
        for (int xx = 0; xx < n; ++xx)
          pos[1][l].push_back({xx, yy});
      for (int xx = 0; xx < n; ++xx)
        for (int yy = 0; yy < n; ++yy)
          pos[2][l].push_back({xx, yy});
    }
  }
};

const Scan& Scans() {
  static const Scan s;
  return s;
}

struct Unit {
  int8_t depth = 0;
  bool skip = false;
  bool intra = false;
  bool palette = false;
  int8_t mode = 1;
};

class SliceReader {
 public:
  SliceReader(const Sps& sps,
              const Pps& pps,
              ReadCounts* counts,
              std::vector<PaletteBlock>* palettes,
              std::vector<IntraBlock>* intras,
              int picture)
      : m_sps(sps),
        m_pps(pps),
        m_counts(counts),
        m_palettes(palettes),
        m_intras(intras),
        m_picture(picture) {
    m_unitsW = (sps.width + 3) / 4;
    m_unitsH = (sps.height + 3) / 4;
    m_units.assign(static_cast<size_t>(m_unitsW) * m_unitsH, Unit());
  }

  void Read(const std::vector<uint8_t>& rbsp,
            const std::vector<size_t>& raw,
            const uint8_t* rawData,
            size_t rawSize,
            int nalType) {
    BitReader b(rbsp.data(), rbsp.size());
    ReadHeader(b, nalType);
    // The slice data starts at the next byte; entry points count raw bytes.
    const size_t dataRbsp = (b.Pos() + 7) / 8;
    if (dataRbsp >= rbsp.size())
      Fail("no slice data");
    const size_t dataRaw = raw[dataRbsp];
    std::vector<size_t> starts = {dataRaw};
    for (size_t off : m_entryOffsets)
      starts.push_back(starts.back() + off);
    starts.push_back(rawSize);
    const int ctbSize = 1 << m_sps.log2Ctb;
    const int cols = (m_sps.width + ctbSize - 1) / ctbSize;
    const int rows = (m_sps.height + ctbSize - 1) / ctbSize;
    if (m_pps.wpp && static_cast<int>(starts.size()) - 1 != rows)
      Fail("entry points do not match the CTU rows");
    if (!m_pps.wpp && starts.size() != 2)
      Fail("entry points without wavefronts");
    const int initType = m_sliceType == 2 ? 0 : 1;
    std::vector<Ctx> saved[kElementCount];
    std::vector<PalEntry> savedPredictor;
    size_t sub = 0;
    std::vector<uint8_t> data;
    auto startSubstream = [&](size_t k) {
      data.clear();
      int zeros = 0;
      for (size_t i = starts[k]; i < starts[k + 1]; ++i) {
        if (zeros >= 2 && rawData[i] == 3) {
          zeros = 0;
          continue;
        }
        zeros = rawData[i] == 0 ? zeros + 1 : 0;
        data.push_back(rawData[i]);
      }
      m_cabac.Start(data.data(), data.size());
      ++m_counts->substreams;
    };
    startSubstream(0);
    m_cabac.InitContexts(initType, m_qp);
    for (int cy = 0; cy < rows; ++cy) {
      m_qpPrev = m_qp;
      for (int cx = 0; cx < cols; ++cx) {
        m_ctuX = cx;
        m_ctuY = cy;
        if (m_pps.wpp && cx == 0 && cy > 0) {
          if (cols > 1) {
            for (int e = 0; e < kElementCount; ++e)
              m_cabac.m_ctx[e] = saved[e];
            m_predictor = savedPredictor;
          } else {
            m_cabac.InitContexts(initType, m_qp);
            m_predictor.clear();
          }
        }
        // qPY_PREV: the slice QP at the slice's start and, with wavefronts, at each row's.
        if (cx == 0 && (cy == 0 || m_pps.wpp))
          m_lastQpY = m_qp;
        ReadCtu(cx, cy);
        ++m_counts->ctus;
        if (m_pps.wpp && cx == 1) {
          for (int e = 0; e < kElementCount; ++e)
            saved[e] = m_cabac.m_ctx[e];
          savedPredictor = m_predictor;
        }
        const bool last = cx == cols - 1 && cy == rows - 1;
        const int end = m_cabac.Terminate();
        if (end != (last ? 1 : 0))
          Fail("end_of_slice_segment_flag " + std::to_string(end) + " at CTU " +
               std::to_string(cx) + "," + std::to_string(cy));
        if (!last && m_pps.wpp && cx == cols - 1) {
          if (m_cabac.Terminate() != 1)
            Fail("end_of_subset_one_bit missing");
        }
        if (last || (m_pps.wpp && cx == cols - 1)) {
          if (m_cabac.FinishedBytes() != data.size())
            Fail("substream " + std::to_string(sub) + " ends at byte " +
                 std::to_string(m_cabac.FinishedBytes()) + " of " + std::to_string(data.size()));
          if (!last) {
            ++sub;
            startSubstream(sub);
          }
        }
      }
    }
  }

 private:
  void ReadHeader(BitReader& b, int nalType) {
    if (!b.Bit())
      Fail("more than one slice segment");
    if (nalType >= 16 && nalType <= 23)
      b.Bit();
    if (b.Ue() != 0)
      Fail("PPS id other than 0");
    b.Bits(m_pps.extraHeaderBits);
    m_sliceType = static_cast<int>(b.Ue());
    if (m_sliceType != 1 && m_sliceType != 2)
      Fail("slice type other than P or I");
    if (m_pps.outputFlag)
      b.Bit();
    bool tmvp = false;
    if (nalType != 19 && nalType != 20) {
      b.Bits(m_sps.log2MaxPocLsb);
      const int num = static_cast<int>(m_sps.rps.size());
      if (!b.Bit()) {
        ReadStRefPicSet(b, num, m_sps.rps, num);
      } else if (num > 1) {
        int bits = 0;
        while ((1 << bits) < num)
          ++bits;
        b.Bits(bits);
      }
      if (m_sps.tmvp)
        tmvp = b.Bit();
    }
    m_saoLuma = m_saoChroma = false;
    if (m_sps.sao) {
      m_saoLuma = b.Bit();
      m_saoChroma = b.Bit();
    }
    m_numRefIdx = 1;
    m_maxMerge = 5;
    if (m_sliceType == 1) {
      m_numRefIdx = m_pps.numRefIdxDefault;
      if (b.Bit())
        m_numRefIdx = static_cast<int>(b.Ue()) + 1;
      if (m_pps.cabacInitPresent && b.Bit())
        Fail("cabac_init_flag is not read");
      if (tmvp && m_numRefIdx > 1)
        b.Ue();
      m_maxMerge = 5 - static_cast<int>(b.Ue());
    }
    m_qp = m_pps.initQp + b.Se();
    if (m_qp < 0 || m_qp > 51)
      Fail("slice QP out of range");
    m_qgPred = m_lastQpY = m_qp;
    if (m_pps.sliceChromaQpOffsets) {
      b.Se();
      b.Se();
    }
    bool deblockingDisabled = m_pps.deblockingDisabled;
    if (m_pps.deblockingOverride && b.Bit()) {
      deblockingDisabled = b.Bit();
      if (!deblockingDisabled) {
        b.Se();
        b.Se();
      }
    }
    if (m_pps.loopFilterAcrossSlices && (m_saoLuma || m_saoChroma || !deblockingDisabled))
      b.Bit();
    m_entryOffsets.clear();
    if (m_pps.wpp) {
      const uint32_t n = b.Ue();
      if (n > 0) {
        const int len = static_cast<int>(b.Ue()) + 1;
        for (uint32_t i = 0; i < n; ++i)
          m_entryOffsets.push_back(b.Bits(len) + 1);
      }
    }
    if (m_pps.headerExtension) {
      const uint32_t n = b.Ue();
      b.Bits(static_cast<int>(8 * n));
    }
    // byte_alignment()
    if (b.Bit() != 1)
      Fail("slice header alignment bit");
    while (b.Pos() % 8)
      if (b.Bit())
        Fail("slice header alignment zeros");
  }

  Unit& UnitAt(int x, int y) { return m_units[static_cast<size_t>(y >> 2) * m_unitsW + (x >> 2)]; }
  bool Inside(int x, int y) const {
    return x >= 0 && y >= 0 && x < m_sps.width && y < m_sps.height;
  }

  void ReadSaoOffsets(int c, int type) {
    int abs[4];
    for (int& a : abs) {
      a = 0;
      while (a < 7 && m_cabac.Bypass())
        ++a;
    }
    if (type == 1) {
      for (int a : abs)
        if (a)
          m_cabac.Bypass();
      m_cabac.Bypasses(5);
    } else if (c != 2) {
      m_cabac.Bypasses(2);
    }
  }

  void ReadCtu(int cx, int cy) {
    const int size = 1 << m_sps.log2Ctb;
    if (m_saoLuma || m_saoChroma) {
      bool merged = false;
      if (cx > 0)
        merged = m_cabac.Decision(kSaoMerge, 0);
      if (!merged && cy > 0)
        merged = m_cabac.Decision(kSaoMerge, 0);
      if (!merged) {
        ++m_counts->saoCtus;
        int chromaType = 0;
        for (int c = 0; c < 3; ++c) {
          if ((c == 0 && !m_saoLuma) || (c > 0 && !m_saoChroma))
            continue;
          int type = chromaType;
          if (c < 2) {
            type = 0;
            if (m_cabac.Decision(kSaoType, 0))
              type = m_cabac.Bypass() ? 2 : 1;
            if (c == 1)
              chromaType = type;
          }
          if (type)
            ReadSaoOffsets(c, type);
        }
      }
    }
    ReadQuadTree(cx * size, cy * size, m_sps.log2Ctb, 0);
  }

  void ReadQuadTree(int x0, int y0, int log2, int depth) {
    const int n = 1 << log2;
    bool split;
    if (x0 + n <= m_sps.width && y0 + n <= m_sps.height && log2 > m_sps.log2MinCb) {
      int inc = 0;
      if (Inside(x0 - 1, y0) && UnitAt(x0 - 1, y0).depth > depth)
        ++inc;
      if (Inside(x0, y0 - 1) && UnitAt(x0, y0 - 1).depth > depth)
        ++inc;
      split = m_cabac.Decision(kSplitCu, inc);
    } else {
      split = log2 > m_sps.log2MinCb;
    }
    if (m_pps.cuQpDelta && log2 >= m_sps.log2Ctb - m_pps.diffCuQpDeltaDepth) {
      m_qpDeltaCoded = false;
      m_qgPred = m_lastQpY;
      m_cuDelta = 0;
    }
    if (split) {
      const int h = n / 2;
      for (int i = 0; i < 4; ++i) {
        const int x = x0 + (i & 1) * h, y = y0 + (i >> 1) * h;
        if (x < m_sps.width && y < m_sps.height)
          ReadQuadTree(x, y, log2 - 1, depth + 1);
      }
      return;
    }
    ReadCu(x0, y0, log2, depth);
  }

  void MarkCu(int x0,
              int y0,
              int log2,
              int depth,
              bool skip,
              bool intra,
              int mode,
              bool palette = false) {
    const int n = 1 << log2;
    for (int y = y0; y < std::min(y0 + n, m_sps.height); y += 4)
      for (int x = x0; x < std::min(x0 + n, m_sps.width); x += 4) {
        Unit& u = UnitAt(x, y);
        u.depth = static_cast<int8_t>(depth);
        u.skip = skip;
        u.intra = intra;
        u.palette = palette;
        u.mode = static_cast<int8_t>(mode);
      }
  }

  int CandMode(int x, int y, int xPb, int yPb, bool above) {
    if (!Inside(x, y))
      return 1;
    const Unit& u = UnitAt(x, y);
    if (!u.intra)
      return 1;
    if (above && y < ((yPb >> m_sps.log2Ctb) << m_sps.log2Ctb))
      return 1;
    (void)xPb;
    return u.mode;
  }

  // part_mode of an inter CU: 2Nx2N; the halves (one more bin at the smallest CU size above
  // 8x8 tells Nx2N from NxN); with asymmetric partitions at larger sizes, a bin for the
  // symmetric half and a bypass bin for the side of the quarter.
  int ReadInterPartMode(int log2) {
    if (m_cabac.Decision(kPartMode, 0))
      return kPart2Nx2N;
    const bool horizontal = m_cabac.Decision(kPartMode, 1);
    if (log2 == m_sps.log2MinCb) {
      if (horizontal || log2 == 3)
        return horizontal ? kPart2NxN : kPartNx2N;
      return m_cabac.Decision(kPartMode, 2) ? kPartNx2N : kPartNxN;
    }
    if (!m_sps.amp)
      return horizontal ? kPart2NxN : kPartNx2N;
    if (m_cabac.Decision(kPartMode, 3))
      return horizontal ? kPart2NxN : kPartNx2N;
    const bool far = m_cabac.Bypass();
    return horizontal ? (far ? kPart2NxnD : kPart2NxnU) : (far ? kPartnRx2N : kPartnLx2N);
  }

  void ReadMergeIdx() {
    int idx = 0;
    if (m_maxMerge > 1) {
      if (m_cabac.Decision(kMergeIdx, 0)) {
        idx = 1;
        while (idx < m_maxMerge - 1 && m_cabac.Bypass())
          ++idx;
      }
    }
    ++m_counts->mergeIdx[std::min(idx, 4)];
  }

  void ReadMvd() {
    const int g0x = m_cabac.Decision(kMvdG0, 0), g0y = m_cabac.Decision(kMvdG0, 0);
    int g1x = 0, g1y = 0;
    if (g0x)
      g1x = m_cabac.Decision(kMvdG1, 0);
    if (g0y)
      g1y = m_cabac.Decision(kMvdG1, 0);
    uint32_t magnitude[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
      const int g0 = c ? g0y : g0x, g1 = c ? g1y : g1x;
      if (!g0)
        continue;
      magnitude[c] = g1 ? ReadExpGolomb(1) + 2 : 1;
      m_cabac.Bypass();
    }
    if (magnitude[0] > 2 && magnitude[1] > 2)
      ++m_counts->mvdsAbove2;
  }

  uint32_t ReadExpGolomb(int k) {
    uint32_t v = 0;
    while (m_cabac.Bypass()) {
      v += 1u << k;
      if (++k > 31)
        Fail("exp-Golomb bypass code too long");
    }
    return v + m_cabac.Bypasses(k);
  }

  int CuQpY() const { return (m_qgPred + m_cuDelta + 52) % 52; }

  void ReadCu(int x0, int y0, int log2, int depth) {
    ReadCuBody(x0, y0, log2, depth);
    m_lastQpY = CuQpY();
  }

  void ReadQpDelta() {
    int prefix = 0;
    while (prefix < 5 && m_cabac.Decision(kQpDelta, prefix == 0 ? 0 : 1))
      ++prefix;
    int value = prefix;
    if (prefix == 5)
      value += static_cast<int>(ReadExpGolomb(0));
    if (value && m_cabac.Bypass())
      value = -value;
    if (value > 26 || value < -26)
      Fail("cu_qp_delta_abs out of range");
    m_cuDelta = value;
    m_qpDeltaCoded = true;
    ++m_counts->qpDeltas;
  }

  uint32_t ReadRemaining(int rice) {
    int pre = 0;
    while (m_cabac.Bypass())
      if (++pre > 32)
        Fail("remaining-level prefix too long");
    if (pre < 3)
      return (static_cast<uint32_t>(pre) << rice) + m_cabac.Bypasses(rice);
    return ((static_cast<uint32_t>(1u << (pre - 3)) + 3 - 1) << rice) +
           m_cabac.Bypasses(pre - 3 + rice);
  }

  uint32_t ReadTruncBin(uint32_t n) {
    int k = 0;
    while ((2u << k) <= n)
      ++k;
    const uint32_t u = (1u << (k + 1)) - n;
    const uint32_t v = m_cabac.Bypasses(k);
    if (v < u)
      return v;
    return ((v << 1) | static_cast<uint32_t>(m_cabac.Bypass())) - u;
  }

  uint32_t ReadRun(uint32_t maxRun, int copy, uint32_t idc) {
    int cMax = 0;
    while ((1u << cMax) <= maxRun)
      ++cMax;
    static const int kIdx[5] = {0, 3, 3, 4, 4};
    static const int kCopy[5] = {5, 6, 6, 7, 7};
    int prefix = 0;
    while (prefix < cMax) {
      int bin;
      if (prefix < 5) {
        int inc = copy ? kCopy[prefix] : kIdx[prefix];
        if (!copy && prefix == 0)
          inc = idc < 1 ? 0 : (idc < 3 ? 1 : 2);
        bin = m_cabac.Decision(kRunPrefix, inc);
      } else {
        bin = m_cabac.Bypass();
      }
      if (!bin)
        break;
      ++prefix;
    }
    if (prefix <= 1)
      return static_cast<uint32_t>(prefix);
    const uint32_t base = 1u << (prefix - 1);
    if (prefix < cMax)
      return base + m_cabac.Bypasses(prefix - 1);
    return base + ReadTruncBin(maxRun - base + 1);
  }

  static int Traverse(int p, int log2) {
    const int n = 1 << log2;
    const int row = p >> log2, col = p & (n - 1);
    return (row << log2) + ((row & 1) ? n - 1 - col : col);
  }

  static int ChromaQp(int qp) {
    static const int kTable[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};
    return qp < 30 ? qp : (qp > 43 ? qp - 6 : kTable[qp - 30]);
  }

  static uint8_t Dequant(uint32_t v, int qp) {
    static const int kLevel[6] = {40, 45, 51, 57, 64, 72};
    const int64_t t = ((static_cast<int64_t>(v) * kLevel[qp % 6]) << (qp / 6)) + 32;
    return static_cast<uint8_t>(std::clamp<int64_t>(t >> 6, 0, 255));
  }

  // palette_coding() and the rebuild of the CU's samples.
  void ReadPaletteCu(int x0, int y0, int log2) {
    const int n = 1 << log2, total = n * n;
    std::vector<bool> reuse(m_predictor.size(), false);
    std::vector<PalEntry> palette;
    int predicted = 0;
    for (int i = 0; i < static_cast<int>(m_predictor.size()) && predicted < m_sps.paletteMax; ++i) {
      const uint32_t run = ReadExpGolomb(0);
      if (run == 1)
        break;
      if (run > 1)
        i += static_cast<int>(run) - 1;
      if (i >= static_cast<int>(m_predictor.size()))
        Fail("palette_predictor_run beyond the predictor");
      reuse[static_cast<size_t>(i)] = true;
      ++predicted;
    }
    for (size_t i = 0; i < m_predictor.size(); ++i)
      if (reuse[i])
        palette.push_back(m_predictor[i]);
    int signalled = 0;
    if (predicted < m_sps.paletteMax)
      signalled = static_cast<int>(ReadExpGolomb(0));
    if (predicted + signalled > m_sps.paletteMax)
      Fail("palette larger than palette_max_size");
    std::vector<PalEntry> fresh(static_cast<size_t>(signalled));
    for (int c = 0; c < 3; ++c)
      for (PalEntry& e : fresh)
        e.v[c] = static_cast<uint8_t>(m_cabac.Bypasses(8));
    palette.insert(palette.end(), fresh.begin(), fresh.end());
    const int size = static_cast<int>(palette.size());
    const bool escape = size ? m_cabac.Bypass() != 0 : true;
    const int maxIndex = size + (escape ? 1 : 0) - 1;
    std::vector<uint32_t> idcs;
    int finalFlag = 0;
    if (maxIndex > 0) {
      const uint32_t count = ReadRemaining(3 + ((maxIndex + 1) >> 3)) + 1;
      if (count > static_cast<uint32_t>(total))
        Fail("more palette indices than samples");
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t symbols = static_cast<uint32_t>(i == 0 ? maxIndex + 1 : maxIndex);
        idcs.push_back(symbols > 1 ? ReadTruncBin(symbols) : 0);
      }
      finalFlag = m_cabac.Decision(kFinalRunCtx, 0);
      if (m_cabac.Decision(kTransposeCtx, 0))
        Fail("transposed palette CUs are not read");
    }
    if (escape && m_pps.cuQpDelta && !m_qpDeltaCoded)
      ReadQpDelta();
    std::vector<int> map(static_cast<size_t>(total), 0), copyFlag(static_cast<size_t>(total), 0);
    int remaining = static_cast<int>(idcs.size());
    int indexRuns = 0, copyRuns = 0;
    for (int pos = 0; pos < total;) {
      const int rc = Traverse(pos, log2);
      const int prevRc = pos > 0 ? Traverse(pos - 1, log2) : -1;
      int copy = 0;
      if (maxIndex > 0 && pos >= n && !copyFlag[static_cast<size_t>(prevRc)]) {
        if (remaining > 0 && pos < total - 1)
          copy = m_cabac.Decision(kCopyAboveCtx, 0);
        else if (pos == total - 1 && remaining > 0)
          copy = 0;
        else
          copy = 1;
      }
      uint32_t idc = 0;
      if (!copy && maxIndex > 0) {
        if (remaining <= 0)
          Fail("an index run with no index left");
        idc = idcs[idcs.size() - static_cast<size_t>(remaining)];
      }
      int runMinus1 = total - pos - 1;
      if (maxIndex > 0) {
        if (!copy)
          --remaining;
        if (remaining > 0 || copy != finalFlag) {
          const int maxRun = total - pos - 1 - remaining - finalFlag;
          if (maxRun < 0)
            Fail("palette run beyond the CU");
          runMinus1 =
              maxRun > 0 ? static_cast<int>(ReadRun(static_cast<uint32_t>(maxRun), copy, idc)) : 0;
        }
      }
      ++(copy ? copyRuns : indexRuns);
      int value = static_cast<int>(idc);
      if (!copy && pos > 0) {
        const int ref = copyFlag[static_cast<size_t>(prevRc)] ? map[static_cast<size_t>(rc - n)]
                                                              : map[static_cast<size_t>(prevRc)];
        if (value >= ref)
          ++value;
      }
      if (value > maxIndex)
        Fail("palette index beyond the palette");
      for (int k = 0; k <= runMinus1 && pos + k < total; ++k) {
        const int q = Traverse(pos + k, log2);
        copyFlag[static_cast<size_t>(q)] = copy;
        map[static_cast<size_t>(q)] = copy ? map[static_cast<size_t>(q - n)] : value;
      }
      pos += runMinus1 + 1;
    }
    const int escIndex = escape ? maxIndex : -1;
    std::vector<uint32_t> esc[3];
    for (auto& e : esc)
      e.assign(static_cast<size_t>(total), 0);
    if (escape)
      for (int c = 0; c < 3; ++c)
        for (int pos = 0; pos < total; ++pos) {
          const int q = Traverse(pos, log2);
          if (map[static_cast<size_t>(q)] != escIndex)
            continue;
          if (c == 0 || (((q & (n - 1)) & 1) == 0 && ((q >> log2) & 1) == 0))
            esc[c][static_cast<size_t>(q)] = ReadExpGolomb(3);
        }
    ++m_counts->paletteCus;
    if (escape)
      ++m_counts->paletteEscapeCus;
    // The predictor: the CU's palette, then the entries it did not reuse.
    std::vector<PalEntry> next = palette;
    for (size_t i = 0; i < m_predictor.size() && static_cast<int>(next.size()) < m_sps.predictorMax;
         ++i)
      if (!reuse[i])
        next.push_back(m_predictor[i]);
    m_predictor = next;
    if (!m_palettes)
      return;
    PaletteBlock b;
    static_cast<CuPlace&>(b) = CuPlace{m_picture, x0, y0};
    b.size = n;
    b.reused = predicted;
    b.signalled = signalled;
    b.escape = escape;
    b.indexRuns = indexRuns;
    b.copyRuns = copyRuns;
    b.y_.resize(static_cast<size_t>(total));
    b.cb.resize(static_cast<size_t>(total / 4));
    b.cr.resize(static_cast<size_t>(total / 4));
    const int qp = CuQpY(), qpC = ChromaQp(qp);
    for (int q = 0; q < total; ++q) {
      const int idx = map[static_cast<size_t>(q)];
      b.y_[static_cast<size_t>(q)] = idx == escIndex ? Dequant(esc[0][static_cast<size_t>(q)], qp)
                                                     : palette[static_cast<size_t>(idx)].v[0];
    }
    for (int yc = 0; yc < n / 2; ++yc)
      for (int xc = 0; xc < n / 2; ++xc) {
        const int q = 2 * yc * n + 2 * xc;
        const int idx = map[static_cast<size_t>(q)];
        for (int c = 1; c < 3; ++c) {
          const uint8_t v = idx == escIndex ? Dequant(esc[c][static_cast<size_t>(q)], qpC)
                                            : palette[static_cast<size_t>(idx)].v[c];
          (c == 1 ? b.cb : b.cr)[static_cast<size_t>(yc * (n / 2) + xc)] = v;
        }
      }
    m_palettes->push_back(std::move(b));
  }

  void ReadCuBody(int x0, int y0, int log2, int depth) {
    if (m_pps.transquantBypass)
      Fail("cu_transquant_bypass is not read");
    bool skip = false;
    if (m_sliceType != 2) {
      int inc = 0;
      if (Inside(x0 - 1, y0) && UnitAt(x0 - 1, y0).skip)
        ++inc;
      if (Inside(x0, y0 - 1) && UnitAt(x0, y0 - 1).skip)
        ++inc;
      skip = m_cabac.Decision(kSkip, inc);
      if (skip)
        ++m_counts->skipByContext[inc];
    }
    if (skip) {
      ++m_counts->skipCus;
      ReadMergeIdx();
      MarkCu(x0, y0, log2, depth, true, false, 1);
      return;
    }
    bool intra = true;
    if (m_sliceType != 2)
      intra = m_cabac.Decision(kPredMode, 0);
    if (m_sps.palette && intra && log2 <= m_sps.log2MaxTb && m_cabac.Decision(kPaletteModeCtx, 0)) {
      ReadPaletteCu(x0, y0, log2);
      MarkCu(x0, y0, log2, depth, false, true, 1, true);
      return;
    }
    bool nxn = false;
    int part = kPart2Nx2N;
    if (intra) {
      if (log2 == m_sps.log2MinCb)
        nxn = !m_cabac.Decision(kPartMode, 0);
    } else {
      part = ReadInterPartMode(log2);
      ++m_counts->interParts[part];
    }
    int lumaModes[4] = {1, 1, 1, 1};
    bool merge = false;
    int chromaMode = 0;
    if (intra) {
      ++m_counts->intraCus;
      const int parts = nxn ? 4 : 1;
      const int pb = nxn ? (1 << (log2 - 1)) : (1 << log2);
      IntraBlock block;
      static_cast<CuPlace&>(block) = CuPlace{m_picture, x0, y0};
      block.log2 = log2;
      block.parts = parts;
      block.leftPalette = Inside(x0 - 1, y0) && UnitAt(x0 - 1, y0).palette;
      block.abovePalette = Inside(x0, y0 - 1) && UnitAt(x0, y0 - 1).palette;
      int prev[4];
      for (int i = 0; i < parts; ++i)
        prev[i] = m_cabac.Decision(kPrevIntra, 0);
      for (int i = 0; i < parts; ++i) {
        const int xPb = x0 + (i & 1) * pb, yPb = y0 + (i >> 1) * pb;
        const int a = CandMode(xPb - 1, yPb, xPb, yPb, false);
        const int bm = CandMode(xPb, yPb - 1, xPb, yPb, true);
        int cand[3];
        if (a == bm) {
          if (a < 2) {
            cand[0] = 0;
            cand[1] = 1;
            cand[2] = 26;
          } else {
            cand[0] = a;
            cand[1] = 2 + ((a + 29) % 32);
            cand[2] = 2 + ((a - 2 + 1) % 32);
          }
        } else {
          cand[0] = a;
          cand[1] = bm;
          cand[2] = (a != 0 && bm != 0) ? 0 : ((a != 1 && bm != 1) ? 1 : 26);
        }
        int mode;
        if (prev[i]) {
          int idx = 0;
          while (idx < 2 && m_cabac.Bypass())
            ++idx;
          mode = cand[idx];
        } else {
          mode = static_cast<int>(m_cabac.Bypasses(5));
          std::sort(cand, cand + 3);
          for (int c : cand)
            if (mode >= c)
              ++mode;
        }
        lumaModes[i] = mode;
        block.modes[i] = mode;
        // Later PUs of the CU read this one's mode.
        MarkCu(xPb, yPb, nxn ? log2 - 1 : log2, depth, false, true, mode);
      }
      if (m_intras)
        m_intras->push_back(block);
      int c = 4;
      if (m_cabac.Decision(kChromaMode, 0))
        c = static_cast<int>(m_cabac.Bypasses(2));
      static const int kChroma[4] = {0, 26, 10, 1};
      chromaMode = c == 4 ? lumaModes[0] : (kChroma[c] == lumaModes[0] ? 34 : kChroma[c]);
    } else {
      // prediction_unit() of every partition in order; a CU counts as merged when its first
      // one is.
      const int pus = part == kPart2Nx2N ? 1 : (part == kPartNxN ? 4 : 2);
      for (int i = 0; i < pus; ++i) {
        const bool puMerge = m_cabac.Decision(kMergeFlag, 0);
        if (i == 0)
          merge = puMerge;
        if (puMerge) {
          ReadMergeIdx();
          continue;
        }
        if (m_numRefIdx > 1) {
          ++m_counts->refIdxCoded;
          int idx = 0;
          while (idx < m_numRefIdx - 1) {
            const int bin = idx < 2 ? m_cabac.Decision(kRefIdx, idx) : m_cabac.Bypass();
            if (!bin)
              break;
            ++idx;
          }
          if (idx > 0)
            ++m_counts->refIdxAbove0;
        }
        ReadMvd();
        m_cabac.Decision(kMvpFlag, 0);
      }
      ++(merge ? m_counts->mergeCus : m_counts->amvpCus);
      MarkCu(x0, y0, log2, depth, false, false, 1);
    }
    bool rqt = true;
    // rqt_root_cbf, except for a 2Nx2N merged CU (a residual follows it).
    if (!intra && !(part == kPart2Nx2N && merge)) {
      rqt = m_cabac.Decision(kRqtRoot, 0);
      if (!rqt)
        ++m_counts->rqtRootCbfZero;
    }
    if (!rqt)
      return;
    m_cuIntra = intra;
    m_cuNxn = nxn;
    // With no transform depth for inter CUs, a partitioned inter CU splits its transform tree
    // once.
    m_cuInterSplit = !intra && part != kPart2Nx2N && m_sps.maxDepthInter == 0;
    for (int i = 0; i < 4; ++i)
      m_cuModes[i] = lumaModes[i];
    m_chromaMode = chromaMode;
    m_cuX = x0;
    m_cuY = y0;
    m_cuLog2 = log2;
    const int maxDepth = intra ? m_sps.maxDepthIntra + (nxn ? 1 : 0) : m_sps.maxDepthInter;
    ReadTransformTree(x0, y0, x0, y0, log2, 0, 0, maxDepth, true, true);
  }

  void ReadTransformTree(int x0,
                         int y0,
                         int xBase,
                         int yBase,
                         int log2,
                         int depth,
                         int blkIdx,
                         int maxDepth,
                         bool parentCb,
                         bool parentCr) {
    bool split;
    if (log2 <= m_sps.log2MaxTb && log2 > m_sps.log2MinTb && depth < maxDepth &&
        !(m_cuNxn && depth == 0)) {
      split = m_cabac.Decision(kSplitTransform, 5 - log2);
    } else {
      split = log2 > m_sps.log2MaxTb || ((m_cuNxn || m_cuInterSplit) && depth == 0);
    }
    bool cb = false, cr = false;
    if (log2 > 2) {
      if (depth == 0 || parentCb)
        cb = m_cabac.Decision(kCbfChroma, depth);
      if (depth == 0 || parentCr)
        cr = m_cabac.Decision(kCbfChroma, depth);
    } else if (depth > 0) {
      cb = parentCb;
      cr = parentCr;
    }
    if (split) {
      const int h = 1 << (log2 - 1);
      for (int i = 0; i < 4; ++i)
        ReadTransformTree(x0 + (i & 1) * h, y0 + (i >> 1) * h, x0, y0, log2 - 1, depth + 1, i,
                          maxDepth, cb, cr);
      return;
    }
    bool luma = true;
    if (m_cuIntra || depth != 0 || cb || cr)
      luma = m_cabac.Decision(kCbfLuma, depth == 0 ? 1 : 0);
    // transform_unit()
    const bool chroma4 = log2 == 2;
    const bool cbfChroma = cb || cr;
    if (luma || cbfChroma) {
      if (m_pps.cuQpDelta && !m_qpDeltaCoded)
        ReadQpDelta();
      const int lumaMode = m_cuNxn ? m_cuModes[(x0 >= m_cuX + (1 << (m_cuLog2 - 1)) ? 1 : 0) +
                                               (y0 >= m_cuY + (1 << (m_cuLog2 - 1)) ? 2 : 0)]
                                   : m_cuModes[0];
      if (luma)
        ReadResidual(log2, 0, lumaMode);
      if (!chroma4) {
        if (cb)
          ReadResidual(log2 - 1, 1, m_chromaMode);
        if (cr)
          ReadResidual(log2 - 1, 2, m_chromaMode);
      } else if (blkIdx == 3) {
        if (cb)
          ReadResidual(2, 1, m_chromaMode);
        if (cr)
          ReadResidual(2, 2, m_chromaMode);
      }
    } else if (chroma4 && blkIdx == 3 && cbfChroma) {
      // Unreachable: cbfChroma is part of the condition above.
    }
    (void)xBase;
    (void)yBase;
  }

  void ReadResidual(int log2, int c, int predMode) {
    ++m_counts->residualBlocks;
    if (m_pps.transformSkip && log2 <= 2) {
      if (m_cabac.Decision(kTransformSkip, c ? 1 : 0))
        ++m_counts->transformSkips;
    }
    // last_sig_coeff prefixes and suffixes.
    const int offset = c ? 15 : 3 * (log2 - 2) + ((log2 - 1) >> 2);
    const int shift = c ? log2 - 2 : (log2 + 1) >> 2;
    const int cMax = (log2 << 1) - 1;
    auto prefix = [&](Element e) {
      int v = 0;
      while (v < cMax && m_cabac.Decision(e, offset + (v >> shift)))
        ++v;
      return v;
    };
    const int px = prefix(kLastX), py = prefix(kLastY);
    auto suffixed = [&](int p) {
      if (p <= 3)
        return p;
      const int bits = (p >> 1) - 1;
      return (1 << bits) * (2 + (p & 1)) + static_cast<int>(m_cabac.Bypasses(bits));
    };
    int lastX = suffixed(px), lastY = suffixed(py);
    int scanIdx = 0;
    if (m_cuIntra && (log2 == 2 || (log2 == 3 && c == 0))) {
      if (predMode >= 6 && predMode <= 14)
        scanIdx = 2;
      else if (predMode >= 22 && predMode <= 30)
        scanIdx = 1;
    }
    if (scanIdx == 2)
      std::swap(lastX, lastY);
    const int n = 1 << log2;
    if (lastX >= n || lastY >= n)
      Fail("last significant position outside the block");
    const Scan& scans = Scans();
    const auto& sub = scans.pos[scanIdx][log2 - 2];
    const auto& in4 = scans.pos[scanIdx][2];
    const int subW = 1 << (log2 - 2);
    int lastSub = -1, lastPos = -1;
    for (int s = 0; s < static_cast<int>(sub.size()) && lastSub < 0; ++s)
      for (int p = 0; p < 16; ++p)
        if (sub[static_cast<size_t>(s)].first * 4 + in4[static_cast<size_t>(p)].first == lastX &&
            sub[static_cast<size_t>(s)].second * 4 + in4[static_cast<size_t>(p)].second == lastY) {
          lastSub = s;
          lastPos = p;
        }
    std::vector<uint8_t> csbf(static_cast<size_t>(subW) * subW, 0);
    int c1State = 1;
    bool firstSub = true;
    for (int i = lastSub; i >= 0; --i) {
      const int xS = sub[static_cast<size_t>(i)].first, yS = sub[static_cast<size_t>(i)].second;
      const int right = xS + 1 < subW ? csbf[static_cast<size_t>(yS * subW + xS + 1)] : 0;
      const int below = yS + 1 < subW ? csbf[static_cast<size_t>((yS + 1) * subW + xS)] : 0;
      bool inferDc = false;
      if (i < lastSub && i > 0) {
        csbf[static_cast<size_t>(yS * subW + xS)] =
            static_cast<uint8_t>(m_cabac.Decision(kCsbf, std::min(right + below, 1) + (c ? 2 : 0)));
        inferDc = csbf[static_cast<size_t>(yS * subW + xS)] != 0;
      } else {
        csbf[static_cast<size_t>(yS * subW + xS)] = 1;
      }
      if (!csbf[static_cast<size_t>(yS * subW + xS)])
        continue;
      int sig[16];
      int numSig = 0;
      for (int p = (i == lastSub ? lastPos - 1 : 15); p >= 0; --p) {
        const int xP = in4[static_cast<size_t>(p)].first, yP = in4[static_cast<size_t>(p)].second;
        const int xC = xS * 4 + xP, yC = yS * 4 + yP;
        if (p == 0 && inferDc) {
          sig[numSig++] = 0;
          continue;
        }
        int sigCtx;
        if (log2 == 2) {
          static const int kMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
          sigCtx = kMap[(yC << 2) + xC];
        } else if (xC + yC == 0) {
          sigCtx = 0;
        } else {
          const int prev = right | (below << 1);
          if (prev == 0)
            sigCtx = xP + yP == 0 ? 2 : (xP + yP < 3 ? 1 : 0);
          else if (prev == 1)
            sigCtx = yP == 0 ? 2 : (yP == 1 ? 1 : 0);
          else if (prev == 2)
            sigCtx = xP == 0 ? 2 : (xP == 1 ? 1 : 0);
          else
            sigCtx = 2;
          if (c == 0) {
            if (xS > 0 || yS > 0)
              sigCtx += 3;
            sigCtx += log2 == 3 ? (scanIdx == 0 ? 9 : 15) : 21;
          } else {
            sigCtx += log2 == 3 ? 9 : 12;
          }
        }
        if (m_cabac.Decision(kSig, c ? 27 + sigCtx : sigCtx)) {
          sig[numSig++] = p;
          inferDc = false;
        }
      }
      // The last position itself is significant.
      int order[17];
      int count = 0;
      if (i == lastSub)
        order[count++] = lastPos;
      for (int k = 0; k < numSig; ++k)
        if (!(sig[k] == 0 && false))
          order[count++] = sig[k];
      // sig[] holds positions whose flag is 1 or inferred; an inferred DC was added with p 0.
      if (count == 0)
        continue;
      // coeff_abs_level_greater1_flag for the first 8, greater2 for the first above 1.
      int ctxSet = (i == 0 || c > 0) ? 0 : 2;
      if (!firstSub && c1State == 0)
        ++ctxSet;
      firstSub = false;
      c1State = 1;
      int g1[16] = {};
      int firstG1 = -1;
      for (int k = 0; k < std::min(count, 8); ++k) {
        g1[k] = m_cabac.Decision(kG1, ctxSet * 4 + std::min(c1State, 3) + (c ? 16 : 0));
        if (g1[k]) {
          c1State = 0;
          if (firstG1 < 0)
            firstG1 = k;
        } else if (c1State > 0 && c1State < 3) {
          ++c1State;
        }
      }
      int g2 = 0;
      if (firstG1 >= 0)
        g2 = m_cabac.Decision(kG2, ctxSet + (c ? 4 : 0));
      const bool hidden = m_pps.signHiding && order[0] - order[count - 1] > 3;
      for (int k = 0; k < count; ++k)
        if (!(hidden && k == count - 1))
          m_cabac.Bypass();
      int rice = 0;
      int firstCoeff2 = 1;
      for (int k = 0; k < count; ++k) {
        int absLevel = 1 + (k < 8 ? g1[k] : 0) + (k == firstG1 ? g2 : 0);
        const int base = k < 8 ? 2 + firstCoeff2 : 1;
        if (absLevel == base) {
          int pre = 0;
          while (m_cabac.Bypass())
            if (++pre > 32)
              Fail("coeff_abs_level_remaining prefix too long");
          int rem;
          if (pre < 3)
            rem = (pre << rice) + static_cast<int>(m_cabac.Bypasses(rice));
          else
            rem = (((1 << (pre - 3)) + 3 - 1) << rice) +
                  static_cast<int>(m_cabac.Bypasses(pre - 3 + rice));
          absLevel += rem;
          if (absLevel > 3 * (1 << rice))
            rice = std::min(rice + 1, 4);
        }
        if (absLevel >= 2)
          firstCoeff2 = 0;
      }
    }
  }

  struct PalEntry {
    uint8_t v[3] = {0, 0, 0};
  };
  const Sps& m_sps;
  const Pps& m_pps;
  ReadCounts* m_counts;
  std::vector<PaletteBlock>* m_palettes;
  std::vector<IntraBlock>* m_intras;
  int m_picture;
  std::vector<PalEntry> m_predictor;
  int m_qgPred = 26, m_cuDelta = 0, m_lastQpY = 26;
  Cabac m_cabac;
  std::vector<Unit> m_units;
  int m_unitsW = 0, m_unitsH = 0;
  int m_sliceType = 2;
  bool m_saoLuma = false, m_saoChroma = false;
  int m_numRefIdx = 1, m_maxMerge = 5;
  int m_qp = 26, m_qpPrev = 26;
  std::vector<uint32_t> m_entryOffsets;
  bool m_qpDeltaCoded = false;
  int m_ctuX = 0, m_ctuY = 0;
  bool m_cuIntra = false, m_cuNxn = false, m_cuInterSplit = false;
  int m_cuModes[4] = {1, 1, 1, 1};
  int m_chromaMode = 0;
  int m_cuX = 0, m_cuY = 0, m_cuLog2 = 3;
};

}  // namespace

bool ReadStream(const std::vector<uint8_t>& s,
                ReadCounts* counts,
                std::string* error,
                std::vector<PaletteBlock>* palettes,
                std::vector<IntraBlock>* intras) {
  *counts = ReadCounts();
  if (palettes)
    palettes->clear();
  if (intras)
    intras->clear();
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  Sps sps;
  Pps pps;
  try {
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
      while (end > starts[k] && s[end - 1] == 0)
        --end;  // the zero byte of the next start code
      if (end < starts[k] + 2)
        Fail("NAL unit without a header");
      const uint8_t* nal = s.data() + starts[k];
      const int type = (nal[0] >> 1) & 63;
      const uint8_t* payload = nal + 2;
      const size_t size = end - starts[k] - 2;
      std::vector<uint8_t> rbsp;
      std::vector<size_t> raw;
      Unescape(payload, size, &rbsp, &raw);
      BitReader b(rbsp.data(), rbsp.size());
      if (type == 33) {
        sps = ReadSps(b);
        counts->profileIdc = sps.profile.idc;
        counts->profileCompatibility = sps.profile.compatibility;
        counts->profileConstraints = sps.profile.constraints;
        counts->rangeExtension = sps.rangeExtension;
        counts->paletteEnabled = sps.palette;
        counts->intraSmoothingDisabled = sps.intraSmoothingDisabled;
      } else if (type == 34) {
        pps = ReadPps(b);
      } else if (type < 32) {
        if (!sps.valid || !pps.valid)
          Fail("slice before the parameter sets");
        SliceReader reader(sps, pps, counts, palettes, intras, counts->pictures);
        reader.Read(rbsp, raw, payload, size, type);
        ++counts->pictures;
      }
    }
  } catch (const ReadError& e) {
    *error = "picture " + std::to_string(counts->pictures) + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace hevc_reader
