#include "vosk/src/Network/read_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace vosk {
namespace {

struct Done {
  long tag;
  std::string data;
};

// Feeds `input` in pieces cut at `cuts`, asking for the next terminator read after each result.
std::vector<Done> framesOf(const std::string& input, const std::vector<std::size_t>& cuts) {
  ReadAssembler r;
  r.readToData("\r\n\r\n", 100, 1 << 20);
  std::vector<Done> out;
  std::size_t last = 0;
  auto cutsAll = cuts;
  cutsAll.push_back(input.size());
  for (std::size_t cut : cutsAll) {
    r.append(input.data() + last, cut - last);
    last = cut;
    std::string result;
    long tag = 0;
    while (r.complete(result, tag) == ReadAssembler::Status::kComplete) {
      out.push_back({tag, result});
      r.readToData("\r\n\r\n", 100, 1 << 20);
    }
  }
  return out;
}

TEST(ReadAssembler, TerminatorIsFoundWhereverTheInputIsCut) {
  const std::string a = "GET /a RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::string b = "GET /b RTSP/1.0\r\n\r\n";
  const std::string input = a + b;
  // Every single cut point, including inside both terminators, and a cut at every byte.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    auto frames = framesOf(input, {cut});
    ASSERT_EQ(frames.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(frames[0].data, a) << "cut at " << cut;
    EXPECT_EQ(frames[1].data, b) << "cut at " << cut;
    EXPECT_EQ(frames[0].tag, 100);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < input.size(); ++i)
    everyByte.push_back(i);
  auto frames = framesOf(input, everyByte);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data + frames[1].data, input);
}

TEST(ReadAssembler, LengthReadsTakeExactlyTheirBytes) {
  ReadAssembler r;
  std::string result;
  long tag = 0;
  r.readToLength(5, 7000);
  r.append("abc", 3);
  EXPECT_EQ(r.complete(result, tag), ReadAssembler::Status::kPending);
  r.append("defgh", 5);
  ASSERT_EQ(r.complete(result, tag), ReadAssembler::Status::kComplete);
  EXPECT_EQ(result, "abcde");
  EXPECT_EQ(tag, 7000);
  EXPECT_FALSE(r.hasPendingRead());
  EXPECT_EQ(r.heldBytes(), 3u);  // "fgh" waits for the next read
  r.readToLength(0, 6000);
  ASSERT_EQ(r.complete(result, tag), ReadAssembler::Status::kComplete);
  EXPECT_EQ(result, "");
  r.readToLength(3, 6000);
  ASSERT_EQ(r.complete(result, tag), ReadAssembler::Status::kComplete);
  EXPECT_EQ(result, "fgh");
}

TEST(ReadAssembler, TerminatorReadPastItsBoundOverflows) {
  struct Case {
    std::string input;
    std::size_t bound;
    ReadAssembler::Status want;
  } cases[] = {
      {"0123456\r\n\r\n", 11, ReadAssembler::Status::kComplete},  // exactly the bound
      {"01234567\r\n\r\n", 11, ReadAssembler::Status::kOverflow},
      {std::string(10, 'x'), 11, ReadAssembler::Status::kPending},   // may still end in bound
      {std::string(11, 'x'), 11, ReadAssembler::Status::kOverflow},  // cannot end in bound
  };
  for (const auto& c : cases) {
    ReadAssembler r;
    r.readToData("\r\n\r\n", 100, c.bound);
    r.append(c.input.data(), c.input.size());
    std::string result;
    long tag = 0;
    EXPECT_EQ(r.complete(result, tag), c.want) << c.input.size() << " bytes, bound " << c.bound;
  }
}

}  // namespace
}  // namespace vosk
