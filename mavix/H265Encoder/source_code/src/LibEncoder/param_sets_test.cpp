// Parameter sets read back with an Exp-Golomb reader of the test's own, and the reference
// picture sets of the temporal-layer pattern.
#include <gtest/gtest.h>

#include <vector>

#include "bit_writer.h"
#include "param_sets.h"

namespace h265_codec {
namespace {

class PsReader {
 public:
  explicit PsReader(const std::vector<uint8_t>& b) : b_(b) {}
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= b_.size())
        throw std::out_of_range("end of set");
      v = (v << 1) | ((b_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
    }
    return v;
  }
  uint32_t Ue() {
    int lz = 0;
    while (U(1) == 0)
      ++lz;
    return ((1u << lz) - 1) + (lz ? U(lz) : 0);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  void SkipPtl(int maxSub) {
    U(2 + 1 + 5 + 32 + 4 + 44);
    level = static_cast<int>(U(8));
    for (int i = 0; i < maxSub; ++i)
      U(2);
    if (maxSub > 0)
      for (int i = maxSub; i < 8; ++i)
        U(2);
  }
  bool TrailingOk() {
    if (U(1) != 1)
      return false;
    while (pos_ % 8)
      if (U(1) != 0)
        return false;
    return pos_ / 8 == b_.size();
  }
  int level = -1;

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

struct SpsFields {
  int maxSubLayersMinus1, width, height, confRight, confBottom, subLayerEntries, numRps, level;
  bool vui, ext, trailingOk;
};

SpsFields ParseSps(const std::vector<uint8_t>& bytes) {
  PsReader r(bytes);
  SpsFields f{};
  r.U(4);
  f.maxSubLayersMinus1 = static_cast<int>(r.U(3));
  r.U(1);
  r.SkipPtl(f.maxSubLayersMinus1);
  f.level = r.level;
  r.Ue();
  EXPECT_EQ(r.Ue(), 1u);  // 4:2:0
  f.width = static_cast<int>(r.Ue());
  f.height = static_cast<int>(r.Ue());
  EXPECT_EQ(r.U(1), 1u);
  r.Ue();
  f.confRight = static_cast<int>(r.Ue());
  r.Ue();
  f.confBottom = static_cast<int>(r.Ue());
  r.Ue();
  r.Ue();
  EXPECT_EQ(r.Ue(), 4u);
  EXPECT_EQ(r.U(1), 1u);
  for (int i = 0; i <= f.maxSubLayersMinus1; ++i) {
    r.Ue();
    r.Ue();
    r.Ue();
    ++f.subLayerEntries;
  }
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 3u);
  EXPECT_EQ(r.Ue(), 0u);
  EXPECT_EQ(r.Ue(), 3u);
  r.Ue();
  r.Ue();
  r.U(4);  // scaling, amp, sao, pcm
  f.numRps = static_cast<int>(r.Ue());
  for (int i = 0; i < f.numRps; ++i) {
    if (i) {
      EXPECT_EQ(r.U(1), 0u);
    }
    const uint32_t neg = r.Ue();
    EXPECT_EQ(r.Ue(), 0u);
    for (uint32_t k = 0; k < neg; ++k) {
      r.Ue();
      r.U(1);
    }
  }
  r.U(3);  // long-term, tmvp, strong smoothing
  f.vui = r.U(1) != 0;
  if (f.vui) {
    EXPECT_EQ(r.U(3), 1u);  // aspect, overscan off; signal type on
    EXPECT_EQ(r.U(3), 5u);
    EXPECT_EQ(r.U(1), 1u);  // full range
    r.U(1 + 1 + 1 + 1 + 1 + 1 + 1 + 1);
  }
  f.ext = r.U(1) != 0;
  f.trailingOk = r.TrailingOk();
  return f;
}

HevcEncParam ParamFor(int w, int h, HevcEncConfig* cfg) {
  cfg->width = w;
  cfg->height = h;
  HevcEncParam p;
  EXPECT_TRUE(DeriveParam(*cfg, &p));
  return p;
}

ParameterSets SetsOf(const HevcEncParam& p, const GopStructure& g) {
  ParameterSets s;
  EXPECT_EQ(InitParameterSets(&s, p, g), 0);
  return s;
}

// The builder fills all five VPS records alike, takes the SPS's ordering values from the first,
// and builds every record from scratch: what an earlier build set does not survive.
TEST(ParameterSets, BuilderFillsEveryRecordFromScratch) {
  HevcEncConfig palette = DefaultConfig(1, 1);
  palette.palette = 1;
  palette.highestTid = 2;
  palette.signHiding = 1;
  palette.threads = 4;
  palette.fullRange = 1;
  const HevcEncParam pp = ParamFor(1366, 768, &palette);
  GopStructure gp;
  ASSERT_TRUE(BuildGopStructure(palette, &gp));
  ParameterSets s;
  ASSERT_EQ(InitParameterSets(&s, pp, gp), 0);
  for (const VideoParameterSet& v : s.vps) {
    EXPECT_EQ(v.maxSubLayersMinus1, 2);
    EXPECT_FALSE(v.temporalIdNesting);
    EXPECT_TRUE(v.scc);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(v.maxDecPicBufferingMinus1[i], gp.dpbSize[i] - 1);
  }
  EXPECT_EQ(s.sps.picWidth, 1368);
  EXPECT_EQ(s.sps.confWinRightOffset, 1);
  EXPECT_EQ(s.sps.picHeight, 768);
  EXPECT_EQ(s.sps.confWinBottomOffset, 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(s.sps.maxDecPicBufferingMinus1[i], s.vps[0].maxDecPicBufferingMinus1[i]);
  EXPECT_EQ(s.sps.numShortTermRefPicSets, gp.entries + 1);
  EXPECT_EQ(s.sps.stRps, gp.rps.data());
  EXPECT_TRUE(s.sps.paletteMode);
  EXPECT_EQ(s.sps.scc_extension.palette_max_size, 63);
  EXPECT_EQ(s.sps.scc_extension.delta_palette_max_predictor_size, 65);
  EXPECT_TRUE(s.sps.vuiFullRange);
  EXPECT_TRUE(s.pps.signDataHiding);
  EXPECT_TRUE(s.pps.entropyCodingSync);

  HevcEncConfig plain = DefaultConfig(6, 1);
  plain.highestTid = 0;
  plain.deblocking = 0;
  const HevcEncParam p = ParamFor(64, 64, &plain);
  GopStructure g;
  ASSERT_TRUE(BuildGopStructure(plain, &g));
  ASSERT_EQ(InitParameterSets(&s, p, g), 0);
  for (const VideoParameterSet& v : s.vps) {
    EXPECT_EQ(v.maxSubLayersMinus1, 0);
    EXPECT_TRUE(v.temporalIdNesting);
    EXPECT_FALSE(v.scc);
    EXPECT_EQ(v.maxDecPicBufferingMinus1[1], 0);
  }
  EXPECT_EQ(s.sps.maxDecPicBufferingMinus1[1], 0);
  EXPECT_FALSE(s.sps.paletteMode);
  EXPECT_FALSE(s.sps.vuiFullRange);
  EXPECT_EQ(s.sps.confWinRightOffset, 0);
  EXPECT_FALSE(s.pps.signDataHiding);
  EXPECT_FALSE(s.pps.entropyCodingSync);
  EXPECT_TRUE(s.pps.deblockingDisabled);
  EXPECT_FALSE(s.pps.deblockingOverrideEnabled);
}

TEST(ParameterSets, SequenceSetFieldsFollowTheSettings) {
  struct Case {
    int w, h, highestTid, fullRange;
    int expW, expH, expRight, expBottom, expLevel;
  };
  const Case cases[] = {
      {1366, 768, 3, 0, 1368, 768, 1, 0, 120}, {1920, 1080, 3, 0, 1920, 1080, 0, 0, 120},
      {641, 481, 0, 1, 648, 488, 3, 3, 90},    {64, 64, 3, 0, 64, 64, 0, 0, 30},
      {8192, 64, 3, 0, 8192, 64, 0, 0, 150},   {1, 1, 0, 0, 8, 8, 3, 3, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    HevcEncConfig cfg;
    cfg.highestTid = c.highestTid;
    cfg.fullRange = c.fullRange;
    const HevcEncParam p = ParamFor(c.w, c.h, &cfg);
    GopStructure g;
    ASSERT_TRUE(BuildGopStructure(cfg, &g));
    BitWriter bw;
    Write_seq_parameter_set(&bw, SetsOf(p, g).sps);
    const SpsFields f = ParseSps(bw.Bytes());
    EXPECT_EQ(f.width, c.expW);
    EXPECT_EQ(f.height, c.expH);
    EXPECT_EQ(f.confRight, c.expRight);
    EXPECT_EQ(f.confBottom, c.expBottom);
    EXPECT_EQ(f.level, c.expLevel);
    EXPECT_EQ(f.maxSubLayersMinus1, c.highestTid);
    EXPECT_EQ(f.subLayerEntries, c.highestTid + 1);
    EXPECT_EQ(f.numRps, g.entries + 1);
    EXPECT_EQ(f.vui, c.fullRange != 0);
    EXPECT_FALSE(f.ext);
    EXPECT_TRUE(f.trailingOk);
  }
}

TEST(ParameterSets, VideoSetNestingAndSubLayers) {
  for (int tid : {0, 3}) {
    HevcEncConfig cfg;
    cfg.highestTid = tid;
    const HevcEncParam p = ParamFor(64, 64, &cfg);
    GopStructure g;
    ASSERT_TRUE(BuildGopStructure(cfg, &g));
    BitWriter bw;
    Write_video_parameter_set(&bw, SetsOf(p, g).vps[0]);
    PsReader r(bw.Bytes());
    r.U(4 + 1 + 1 + 6);
    EXPECT_EQ(static_cast<int>(r.U(3)), tid);
    EXPECT_EQ(r.U(1), tid == 0 ? 1u : 0u);
    EXPECT_EQ(r.U(16), 0xFFFFu);
    r.SkipPtl(tid);
    EXPECT_EQ(r.level, 30);
    EXPECT_EQ(r.U(1), 1u);
    for (int i = 0; i <= tid; ++i) {
      EXPECT_EQ(static_cast<int>(r.Ue()), g.dpbSize[i] - 1);
      EXPECT_EQ(r.Ue(), 0u);
      EXPECT_EQ(r.Ue(), 0u);
    }
    r.U(6);
    r.Ue();
    r.U(2);
    EXPECT_TRUE(r.TrailingOk());
  }
}

TEST(ParameterSets, PictureSetDeblockingAndReferenceFields) {
  struct Case {
    int presetCode, threads, refCount;
    bool expOverride, expWpp;
    int expL0Default, expOffset;
  };
  const Case cases[] = {
      {1, 1, 1, true, false, 2, 4},
      {6, 1, 1, false, false, 2, 0},
      {5, 4, 3, false, true, 2, 0},
  };
  for (const Case& c : cases) {
    HevcEncConfig cfg = DefaultConfig(c.presetCode, 1);
    cfg.qpMax = cfg.qpMin;  // a fixed QP
    cfg.threads = c.threads;
    cfg.refCount = c.refCount;
    const HevcEncParam p = ParamFor(128, 128, &cfg);
    GopStructure g;
    ASSERT_TRUE(BuildGopStructure(cfg, &g));
    BitWriter bw;
    Write_pic_parameter_set(&bw, SetsOf(p, g).pps);
    PsReader r(bw.Bytes());
    r.Ue();
    r.Ue();
    r.U(1 + 1 + 3);
    r.U(1);  // sign hiding
    r.U(1);
    EXPECT_EQ(static_cast<int>(r.Ue()), c.expL0Default);
    EXPECT_EQ(r.Ue(), 0u);
    EXPECT_EQ(r.Se(), 0);
    r.U(2);
    EXPECT_EQ(r.U(1), 0u);  // no CU QP deltas at a fixed QP
    r.Se();
    r.Se();
    r.U(1 + 1 + 1 + 1 + 1);
    EXPECT_EQ(r.U(1), c.expWpp ? 1u : 0u);
    EXPECT_EQ(r.U(1), 1u);
    EXPECT_EQ(r.U(1), 1u);
    EXPECT_EQ(r.U(1), c.expOverride ? 1u : 0u);
    EXPECT_EQ(r.U(1), 0u);           // deblocking on
    EXPECT_EQ(r.Se(), c.expOffset);  // pps_beta_offset_div2
    EXPECT_EQ(r.Se(), c.expOffset);  // pps_tc_offset_div2
    r.U(2);
    r.Ue();
    r.U(2);
    EXPECT_TRUE(r.TrailingOk());
  }
}

TEST(GopStructure, ReferencePictureSetsOfThePattern) {
  struct Case {
    int exponent, highestTid, refCount, refUse, entry;
    std::vector<int> deltas;
    std::vector<int> used;
  };
  const Case cases[] = {
      {0, 3, 1, 0, 0, {-1}, {1}},
      {0, 3, 3, 0, 0, {-1, -2, -3}, {1, 1, 1}},
      {3, 3, 3, 0, 5, {-1, -5, -13}, {1, 1, 1}},
      {3, 3, 3, 1, 5, {-1, -5, -13}, {1, 0, 0}},
      {3, 3, 3, 0, 0, {-8}, {1}},
      {3, 3, 3, 0, 4, {-4, -12}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("L=" + std::to_string(c.exponent) + " entry " + std::to_string(c.entry));
    HevcEncConfig cfg;
    cfg.temporalLayerExp = c.exponent;
    cfg.highestTid = c.highestTid;
    cfg.refCount = c.refCount;
    cfg.refUseFlag = static_cast<uint8_t>(c.refUse);
    GopStructure g;
    ASSERT_TRUE(BuildGopStructure(cfg, &g));
    const StRps& r = g.rps[c.entry];
    std::vector<int> deltas(r.delta, r.delta + r.numNegative), used(r.used, r.used + r.numNegative);
    EXPECT_EQ(deltas, c.deltas);
    EXPECT_EQ(used, c.used);
  }
  HevcEncConfig cfg;
  cfg.temporalLayerExp = 3;
  cfg.refCount = 3;
  GopStructure g;
  ASSERT_TRUE(BuildGopStructure(cfg, &g));
  EXPECT_EQ(g.tid, (std::vector<int32_t>{0, 3, 2, 3, 1, 3, 2, 3}));
  EXPECT_EQ(g.rps[g.entries].numNegative, 0);  // the IDR set
  // Too few references for layer 0 of an eight-entry pattern.
  cfg.refCount = 2;
  EXPECT_FALSE(BuildGopStructure(cfg, &g));
}

TEST(ParameterSets, LevelFromSizeAndRate) {
  struct Case {
    int w, h;
    double fps;
    int level;
  };
  const Case cases[] = {
      {176, 144, 15, 30},    {352, 288, 30, 60},    {640, 360, 30, 63},      {1280, 720, 30, 93},
      {1280, 720, 60, 120},  {1920, 1080, 60, 123}, {3840, 2160, 30, 150},   {3840, 2160, 60, 153},
      {8192, 4320, 60, 183}, {8192, 64, 30, 150},   {16384, 16384, 30, 186},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LevelIdcFor(c.w, c.h, c.fps), c.level) << c.w << "x" << c.h << "@" << c.fps;
}

}  // namespace
}  // namespace h265_codec
