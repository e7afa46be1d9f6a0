#include "base/net/net_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumora::base {
namespace {

bool AllBytes(const NetData& d, size_t from, size_t to, unsigned char v) {
  for (size_t i = from; i < to; ++i)
    if (d.GetData()[i] != v)
      return false;
  return true;
}

TEST(NetDataTest, GrowthRuleAllocatesTheNextKilobyteStepAboveTheSize) {
  const struct {
    size_t size, allocated;
  } cases[] = {{0, 0}, {1, 1024}, {1023, 1024}, {1024, 2048}, {65536, 66560}};
  for (const auto& c : cases) {
    auto d = CreateNetData(c.size);
    EXPECT_EQ(d->GetSize(), c.size);
    EXPECT_EQ(d->GetAllocatedSize(), c.allocated) << c.size;
    EXPECT_EQ(d->GetData() == nullptr, c.allocated == 0);
    if (c.allocated) {
      EXPECT_TRUE(AllBytes(*d, 0, c.allocated, 0));
    }
  }
}

TEST(NetDataTest, CopyingConstructorKeepsTheBytesAndClearsTheRoomPastThem) {
  std::vector<unsigned char> source(65536);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<unsigned char>(0x80 | (i % 127));  // never zero
  const struct {
    const unsigned char* bytes;
    size_t length, size, allocated;
  } cases[] = {
      {source.data(), 1, 1, 1024},
      {source.data(), 1023, 1023, 1024},
      {source.data(), 1024, 1024, 2048},
      {source.data(), 5000, 5000, 5120},
      {source.data(), 65536, 65536, 66560},
      {nullptr, 10, 10, 1024},
      {source.data(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = CreateNetData(c.bytes, c.length);
    ASSERT_EQ(d->GetSize(), c.size) << c.length;
    ASSERT_EQ(d->GetAllocatedSize(), c.allocated) << c.length;
    if (c.allocated == 0) {
      EXPECT_EQ(d->GetData(), nullptr);
      continue;
    }
    const size_t copied = c.bytes ? c.length : 0;
    EXPECT_EQ(std::memcmp(d->GetData(), source.data(), copied), 0) << c.length;
    EXPECT_TRUE(AllBytes(*d, copied, c.allocated, 0)) << c.length;
    d->Resize(c.allocated - 1);  // within the block: what it shows is still zero
    EXPECT_TRUE(AllBytes(*d, copied, c.allocated - 1, 0)) << c.length;
  }
}

TEST(NetDataTest, ResizeKeepsBytesWithinTheBlockAndZeroFillsANewOne) {
  NetData d(100);
  std::memset(d.GetData(), 0xFF, 100);
  d.Resize(10);
  d.Resize(100);
  EXPECT_EQ(d.GetAllocatedSize(), 1024u);
  EXPECT_TRUE(AllBytes(d, 10, 100, 0xFF));  // no clearing within the allocation
  d.Resize(5000);
  EXPECT_EQ(d.GetAllocatedSize(), 5120u);
  EXPECT_TRUE(AllBytes(d, 0, 100, 0xFF));
  EXPECT_TRUE(AllBytes(d, 100, 5120, 0));
  d.Resize(0);
  EXPECT_EQ(d.GetData(), nullptr);
  EXPECT_EQ(d.GetAllocatedSize(), 0u);
}

TEST(NetDataTest, AppendCopyAttachAndDetach) {
  NetData d(nullptr, 0);
  d.Append(reinterpret_cast<const unsigned char*>("x"), 0);
  EXPECT_EQ(d.GetData(), nullptr);
  std::vector<unsigned char> piece(700, 'a');
  d.Append(piece.data(), piece.size());
  d.Append(piece.data(), piece.size());  // crosses 1024: one reallocation
  EXPECT_EQ(d.GetSize(), 1400u);
  EXPECT_EQ(d.GetAllocatedSize(), 2048u);
  EXPECT_TRUE(AllBytes(d, 0, 1400, 'a'));
  d.Append(d.GetData(), 1400);  // its own bytes, which move with the reallocation
  EXPECT_EQ(d.GetSize(), 2800u);
  EXPECT_TRUE(AllBytes(d, 0, 2800, 'a'));

  auto* block = static_cast<unsigned char*>(std::malloc(300));
  std::memset(block, 'b', 300);
  d.Attatch(block, 300);
  EXPECT_EQ(d.GetAllocatedSize(), 300u);
  unsigned char one = 'c';
  d.Append(&one, 1);
  EXPECT_EQ(d.GetAllocatedSize(), 1024u);
  EXPECT_EQ(d.GetData()[300], 'c');
  EXPECT_TRUE(AllBytes(d, 0, 300, 'b'));

  NetData empty(0);
  d.Copy(&empty);  // copying an empty buffer empties the target
  EXPECT_EQ(d.GetData(), nullptr);
  EXPECT_EQ(d.GetSize(), 0u);

  unsigned char* kept;
  {
    NetData src(reinterpret_cast<const unsigned char*>("hello"), 5);
    NetData copy(0);
    copy.Copy(&src);
    EXPECT_EQ(std::memcmp(copy.GetData(), "hello", 5), 0);
    kept = src.Detatch();
    EXPECT_EQ(src.GetData(), nullptr);
    EXPECT_EQ(src.GetSize(), 0u);
    EXPECT_EQ(src.GetAllocatedSize(), 0u);
  }  // destroying src must not free the detached block
  EXPECT_EQ(std::memcmp(kept, "hello", 5), 0);
  std::free(kept);

  d.Copy(reinterpret_cast<const unsigned char*>("abc"), 3);
  d.Free();
  EXPECT_EQ(d.GetData(), nullptr);
}

}  // namespace
}  // namespace lumora::base
