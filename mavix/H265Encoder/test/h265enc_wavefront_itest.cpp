// Wavefront rows and kernel levels change nothing in the stream; long runs keep their POCs; big
// pictures come out whole.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>

#include "LibEncoder/hevc_encode.h"
#include "h265enc_stream_util.h"

extern char** environ;

namespace h265_stream_test {
namespace {

using h265_codec::CHevcEncode;
using h265_codec::EncodeRequest;
using h265_codec::EncodeResult;
using h265_codec::HevcEncConfig;
using h265_codec::NalUnitEntry;
using h265_codec::SourcePicture;
using h265_harness::Picture;

std::vector<Picture> WfContent(h265_harness::Content c, int w, int h, int frames) {
  std::vector<Picture> pics;
  std::string err;
  EXPECT_TRUE(h265_harness::GenerateContent(c, w, h, frames, 9, &pics, &err)) << err;
  return pics;
}

HevcEncConfig WfConfig(int w, int h, int threads, bool wppAlone) {
  HevcEncConfig cfg = h265_codec::DefaultConfig(1, 1);
  cfg.width = w;
  cfg.height = h;
  cfg.threads = threads;
  cfg.wppWithoutThreads = wppAlone ? 1 : 0;
  cfg.qpMin = cfg.qpMax = cfg.initQp = 27;
  return cfg;
}

TEST(H265EncWavefront, ThreadCountsGiveIdenticalStreamsThatDecode) {
  const auto pics = WfContent(h265_harness::Content::kPanels, 264, 200, 3);
  const std::vector<int> kinds = {0, 4, 1};
  std::vector<int> eps;
  const std::vector<uint8_t> alone = EncodeCore(WfConfig(264, 200, 1, true), pics, kinds, &eps);
  EXPECT_EQ(eps, (std::vector<int>{3, 3, 3}));
  for (int threads : {2, 3, 4, 8}) {
    EXPECT_EQ(EncodeCore(WfConfig(264, 200, threads, false), pics, kinds, nullptr), alone)
        << threads << " threads";
  }
  // Without wavefronts the stream is another one, and carries no entry points.
  std::vector<int> none;
  EXPECT_NE(EncodeCore(WfConfig(264, 200, 1, false), pics, kinds, &none), alone);
  EXPECT_EQ(none, (std::vector<int>{0, 0, 0}));
  for (auto d : {h265_harness::Decoder::kAvcodec, h265_harness::Decoder::kLibde265}) {
    std::vector<Picture> decoded;
    std::string err;
    ASSERT_TRUE(h265_harness::DecodeStream(d, alone, &decoded, &err)) << err;
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_GT(h265_harness::PsnrY(pics[0], decoded[0]), 30.0);
  }
}

// Encode mode 7 (the screen-content mode: its tools, rate control with CU QP deltas and four
// threads) decodes to the encoder's own reconstruction, picture by picture, with more CTU rows
// than threads, as at 1080 lines; and at the fixed QP the encoder control gives it (controls 28
// and 29 together).
TEST(H265EncWavefront, EncodeModeSevenDecodesToTheReconstruction) {
  for (auto content : {h265_harness::Content::kText, h265_harness::Content::kPan}) {
    SCOPED_TRACE(h265_harness::ContentName(content));
    const auto pics = WfContent(content, 640, 448, 5);
    VCodecParams p = DefaultParams(640, 448, 0);
    p.preset = 7;
    p.threads = 4;
    p.qpMin = 18;
    p.qpMax = 40;
    p.bitrate = 1500;
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, pics, {0, 4, 4, 4, 4}, &clip)) << clip.error;
    EXPECT_EQ(clip.callbacks, 5);
    EXPECT_EQ(DecodeAndCompare(clip), "");
    ClipResult fixed;
    ASSERT_TRUE(EncodeClip(p, pics, {0, 4, 4, 4, 4}, &fixed, [](H265Enc& e) {
      e.SetQpBounds(20, 20);
    })) << fixed.error;
    EXPECT_EQ(DecodeAndCompare(fixed), "");
  }
}

