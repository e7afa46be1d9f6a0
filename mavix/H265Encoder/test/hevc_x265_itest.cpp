// The harness proven on an independent encoder: Debian's x265 CLI encodes every generated
// content; both decoders must decode its stream to exactly its reconstruction. Then the tool
// reports a single changed sample of the dump at its picture, plane and position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "hevc_check.h"
#include "hevc_harness.h"
#include "hevc_syntax_reader.h"

extern char** environ;

namespace h265_harness {
namespace {

// The test's scratch folder, made at first use and removed with its streams at exit.
std::string TempDir() {
  struct Scratch {
    std::string path;
    Scratch() {
      std::string t = std::string(::testing::TempDir()) + "h265_x265_XXXXXX";
      std::vector<char> buf(t.begin(), t.end());
      buf.push_back('\0');
      if (const char* d = mkdtemp(buf.data()))
        path = d;
    }
    ~Scratch() {
      std::error_code ec;
      if (!path.empty())
        std::filesystem::remove_all(path, ec);
    }
  };
  static const Scratch scratch;
  return scratch.path.empty() ? std::string("/tmp") : scratch.path;
}

// Runs a program with its arguments (no shell); returns its exit status.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

struct Encoded {
  std::vector<Picture> source, recon;
  std::vector<uint8_t> stream;
  std::string streamPath, reconPath;
};

// x265 needs even sizes for 4:2:0; odd sizes are coded padded by repetition. extra, when
// given, replaces the fastest preset and the key interval of 2.
bool EncodeWithX265(Content c,
                    int width,
                    int height,
                    int frames,
                    Encoded* e,
                    std::string* err,
                    const std::vector<std::string>& extra = {}) {
  std::vector<Picture> pics;
  if (!GenerateContent(c, width, height, frames, 11, &pics, err))
    return false;
  const int w = (width + 1) & ~1, h = (height + 1) & ~1;
  for (Picture& p : pics)
    e->source.push_back(PadTo(p, w, h));
  const std::string base =
      TempDir() + "/" + ContentName(c) + "_" + std::to_string(width) + "x" + std::to_string(height);
  const std::string in = base + "_in.yuv";
  e->streamPath = base + ".hevc";
  e->reconPath = base + "_recon.yuv";
  if (!WriteYuvFile(in, e->source, err))
    return false;
  std::vector<std::string> argv = {"x265",
                                   "--input",
                                   in,
                                   "--input-res",
                                   std::to_string(w) + "x" + std::to_string(h),
                                   "--fps",
                                   "30",
                                   "--frames",
                                   std::to_string(frames),
                                   "--bframes",
                                   "0",
                                   "--pools",
                                   "1",
                                   "--frame-threads",
                                   "1",
                                   "--recon",
                                   e->reconPath,
                                   "--output",
                                   e->streamPath,
                                   "--log-level",
                                   "error"};
  if (extra.empty())
    argv.insert(argv.end(), {"--preset", "ultrafast", "--keyint", "2"});
  else
    argv.insert(argv.end(), extra.begin(), extra.end());
  const int status = RunProgram(argv);
  if (status != 0) {
    *err = "x265 failed with status " + std::to_string(status);
    return false;
  }
  return ReadYuvFile(e->reconPath, w, h, &e->recon, err) &&
         ReadFileBytes(e->streamPath, &e->stream, err);
}

TEST(HarnessWithX265, EveryContentDecodesToTheReconstructionInBothDecoders) {
  for (auto [w, h] : {std::pair{416, 240}, std::pair{641, 481}}) {
    for (Content c : kAllContent) {
      SCOPED_TRACE(std::string(ContentName(c)) + " " + std::to_string(w) + "x" + std::to_string(h));
      Encoded e;
      std::string err;
      // An I and a P picture.
      ASSERT_TRUE(EncodeWithX265(c, w, h, 2, &e, &err)) << err;
      ASSERT_EQ(e.recon.size(), 2u);
      for (Decoder d : {Decoder::kAvcodec, Decoder::kLibde265}) {
        std::vector<Picture> decoded;
        ASSERT_TRUE(DecodeStream(d, e.stream, &decoded, &err)) << DecoderName(d) << ": " << err;
        auto diff = FirstDifference(e.recon, decoded);
        EXPECT_FALSE(diff.has_value()) << DecoderName(d) << ": " << diff->Describe();
        // A real encode, not a copy: the reconstruction approximates the source.
        EXPECT_GT(PsnrY(e.source[0], decoded[0]), 25.0) << DecoderName(d);
      }
    }
  }
}

// The syntax reader proven on an independent encoder's partitions: with the rectangular and
// asymmetric inter partitions on, x265's P pictures of moving content carry every partition
// kind the standard allows at their CU sizes (NxN inter CUs need a smallest CU above 8x8), and
// the reader parses each substream to its end (and refuses the stream cut short or with a byte
// inverted); both decoders give x265's reconstruction.
TEST(HarnessWithX265, TheReaderParsesEveryInterPartition) {
  int parts[hevc_reader::kInterPartCount] = {};
  int secondReference = 0;
  for (Content c : kAllContent) {
    SCOPED_TRACE(ContentName(c));
    Encoded e;
    std::string err;
    ASSERT_TRUE(EncodeWithX265(c, 416, 240, 8, &e, &err,
                               {"--preset", "slow", "--rect", "--amp", "--no-weightp", "--keyint",
                                "60", "--ref", "2", "--aq-mode", "0", "--qp", "24"}))
        << err;
    for (Decoder d : {Decoder::kAvcodec, Decoder::kLibde265}) {
      std::vector<Picture> decoded;
      ASSERT_TRUE(DecodeStream(d, e.stream, &decoded, &err)) << DecoderName(d) << ": " << err;
      auto diff = FirstDifference(e.recon, decoded);
      EXPECT_FALSE(diff.has_value()) << DecoderName(d) << ": " << diff->Describe();
    }
    hevc_reader::ReadCounts counts;
    ASSERT_TRUE(hevc_reader::ReadStream(e.stream, &counts, &err)) << err;
    EXPECT_EQ(counts.pictures, 8);
    for (int k = 0; k < hevc_reader::kInterPartCount; ++k)
      parts[k] += counts.interParts[k];
    secondReference += counts.refIdxAbove0;
    // Damaged: cut short, or a byte inverted among the P pictures' slice data.
    std::vector<uint8_t> cut(e.stream.begin(), e.stream.end() - 3);
    EXPECT_FALSE(hevc_reader::ReadStream(cut, &counts, &err));
    std::vector<uint8_t> flipped = e.stream;
    flipped[flipped.size() * 3 / 4] ^= 0xFF;
    EXPECT_FALSE(hevc_reader::ReadStream(flipped, &counts, &err));
  }
  static const char* const kNames[hevc_reader::kInterPartCount] = {
      "2Nx2N", "2NxN", "Nx2N", "NxN", "2NxnU", "2NxnD", "nLx2N", "nRx2N"};
  for (int k = 0; k < hevc_reader::kInterPartCount; ++k) {
    std::printf("%s: %d\n", kNames[k], parts[k]);
    if (k == hevc_reader::kPartNxN) {
      EXPECT_EQ(parts[k], 0);
    } else {
      EXPECT_GT(parts[k], 0) << kNames[k];
    }
  }
  // Two references: some prediction units name the second.
  EXPECT_GT(secondReference, 0);
}

TEST(HarnessWithX265, ToolReportsAChangedSampleAndDamagedStreams) {
  Encoded e;
  std::string err;
  ASSERT_TRUE(EncodeWithX265(Content::kPanels, 416, 240, 3, &e, &err)) << err;
  CheckArgs args;
  ASSERT_TRUE(ParseCheckArgs({"decode", "--stream", e.streamPath, "--size", "416x240", "--recon",
                              e.reconPath, "--dump", TempDir() + "/dump"},
                             &args, &err))
      << err;
  auto run = [&](std::string* text) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    const int status = RunCheck(args, out);
    std::fclose(out);
    *text = std::string(buf, len);
    std::free(buf);
    return status;
  };
  std::string text;
  EXPECT_EQ(run(&text), 0) << text;
  EXPECT_NE(text.find("match"), std::string::npos);

