// The working data of one CTU encoder, shared by its mode deciders and its syntax writing: what
// the picture's CTUs share, the CTU's QP and lambdas, the decided CU tree, the work area and the
// palette predictor states of the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
  MinUnitInfo* motionField = nullptr;
  // P pictures: the reference list (list 0) with each picture's POC, and the picture's POC.
  const PlanePicture* ref[4] = {nullptr, nullptr, nullptr, nullptr};
  int refPoc[4] = {0, 0, 0, 0};
  int refCount = 0;
  int poc = 0;
  // With temporal motion prediction: the collocated picture's (list 0's first) motion field of
  // fieldPitch units per row, its POC and the POCs of the references its units name.
  const MinUnitInfo* colField = nullptr;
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

// Row strides of the work area's planes (Y, U, V).
inline constexpr int kWorkStride[3] = {64, 32, 32};

// The motion of a prediction block (list 0 only).
struct PuData {
  int16_t mv[2] = {0, 0};
  int8_t refIdx = 0;
  bool operator==(const PuData& o) const {
    return mv[0] == o.mv[0] && mv[1] == o.mv[1] && refIdx == o.refIdx;
  }
};

enum InterKind : uint8_t { kIntra = 0, kSkipped, kMerged, kAmvp };

// The mode a CU is coded in.
struct ModeResult {
  bool nxn = false;
  uint8_t mode[4] = {1, 1, 1, 1};
  InterKind inter = kIntra;
  bool palette = false;  // an intra CU coded in palette mode
  uint8_t mergeIdx = 0;
  uint8_t mvpIdx = 0;
  PuData motion;
};

// One node of the CTU's CU quad-tree: split, or coded in its mode.
struct CuData : ModeResult {
  bool split = false;
};

// The bits of a 4-bit column spread to the even bit places: the z-order index is the column's
// spread bits beside the row's, one place up.
inline constexpr uint8_t kZOrderSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                              0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

inline int ZOrder(int x4, int y4) {
  return kZOrderSpread[x4 & 15] | (kZOrderSpread[y4 & 15] << 1);
}

struct CtbData {
  // Work-area samples and units at picture positions (of plane c; luma for units).
  const uint8_t* SourceAt(int c, int x, int y) const {
    const int shift = c ? 5 : 6;
    return area.Src(c) + (y - (ctuY << shift)) * kWorkStride[c] + (x - (ctuX << shift));
  }
  uint8_t* RecAt(int c, int x, int y) {
    const int shift = c ? 5 : 6;
    return area.Rec(c) + (y - (ctuY << shift)) * kWorkStride[c] + (x - (ctuX << shift));
  }
  MinUnitInfo& UnitAt(int x, int y) {
    return area.Unit(((x - (ctuX << 6)) >> 2), ((y - (ctuY << 6)) >> 2));
  }
  const MinUnitInfo& UnitAt(int x, int y) const {
    return area.Unit(((x - (ctuX << 6)) >> 2), ((y - (ctuY << 6)) >> 2));
  }
  // Whether the luma sample (xN, yN) is coded before the block at (xCur, yCur).
  bool Available(int xN, int yN, int xCur, int yCur) const {
    if (xN < 0 || yN < 0 || xN >= param->alignedW || yN >= param->alignedH)
      return false;
    const int ctuN = (yN >> 6) * param->ctuCols + (xN >> 6);
    const int ctuC = (yCur >> 6) * param->ctuCols + (xCur >> 6);
    if (ctuN != ctuC)
      return ctuN < ctuC;
    return ZOrder((xN & 63) >> 2, (yN & 63) >> 2) < ZOrder((xCur & 63) >> 2, (yCur & 63) >> 2);
  }
  void SetUnits(int x, int y, int log2, int depth, int mode);
  // The deblocking marks of a coded block's units.
  void MarkUnits(int x, int y, int log2, bool coded, int qp, uint16_t extra = 0);
  int SplitCtxInc(int x, int y, int depth) const;
  int SkipCtxInc(int x, int y) const;
  // Whether the CU may be a palette CU (its palette_mode_flag is coded).
  bool PaletteCoded(int log2) const { return param->palette && rowPalette && log2 <= 5; }

  const PictureContext* pic = nullptr;
  const HevcEncParam* param = nullptr;
  const uint8_t* ctx = nullptr;  // the writer's contexts, read by the pricing
  CBitCounterRough counter;
  int ctuX = 0, ctuY = 0;
  QuantParams qY{}, qC{};
  int qp = 0, qpC = 0;
  uint32_t lambda = 1, sqrtLambda = 1;
  MvCostRow mvCost;  // the row of the picture's layer and the CTU's QP
  int qpPred = 0;
  bool deltaCoded = true;
  CuData nodes[85];
  uint32_t modeCost[35] = {};
  int16_t scratch[2 * 32 * 32];
  CtuWorkArea area;
  PalettePredictor* rowPalette = nullptr;
  // The search's predictor: the state before the CU in hand, moved between the CU levels as
  // the decisions are taken (a split keeps its quarters' state, a palette CU its own update).
  PalettePredictor searchPalette;
  PalettePredictor paletteAfterEval;  // the update of the last palette trial
};

}  // namespace h265_codec
