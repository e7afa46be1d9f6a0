#include "intra_md.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "enc_config.h"

namespace h265_codec {
namespace {

// A table of rough costs that records which modes were asked for, in order.
struct CostTable {
  uint32_t cost[35];
  std::vector<int> asked;
  explicit CostTable(uint32_t fill) { std::fill(cost, cost + 35, fill); }
  uint32_t operator()(int m) {
    asked.push_back(m);
    return cost[m];
  }
};

TEST(IntraRoughSearch, FullSearchTriesEveryModeAndKeepsTheFirstCheapest) {
  const struct {
    const char* name;
    std::vector<std::pair<int, uint32_t>> set;  // on a table of 1000
    int best;
    uint32_t cost;
  } cases[] = {
      {"all equal: planar stays", {}, 0, 1000},
      {"DC as cheap as planar: planar stays", {{1, 1000}}, 0, 1000},
      {"a lone minimum far from any grid mode", {{6, 10}}, 6, 10},
      {"two equal minima: the lower mode", {{33, 5}, {7, 5}}, 7, 5},
      {"the last mode", {{34, 999}}, 34, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CostTable t(1000);
    for (auto [m, v] : c.set)
      t.cost[m] = v;
    uint32_t cost = 0;
    EXPECT_EQ(CIntraMDFullSearch::SearchAllModes(t, &cost), c.best);
    EXPECT_EQ(cost, c.cost);
    std::vector<int> all(35);
    for (int m = 0; m < 35; ++m)
      all[m] = m;
    EXPECT_EQ(t.asked, all);
  }
}

// The fast search's grid takes the angular MPMs into their buckets, MPM-0 winning a shared one.
TEST(IntraRoughSearch, FastSearchGridTakesTheMpms) {
  const struct {
    int cand[3];
    std::vector<int> start;  // planar, DC and the grid, in the order asked
  } cases[] = {
      {{12, 10, 0}, {0, 1, 2, 12, 18, 26, 34}},
      {{0, 1, 26}, {0, 1, 2, 10, 18, 26, 34}},
      {{5, 33, 20}, {0, 1, 5, 10, 20, 26, 33}},
      {{9, 13, 1}, {0, 1, 2, 9, 18, 26, 34}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cand[0]);
    CostTable t(1000);  // everything equal: planar wins, no refinement
    uint32_t cost = 0;
    EXPECT_EQ(CIntraMDFullSearch::SearchAroundGrid(c.cand, t, &cost), 0);
    EXPECT_EQ(t.asked, c.start);
  }
}

// Around an angular best the fast search steps 4, 2, 1 from the best so far, and so can miss a
// minimum that the full search finds.
TEST(IntraRoughSearch, FastSearchRefinesAroundTheGridAndMayMissWhatTheFullSearchFinds) {
  CostTable t(1000);
  for (int m = 2; m < 35; ++m)
    t.cost[m] = 500 + 10 * static_cast<uint32_t>(std::abs(m - 21));  // a valley at 21
  t.cost[3] = 1;  // a lone pit the grid does not lead to
  const int cand[3] = {0, 1, 26};
  uint32_t fastCost = 0;
  EXPECT_EQ(CIntraMDFullSearch::SearchAroundGrid(cand, t, &fastCost), 21);
  EXPECT_EQ(fastCost, 500u);
  // Grid best 18, then 14/22 (22 wins), 20/24 (20 only ties 22: 22 stays), 21/23 (21 wins).
  const std::vector<int> asked = {0, 1, 2, 10, 18, 26, 34, 14, 22, 20, 24, 21, 23};
  EXPECT_EQ(t.asked, asked);
  CostTable full = t;
  full.asked.clear();
  uint32_t fullCost = 0;
  EXPECT_EQ(CIntraMDFullSearch::SearchAllModes(full, &fullCost), 3);
  EXPECT_EQ(fullCost, 1u);
}

// The intra decision word of the configuration chooses the full search.
TEST(IntraRoughSearch, TheIntraDecisionWordChoosesTheFullSearch) {
  for (int word : {0, 1}) {
    HevcEncConfig cfg = DefaultConfig(1, 1);
    cfg.width = 64;
    cfg.height = 64;
    cfg.intraWord = word;
    HevcEncParam p;
    ASSERT_TRUE(DeriveParam(cfg, &p));
    EXPECT_EQ(p.fullIntraSearch, word != 0);
    auto ctb = std::make_unique<CtbData>();
    const auto md = CreateIntraMD(*ctb, p.fullIntraSearch);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(dynamic_cast<CIntraMDFast*>(md.get()) != nullptr, word == 0) << word;
  }
  // No preset or complexity sets it.
  for (int preset : {0, 1, 5, 6})
    for (int complexity : {0, 1, 2})
      EXPECT_EQ(DefaultConfig(preset, complexity).intraWord, 0);
}

}  // namespace
}  // namespace h265_codec