TEST(H265EncWavefront, FullHdCarriesSixteenEntryPoints) {
  std::vector<Picture> pics(1, Picture(1920, 1080));
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < pics[0].planes[c].size(); ++i)
      pics[0].planes[c][i] = static_cast<uint8_t>((i % 1920) / 8 + c * 40);
  std::vector<int> eps;
  const auto stream = EncodeCore(WfConfig(1920, 1080, 4, false), pics, {0}, &eps);
  EXPECT_EQ(eps, std::vector<int>{16});
  std::vector<Picture> decoded;
  std::string err;
  ASSERT_TRUE(h265_harness::DecodeStream(h265_harness::Decoder::kLibde265, stream, &decoded, &err))
      << err;
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].height, 1080);
}

TEST(H265EncLongRun, ThreeHundredPicturesAfterOneIdr) {
  // A slowly changing picture: every one differs, so each P picture is really coded.
  std::vector<Picture> pics;
  for (int i = 0; i < 300; ++i) {
    Picture p(64, 64);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < p.PlaneHeight(c); ++y)
        for (int x = 0; x < p.PlaneWidth(c); ++x)
          p.At(c, x, y) = static_cast<uint8_t>(x * 3 + y + i + c * 50);
    pics.push_back(std::move(p));
  }
  std::vector<int> kinds(300, 4);
  kinds[0] = 0;
  VCodecParams params = DefaultParams(64, 64, 32);
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(params, pics, kinds, &clip)) << clip.error;
  ASSERT_EQ(clip.recon.size(), 300u);
  EXPECT_EQ(clip.callbacks, 300);
  // The decoders put pictures out in POC order: equal pictures in equal order mean the POCs
  // (with their 8-bit LSBs wrapping past 256) are right.
  EXPECT_EQ(DecodeAndCompare(clip), "");
}

