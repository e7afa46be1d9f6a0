// The CU quad-tree search of one CTU: for each CU the merge/skip test, the split into four, and
// the CU whole as inter, intra and palette, the cheapest kept in the CTU's CU tree with its
// reconstruction and units in place.
#pragma once

#include <cstdint>
#include <vector>

#include "ctb_data.h"
#include "inter_md.h"
#include "intra_md.h"
#include "palette_md.h"

namespace h265_codec {

class CEncCtbMD {
 public:
  CEncCtbMD(CtbData& ctb, CIntraMDFullSearch& intra, CInterMD& inter, CPaletteMD& palette);
  CEncCtbMD(const CEncCtbMD&) = delete;
  CEncCtbMD& operator=(const CEncCtbMD&) = delete;
  // Decides the CU at (x, y) of log2 size and depth, node k of its depth in the CTU's tree;
  // returns the cost that its parent adds.
  uint32_t SearchCu(int x, int y, int log2, int depth, int k);

 private:
  // Saved reconstruction and units of a CU's area per depth, while its whole-CU form is tried.
  struct Saved {
    uint8_t pel[3][64 * 64];
    MinUnitInfo units[256];
  };
  void SaveArea(int x, int y, int log2, int depth);
  void RestoreArea(int x, int y, int log2, int depth);
  // Copies the CU's reconstruction and units into saved, or back from it.
  void KeepArea(int x, int y, int log2, Saved* saved, bool save);

  CtbData& m_ctb;
  CIntraMDFullSearch& m_intra;
  CInterMD& m_inter;
  CPaletteMD& m_palette;
  std::vector<Saved> m_saved;
  Saved m_interKeep;
  Saved m_paletteKeep;
};

}  // namespace h265_codec
