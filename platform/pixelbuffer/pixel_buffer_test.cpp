#include "platform/pixelbuffer/pixel_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace pb = platform::pixelbuffer;

namespace {

struct LayoutCase {
  uint32_t format;
  int planes;
  size_t min_row0;
  int32_t rows1;
};

TEST(PixelBuffer, OwnMemoryLayoutPerFormat) {
  // 101 x 51: odd sizes show how chroma planes round up.
  const LayoutCase cases[] = {
      {pb::k32ARGB, 0, 404, 0},
      {pb::k32BGRA, 0, 404, 0},
      {pb::k24RGB, 0, 303, 0},
      {pb::k422YUYV, 0, 204, 0},
      {pb::k420Planar, 3, 101, 26},
      {pb::k420BiPlanarFull, 2, 101, 26},
      {pb::k420BiPlanarVideo, 2, 101, 26},
      {pb::k420PlanarFull, 3, 101, 26},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.format);
    pb::PixelBuffer* b = pb::create(c.format, 101, 51, pb::kAttrOpenGLCompatible);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pb::plane_count(b), c.planes);
    EXPECT_EQ(pb::is_planar(b), c.planes > 0);
    EXPECT_GE(pb::bytes_per_row_of_plane(b, 0), c.min_row0);
    EXPECT_EQ(pb::bytes_per_row_of_plane(b, 0) % 64, 0u);
    EXPECT_EQ(pb::height_of_plane(b, 0), 51);
    if (c.planes > 1) {
      EXPECT_EQ(pb::height_of_plane(b, 1), c.rows1);
      EXPECT_EQ(pb::width_of_plane(b, 1), 51);
    }
    EXPECT_EQ(pb::attributes(b), pb::kAttrOpenGLCompatible);
    pb::release(b);
  }
}

TEST(PixelBuffer, RefusesUnknownFormatsAndSizes) {
  EXPECT_EQ(pb::create(0, 16, 16, 0), nullptr);
  EXPECT_EQ(pb::create(pb::fourcc('x', 'x', 'x', 'x'), 16, 16, 0), nullptr);
  EXPECT_EQ(pb::create(pb::k32BGRA, 0, 16, 0), nullptr);
  EXPECT_EQ(pb::create(pb::k32BGRA, 16, -1, 0), nullptr);
  EXPECT_EQ(pb::create(pb::k32BGRA, 100000, 16, 0), nullptr);
  EXPECT_EQ(pb::format_plane_count(pb::k420BiPlanarVideo), 2);
  EXPECT_EQ(pb::format_plane_count(pb::k32ARGB), 0);
  EXPECT_EQ(pb::format_plane_count(7), -1);
}

TEST(PixelBuffer, AddressesOnlyWhileLocked) {
  pb::PixelBuffer* b = pb::create(pb::k420BiPlanarVideo, 64, 32, 0);
  EXPECT_EQ(pb::base_address_of_plane(b, 0), nullptr);
  EXPECT_EQ(pb::unlock_base_address(b, 0), -1);  // nothing locked
  ASSERT_EQ(pb::lock_base_address(b, pb::kLockReadOnly), 0);
  EXPECT_EQ(pb::unlock_base_address(b, 0), -1);  // a read lock is not a write lock
  auto* y = static_cast<uint8_t*>(pb::base_address_of_plane(b, 0));
  auto* uv = static_cast<uint8_t*>(pb::base_address_of_plane(b, 1));
  ASSERT_NE(y, nullptr);
  ASSERT_NE(uv, nullptr);
  EXPECT_GE(uv, y + pb::bytes_per_row_of_plane(b, 0) * 32);
  EXPECT_EQ(pb::base_address_of_plane(b, 2), nullptr);
  EXPECT_EQ(pb::unlock_base_address(b, pb::kLockReadOnly), 0);
  EXPECT_EQ(pb::base_address_of_plane(b, 0), nullptr);
  pb::release(b);
  EXPECT_EQ(pb::lock_base_address(nullptr, 0), -1);
}

struct Producer {
  int released = 0;
  void* seen = nullptr;
  static void back(void* ctx, void* base) {
    auto* p = static_cast<Producer*>(ctx);
    ++p->released;
    p->seen = base;
  }
};

TEST(PixelBuffer, WrappedMemoryGoesBackOnLastRelease) {
  std::vector<uint8_t> mem(128 * 20);
  void* base[] = {mem.data()};
  size_t rows_bytes[] = {128};
  int32_t rows[] = {20};
  Producer producer;
  pb::PixelBuffer* b =
      pb::wrap(pb::k32BGRA, 32, 20, 1, base, rows_bytes, rows, Producer::back, &producer);
  ASSERT_NE(b, nullptr);
  pb::retain(b);
  EXPECT_EQ(pb::retain_count(b), 2);
  pb::lock_base_address(b, 0);
  EXPECT_EQ(pb::base_address(b), mem.data());
  EXPECT_EQ(pb::bytes_per_row(b), 128u);
  pb::unlock_base_address(b, 0);
  pb::release(b);
  EXPECT_EQ(producer.released, 0);
  pb::release(b);
  EXPECT_EQ(producer.released, 1);
  EXPECT_EQ(producer.seen, mem.data());
}

TEST(PixelBuffer, WrapChecksPlanesAgainstTheFormat) {
  std::vector<uint8_t> mem(4096);
  void* one[] = {mem.data()};
  void* two[] = {mem.data(), mem.data() + 2048};
  size_t short_row[] = {100};
  size_t ok_rows[] = {64, 64};
  int32_t r1[] = {16};
  int32_t r2[] = {16, 8};
  int32_t few[] = {16, 7};
  Producer producer;
  // BGRA 32 wide needs 128 bytes a row.
  EXPECT_EQ(pb::wrap(pb::k32BGRA, 32, 16, 1, one, short_row, r1, Producer::back, &producer),
            nullptr);
  // A two-plane format given one plane, and a chroma plane one row short.
  EXPECT_EQ(pb::wrap(pb::k420BiPlanarFull, 64, 16, 1, one, ok_rows, r1, nullptr, nullptr), nullptr);
  EXPECT_EQ(pb::wrap(pb::k420BiPlanarFull, 64, 16, 2, two, ok_rows, few, nullptr, nullptr),
            nullptr);
  pb::PixelBuffer* b =
      pb::wrap(pb::k420BiPlanarFull, 64, 16, 2, two, ok_rows, r2, nullptr, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pb::height_of_plane(b, 1), 8);
  pb::release(b);
  EXPECT_EQ(producer.released, 0);
}

}  // namespace