TEST(H265EncBuffers, LargeOutputsAndFullRangeNoiseAtQpZero) {
  struct Case {
    int w, h;
    int noiseRows;  // luma rows of full-range noise from the top; the rest is flat
    size_t minBytes;
  };
  // A single noisy CTU tests the reserve; a 4K picture whose output passes 999,999 bytes
  // needs more than the initial output buffer, and the larger one serves the next picture (a
  // band of noise gets there without the time of a whole noisy 4K picture).
  const Case cases[] = {{64, 64, 64, 6000}, {3840, 2160, 160, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::mt19937 rng(3);
    std::vector<Picture> pics(2, Picture(c.w, c.h));
    for (Picture& p : pics)
      for (int k = 0; k < 3; ++k) {
        const size_t noisy =
            static_cast<size_t>(k ? c.w / 2 : c.w) * (k ? c.noiseRows / 2 : c.noiseRows);
        for (size_t i = 0; i < p.planes[k].size(); ++i)
          p.planes[k][i] =
              i < noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(60 + 30 * k);
      }
    ClipResult clip;
    VCodecParams params = DefaultParams(c.w, c.h, 0);
    params.threads = 2;
    ASSERT_TRUE(EncodeClip(params, pics, {0, 4}, &clip)) << clip.error;
    ASSERT_EQ(clip.units.size(), 2u);
    EXPECT_GT(clip.units[0].size(), c.minBytes);
    EXPECT_GT(clip.units[1].size(), c.minBytes);
    EXPECT_EQ(DecodeAndCompare(clip), "");
  }
}

void WfCollect(void* owner, const uint8_t* data, uint32_t size, uint32_t, float) {
  static_cast<std::vector<std::vector<uint8_t>>*>(owner)->emplace_back(data, data + size);
}

void SizeChangeDecodes(int threads) {
  struct Step {
    int w, h, pictures;
  };
  // Down, back up, beyond the largest size opened, and an odd size.
  const Step steps[] = {{96, 64, 2}, {40, 24, 2}, {96, 64, 1}, {200, 136, 2}, {33, 17, 2}};
  H265Enc enc;
  VCodecParams params = DefaultParams(96, 64, 27);
  params.threads = threads;
  ASSERT_EQ(enc.Open(params), 1);
  std::vector<std::vector<uint8_t>> units;
  enc.SetOutputCallback(&units, WfCollect, nullptr);
  const std::string dump = UniqueTempPath("sizes.yuv");
  std::vector<char> path(dump.begin(), dump.end());
  path.push_back('\0');
  ASSERT_EQ(enc.Control(kCtlDumpPath, path.data()), 1);
  int32_t kind = 4;
  enc.Control(kCtlFrameType, &kind);
  std::vector<size_t> firstUnit;
  for (const Step& s : steps) {
    int32_t wh[2] = {s.w, s.h};
    ASSERT_EQ(enc.Control(kCtlSize, wh), 1);
    firstUnit.push_back(units.size());
    for (const Picture& p : WfContent(h265_harness::Content::kPanels, s.w, s.h, s.pictures)) {
      const std::vector<uint8_t> yuv = ToI420(p);
      ASSERT_EQ(enc.Encode(yuv.data(), static_cast<uint32_t>(yuv.size()), 0), 1);
    }
  }
  enc.Close();
  std::vector<uint8_t> dumped;
  std::string err;
  ASSERT_TRUE(h265_harness::ReadFileBytes(dump, &dumped, &err)) << err;
  std::remove(dump.c_str());
  size_t dumpPos = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The conformance window of the size, and its pictures from the dump.
    const int aw = (s.w + 7) & ~7, ah = (s.h + 7) & ~7;
    const int cw = aw - 2 * ((aw - s.w) >> 1), ch = ah - 2 * ((ah - s.h) >> 1);
    std::vector<Picture> expected;
    for (int k = 0; k < s.pictures; ++k) {
      Picture p(cw, ch);
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(dumpPos + p.planes[c].size(), dumped.size());
        std::copy(dumped.begin() + dumpPos, dumped.begin() + dumpPos + p.planes[c].size(),
                  p.planes[c].begin());
        dumpPos += p.planes[c].size();
      }
      expected.push_back(std::move(p));
    }
    std::vector<uint8_t> segment;
    for (size_t u = firstUnit[i]; u < firstUnit[i] + s.pictures; ++u)
      segment.insert(segment.end(), units[u].begin(), units[u].end());
    // Each size starts with the parameter sets and an IDR.
    ASSERT_GT(segment.size(), 5u);
    EXPECT_EQ((segment[4] >> 1) & 63, 32);
    for (auto d : {h265_harness::Decoder::kAvcodec, h265_harness::Decoder::kLibde265}) {
      std::vector<Picture> decoded;
      ASSERT_TRUE(h265_harness::DecodeStream(d, segment, &decoded, &err)) << err;
      auto diff = h265_harness::FirstDifference(expected, decoded);
      EXPECT_FALSE(diff.has_value()) << h265_harness::DecoderName(d) << ": " << diff->Describe();
    }
  }
  EXPECT_EQ(dumpPos, dumped.size());
}

// With 3 threads the wavefront's task manager made for the largest size so far serves the
// smaller ones after it (its first rows), and is made again beyond it.
TEST(H265EncSizeChange, EverySizeDecodesFromItsOwnIdr) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    SizeChangeDecodes(threads);
  }
}

