#include "base/mx_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool mx_mem_test_all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0)
      return false;
  }
  return true;
}

// A block handed back dirty must come back zero-filled: the allocator is free to reuse it.
TEST(MxMem, AllocIsZeroFilledEvenAfterADirtyBlockOfTheSameSizeWasFreed) {
  for (size_t n : {size_t{1}, size_t{24}, size_t{200}, size_t{4096}, size_t{70000}}) {
    SCOPED_TRACE(n);
    void* dirty = mx_mem_alloc(n);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xA5, n);
    mx_mem_free(dirty);
    void* p = mx_mem_alloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(mx_mem_test_all_zero(p, n));
    mx_mem_free(p);
  }
}

TEST(MxMem, ZeroBytesStillGiveABlockAndFreeIgnoresNull) {
  void* p = mx_mem_alloc(0);
  EXPECT_NE(p, nullptr);
  mx_mem_free(p);
  mx_mem_free(nullptr);
}

TEST(MxMem, DupCopiesTheBytesIntoABlockOfItsOwn) {
  const char text[] = "mavix";
  auto* copy = static_cast<char*>(mx_mem_dup(text, sizeof text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, "mavix");
  mx_mem_free(copy);
}

}  // namespace
