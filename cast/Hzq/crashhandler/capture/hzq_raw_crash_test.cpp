#include "capture/hzq_raw_crash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

hzq::raw::Collection sampleCollection() {
  hzq::raw::Collection c{};
  c.header.signo = 11;
  c.header.crashTid = 9;
  std::strcpy(c.header.expType, "std::logic_error");
  hzq::raw::Thread t{};
  t.tid = 9;
  t.frameCount = 2;
  t.frames[0] = 0x10;
  t.frames[1] = 0x20;
  std::strcpy(t.name, "worker");
  c.threads = {t, t};
  hzq::raw::Module m{};
  m.base = 0x1000;
  std::strcpy(m.path, "/lib/x.so");
  c.modules = {m};
  c.state = hzq::raw::encodeState({{'E', "", "started"}, {'U', "k", "v"}});
  return c;
}

}  // namespace

TEST(HzqRawCrashTest, CollectionRoundTrips) {
  auto bytes = hzq::raw::encodeCollection(sampleCollection());
  auto back = hzq::raw::decodeCollection(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header.signo, 11);
  EXPECT_STREQ(back->header.expType, "std::logic_error");
  ASSERT_EQ(back->threads.size(), 2u);
  EXPECT_EQ(back->threads[1].frames[1], 0x20u);
  EXPECT_STREQ(back->threads[0].name, "worker");
  ASSERT_EQ(back->modules.size(), 1u);
  EXPECT_STREQ(back->modules[0].path, "/lib/x.so");
  auto state = hzq::raw::decodeState(back->state);
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state[1].kind, 'U');
  EXPECT_EQ(state[1].key, "k");
  EXPECT_EQ(state[1].value, "v");
}

TEST(HzqRawCrashTest, MalformedCollectionsAreRefused) {
  auto good = hzq::raw::encodeCollection(sampleCollection());
  using Mutate = void (*)(std::vector<char>&);
  struct {
    const char* what;
    Mutate mutate;
  } cases[] = {
      {"empty", [](std::vector<char>& b) { b.clear(); }},
      {"short header", [](std::vector<char>& b) { b.resize(sizeof(hzq::raw::Header) - 1); }},
      {"cut body", [](std::vector<char>& b) { b.pop_back(); }},
      {"extra byte", [](std::vector<char>& b) { b.push_back(0); }},
      {"magic", [](std::vector<char>& b) { b[0] ^= 1; }},
      {"version", [](std::vector<char>& b) { b[offsetof(hzq::raw::Header, version)] = 9; }},
      {"thread count",
       [](std::vector<char>& b) {
         uint32_t n = hzq::raw::kMaxThreads + 1;
         std::memcpy(b.data() + offsetof(hzq::raw::Header, threadCount), &n, 4);
       }},
      {"module count",
       [](std::vector<char>& b) {
         uint32_t n = 0xffffffff;
         std::memcpy(b.data() + offsetof(hzq::raw::Header, moduleCount), &n, 4);
       }},
      {"state size",
       [](std::vector<char>& b) {
         uint32_t n = hzq::raw::kStateSize + 1;
         std::memcpy(b.data() + offsetof(hzq::raw::Header, stateSize), &n, 4);
       }},
      {"exception frames",
       [](std::vector<char>& b) {
         uint32_t n = hzq::raw::kMaxFrames + 1;
         std::memcpy(b.data() + offsetof(hzq::raw::Header, expFrameCount), &n, 4);
       }},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.mutate(bytes);
    EXPECT_FALSE(hzq::raw::decodeCollection(bytes.data(), bytes.size())) << c.what;
  }
  EXPECT_FALSE(hzq::raw::decodeCollection(nullptr, 100));
}

TEST(HzqRawCrashTest, UnendedTextsAndFrameCountsAreHeldInTheirFields) {
  auto c = sampleCollection();
  std::memset(c.header.expType, 'x', sizeof(c.header.expType));
  std::memset(c.threads[0].name, 'y', sizeof(c.threads[0].name));
  c.threads[0].frameCount = 100000;
  std::memset(c.modules[0].path, 'z', sizeof(c.modules[0].path));
  auto bytes = hzq::raw::encodeCollection(c);
  auto back = hzq::raw::decodeCollection(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::strlen(back->header.expType), sizeof(c.header.expType) - 1);
  EXPECT_EQ(std::strlen(back->threads[0].name), sizeof(c.threads[0].name) - 1);
  EXPECT_EQ(back->threads[0].frameCount, uint32_t{hzq::raw::kMaxFrames});
  EXPECT_EQ(std::strlen(back->modules[0].path), sizeof(c.modules[0].path) - 1);
}

TEST(HzqRawCrashTest, MalformedStateEntriesAreDropped) {
  struct {
    std::string text;
    size_t entries;
  } cases[] = {
      {"", 0},
      {"E\x1f\x1fvalue\x1e", 1},
      {"E\x1f\x1f"
       "cut",
       0},                      // no end mark
      {"EE\x1fk\x1fv\x1e", 0},  // a kind of two letters
      {"U\x1fnovalue\x1e", 0},  // one separator only
      {"U\x1fk\x1fv\x1e\x1eS\x1f"
       "a\x1f"
       "b\x1e",
       2},  // an empty entry between two
  };
  for (const auto& c : cases)
    EXPECT_EQ(hzq::raw::decodeState(c.text).size(), c.entries) << c.text;
}
