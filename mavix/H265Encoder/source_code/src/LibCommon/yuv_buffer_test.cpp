#include <gtest/gtest.h>

#include <memory>

#include "LibUtil/mem_pool.h"
#include "yuv_buffer.h"

namespace h265_codec {
namespace {

TEST(YuvBuffer, Geometry) {
  struct Case {
    int w, h, align, margin, vmargin;
    int lumaMargin, lumaStride, chromaMargin, chromaStride;
  };
  const Case cases[] = {
      {1366, 768, 16, 80, 72, 80, 1536, 48, 784},
      {1368, 768, 32, 0, 0, 0, 1376, 0, 704},
      {8, 8, 16, 80, 72, 80, 176, 48, 112},
  };
  for (const Case& c : cases) {
    YuvBuffer b;
    ASSERT_TRUE(b.Create(c.w, c.h, nullptr, c.align, c.margin, c.vmargin));
    EXPECT_EQ(b.LumaMargin(), c.lumaMargin);
    EXPECT_EQ(b.Stride(0), c.lumaStride);
    EXPECT_EQ(b.ChromaMargin(), c.chromaMargin);
    EXPECT_EQ(b.Stride(1), c.chromaStride);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Origin(1)) % c.align, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Origin(2)) % c.align, 0u);
  }
  YuvBuffer bad;
  EXPECT_FALSE(bad.Create(0, 8, nullptr, 16, 0, 0));
  EXPECT_FALSE(bad.Create(8, 8, nullptr, 0, 0, 0));
}

TEST(YuvBuffer, BorderExtensionRepeatsTheEdges) {
  YuvBuffer b;
  ASSERT_TRUE(b.Create(24, 16, nullptr, 16, 80, 72));
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? 8 : 16); ++y)
      for (int x = 0; x < (c ? 12 : 24); ++x)
        b.Row(c, y)[x] = static_cast<uint8_t>(x * 10 + y + c * 3);
  b.ExtendAll();
  for (int c = 0; c < 3; ++c) {
    const int w = c ? 12 : 24, h = c ? 8 : 16, m = c ? b.ChromaMargin() : b.LumaMargin();
    const int vm = c ? 36 : 72;
    for (int y = -vm; y < h + vm; ++y) {
      const int sy = y < 0 ? 0 : (y >= h ? h - 1 : y);
      for (int x = -m; x < w + m; ++x) {
        const int sx = x < 0 ? 0 : (x >= w ? w - 1 : x);
        ASSERT_EQ(b.Row(c, y)[x], static_cast<uint8_t>(sx * 10 + sy + c * 3))
            << "plane " << c << " at " << x << "," << y;
      }
    }
  }
  // Without the reference margins nothing moves.
  YuvBuffer plain;
  ASSERT_TRUE(plain.Create(16, 16, nullptr, 16, 16, 8));
  plain.Row(0, 0)[0] = 9;
  plain.ExtendAll();
  EXPECT_EQ(plain.Row(0, 0)[-1], 0);
  EXPECT_EQ(plain.Row(0, -1)[0], 0);
}

}  // namespace
}  // namespace h265_codec

namespace h265_codec {
namespace {

// The block comes from the given pool and goes back to it; a clone has the same geometry and
// pool; creating again gives the first block back first.
TEST(YuvBuffer, BlocksComeFromTheGivenPool) {
  MemPool pool;
  auto busy = [&pool] {
    size_t n = 0;
    for (int c = 0; c < MemPool::kClasses; ++c)
      n += pool.BusyCount(c);
    return n;
  };
  {
    YuvBuffer b;
    ASSERT_TRUE(b.Create(1366, 768, &pool, 16, 80, 72));
    EXPECT_EQ(busy(), 1u);
    EXPECT_EQ(b.TotalSize(), 2115872u);  // 1536 x 912 + 2 x 784 x 456 + 2 x 16
    EXPECT_EQ(pool.BusyCount(MemPool::SizeClass(b.TotalSize())), 1u);
    b.Row(0, 0)[0] = 7;
    std::unique_ptr<YuvBuffer> clone(b.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(busy(), 2u);
    EXPECT_EQ(clone->Stride(0), 1536);
    EXPECT_EQ(clone->Stride(1), 784);
    EXPECT_EQ(clone->VerticalMargin(), 72);
    EXPECT_EQ(clone->TotalSize(), b.TotalSize());
    EXPECT_EQ(clone->Row(0, 0)[0], 0) << "samples are not copied";
    ASSERT_TRUE(b.Create(64, 64, &pool, 32, 0, 0));
    EXPECT_EQ(busy(), 2u) << "the earlier block went back";
  }
  EXPECT_EQ(busy(), 0u);
  // A reused block starts at zero again.
  YuvBuffer again;
  ASSERT_TRUE(again.Create(64, 64, &pool, 32, 0, 0));
  EXPECT_EQ(busy(), 1u);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(again.Row(0, y)[x], 0);
}

}  // namespace
}  // namespace h265_codec
