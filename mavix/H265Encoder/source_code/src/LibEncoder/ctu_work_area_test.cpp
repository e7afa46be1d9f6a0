// The CTU work area's transfers and the coders that own work areas: a whole picture is walked CTU
// by CTU as the encoder does (load source and left, load above, "code", save bottom lines, store
// reconstruction and motion), with a stand-in coder that writes known values; every CTU must see
// exactly the picture's samples and units around it, and nothing outside the picture may be read
// into or written to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LibCommon/yuv_buffer.h"
#include "LibUtil/mem_pool.h"
#include "LibUtil/object_pool.h"
#include "ctb_enc.h"
#include "ctb_enc_wpp.h"
#include "ctu_work_area.h"

namespace h265_codec {
namespace {

constexpr uint8_t kWaSentinel = 0xEE;

uint8_t WaSource(int c, int x, int y) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 50);
}
uint8_t WaRecon(int c, int x, int y) {
  return static_cast<uint8_t>(x * 5 + y * 11 + c * 31 + 3);
}
int WaDepth(int ux, int uy) {
  return (ux + 2 * uy) & 3;
}
int WaMode(int ux, int uy) {
  return (ux * 3 + uy * 5) % 35;
}
// The deblocking marks (coded residual, edges, CU QP) of a unit.
uint16_t WaMarks(int ux, int uy) {
  return static_cast<uint16_t>(((ux * 5 + uy * 3) & 0x7F) |
                               (((ux + 2 * uy) % 52) << MinUnitInfo::kQpShift));
}

// What a coder leaves in the work area for the CTU it holds: the known reconstruction and units
// inside the picture, garbage beyond it (which must never reach a neighbour or a picture).
void WaCode(CtuWorkArea* a, int width, int height) {
  const int cx = a->CtuX(), cy = a->CtuY();
  for (int c = 0; c < 3; ++c) {
    const int size = c ? 32 : 64, s = c ? 1 : 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int px = cx * size + x, py = cy * size + y;
        const bool inside = px < (width >> s) && py < (height >> s);
        a->Rec(c)[y * size + x] = inside ? WaRecon(c, px, py) : 0xAB;
      }
  }
  for (int uy = 0; uy < 16; ++uy)
    for (int ux = 0; ux < 16; ++ux) {
      const int pux = cx * 16 + ux, puy = cy * 16 + uy;
      const bool inside = pux * 4 < width && puy * 4 < height;
      MinUnitInfo& u = a->Unit(ux, uy);
      u.Set(inside ? WaDepth(pux, puy) : 7, inside ? WaMode(pux, puy) : 33);
      u.marks = inside ? WaMarks(pux, puy) : 0xFFFF;
      u.mv[0] = static_cast<int16_t>(pux);
      u.mv[1] = static_cast<int16_t>(-puy);
    }
}

void WaFill(YuvBuffer* b, int pad, uint8_t v) {
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0;
    for (int y = -pad; y < (b->Height() >> s) + pad; ++y)
      for (int x = -pad; x < (b->Width() >> s) + pad; ++x)
        b->Row(c, y)[x] = v;
  }
}

struct WaCase {
  int width, height;  // aligned picture sizes (multiples of 8)
};

class CtuWorkAreaWalk : public ::testing::TestWithParam<WaCase> {};