TEST(H265EncQpDelta, CtuQpsCodedAsDeltasDecodeBitExactly) {
  struct Case {
    const char* name;
    int threads;
    bool wppAlone;
    int sliceQp;
    std::function<int(int, int)> qp;
  };
  const Case cases[] = {
      {"deltas of 5 and beyond", 1, false, 30,
       [](int a, int q) { return q + ((a % 3) - 1) * (5 + a % 4); }},
      {"far jumps wrap modulo 52", 1, false, 26, [](int a, int) { return a % 2 ? 51 : 0; }},
      {"wavefront rows restart the predictor", 3, false, 22,
       [](int a, int q) { return q + (a * 7) % 11 - 5; }},
      {"one worker", 1, true, 37, [](int a, int q) { return q - a % 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HevcEncConfig cfg = WfConfig(200, 136, c.threads, c.wppAlone);
    cfg.qpMin = cfg.qpMax = cfg.initQp = c.sliceQp;
    const auto pics = WfContent(h265_harness::Content::kTexture, 200, 136, 2);
    const std::string dump = UniqueTempPath("qp.yuv");
    const auto stream = EncodeCore(cfg, pics, {0, 4}, nullptr, c.qp, dump);
    std::vector<Picture> recon;
    std::string err;
    ASSERT_TRUE(h265_harness::ReadYuvFile(dump, 200, 136, &recon, &err)) << err;
    std::remove(dump.c_str());
    ClipResult clip;
    clip.stream = stream;
    clip.recon = recon;
    EXPECT_EQ(DecodeAndCompare(clip), "");
    // Different CTU QPs give a different stream from the slice QP alone.
    EXPECT_NE(stream, EncodeCore(cfg, pics, {0, 4}, nullptr));
  }
}

// ---- Kernel levels: the stream of a child process at each level ----

constexpr char kWfStreamEnv[] = "H265ENC_TEST_STREAM_TO";

std::vector<uint8_t> WfLevelStream() {
  const auto pics = WfContent(h265_harness::Content::kTexture, 136, 72, 2);
  HevcEncConfig cfg = WfConfig(136, 72, 2, false);
  cfg.complexity = 0;
  cfg.intraSwitch1 = cfg.intraSwitch2 = 1;
  cfg.signHiding = 1;
  return EncodeCore(cfg, pics, {0, 4}, nullptr);
}

// A child started with the variable set writes its stream and leaves before any test runs.
const bool g_wfChildDone = [] {
  const char* out = std::getenv(kWfStreamEnv);
  if (!out || !*out)
    return false;
  const std::vector<uint8_t> s = WfLevelStream();
  FILE* f = std::fopen(out, "wb");
  const bool ok = f && std::fwrite(s.data(), 1, s.size(), f) == s.size();
  if (f)
    std::fclose(f);
  std::_Exit(ok ? 0 : 3);
}();

bool WfRunChild(const char* level, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("H265ENC_CPU=", 0) != 0 && v.rfind(kWfStreamEnv, 0) != 0)
      env.push_back(v);
  }
  if (level)
    env.push_back(std::string("H265ENC_CPU=") + level);
  env.push_back(std::string(kWfStreamEnv) + "=" + out);
  std::vector<char*> envp;
  for (auto& v : env)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(H265EncKernelLevels, StreamsAreByteIdenticalAtEveryLevel) {
  ASSERT_FALSE(g_wfChildDone);
  std::vector<uint8_t> first;
  for (const char* level : {"none", "sse2", "ssse3", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(level ? level : "processor");
    const std::string path = UniqueTempPath("level.hevc");
    ASSERT_TRUE(WfRunChild(level, path));
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(h265_harness::ReadFileBytes(path, &bytes, &err)) << err;
    std::remove(path.c_str());
    ASSERT_FALSE(bytes.empty());
    if (first.empty())
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
}

}  // namespace
}  // namespace h265_stream_test

namespace h265_stream_test {
namespace {

// Each in-loop filter switch alone and both together: every stream decodes exactly to the
// reconstruction in both decoders, and each filter changes the reconstruction.
TEST(H265EncLoopFilters, EachSwitchDecodesExactlyAndChangesThePicture) {
  struct Case {
    const char* name;
    h265_harness::Content content;
    int w, h, qp, threads;
    bool saoPays;  // at QP 51 the rate weight keeps SAO off on this content
  };
  const Case cases[] = {
      {"text qp 37, 3 threads", h265_harness::Content::kText, 200, 136, 37, 3, true},
      {"pan qp 51 (strong filtering)", h265_harness::Content::kPan, 136, 72, 51, 1, false},
      {"panels qp 22, 8 threads", h265_harness::Content::kPanels, 264, 200, 22, 8, true},
  };
  for (const Case& c : cases) {
    const auto pics = WfContent(c.content, c.w, c.h, 3);
    std::vector<std::vector<Picture>> recons;
    for (int sw = 0; sw < 4; ++sw) {
      SCOPED_TRACE(std::string(c.name) + (sw & 1 ? " deblocking" : "") + (sw & 2 ? " sao" : ""));
      HevcEncConfig cfg = WfConfig(c.w, c.h, c.threads, false);
      cfg.qpMin = cfg.qpMax = cfg.initQp = c.qp;
      cfg.deblocking = static_cast<uint8_t>(sw & 1);
      cfg.sao = static_cast<uint8_t>(sw >> 1);
      ClipResult clip;
      const std::string dump = UniqueTempPath("filters.yuv");
      clip.stream = EncodeCore(cfg, pics, {0, 4, 1}, nullptr, nullptr, dump);
      ASSERT_TRUE(h265_harness::ReadYuvFile(dump, c.w, c.h, &clip.recon, &clip.error))
          << clip.error;
      std::remove(dump.c_str());
      ASSERT_EQ(clip.recon.size(), 3u);
      EXPECT_EQ(DecodeAndCompare(clip), "");
      recons.push_back(clip.recon);
    }
    for (int sw = 1; sw < 4; ++sw)
      if (sw != 2 || c.saoPays) {
        EXPECT_NE(recons[sw][0].planes[0], recons[0][0].planes[0]) << c.name << " switches " << sw;
      }
  }
}

}  // namespace
}  // namespace h265_stream_test

namespace h265_stream_test {
namespace {

// SAO records of every kind forced onto the CTUs (after the encoder's own decision), so that
// each syntax and application case reaches both decoders: off, band offset at positions 0 to
// 28, edge classes with luma only or chroma only, merges left and up.
void ForcedSaoRecord(int cx, int cy, h265_codec::SaoPicture* sp) {
  using namespace h265_codec;
  SaoCtbParam& p = sp->At(cx, cy);
  p = SaoCtbParam();
  const int pattern = (cx + 3 * cy) % 7;
  auto edge = [&p](int c, int m) {
    const int8_t o[4] = {static_cast<int8_t>(m), static_cast<int8_t>(7 - m),
                         static_cast<int8_t>(-m), static_cast<int8_t>(-1)};
    std::memcpy(p.offset[c], o, 4);
  };
  auto band = [&p](int c, int pos) {
    p.bandPos[c] = static_cast<uint8_t>(pos);
    const int8_t o[4] = {7, -3, 0, 2};
    std::memcpy(p.offset[c], o, 4);
  };
  switch (pattern) {
    case 1:  // band offsets: position 28 (the highest the syntax reaches without wrapping) for luma
      p.type[0] = p.type[1] = kSaoBand;
      band(0, 28);
      band(1, 0);
      band(2, 16);
      break;
    case 2:  // luma edge class 1, chroma off
      p.type[0] = kSaoEdgeVer;
      edge(0, 2);
      break;
    case 3:  // luma off, chroma edge class 0
      p.type[1] = kSaoEdgeHor;
      edge(1, 3);
      edge(2, 1);
      break;
    case 4:
      if (cx > 0) {
        p = sp->At(cx - 1, cy);
        p.mergeLeft = 1;
        p.mergeUp = 0;
      }
      break;
    case 5:
      if (cy > 0) {
        p = sp->At(cx, cy - 1);
        p.mergeLeft = 0;
        p.mergeUp = 1;
      }
      break;
    case 6:  // luma edge class 0, chroma band offset
      p.type[0] = kSaoEdgeHor;
      edge(0, 4);
      p.type[1] = kSaoBand;
      band(1, 12);
      band(2, 20);
      break;
    default:
      break;
  }
  p.applied[0] = p.applied[1] = 0;
}

TEST(H265EncLoopFilters, ForcedSaoRecordsDecodeExactly) {
  struct Case {
    h265_harness::Content content;
    int w, h, threads;
  };
  const Case cases[] = {
      {h265_harness::Content::kText, 456, 200, 3},
      {h265_harness::Content::kPan, 136, 72, 1},
      {h265_harness::Content::kPanels, 64, 264, 2},
      {h265_harness::Content::kNoise, 8, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto pics = WfContent(c.content, c.w, c.h, 2);
    const std::string dump = UniqueTempPath("forced_sao.yuv");
    ClipResult clip;
    clip.stream = EncodeCore(WfConfig(c.w, c.h, c.threads, false), pics, {0, 4}, nullptr, nullptr,
                             dump, ForcedSaoRecord);
    ASSERT_TRUE(h265_harness::ReadYuvFile(dump, c.w, c.h, &clip.recon, &clip.error)) << clip.error;
    std::remove(dump.c_str());
    EXPECT_EQ(DecodeAndCompare(clip), "");
  }
}

}  // namespace
}  // namespace h265_stream_test
