#include "plugins/video_coding/mx_rs_fec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// An independent GF(2^8) with the same polynomial: products by shift and add, no tables.
uint8_t ref_gf_mul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (unsigned y = b; y; y >>= 1) {
    if (y & 1)
      r ^= x;
    x <<= 1;
    if (x & 0x100)
      x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

uint8_t ref_gf_pow(uint8_t a, int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i)
    r = ref_gf_mul(r, a);
  return r;
}

// Inverses found by search, once.
uint8_t ref_gf_inv(uint8_t a) {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256, 0);
    for (int x = 1; x < 256; ++x)
      for (int y = 1; y < 256; ++y)
        if (ref_gf_mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1)
          t[static_cast<size_t>(x)] = static_cast<uint8_t>(y);
    return t;
  }();
  return table[a];
}

// Rank of the rows (each `cols` wide) by elimination with row exchange.
int ref_rank(std::vector<std::vector<uint8_t>> m, int cols) {
  int rank = 0;
  for (int c = 0; c < cols && rank < static_cast<int>(m.size()); ++c) {
    size_t p = static_cast<size_t>(rank);
    while (p < m.size() && m[p][c] == 0)
      ++p;
    if (p == m.size())
      continue;
    std::swap(m[p], m[static_cast<size_t>(rank)]);
    uint8_t inv = ref_gf_inv(m[static_cast<size_t>(rank)][c]);
    for (auto& x : m[static_cast<size_t>(rank)])
      x = ref_gf_mul(x, inv);
    for (size_t r = 0; r < m.size(); ++r) {
      if (r == static_cast<size_t>(rank) || m[r][c] == 0)
        continue;
      uint8_t f = m[r][c];
      for (int k = 0; k < cols; ++k)
        m[r][k] ^= ref_gf_mul(f, m[static_cast<size_t>(rank)][k]);
    }
    ++rank;
  }
  return rank;
}

// Whether the received packages determine every data package. The unit rows of the received
// data packages take their columns out, so the question is whether the received parity rows,
// (k + 1)^j over the lost positions k, have full rank.
bool ref_solvable(const std::vector<int>& lost, const std::vector<int>& parity_rx) {
  std::vector<std::vector<uint8_t>> rows;
  for (int j : parity_rx) {
    std::vector<uint8_t> row;
    for (int k : lost)
      row.push_back(ref_gf_pow(static_cast<uint8_t>(k + 1), j));
    rows.push_back(row);
  }
  return ref_rank(rows, static_cast<int>(lost.size())) == static_cast<int>(lost.size());
}

// The same question for small patterns, on fixed arrays with the powers looked up (the
// exhaustive walk asks it a million times).
constexpr int kRefMax = 8;
bool ref_solvable_small(const int* lost,
                        int e,
                        const int* par,
                        int f,
                        const uint8_t (*pow)[kRefMax]) {
  uint8_t m[kRefMax][kRefMax];
  for (int r = 0; r < f; ++r)
    for (int c = 0; c < e; ++c)
      m[r][c] = pow[lost[c]][par[r]];
  int rank = 0;
  for (int c = 0; c < e; ++c) {
    int p = rank;
    while (p < f && m[p][c] == 0)
      ++p;
    if (p == f)
      return false;
    for (int k = 0; k < e; ++k)
      std::swap(m[p][k], m[rank][k]);
    uint8_t inv = ref_gf_inv(m[rank][c]);
    for (int r = 0; r < f; ++r) {
      if (r == rank || m[r][c] == 0)
        continue;
      uint8_t g = ref_gf_mul(m[r][c], inv);
      for (int k = 0; k < e; ++k)
        m[r][k] ^= ref_gf_mul(g, m[rank][k]);
    }
    ++rank;
  }
  return true;
}

struct CoderDeleter {
  void operator()(RSFEC* c) const { mx_rs_fec_free(c); }
};
using Coder = std::unique_ptr<RSFEC, CoderDeleter>;

// A group of N data and M parity packages of L bytes with their reference pointers.
struct RsGroup {
  RsGroup(int n, int m, int l)
      : len(l), data(static_cast<size_t>(n)), parity(static_cast<size_t>(m)) {
    for (auto& d : data)
      d.assign(static_cast<size_t>(l), 0);
    for (auto& p : parity)
      p.assign(static_cast<size_t>(l), 0);
    refresh();
  }
  void refresh() {
    dp.clear();
    pp.clear();
    for (auto& d : data)
      dp.push_back(d.data());
    for (auto& p : parity)
      pp.push_back(p.data());
  }
  int len;
  std::vector<std::vector<uint8_t>> data, parity;
  std::vector<uint8_t*> dp, pp;
};

