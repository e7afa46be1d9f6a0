// One CTU: the intra mode decision over the CU quad-tree, then the coding of the decided CUs
// (prediction, transform, quantisation, reconstruction) with their slice data written by CABAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "LibCommon/transform.h"
#include "LibCommon/yuv_buffer.h"
#include "bit_counter.h"
#include "ctu_deblock.h"
#include "ctu_work_area.h"
#include "enc_config.h"
#include "motion_search.h"
#include "palette_decide.h"
#include "sao_filter.h"

namespace h265_codec {

class CEncCabacEngine;
class CabacBinRecorder;

// Pictures of the aligned size: the source copy without margins, reconstructions with them.
using PlanePicture = YuvBuffer;

// What every CTU of a picture shares (read-only while the CTUs run, except that each CTU
// writes its own area of the reconstruction and of the motion field).
struct PictureContext {
  const HevcEncParam* param = nullptr;
  int sliceType = 2;  // 2 I, 1 P
  int qp = 22;        // the slice QP
  // lambda and sqrt-lambda by QP for the picture's layer (52 entries each).
  const uint16_t* lambdaTable = nullptr;
  const uint16_t* sqrtLambdaTable = nullptr;
  // P pictures: the vector-difference costs and the picture's layer in them (without a table
  // every difference is priced by the table's rule).
  const MvdCostTable* mvdCost = nullptr;
  int layer = 0;
  // With CU QP deltas: the QP of every CTU in raster order; null codes every CTU at the slice QP.
  const uint8_t* ctuQp = nullptr;
  const PlanePicture* source = nullptr;
  PlanePicture* recon = nullptr;
  // The picture's motion field (ctuCols x 16 units per row), when later pictures predict
  // motion from it; null otherwise.
  UnitInfo* motionField = nullptr;
  // P pictures: the reference list (list 0) with each picture's POC, and the picture's POC.
  const PlanePicture* ref[4] = {nullptr, nullptr, nullptr, nullptr};
  int refPoc[4] = {0, 0, 0, 0};
  int refCount = 0;
  int poc = 0;
  // With temporal motion prediction: the collocated picture's (list 0's first) motion field of
  // fieldPitch units per row, its POC and the POCs of the references its units name.
  const UnitInfo* colField = nullptr;
  const int* colRefPoc = nullptr;
  int colPoc = 0;
  int fieldPitch = 0;
  DeblockOffsets deblock;     // of the slice, when deblocking is on
  SaoPicture* sao = nullptr;  // the records and saved rows, when SAO is on
  // Test seam: told of every intra CU (not palette) as it is written, with its luma modes (one,
  // or four for NxN); called on the row's thread.
  const std::function<void(int poc, int x, int y, int log2, int parts, const int* modes)>*
      intraWritten = nullptr;
};

// sqrt-lambda and lambda tables, 52 entries each, for intra pictures and each temporal layer.
struct LambdaTables {
  uint16_t intraSqrt[52], intraLambda[52];
  uint16_t layerSqrt[4][52], layerLambda[4][52];
};
void BuildLambdaTables(int presetCode, int gop, int layers, LambdaTables* t);

// A motion vector component over the POC distance td scaled to the distance tb, as the
// standard scales spatial and temporal candidates (distances clipped to -128..127, td 0 as 1).
int16_t ScaleMotionVector(int mv, int td, int tb);

class MemPool;

class CtuCoder {
 public:
  CtuCoder();
  ~CtuCoder();
  CtuCoder(const CtuCoder&) = delete;
  CtuCoder& operator=(const CtuCoder&) = delete;
  // Takes the work area (and, with palette, the palette decider's buffers) from the encoder's
  // pool; false when they cannot be allocated.
  bool AttachWorkArea(MemPool* pool, bool palette = false);
  bool HasPaletteDecider() const { return m_palette.Ready(); }
  // A coder of its own work area from the same pool, or null.
  CtuCoder* Clone() const;
  CtuWorkArea& Area() { return m_area; }
  SaoDecision& SaoDecide() { return m_saoDecision; }
  CSaoApplyOffset& SaoApply() { return m_saoApply; }
  const CtuWorkArea& Area() const { return m_area; }
  static constexpr int kWorkStride[3] = {64, 32, 32};
  // Decides and codes the CTU whose source and neighbours the work area holds, into the work
  // area's reconstruction and units, and writes its slice data (without
  // end_of_slice_segment_flag). qpPred is the QP predictor of the CTU's quantization group; it
  // becomes the CTU's QP when the CTU codes a delta. With a recorder, the coding tree's bins go
  // there instead, to be coded after the CTU's sao().
  // With palette, palette is the row's palette predictor in coding order (the search starts
  // from its state at the CTU's start).
  void EncodeCtu(const PictureContext& pic,
                 CEncCabacEngine* cabac,
                 int* qpPred,
                 CabacBinRecorder* record = nullptr,
                 PalettePredictor* palette = nullptr);

