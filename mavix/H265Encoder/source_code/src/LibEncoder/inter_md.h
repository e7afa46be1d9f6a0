// The inter mode decision of a CU: the merge/skip test that may end the CU's search, then the
// best of skip, merge with residual and AMVP with a motion search over the list-0 references;
// the merge and AMVP candidate lists, the temporal candidate and the motion compensation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "enc_cu_md.h"
#include "motion_search.h"

namespace h265_codec {

class CInterMD : public CEncCuMd {
 public:
  explicit CInterMD(CtbData& ctb) : CEncCuMd(ctb) {}

  // The merge test that ends a CU's search: true with the CU skipped in place and its cost.
  bool EarlySkip(int x, int y, int log2, int depth, CuData* d, uint32_t* cost);
  // The best inter form of the CU (with skipOnly: its best skip candidate) with its
  // reconstruction and units in place; kNotEvaluated when it has none. residual tells whether
  // the winner carries a coded residual.
  uint32_t EvalInter(int x,
                     int y,
                     int log2,
                     int depth,
                     CuData* d,
                     bool skipOnly = false,
                     bool* residual = nullptr);
  // The merge list and the two motion-vector predictors of a reference, as the decoder derives
  // them from the units in place.
  int BuildMergeList(int x, int y, int log2, PuData list[5]) const;
  void BuildAmvpList(int x, int y, int log2, int refIdx, int16_t out[2][2]) const;
  // Predicts the CU's three planes from d's motion and codes the inter form (skipped: no
  // residual); returns the SSE, the blocks' levels in blocks.
  uint32_t CodeInterForm(int x, int y, int log2, int depth, CuData* d, Block blocks[3]);

  // A merge candidate is tried only when it puts the block's top-left corner (in whole samples)
  // at most 67 samples left of or above the picture of width x height and at most 3 beyond its
  // right or bottom edge.
  static bool MergeCandidateInReach(int x, int y, const int16_t mv[2], int width, int height);

  // An inter block's coded residual is dropped (the prediction kept as the reconstruction) when
  // the prediction's SSE plus lambda is below the reconstruction's SSE plus half the price of
  // its flag and coefficients (fractional bits) at lambda.
  static bool ResidualDropped(uint32_t predSse,
                              uint32_t reconSse,
                              uint32_t fracBits,
                              uint32_t lambda);
  // The ranking of a CU's merge candidates as skip candidates, in list order: cost(i) (of a
  // candidate not to be tried: kNotEvaluated) and, for each new best while none has passed yet
  // and the QP is above 16, whether plane p (0 Y, 1 U, 2 V) leaves no residual. The best index
  // (-1 when none was tried) and whether the CU may end its search as a skip.
  struct MergeRanking {
    int best = -1;
    uint32_t cost = 0;
    bool zeroResidual = false;
  };
  // The AMVP predictor the motion search starts from, given each one's whole-sample position
  // (clipped into the window) and index price: two on one position by the price alone, else by
  // SAD (sadAt(i)) plus price, index 1 only when strictly cheaper.
  static int ChooseMvp(const int px[2],
                       const int py[2],
                       const uint32_t idxCost[2],
                       const std::function<uint32_t(int i)>& sadAt);
  // One sub-sample refinement step: the eight offsets (vertical, horizontal) in order, a cost
  // strictly below the best so far winning. The index of the winner (-1: the best stays) and,
  // with spread, the largest minus the smallest SAD of the eight.
  static int RefineStep(const int offsets[8][2],
                        const std::function<uint32_t(int dy, int dx, uint32_t* sad)>& cost,
                        uint32_t* bestCost,
                        uint32_t* spread);
  // The largest transform coefficient magnitude a test block of the zero-residual test may hold
  // in plane c (0 Y) of a plane block of planeLog2 at qp (the chroma QP for chroma): the
  // quantiser's step at qp times 305 for luma blocks of 8x8 and 16x16, 160 for 32x32, 90 for
  // 64x64, 500 for chroma blocks of 4x4 and 320 for larger ones, in units of 1/2048.
  static uint32_t ZeroResidualThreshold(int c, int planeLog2, int qp);
  // Whether a CU at qp may end as a skip whose candidate leaves no residual: above QP 16 only.
  static bool MayEndAsSkip(int qp) { return qp > 16; }
  static MergeRanking RankMergeCandidates(int count,
                                          int qp,
                                          const std::function<uint32_t(int i)>& cost,
                                          const std::function<bool(int plane)>& planeIsZero);

 private:
  bool TemporalCandidate(int x, int y, int log2, int refIdx, int16_t mv[2]) const;
  void PredictPu(const PuData& m, int x, int y, int log2);
  void PredictLuma(const PuData& m, int x, int y, int log2, uint8_t* dst);
  // Integer search on one reference from the cheaper of the two predictors (then the sub-sample
  // refinement with refine); the cost is SAD plus the vector's price against the predictor of
  // mvpIdx, kNotEvaluated when the window is empty.
  uint32_t SearchMotion(int x,
                        int y,
                        int log2,
                        int refIdx,
                        const int16_t mvp[2][2],
                        bool refine,
                        PuData* best,
                        int* mvpIdx);
  // Half and then quarter samples around the integer best, priced against the predictor pred.
  void RefineMotion(int x,
                    int y,
                    int log2,
                    const int16_t pred[2],
                    PuData* best,
                    uint32_t* bestCost);
  // The price of a vector's difference from a predictor, and of a predictor index (both in
  // SAD units).
  uint32_t MvCost(int mvX, int mvY, const int16_t pred[2]) const {
    return m_ctb.mvCost(mvX - pred[0]) + m_ctb.mvCost(mvY - pred[1]);
  }
  uint32_t MvpIdxCost(int idx) const;
  // The merge list of the CU and its candidate of the lowest skip cost (SSE of the three planes
  // plus the skip price) among the distinct ones within reach (best -1 when none is), with the
  // zero-residual tests of the new bests when testZero.
  MergeRanking BestMergeCandidate(int x, int y, int log2, PuData list[5], bool testZero);
  // CountSkipCu of the CU at the slice QP: skip flag and merge index times lambda plus the
  // low-QP penalty.
  uint32_t SkipPrice(int x, int y, int mergeIdx) const;
  // The prediction of plane c in m_interPred leaves no test block a coefficient above the
  // zero-residual threshold.
  bool PlaneLeavesNoResidual(int c, int x, int y, int log2);
  void SetInterUnits(int x, int y, int log2, int depth, const PuData& m);
  uint32_t MergeIdxBits(int idx) const;

  // The inter prediction of the CU in hand (stride N; chroma N / 2).
  alignas(16) uint8_t m_interPred[3][64 * 64];
  alignas(16) int16_t m_mcScratch[80 * 72];
  std::unique_ptr<HalfSamplePlanes> m_halfPlanes = std::make_unique<HalfSamplePlanes>();
};

}  // namespace h265_codec