TEST(RsFec, FieldAgreesWithIndependentArithmetic) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(mx_rs_fec_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                ref_gf_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)));
  std::vector<uint8_t> dst(37, 0x5a), src(37);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> want = dst;
  for (size_t i = 0; i < src.size(); ++i)
    want[i] ^= ref_gf_mul(0x8e, src[i]);
  mx_rs_fec_mul_add(dst.data(), src.data(), 0x8e, 37);
  EXPECT_EQ(dst, want);
}

TEST(RsFec, EveryKernelAgreesWithThePlainForm) {
  mx_rs_fec_mul_add_fn plain = mx_rs_fec_kernel(0, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(mx_rs_fec_kernel(mx_rs_fec_kernel_count(), nullptr), nullptr);
  std::mt19937 rng(9);
  std::vector<uint8_t> src(1111);
  for (auto& b : src)
    b = static_cast<uint8_t>(rng());
  for (int32_t k = 1; k < mx_rs_fec_kernel_count(); ++k) {
    const char* name = nullptr;
    mx_rs_fec_mul_add_fn fn = mx_rs_fec_kernel(k, &name);
    ASSERT_NE(fn, nullptr);
    for (int c = 0; c < 256; ++c) {
      for (int32_t n : {0, 1, 15, 16, 17, 31, 32, 33, 100, 1111}) {
        std::vector<uint8_t> a(1111, 0x3c), b(1111, 0x3c);
        plain(a.data(), src.data(), static_cast<uint8_t>(c), n);
        fn(b.data(), src.data(), static_cast<uint8_t>(c), n);
        ASSERT_EQ(a, b) << name << " c " << c << " n " << n;
      }
    }
  }
}

TEST(RsFec, SmallGroupVectors) {
  Coder c(mx_rs_fec_new());
  ASSERT_TRUE(c);
  ASSERT_TRUE(SetNM(c.get(), 3, 2));
  RsGroup g(3, 2, 1);
  g.data[0][0] = 1;
  g.data[1][0] = 2;
  g.data[2][0] = 3;
  ASSERT_TRUE(EncodeFEC(c.get(), 1, g.dp.data(), g.pp.data()));
  EXPECT_EQ(g.parity[0][0], 0x00);
  EXPECT_EQ(g.parity[1][0], 0x00);  // 1 ^ 4 ^ 5
  g.data[0][0] = 0xee;
  g.data[1][0] = 0xee;
  const int rx[] = {2};
  const int par[] = {0, 1};
  ASSERT_TRUE(RecoveryFEC(c.get(), 1, rx, 2, par, 1, g.dp.data(), g.pp.data()));
  EXPECT_EQ(g.data[0][0], 1);
  EXPECT_EQ(g.data[1][0], 2);
  EXPECT_EQ(g.data[2][0], 3);
}

TEST(RsFec, CountsAndLengthsOutsideTheirBoundsAreRefused) {
  Coder c(mx_rs_fec_new());
  struct Case {
    int n, m;
    bool ok;
  };
  const Case cases[] = {{201, 2, false}, {3, 0, false},    {3, 201, false},
                        {0, 2, false},   {200, 200, true}, {1, 1, true}};
  for (const Case& k : cases)
    EXPECT_EQ(SetNM(c.get(), k.n, k.m), k.ok) << k.n << "x" << k.m;

  Coder fresh(mx_rs_fec_new());
  RsGroup g(4, 2, 2049);
  EXPECT_FALSE(EncodeFEC(fresh.get(), 16, g.dp.data(), g.pp.data()));  // not set up
  ASSERT_TRUE(SetNM(c.get(), 4, 2));
  for (auto& p : g.parity)
    p.assign(p.size(), 0x77);
  for (auto& d : g.data)
    d.assign(d.size(), 0x11);
  EXPECT_FALSE(EncodeFEC(c.get(), 2049, g.dp.data(), g.pp.data()));
  for (auto& p : g.parity)
    EXPECT_EQ(p, std::vector<uint8_t>(2049, 0));
  const int rx[] = {0, 1};
  const int par[] = {0, 1};
  EXPECT_FALSE(RecoveryFEC(c.get(), 2, rx, 2, par, 2049, g.dp.data(), g.pp.data()));
  EXPECT_FALSE(EncodeFEC(c.get(), 16, nullptr, g.pp.data()));
  uint8_t* holes[4] = {g.dp[0], nullptr, g.dp[2], g.dp[3]};
  EXPECT_FALSE(EncodeFEC(c.get(), 16, holes, g.pp.data()));
}

TEST(RsFec, RecoveryRefusesTooFewOrMalformedInputsWithoutTouchingBuffers) {
  Coder c(mx_rs_fec_new());
  ASSERT_TRUE(SetNM(c.get(), 4, 2));
  RsGroup g(4, 2, 8);
  for (int k = 0; k < 4; ++k)
    g.data[static_cast<size_t>(k)].assign(8, static_cast<uint8_t>(0x30 + k));
  ASSERT_TRUE(EncodeFEC(c.get(), 8, g.dp.data(), g.pp.data()));
  auto before = g.data;
  struct Case {
    std::vector<int> rx, par;
  };
  const Case cases[] = {
      {{0}, {0, 1}},     // R + F = N - 1
      {{1, 0}, {0, 1}},  // positions not ascending
      {{0, 0, 1}, {0}},  // a position twice
      {{0, 4}, {0, 1}},  // a position outside the group
      {{0, 1}, {0, 2}},  // a parity index outside the group
      {{0, 1}, {0, 0}},  // the same parity package twice: one equation for two unknowns
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(RecoveryFEC(c.get(), static_cast<int>(k.rx.size()), k.rx.data(),
                             static_cast<int>(k.par.size()), k.par.data(), 8, g.dp.data(),
                             g.pp.data()));
    EXPECT_EQ(g.data, before);
  }
  const int all[] = {0, 1, 2, 3};
  EXPECT_TRUE(RecoveryFEC(c.get(), 4, all, 0, nullptr, 8, g.dp.data(), g.pp.data()));
  EXPECT_EQ(g.data, before);
}

// Every loss pattern of up to M of the N + M packages, for N up to 20 and M up to 6: the coder
// rebuilds the data exactly whenever the independent solver finds the received packages
// determine it, and refuses otherwise. With three parity rows or fewer every pattern is
// solvable; from four on, the power matrix has singular choices that the other received
// parity packages must cover.
TEST(RsFec, EveryLossPatternMatchesAnIndependentSolver) {
  std::mt19937 rng(62);
  Coder c(mx_rs_fec_new());
  constexpr int kLen = 5;
  long patterns = 0, unsolvable = 0;
  for (int m = 1; m <= 6; ++m) {
    for (int n = 1; n <= 20; ++n) {
      ASSERT_TRUE(SetNM(c.get(), n, m));
      RsGroup orig(n, m, kLen);
      for (auto& d : orig.data)
        for (auto& b : d)
          b = static_cast<uint8_t>(rng());
      ASSERT_TRUE(EncodeFEC(c.get(), kLen, orig.dp.data(), orig.pp.data()));
      // The parity against the independent arithmetic.
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < kLen; ++i) {
          uint8_t want = 0;
          for (int k = 0; k < n; ++k)
            want ^= ref_gf_mul(ref_gf_pow(static_cast<uint8_t>(k + 1), j),
                               orig.data[static_cast<size_t>(k)][static_cast<size_t>(i)]);
          ASSERT_EQ(orig.parity[static_cast<size_t>(j)][static_cast<size_t>(i)], want);
        }
      RsGroup work = orig;
      work.refresh();
      uint8_t pow[kMxRsFecMaxCount][kRefMax];
      for (int k = 0; k < n; ++k)
        for (int j = 0; j < m; ++j)
          pow[k][j] = ref_gf_pow(static_cast<uint8_t>(k + 1), j);
      const int total = n + m;
      // Subsets of up to m lost packages, as ascending index lists.
      for (int size = 0; size <= m && size <= total; ++size) {
        int idx[kRefMax];
        for (int i = 0; i < size; ++i)
          idx[i] = i;
        while (true) {
          int rx[kMxRsFecMaxCount], par[kRefMax], lost[kRefMax];
          int nrx = 0, npar = 0, nlost = 0, at = 0;
          for (int k = 0; k < total; ++k) {
            bool gone = at < size && idx[at] == k;
            at += gone ? 1 : 0;
            if (k < n && gone)
              lost[nlost++] = k;
            else if (k < n)
              rx[nrx++] = k;
            else if (!gone)
              par[npar++] = k - n;
          }
          for (int i = 0; i < nlost; ++i)
            memset(work.dp[static_cast<size_t>(lost[i])], 0xa5, kLen);
          bool want = ref_solvable_small(lost, nlost, par, npar, pow);
          bool got = RecoveryFEC(c.get(), nrx, rx, npar, par, kLen, work.dp.data(), work.pp.data());
          // Plain comparisons: a million patterns would pay for an assertion object each.
          if (got != want)
            FAIL() << "n " << n << " m " << m << " lost " << size << ": recovery " << got
                   << ", solvable " << want;
          for (int i = 0; i < nlost; ++i) {
            size_t k = static_cast<size_t>(lost[i]);
            if (got && memcmp(work.dp[k], orig.dp[k], kLen) != 0)
              FAIL() << "n " << n << " m " << m << ": position " << k << " rebuilt wrong";
            memcpy(work.dp[k], orig.dp[k], kLen);
          }
          ++patterns;
          if (!want) {
            ++unsolvable;
            if (m < 4)
              FAIL() << "a pattern with three parity rows or fewer is unsolvable";
          }
          // Next subset.
          int i = size - 1;
          while (i >= 0 && idx[i] == total - size + i)
            --i;
          if (i < 0)
            break;
          ++idx[i];
          for (int k = i + 1; k < size; ++k)
            idx[k] = idx[k - 1] + 1;
        }
      }
    }
  }
  EXPECT_GT(unsolvable, 0);  // the power matrix is not MDS from four rows on
  EXPECT_LT(unsolvable, patterns / 100);
}