  // A merge candidate is tried only when it puts the block's top-left corner (in whole samples)
  // at most 67 samples left of or above the picture of width x height and at most 3 beyond its
  // right or bottom edge.
  static bool MergeCandidateInReach(int x, int y, const int16_t mv[2], int width, int height);

  // The price a skipped CU pays on top of its flag and index at a low slice QP, where a skip
  // would otherwise win over a coded residual that the QP makes cheap: 5000 up to QP 9, 200 at
  // 10 and 11, 100 at 12, 50 at 13 and 14, 10 at 15, none from 16.
  static uint32_t SkipQpPenalty(int sliceQp);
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
  static MergeRanking RankMergeCandidates(int count,
                                          int qp,
                                          const std::function<uint32_t(int i)>& cost,
                                          const std::function<bool(int plane)>& planeIsZero);

 private:
  // The motion of a prediction block (list 0 only).
  struct Motion {
    int16_t mv[2] = {0, 0};
    int8_t refIdx = 0;
    bool operator==(const Motion& o) const {
      return mv[0] == o.mv[0] && mv[1] == o.mv[1] && refIdx == o.refIdx;
    }
  };
  enum InterKind : uint8_t { kIntra = 0, kSkipped, kMerged, kAmvp };
  struct Decision {
    bool split = false;
    bool nxn = false;
    uint8_t mode[4] = {1, 1, 1, 1};
    InterKind inter = kIntra;
    bool palette = false;  // an intra CU coded in palette mode
    uint8_t mergeIdx = 0;
    uint8_t mvpIdx = 0;
    Motion motion;
  };
  struct Block {
    int16_t levels[32 * 32];
    int nz = 0;
    int log2 = 2;
    int scanIdx = 0;
    bool ts = false;         // a 4x4 block kept in transform skip
    CoeffPriceRecord price;  // filled and cleared by CodeBlock
  };
  // Prices the block's levels (nothing when it has none) through the counter.
  uint32_t CoeffBits(Block* b);

  uint32_t SearchCu(int x, int y, int log2, int depth, int node);
  // Palette CUs: whether the CU may be one (its palette_mode_flag is coded), the search's trial
  // from the predictor at the CTU's start, and the coding with the row's predictor.
  bool PaletteCoded(int log2) const;
  PaletteSource PaletteSourceAt(int x, int y, int log2) const;
  uint32_t EvalPalette(int x, int y, int log2, int depth, Decision* d);
  void RebuildPalette(int x, int y, int log2, const PaletteCu& cu);
  template <class Sink>
  void CodePaletteCu(int x, int y, int log2, int depth, Sink* cabac);
  uint32_t Eval2Nx2N(int x, int y, int log2, int depth, Decision* d);
  uint32_t EvalNxN(int x, int y, int depth, Decision* d);
  // Sink: the CABAC engine, or a recorder of the bins for later.
  template <class Sink>
  void CodeCu(int x, int y, int log2, int depth, int node, Sink* cabac);