TEST_P(CtuWorkAreaWalk, EveryCtuSeesThePictureAroundItAndWritesOnlyInsideIt) {
  const int W = GetParam().width, H = GetParam().height;
  const int cols = (W + 63) / 64, rows = (H + 63) / 64;
  MemPool pool;
  YuvBuffer src, recon;
  ASSERT_TRUE(src.Create(W, H, &pool, 32, 0, 0));
  ASSERT_TRUE(recon.Create(W, H, &pool, 16, 80, 72));
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < (c ? H / 2 : H); ++y)
      for (int x = 0; x < (c ? W / 2 : W); ++x)
        src.Row(c, y)[x] = WaSource(c, x, y);
  constexpr int kPad = 8;
  WaFill(&recon, kPad, kWaSentinel);
  CtuLineBuffers lines;
  ASSERT_TRUE(lines.Create(W, H, &pool));
  ASSERT_EQ(lines.CtuCols(), cols);
  for (int c = 0; c < 3; ++c)
    std::fill(lines.Line(c), lines.Line(c) + (cols + 1) * (c ? 32 : 64), kWaSentinel);
  std::vector<MinUnitInfo> field(static_cast<size_t>(cols) * rows * 256);

  const int cls = MemPool::SizeClass(CtuWorkArea::BlockSize());
  const size_t busyBefore = pool.BusyCount(cls);
  {
    CtuWorkArea a;
    ASSERT_TRUE(a.Attach(&pool));
    EXPECT_EQ(pool.BusyCount(cls), busyBefore + 1);
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < cols; ++cx) {
        SCOPED_TRACE(::testing::Message() << W << "x" << H << " CTU " << cx << "," << cy);
        a.LoadSource(src, cx, cy);
        if (cx > 0)
          a.LoadLeft();
        a.LoadAbove(lines, cx, cy);
        EXPECT_EQ(a.Cols(), std::min(64, W - 64 * cx));
        EXPECT_EQ(a.Rows(), std::min(64, H - 64 * cy));
        for (int c = 0; c < 3; ++c) {
          const int size = c ? 32 : 64, s = c ? 1 : 0;
          const int pw = W >> s, ph = H >> s, left = cx * size, top = cy * size;
          for (int y = 0; y < (a.Rows() >> s); ++y)
            for (int x = 0; x < (a.Cols() >> s); ++x)
              ASSERT_EQ(a.Src(c)[y * size + x], WaSource(c, left + x, top + y))
                  << "source of plane " << c << " at " << x << "," << y;
          if (cx > 0) {
            for (int y = 0; y < std::min(size, ph - top); ++y)
              ASSERT_EQ(a.Left(c)[y], WaRecon(c, left - 1, top + y)) << "left of plane " << c;
          }
          if (cy > 0) {
            for (int x = 0; x < 2 * size && left + x < pw; ++x)
              ASSERT_EQ(a.Above(c)[x], WaRecon(c, left + x, top - 1)) << "above of plane " << c;
            if (cx > 0) {
              EXPECT_EQ(a.Above(c)[-1], WaRecon(c, left - 1, top - 1)) << "corner of " << c;
            }
          }
        }
        for (int uy = 0; uy < 16 && (cy * 16 + uy) * 4 < H; ++uy) {
          const MinUnitInfo& u = a.Unit(-1, uy);
          if (cx == 0) {
            EXPECT_EQ(u.word, MinUnitInfo::kUnknown) << "left unit " << uy;
          } else {
            EXPECT_EQ(u.Depth(), WaDepth(cx * 16 - 1, cy * 16 + uy)) << "left unit " << uy;
            EXPECT_EQ(u.Mode(), WaMode(cx * 16 - 1, cy * 16 + uy)) << "left unit " << uy;
            EXPECT_EQ(u.marks, WaMarks(cx * 16 - 1, cy * 16 + uy)) << "left unit " << uy;
          }
        }
        for (int ux = 0; ux < 17; ++ux) {
          const MinUnitInfo& u = a.Unit(ux, -1);
          const int pux = cx * 16 + ux;
          if (cy == 0 || (ux == 16 && cx == cols - 1)) {
            EXPECT_EQ(u.word, MinUnitInfo::kUnknown) << "above unit " << ux;
          } else if (pux * 4 < W) {
            // Depth carries over (split contexts); the mode is DC (another CTU row).
            EXPECT_EQ(u.Depth(), WaDepth(pux, cy * 16 - 1)) << "above unit " << ux;
            EXPECT_EQ(u.Mode(), 1) << "above unit " << ux;
            // What the deblocking reads of the unit above stays as it was.
            EXPECT_EQ(u.marks, WaMarks(pux, cy * 16 - 1)) << "above unit " << ux;
          }
        }
        WaCode(&a, W, H);
        if (cy < rows - 1)
          a.SaveBottom(&lines, cx);
        a.StoreRecon(&recon, cx, cy);
        a.StoreMotionField(field.data(), cols, cx, cy);
      }
    }
  }
  EXPECT_EQ(pool.BusyCount(cls), busyBefore);

  // The reconstruction holds every CTU's samples and nothing spilled past the picture.
  for (int c = 0; c < 3; ++c) {
    const int s = c ? 1 : 0, pw = W >> s, ph = H >> s;
    for (int y = -kPad; y < ph + kPad; ++y)
      for (int x = -kPad; x < pw + kPad; ++x) {
        const bool inside = x >= 0 && y >= 0 && x < pw && y < ph;
        ASSERT_EQ(recon.Row(c, y)[x], inside ? WaRecon(c, x, y) : kWaSentinel)
            << "reconstruction of plane " << c << " at " << x << "," << y;
      }
    // Line buffer columns past the picture were never written.
    const int size = c ? 32 : 64;
    for (int x = pw; x < (cols + 1) * size; ++x)
      ASSERT_EQ(lines.Line(c)[x], kWaSentinel) << "line of plane " << c << " at " << x;
  }
  for (int puy = 0; puy < rows * 16; ++puy)
    for (int pux = 0; pux < cols * 16; ++pux) {
      const MinUnitInfo& u = field[static_cast<size_t>(puy) * cols * 16 + pux];
      ASSERT_EQ(u.mv[0], pux) << "motion field at " << pux << "," << puy;
      ASSERT_EQ(u.mv[1], -puy) << "motion field at " << pux << "," << puy;
      if (pux * 4 < W && puy * 4 < H) {
        ASSERT_EQ(u.Mode(), WaMode(pux, puy)) << "motion field at " << pux << "," << puy;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         CtuWorkAreaWalk,
                         ::testing::Values(WaCase{8, 8},
                                           WaCase{64, 64},
                                           WaCase{104, 72},
                                           WaCase{136, 8},
                                           WaCase{8, 136},
                                           WaCase{200, 136},
                                           WaCase{648, 488},
                                           WaCase{8192, 64}),
                         [](const ::testing::TestParamInfo<WaCase>& i) {
                           return std::to_string(i.param.width) + "x" +
                                  std::to_string(i.param.height);
                         });

TEST(CtuLineBuffers, RefusesAnEmptyPicture) {
  MemPool pool;
  CtuLineBuffers lines;
  EXPECT_FALSE(lines.Create(0, 64, &pool));
  EXPECT_FALSE(lines.Create(64, -8, &pool));
  EXPECT_TRUE(lines.Create(8, 8, &pool));
  EXPECT_EQ(lines.CtuCols(), 1);
}

// A pool of coders that runs dry clones one: the clone has a work area of its own from the same
// memory pool, given back when the coder pool goes.
TEST(CtuCoderPool, ClonesTakeTheirOwnWorkAreaFromTheEncodersPool) {
  MemPool pool;
  const int cls = MemPool::SizeClass(CtuWorkArea::BlockSize());
  {
    auto proto = std::make_unique<CCtbEnc>();
    ASSERT_TRUE(proto->AttachWorkArea(&pool));
    ObjectPool<CCtbEnc> coders;
    ASSERT_TRUE(coders.Create(1, proto.release()));
    CCtbEnc* first = coders.Acquire();
    CCtbEnc* second = coders.Acquire();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->Area().Src(0), second->Area().Src(0));
    EXPECT_EQ(second->Area().Pool(), &pool);
    EXPECT_EQ(pool.BusyCount(cls), 2u);
    EXPECT_EQ(coders.Release(second), 0u);
    EXPECT_EQ(coders.Release(second), kObjectPoolNotBusy);
    EXPECT_EQ(coders.Release(first), 0u);
  }
  EXPECT_EQ(pool.BusyCount(cls), 0u);
  EXPECT_EQ(pool.FreeCount(cls), 2u);
}

// A clone is of its prototype's kind (a wavefront row's encoder clones into one) and keeps its
// intra search and palette decider.
TEST(CtuCoderPool, ClonesKeepTheKindOfTheirPrototype) {
  MemPool pool;
  for (bool wpp : {false, true})
    for (bool full : {false, true}) {
      SCOPED_TRACE(std::to_string(wpp) + std::to_string(full));
      std::unique_ptr<CCtbEnc> proto;
      if (wpp)
        proto = std::make_unique<CCtbEncWpp>(full);
      else
        proto = std::make_unique<CCtbEnc>(full);
      ASSERT_TRUE(proto->AttachWorkArea(&pool, true));
      std::unique_ptr<CCtbEnc> clone(proto->Clone());
      ASSERT_NE(clone, nullptr);
      EXPECT_EQ(dynamic_cast<CCtbEncWpp*>(clone.get()) != nullptr, wpp);
      EXPECT_EQ(clone->FullIntraSearch(), full);
      EXPECT_TRUE(clone->HasPaletteDecider());
    }
}

}  // namespace
}  // namespace h265_codec
