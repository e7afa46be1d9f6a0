#include <gtest/gtest.h>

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
    ASSERT_TRUE(b.Create(c.w, c.h, c.align, c.margin, c.vmargin));
    EXPECT_EQ(b.LumaMargin(), c.lumaMargin);
    EXPECT_EQ(b.Stride(0), c.lumaStride);
    EXPECT_EQ(b.ChromaMargin(), c.chromaMargin);
    EXPECT_EQ(b.Stride(1), c.chromaStride);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Origin(1)) % c.align, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Origin(2)) % c.align, 0u);
  }
  YuvBuffer bad;
  EXPECT_FALSE(bad.Create(0, 8, 16, 0, 0));
  EXPECT_FALSE(bad.Create(8, 8, 0, 0, 0));
}

TEST(YuvBuffer, BorderExtensionRepeatsTheEdges) {
  YuvBuffer b;
  ASSERT_TRUE(b.Create(24, 16, 16, 80, 72));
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
  ASSERT_TRUE(plain.Create(16, 16, 16, 16, 8));
  plain.Row(0, 0)[0] = 9;
  plain.ExtendAll();
  EXPECT_EQ(plain.Row(0, 0)[-1], 0);
  EXPECT_EQ(plain.Row(0, -1)[0], 0);
}

}  // namespace
}  // namespace h265_codec
