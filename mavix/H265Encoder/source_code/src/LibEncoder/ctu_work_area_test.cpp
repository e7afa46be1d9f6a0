// The CTU work area: taken from the encoder's pool, loaded with the CTU's source samples (only
// those inside the picture) and given back with its coder.
#include <gtest/gtest.h>

#include "LibUtil/mem_pool.h"
#include "ctu_coder.h"

namespace h265_codec {
namespace {

uint8_t WorkAreaSample(int c, int x, int y) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 50);
}

TEST(CtuWorkArea, LoadsTheCtuFromThePictureAndReturnsToThePool) {
  MemPool pool;
  YuvBuffer src;
  ASSERT_TRUE(src.Create(104, 72, &pool, 32, 0, 0));
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? 36 : 72); ++y)
      for (int x = 0; x < (c ? 52 : 104); ++x)
        src.Row(c, y)[x] = WorkAreaSample(c, x, y);
  const int cls = MemPool::SizeClass(64 * 64 + 2 * 32 * 32);
  {
    CtuCoder coder;
    ASSERT_TRUE(coder.AttachWorkArea(&pool));
    EXPECT_EQ(pool.BusyCount(cls), 1u);
    struct Case {
      int cx, cy, cols, rows;  // luma samples inside the picture
    } const cases[] = {{0, 0, 64, 64}, {1, 0, 40, 64}, {0, 1, 64, 8}, {1, 1, 40, 8}};
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "CTU " << k.cx << "," << k.cy);
      coder.LoadSourceCtu(src, k.cx, k.cy);
      for (int c = 0; c < 3; ++c) {
        const int s = c ? 1 : 0, size = 64 >> s;
        for (int y = 0; y < (k.rows >> s); ++y)
          for (int x = 0; x < (k.cols >> s); ++x) {
            const int px = k.cx * size + x, py = k.cy * size + y;
            ASSERT_EQ(*coder.SourceAt(c, px, py), WorkAreaSample(c, px, py))
                << "plane " << c << " at " << px << "," << py;
          }
      }
    }
  }
  EXPECT_EQ(pool.BusyCount(cls), 0u);
  EXPECT_EQ(pool.FreeCount(cls), 1u);
}

}  // namespace
}  // namespace h265_codec
