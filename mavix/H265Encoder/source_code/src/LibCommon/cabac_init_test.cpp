// The CABAC initial-state table.
#include <gtest/gtest.h>

#include "cabac_init.h"

namespace h265_codec {
namespace {

// Clause 9.3.2.2 in its own terms: valMps and pStateIdx from preCtxState.
struct State {
  int pStateIdx, valMps;
};
State Standard(int initValue, int qp) {
  const int slopeIdx = initValue >> 4, offsetIdx = initValue & 15;
  const int m = slopeIdx * 5 - 45, n = (offsetIdx << 3) - 16;
  int pre = ((m * qp) >> 4) + n;
  if (pre < 1)
    pre = 1;
  if (pre > 126)
    pre = 126;
  const int valMps = pre <= 63 ? 0 : 1;
  return {valMps ? pre - 64 : 63 - pre, valMps};
}

TEST(CabacInit, StatesFollowTheInitialisationFormula) {
  BuildCabacInitTable();
  BuildCabacInitTable();  // a second call changes nothing
  for (int qp = 0; qp < 52; ++qp) {
    for (int c = 0; c < kCabacContexts; ++c) {
      const State p = Standard(g_CabacInitValuesP[c], qp);
      EXPECT_EQ(g_CabacInitTable[1][qp][c], (p.pStateIdx << 1) | p.valMps) << qp << "," << c;
      EXPECT_EQ(g_CabacInitTable[0][qp][c], 0) << "B rows stay zero";
      if (c < kCabacContextsI) {
        const State i = Standard(g_CabacInitValuesI[c], qp);
        EXPECT_EQ(g_CabacInitTable[2][qp][c], (i.pStateIdx << 1) | i.valMps) << qp << "," << c;
      } else {
        EXPECT_EQ(g_CabacInitTable[2][qp][c], 0) << "I rows are zero from 178";
      }
    }
  }
}

TEST(CabacInit, KnownValuesAndUnusedSlots) {
  BuildCabacInitTable();
  // initValue 154 is the equiprobable state at every QP: pStateIdx 0, valMps 1.
  const int kUnusedI[] = {4, 5, 6, 15, 16, 17, 25, 26, 93, 104, 123, 134, 167, 177};
  for (int qp : {0, 26, 51}) {
    for (int c : kUnusedI)
      EXPECT_EQ(g_CabacInitTable[2][qp][c], 1) << c;
    EXPECT_EQ(g_CabacInitTable[1][qp][195], 1);
    EXPECT_EQ(g_CabacInitValuesI[9], 139);
    EXPECT_EQ(g_CabacInitValuesP[9], 139);
  }
  // Worked values: split_cu_flag slot 0 of I (initValue 139) at QP 26: m = -5, n = 72,
  // pre = (-130 >> 4) + 72 = 63, so valMps 0 and pStateIdx 0. SAO type of I (200) at QP 51:
  // m = 15, n = 48, pre = (765 >> 4) + 48 = 95, so valMps 1 and pStateIdx 31.
  EXPECT_EQ(g_CabacInitTable[2][26][0], 0);
  EXPECT_EQ(g_CabacInitTable[2][51][166], (31 << 1) | 1);
  // The same element codes from the same contexts in both lists where the standard's values
  // for initTypes 0 and 1 agree (transform_skip_flag, SAO merge).
  for (int c : {27, 28, 165})
    EXPECT_EQ(g_CabacInitValuesI[c], g_CabacInitValuesP[c]) << c;
}

}  // namespace
}  // namespace h265_codec