  // Inter prediction of a CU: the merge list, the two motion-vector predictors of a reference,
  // the motion compensation of all three planes and the coding of one inter form.
  int MergeList(int x, int y, int log2, Motion list[5]) const;
  void AmvpList(int x, int y, int log2, int refIdx, int16_t out[2][2]) const;
  bool TemporalMv(int x, int y, int log2, int refIdx, int16_t mv[2]) const;
  void PredictInter(const Motion& m, int x, int y, int log2);
  void PredictLuma(const Motion& m, int x, int y, int log2, uint8_t* dst);
  // Integer search on one reference from the cheaper of the two predictors (then the sub-sample
  // refinement with refine); the cost is SAD plus the vector's price against the predictor of
  // mvpIdx, kNotEvaluated when the window is empty.
  uint32_t SearchMotion(int x,
                        int y,
                        int log2,
                        int refIdx,
                        const int16_t mvp[2][2],
                        bool refine,
                        Motion* best,
                        int* mvpIdx);
  // Half and then quarter samples around the integer best, priced against the predictor pred.
  void RefineMotion(int x,
                    int y,
                    int log2,
                    const int16_t pred[2],
                    Motion* best,
                    uint32_t* bestCost);
  // The price of a vector's difference from a predictor, and of a predictor index (both in
  // SAD units).
  uint32_t MvCost(int mvX, int mvY, const int16_t pred[2]) const {
    return m_mvCost(mvX - pred[0]) + m_mvCost(mvY - pred[1]);
  }
  uint32_t MvpIdxCost(int idx) const;
  uint32_t RefIdxBits(int refIdx) const;
  // The merge list of the CU and its candidate of the lowest skip cost (SSE of the three planes
  // plus the skip price) among the distinct ones within reach (best -1 when none is), with the
  // zero-residual tests of the new bests when testZero.
  MergeRanking BestMergeCandidate(int x, int y, int log2, Motion list[5], bool testZero);
  // SkipQpPenalty at the slice QP plus the skip flag and merge index priced with lambda.
  uint32_t SkipPrice(int x, int y, int mergeIdx) const;
  uint32_t EvalInter(int x,
                     int y,
                     int log2,
                     int depth,
                     Decision* d,
                     bool skipOnly = false,
                     bool* residual = nullptr);
  // The prediction of plane c in m_interPred quantises to no coefficient.
  bool PlaneLeavesNoResidual(int c, int x, int y, int log2);
  // The merge test that ends a CU's search: true with the CU skipped in place and its cost.
  bool EarlySkip(int x, int y, int log2, int depth, Decision* d, uint32_t* cost);
  uint32_t CodeInterForm(int x, int y, int log2, int depth, Decision* d, Block blocks[3]);
  void SetInterUnits(int x, int y, int log2, int depth, const Motion& m);
  uint32_t MvdBits(int dx, int dy) const;
  uint32_t MergeIdxBits(int idx) const;
  int SkipCtxInc(int x, int y) const;
  template <class Sink>
  void WriteMvd(Sink* cabac, int dx, int dy);
  template <class Sink>
  void CodeInterCu(int x, int y, int log2, int depth, const Decision& node, Sink* cabac);
  // Quantises, reconstructs and prices one block against a given prediction (stride N).
  uint32_t CodeResidual(int c,
                        int x,
                        int y,
                        int log2,
                        const uint8_t* pred,
                        int tIdx,
                        int scanIdx,
                        Block* out);

  // The 4x4 transform-skip trial of a coded block (residual res, stride 4): the cheaper form
  // stays in out and the reconstruction; returns its SSE.
  uint32_t TransformSkipTrial(int c,
                              int x,
                              int y,
                              const uint8_t* pred,
                              const int16_t* res,
                              uint32_t sse,
                              Block* out);

