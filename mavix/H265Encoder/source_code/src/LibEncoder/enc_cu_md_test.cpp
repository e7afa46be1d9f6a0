#include "enc_cu_md.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "LibCommon/kernel_tables.h"
#include "LibCommon/transform.h"
#include "LibUtil/mem_pool.h"
#include "enc_config.h"

namespace h265_codec {
namespace {

// The z-order index of a 4x4 unit: the column's bits in the even places, the row's in the odd.
TEST(CtbDataZOrder, InterleavesTheColumnAndRowBits) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int z = 0;
      for (int b = 0; b < 4; ++b)
        z |= (((x >> b) & 1) << (2 * b)) | (((y >> b) & 1) << (2 * b + 1));
      EXPECT_EQ(ZOrder(x, y), z) << x << "," << y;
    }
}

TEST(CtbDataAvailable, NeighboursCodedBeforeTheBlock) {
  HevcEncParam param;
  param.alignedW = 192;
  param.alignedH = 128;
  param.ctuCols = 3;
  CtbData ctb;
  ctb.param = &param;
  const struct {
    const char* name;
    int xN, yN, xCur, yCur;
    bool available;
  } cases[] = {
      {"left in the same CTU", 63, 80, 64, 80, true},
      {"the CTU to the right", 128, 64, 127, 64, false},
      {"above-right in an earlier CTU row", 128, 63, 96, 64, true},
      {"the fourth 32x32 from the second", 96, 96, 100, 64, false},
      {"the first 32x32 from the second", 92, 72, 96, 64, true},
      {"the third 32x32 from the second: later", 64, 96, 96, 64, false},
      {"above-right within the CTU, coded before", 72, 76, 68, 80, true},
      {"above-right within the CTU, not yet coded", 72, 67, 68, 68, false},
      {"left of the picture", -1, 10, 0, 10, false},
      {"below the picture", 10, 128, 10, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ctb.Available(c.xN, c.yN, c.xCur, c.yCur), c.available);
  }
}

class CodeResidualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEncoderKernels();
    ASSERT_TRUE(m_ctb.area.Attach(&m_pool));
    m_param.alignedW = 64;
    m_param.alignedH = 64;
    m_param.ctuCols = 1;
    m_ctb.param = &m_param;
    m_ctb.qY = MakeQuantParams(16, false);
    m_ctb.qC = MakeQuantParams(16, false);
  }

  MemPool m_pool;
  HevcEncParam m_param;
  CtbData m_ctb;
};

// A block whose prediction is its source has no levels, whatever the block held before, and
// reconstructs as the prediction; one sample off gives levels and a reconstruction near the
// source, and the error returned is the reconstruction's. A stale level left behind would be
// written and priced as the block's.
TEST_F(CodeResidualTest, APredictionEqualToTheSourceLeavesNoLevels) {
  for (int log2 = 2; log2 <= 5; ++log2) {
    SCOPED_TRACE(log2);
    const int N = 1 << log2;
    uint8_t* src = m_ctb.area.Src(0);
    uint8_t pred[32 * 32];
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        src[j * 64 + i] = static_cast<uint8_t>(60 + ((i * 7 + j * 13) % 90));
        pred[j * N + i] = src[j * 64 + i];
      }
    CEncCuMd md(m_ctb);
    CEncCuMd::Block b;
    std::fill(b.levels, b.levels + N * N, static_cast<int16_t>(3));
    EXPECT_EQ(md.CodeResidual(0, 0, 0, log2, pred, log2 - 2, 0, &b), 0u);
    EXPECT_EQ(b.nz, 0);
    EXPECT_TRUE(std::all_of(b.levels, b.levels + N * N, [](int16_t v) { return v == 0; }));
    const uint8_t* rec = m_ctb.area.Rec(0);
    for (int j = 0; j < N; ++j)
      EXPECT_EQ(std::memcmp(rec + j * 64, pred + j * N, static_cast<size_t>(N)), 0) << j;

    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        pred[j * N + i] = static_cast<uint8_t>(src[j * 64 + i] - 40);
    const uint32_t sse = md.CodeResidual(0, 0, 0, log2, pred, log2 - 2, 0, &b);
    EXPECT_GT(b.nz, 0);
    uint32_t error = 0;
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const int d = src[j * 64 + i] - rec[j * 64 + i];
        error += static_cast<uint32_t>(d * d);
      }
    EXPECT_EQ(sse, error);
    EXPECT_LT(sse, static_cast<uint32_t>(N * N * 40 * 40));
  }
}

}  // namespace
}  // namespace h265_codec
