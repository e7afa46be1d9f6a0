#include "ctb_data.h"

#include "cu_md_common.h"

namespace h265_codec {

using namespace cu_md;

void CtbData::SetUnits(int x, int y, int log2, int depth, int mode) {
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      UnitAt(x + 4 * i, y + 4 * j).Set(depth, mode);
}

int CtbData::SplitCtxInc(int x, int y, int depth) const {
  int inc = 0;
  if (x > 0 && UnitAt(x - 1, y).Depth() > depth)
    ++inc;
  if (y > 0 && UnitAt(x, y - 1).Depth() > depth)
    ++inc;
  return inc;
}

int CtbData::SkipCtxInc(int x, int y) const {
  int inc = 0;
  if (x > 0 && UnitAt(x - 1, y).Skip())
    ++inc;
  if (y > 0 && UnitAt(x, y - 1).Skip())
    ++inc;
  return inc;
}

void CtbData::MarkUnits(int x, int y, int log2, bool coded, int qp, uint16_t extra) {
  // A block that is one transform and one prediction block: its left and top edges are both.
  const int n = 1 << (log2 - 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      uint16_t f = static_cast<uint16_t>(extra | (coded ? MinUnitInfo::kCoded : 0));
      if (i == 0)
        f |= MinUnitInfo::kTransformLeft | MinUnitInfo::kPredictionLeft;
      if (j == 0)
        f |= MinUnitInfo::kTransformTop | MinUnitInfo::kPredictionTop;
      UnitAt(x + 4 * i, y + 4 * j).SetMarks(f, qp);
    }
}

}  // namespace h265_codec