  // MPM candidates of the prediction block at (x, y).
  void Mpms(int x, int y, int cand[3]) const;
  int RoughSearch(int x, int y, int log2, const int cand[3]);
  void LoadRef(int c, int x, int y, int log2, uint8_t* ref);  // ref points at the corner
  // Predicts, codes and reconstructs one block; returns its SSE.
  uint32_t CodeBlock(int c, int x, int y, int log2, int mode, Block* out);
  void SetUnits(int x, int y, int log2, int depth, int mode);
  // The deblocking marks of a coded block's units.
  void MarkUnits(int x, int y, int log2, bool coded, int qp, uint16_t extra = 0);
  uint32_t CuHeaderBits(int x, int y, int log2, int depth, const Decision& d) const;
  int SplitCtxInc(int x, int y, int depth) const;
  uint32_t SplitFlagBits(int x, int y, int depth, int flag) const;
  bool Available(int xN, int yN, int xCur, int yCur) const;

  template <class Sink>
  void WriteResidual(Sink* cabac, const Block& b, int c);
  template <class Sink>
  void WriteQpDelta(Sink* cabac);

  // Work-area samples and units at picture positions (of plane c; luma for units).
  const uint8_t* SourceAt(int c, int x, int y) const {
    const int shift = c ? 5 : 6;
    return m_area.Src(c) + (y - (m_ctuY << shift)) * kWorkStride[c] + (x - (m_ctuX << shift));
  }
  uint8_t* RecAt(int c, int x, int y) {
    const int shift = c ? 5 : 6;
    return m_area.Rec(c) + (y - (m_ctuY << shift)) * kWorkStride[c] + (x - (m_ctuX << shift));
  }
  UnitInfo& UnitAt(int x, int y) {
    return m_area.Unit(((x - (m_ctuX << 6)) >> 2), ((y - (m_ctuY << 6)) >> 2));
  }
  const UnitInfo& UnitAt(int x, int y) const {
    return m_area.Unit(((x - (m_ctuX << 6)) >> 2), ((y - (m_ctuY << 6)) >> 2));
  }
  void SaveArea(int x, int y, int log2, int depth);
  void RestoreArea(int x, int y, int log2, int depth);
  struct Saved;
  // Copies the CU's reconstruction and units into saved, or back from it.
  void KeepArea(int x, int y, int log2, Saved* saved, bool save);

  const PictureContext* m_pic = nullptr;
  const HevcEncParam* m_param = nullptr;
  const uint8_t* m_ctx = nullptr;  // the writer's contexts, read by the pricing
  CBitCounterRough m_counter;
  int m_ctuX = 0, m_ctuY = 0;
  QuantParams m_qY{}, m_qC{};
  int m_qp = 0, m_qpC = 0;
  uint32_t m_lambda = 1, m_sqrtLambda = 1;
  MvCostRow m_mvCost;  // the row of the picture's layer and the CTU's QP
  PaletteDecider m_palette;
  int m_qpPred = 0;
  bool m_deltaCoded = true;
  Decision m_nodes[85];
  uint32_t m_modeCost[35] = {};
  // Saved reconstruction and units of a CU's area per depth, while its whole-CU form is tried.
  struct Saved {
    uint8_t pel[3][64 * 64];
    UnitInfo units[256];
  };
  std::vector<Saved> m_saved;
  int16_t m_scratch[2 * 32 * 32];
  // The inter prediction of the CU in hand (stride N; chroma N / 2).
  alignas(16) uint8_t m_interPred[3][64 * 64];
  alignas(16) int16_t m_mcScratch[80 * 72];
  std::unique_ptr<HalfSamplePlanes> m_halfPlanes = std::make_unique<HalfSamplePlanes>();
  Saved m_interKeep;
  Saved m_paletteKeep;
  PalettePredictor* m_rowPalette = nullptr;
  // The search's predictor: the state before the CU in hand, moved between the CU levels as
  // the decisions are taken (a split keeps its quarters' state, a palette CU its own update).
  PalettePredictor m_searchPalette;
  PalettePredictor m_paletteAfterEval;  // the update of the last palette trial
  std::unique_ptr<PaletteCu> m_paletteCu;
  CtuWorkArea m_area;
  SaoDecision m_saoDecision;
  CSaoApplyOffset m_saoApply;
};

}  // namespace h265_codec