// Rows {0, 3} are singular for two lost positions whose (k + 1) differ by a cube root of
// unity: the recovery fails with those two parity packages alone and succeeds once a third
// one is there, wherever it stands in the list.
TEST(RsFec, SingularChoiceIsRebuiltFromAThirdParityPackage) {
  const uint8_t omega = ref_gf_pow(2, 85);  // a cube root of unity: 255 = 3 * 85
  int a = -1, b = -1;
  for (int x = 0; x < kMxRsFecMaxCount && a < 0; ++x) {
    int y = ref_gf_mul(static_cast<uint8_t>(x + 1), omega) - 1;
    if (y >= 0 && y < kMxRsFecMaxCount && y != x) {
      a = x;
      b = y;
    }
  }
  ASSERT_GE(a, 0);
  const int n = std::max(a, b) + 1, m = 4;
  ASSERT_FALSE(ref_solvable({a, b}, {0, 3}));
  ASSERT_TRUE(ref_solvable({a, b}, {0, 3, 1}));

  Coder c(mx_rs_fec_new());
  ASSERT_TRUE(SetNM(c.get(), n, m));
  RsGroup orig(n, m, 64);
  std::mt19937 rng(3);
  for (auto& d : orig.data)
    for (auto& x : d)
      x = static_cast<uint8_t>(rng());
  ASSERT_TRUE(EncodeFEC(c.get(), 64, orig.dp.data(), orig.pp.data()));
  std::vector<int> rx;
  for (int k = 0; k < n; ++k)
    if (k != a && k != b)
      rx.push_back(k);
  struct Case {
    std::vector<int> par;
    bool ok;
  };
  const Case cases[] = {{{0, 3}, false}, {{0, 3, 1}, true}, {{3, 0, 2}, true}, {{0, 3, 3}, false}};
  for (const Case& k : cases) {
    RsGroup work = orig;
    work.data[static_cast<size_t>(a)].assign(64, 0);
    work.data[static_cast<size_t>(b)].assign(64, 0);
    work.refresh();
    auto before = work.data;
    EXPECT_EQ(
        RecoveryFEC(c.get(), static_cast<int>(rx.size()), rx.data(), static_cast<int>(k.par.size()),
                    k.par.data(), 64, work.dp.data(), work.pp.data()),
        k.ok);
    EXPECT_EQ(work.data, k.ok ? orig.data : before);
  }
}

}  // namespace