  // One chroma sample of picture 2 changed in the dump.
  std::vector<Picture> changed = e.recon;
  changed[2].At(2, 150, 77) ^= 0x10;
  const std::string changedPath = TempDir() + "/changed_recon.yuv";
  ASSERT_TRUE(WriteYuvFile(changedPath, changed, &err));
  args.recon = changedPath;
  EXPECT_EQ(run(&text), 1);
  EXPECT_NE(text.find("picture 2 plane Cr CTU (4,2) sample (150,77)"), std::string::npos) << text;
  std::vector<Picture> written;
  ASSERT_TRUE(
      ReadYuvFile(TempDir() + "/dump_avcodec_picture2_expected.yuv", 416, 240, &written, &err))
      << err;
  EXPECT_EQ(written[0], changed[2]);
  ASSERT_TRUE(
      ReadYuvFile(TempDir() + "/dump_avcodec_picture2_actual.yuv", 416, 240, &written, &err));
  EXPECT_EQ(written[0], e.recon[2]);

  // A stream cut in its last picture: fewer pictures or a decoding error, never a match.
  std::vector<uint8_t> cut(e.stream.begin(), e.stream.begin() + e.stream.size() * 3 / 4);
  const std::string cutPath = TempDir() + "/cut.hevc";
  FILE* f = std::fopen(cutPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(cut.data(), 1, cut.size(), f);
  std::fclose(f);
  args.recon = e.reconPath;
  args.stream = cutPath;
  EXPECT_NE(run(&text), 0) << text;
}

}  // namespace
}  // namespace h265_harness
