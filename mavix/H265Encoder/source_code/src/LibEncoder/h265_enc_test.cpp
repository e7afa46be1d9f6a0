// The public encoder: open, controls, refusals, the access units it returns, and the reference
// pictures the core encoder keeps between pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "h265_enc.h"
#include "hevc_encode.h"

namespace {

struct VcOutputs {
  std::vector<std::vector<uint8_t>> units;
  std::vector<float> qps;
};

void VcCollect(void* owner, const uint8_t* data, uint32_t size, uint32_t, float qp) {
  auto* o = static_cast<VcOutputs*>(owner);
  o->units.emplace_back(data, data + size);
  o->qps.push_back(qp);
}

// NAL unit types of an access unit, in order.
std::vector<int> VcNalTypes(const std::vector<uint8_t>& au) {
  std::vector<int> types;
  for (size_t i = 0; i + 4 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) {
      types.push_back((au[i + 4] >> 1) & 63);
      i += 4;
    }
  return types;
}

VCodecParams VcParams(int w, int h) {
  VCodecParams p;
  p.width = w;
  p.height = h;
  p.bitrate = 1000;
  p.frameRate = 30;
  p.qpMin = 30;
  p.qpMax = 30;
  return p;
}

std::vector<uint8_t> VcPicture(int w, int h, uint8_t seed) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2 + 1);
  for (size_t i = 0; i < pic.size(); ++i)
    pic[i] = static_cast<uint8_t>((i * 7 + seed * 13) ^ (i >> 5));
  return pic;
}

TEST(H265Enc, OpenTwiceKeepsTheFirstParameters) {
  H265Enc enc;
  ASSERT_EQ(enc.Open(VcParams(64, 48)), 1);
  EXPECT_EQ(enc.Open(VcParams(128, 96)), 1);
  int32_t w = 0, h = 0;
  enc.Control(kCtlGetWidth, &w);
  enc.Control(kCtlGetHeight, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
}

TEST(H265Enc, OpenRefusesUnusableSizesAndRates) {
  struct Case {
    int w, h, fps;
    int expected;
  };
  const Case cases[] = {
      {0, 64, 30, 0},  {64, 0, 30, 0}, {-8, 64, 30, 0},       {64, 64, 0, 0},
      {64, 64, -1, 0}, {1, 1, 30, 1},  {65536, 65536, 30, 0}, {40000, 40000, 30, 0},
  };
  for (const Case& c : cases) {
    H265Enc enc;
    VCodecParams p = VcParams(c.w, c.h);
    p.frameRate = c.fps;
    EXPECT_EQ(enc.Open(p), c.expected) << c.w << "x" << c.h << "@" << c.fps;
  }
}

TEST(H265Enc, QpRangeAtOpenGivesThePictureQp) {
  struct Case {
    int qpMin, qpMax;
    float expectedQp;
  };
  // A range turns rate control on: the first picture takes the initial QP of the bits per
  // pixel (26 for 1000 kbit/s at 16x16 and 30 fps) inside the range; equal limits fix the QP.
  const Case cases[] = {{30, 20, 26.0f}, {20, 30, 26.0f}, {30, 40, 30.0f}, {-1, 30, 26.0f},
                        {22, 52, 26.0f}, {51, 51, 51.0f}, {20, 24, 24.0f}};
  for (const Case& c : cases) {
    H265Enc enc;
    VCodecParams p = VcParams(16, 16);
    p.qpMin = c.qpMin;
    p.qpMax = c.qpMax;
    ASSERT_EQ(enc.Open(p), 1);
    VcOutputs out;
    enc.SetOutputCallback(&out, VcCollect, nullptr);
    auto pic = VcPicture(16, 16, 1);
    ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 1);
    ASSERT_EQ(out.qps.size(), 1u);
    EXPECT_EQ(out.qps[0], c.expectedQp) << c.qpMin << ".." << c.qpMax;
  }
}

TEST(H265Enc, ControlTable) {
  H265Enc enc;
  VCodecParams p = VcParams(32, 32);
  p.frameRate = 300;
  p.bitrate = 1234;
  ASSERT_EQ(enc.Open(p), 1);
  uint8_t fps = 0;
  EXPECT_EQ(enc.Control(kCtlGetFrameRate, &fps), 1);
  EXPECT_EQ(fps, 44);
  int32_t v = 0;
  EXPECT_EQ(enc.Control(kCtlGetBitrate, &v), 1);
  EXPECT_EQ(v, 1234);
  // Same bitrate: accepted, nothing to do; 0: stored but the encoder keeps working.
  v = 1234;
  EXPECT_EQ(enc.Control(kCtlBitrate, &v), 1);
  v = 0;
  EXPECT_EQ(enc.Control(kCtlBitrate, &v), 1);
  EXPECT_EQ(enc.Control(kCtlGetBitrate, &v), 1);
  EXPECT_EQ(v, 0);
  for (int32_t t = 46; t <= 52; ++t)
    EXPECT_EQ(enc.Control(t, &v), 0) << t;
  for (int32_t t : {0, 4, 10, 26, 30, 53, 56, 1000})
    EXPECT_EQ(enc.Control(t, &v), 0) << t;
  int id = 0;
  EXPECT_EQ(enc.GetCodecId(&id), 1);
  EXPECT_EQ(id, 11);
  VCodecDefaults d;
  d.width = 1920;
  d.height = 1080;
  VCodecDefaults* dp = &d;
  EXPECT_EQ(enc.GetDefaultParams(&dp), 1);
  EXPECT_EQ(d.rate, 1920 * 1080 * 30 / 256);
}

TEST(H265Enc, RefusedEncodesReturnZeroWithoutOutput) {
  H265Enc enc;
  auto pic = VcPicture(32, 32, 2);
  EXPECT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 0);  // not open
  ASSERT_EQ(enc.Open(VcParams(32, 32)), 1);
  VcOutputs out;
  enc.SetOutputCallback(&out, VcCollect, nullptr);
  EXPECT_EQ(enc.Encode(nullptr, 2000, 0), 0);
  EXPECT_EQ(enc.Encode(pic.data(), 0, 0), 0);
  EXPECT_EQ(enc.Encode(pic.data(), 32 * 32 * 3 / 2 - 1, 0), 0);
  int32_t kind = 5;
  enc.Control(kCtlFrameType, &kind);
  EXPECT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 0);
  kind = -1;
  enc.Control(kCtlFrameType, &kind);
  EXPECT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 0);
  EXPECT_TRUE(out.units.empty());
  kind = 0;
  enc.Control(kCtlFrameType, &kind);
  EXPECT_EQ(enc.Encode(pic.data(), 32 * 32 * 3 / 2, 0), 1);
  EXPECT_EQ(out.units.size(), 1u);
}

TEST(H265Enc, AccessUnitsCarryParameterSetsOnlyWithIdrs) {
  H265Enc enc;
  ASSERT_EQ(enc.Open(VcParams(64, 64)), 1);
  VcOutputs out;
  enc.SetOutputCallback(&out, VcCollect, nullptr);
  // Kind index 4 first: a new stream must start with an IDR whatever is asked.
  const int kinds[] = {4, 0, 4, 1, 3, 2, 0};
  for (int k : kinds) {
    int32_t kind = k;
    enc.Control(kCtlFrameType, &kind);
    auto pic = VcPicture(64, 64, static_cast<uint8_t>(k));
    ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 1);
  }
  ASSERT_EQ(out.units.size(), 7u);
  const std::vector<int> idr = {32, 33, 34, 19};
  const std::vector<int> p = {1};
  EXPECT_EQ(VcNalTypes(out.units[0]), idr);
  EXPECT_EQ(VcNalTypes(out.units[1]), idr);
  for (int i = 2; i < 6; ++i)
    EXPECT_EQ(VcNalTypes(out.units[i]), p) << i;
  EXPECT_EQ(VcNalTypes(out.units[6]), idr);
}

TEST(H265Enc, SizeChangesStartWithAnIdr) {
  H265Enc enc;
  ASSERT_EQ(enc.Open(VcParams(64, 64)), 1);
  VcOutputs out;
  enc.SetOutputCallback(&out, VcCollect, nullptr);
  int32_t kind = 4;
  enc.Control(kCtlFrameType, &kind);
  struct Step {
    int w, h;
  };
  const Step steps[] = {{64, 64}, {64, 64}, {32, 24}, {32, 24}, {200, 136}, {200, 136}, {8, 8}};
  int lastW = 64, lastH = 64;
  for (const Step& s : steps) {
    const bool change = s.w != lastW || s.h != lastH;
    if (change) {
      int32_t wh[2] = {s.w, s.h};
      ASSERT_EQ(enc.Control(kCtlSize, wh), 1);
      lastW = s.w;
      lastH = s.h;
    }
    auto pic = VcPicture(s.w, s.h, 3);
    const size_t before = out.units.size();
    ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 1);
    ASSERT_EQ(out.units.size(), before + 1);
    const std::vector<int> types = VcNalTypes(out.units.back());
    EXPECT_EQ(types.front(), change || before == 0 ? 32 : 1) << s.w << "x" << s.h;
  }
  int32_t bad[2] = {0, 16};
  EXPECT_EQ(enc.Control(kCtlSize, bad), 0);
  int32_t w = 0;
  enc.Control(kCtlGetWidth, &w);
  EXPECT_EQ(w, 8);
}

// The reference pictures held after each picture of a kind sequence.
// The columns and rows that the alignment to 8 adds repeat the last source column and row, in
// every plane, whatever the buffer held before.
TEST(HevcEncodeInput, AlignmentRepeatsTheLastColumnAndRow) {
  using namespace h265_codec;
  struct Case {
    int w, h;
  } const cases[] = {{13, 11}, {8, 9}, {17, 8}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    HevcEncConfig cfg = DefaultConfig(1, 1);
    cfg.qpMax = cfg.qpMin;  // a fixed QP
    cfg.width = c.w;
    cfg.height = c.h;
    CHevcEncode core;
    ASSERT_EQ(core.Open(cfg), 0u);
    const int cw = c.w / 2, ch = c.h / 2;
    std::vector<uint8_t> planes[3];
    SourcePicture src;
    src.width = c.w;
    src.height = c.h;
    for (int p = 0; p < 3; ++p) {
      const int w = p ? cw : c.w, h = p ? ch : c.h;
      src.stride[p] = w + 3;
      planes[p].assign(static_cast<size_t>(src.stride[p]) * (h > 0 ? h : 1), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          planes[p][static_cast<size_t>(y * src.stride[p] + x)] =
              static_cast<uint8_t>(10 + x * 9 + y * 17 + p * 40);
      src.plane[p] = planes[p].data();
    }
    EncodeRequest req;
    req.source = &src;
    NalUnitEntry nal;
    EncodeResult res;
    ASSERT_LT(core.Encode(req, &nal, &res), 0x80000000u);
    const PlanePicture& in = core.InputPicture();
    EXPECT_EQ(in.Width() % 8, 0);
    EXPECT_EQ(in.Height() % 8, 0);
    for (int p = 0; p < 3; ++p) {
      const int w = p ? cw : c.w, h = p ? ch : c.h;
      if (w <= 0 || h <= 0)
        continue;  // a plane with no samples is filled flat
      for (int y = 0; y < (p ? in.Height() / 2 : in.Height()); ++y)
        for (int x = 0; x < (p ? in.Width() / 2 : in.Width()); ++x) {
          const int sx = std::min(x, w - 1), sy = std::min(y, h - 1);
          ASSERT_EQ(in.Row(p, y)[x], static_cast<uint8_t>(10 + sx * 9 + sy * 17 + p * 40))
              << "plane " << p << " at " << x << "," << y;
        }
    }
  }
}

TEST(HevcEncodeReferences, HeldPicturesFollowTheKinds) {
  using namespace h265_codec;
  struct Case {
    const char* name;
    int refCount;
    std::vector<int> kinds;
    std::vector<std::vector<int>> held;  // after each picture
  };
  const Case cases[] = {
      {"kind 1 chain", 1, {0, 1, 1, 1}, {{0}, {0, 1}, {1, 2}, {2, 3}}},
      {"key pictures bound the references", 3, {0, 1, 1, 1}, {{0}, {0, 1}, {1, 2}, {2, 3}}},
      {"three references and the kept key",
       3,
       {0, 4, 4, 4, 4},
       {{0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}}},
      // A kind-3 picture never reaches behind the kind-1 picture before it.
      {"kind 3 after kind 1", 3, {0, 4, 1, 3, 3}, {{0}, {0, 1}, {0, 2}, {2, 3}, {2, 3, 4}}},
      {"IDR releases everything", 1, {0, 1, 1, 0, 1}, {{0}, {0, 1}, {1, 2}, {0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HevcEncConfig cfg = DefaultConfig(1, 1);
    cfg.qpMax = cfg.qpMin;  // a fixed QP
    cfg.width = 16;
    cfg.height = 16;
    cfg.refCount = c.refCount;
    CHevcEncode core;
    ASSERT_EQ(core.Open(cfg), 0u);
    std::vector<uint8_t> pic(16 * 16 * 3 / 2, 90);
    SourcePicture src;
    src.width = src.height = 16;
    src.plane[0] = pic.data();
    src.plane[1] = pic.data() + 256;
    src.plane[2] = pic.data() + 320;
    src.stride[0] = 16;
    src.stride[1] = src.stride[2] = 8;
    size_t maxHeld = 0;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EncodeRequest req;
      req.kind = c.kinds[i];
      req.source = &src;
      NalUnitEntry nal;
      EncodeResult res;
      ASSERT_LT(core.Encode(req, &nal, &res), 0x80000000u);
      std::vector<int32_t> held = core.HeldPocs();
      std::sort(held.begin(), held.end());
      EXPECT_EQ(std::vector<int>(held.begin(), held.end()), c.held[i]) << "picture " << i;
      // Held pictures are the busy ones of the picture pool; released ones are reused, so the
      // pool never holds more than the most references held plus the picture being coded.
      EXPECT_EQ(core.ReconPicturesHeld(), held.size()) << "picture " << i;
      maxHeld = std::max(maxHeld, held.size());
      EXPECT_LE(core.ReconPictures(), maxHeld + 1) << "picture " << i;
    }
  }
}

// The CTU coders (one per wavefront row in flight) and the header writers (one per worker
// thread) are made at open; coding pictures and writing parameter sets takes them from their
// pools and gives every one back, so the pools never grow. The wavefront's wait counters: rows
// that take turns never wait on the row above, and a picture with more rows than worker threads
// waits for a free one, one with fewer never.
TEST(HevcEncodePools, CodersAndWritersAreMadeAtOpenAndReturnedAfterEachPicture) {
  using namespace h265_codec;
  enum Wait { kNever, kSome, kAny };  // kAny: as the threads' timing has it
  struct Case {
    int w, h, threads;
    bool wppAlone;
    size_t coders, writers;
    int rowThreads;  // the threads the rows run on (the caller's: 1)
    Wait above, thread;
  };
  const Case cases[] = {
      // no wavefronts: one coder for the whole picture
      {264, 200, 1, false, 1, 1, 1, kNever, kNever},
      // wavefronts on one thread: the rows take turns
      {264, 200, 1, true, 1, 1, 1, kNever, kNever},
      // 4 rows, 3 at a time
      {264, 200, 3, false, 3, 3, 3, kAny, kSome},
      // more threads than rows: one coder per row
      {264, 200, 8, false, 4, 8, 4, kAny, kNever},
      // a single CTU row
      {40, 24, 8, false, 1, 8, 1, kNever, kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << ", " << c.threads << " threads"
                                      << (c.wppAlone ? ", rows alone" : ""));
    HevcEncConfig cfg = DefaultConfig(1, 1);
    cfg.qpMax = cfg.qpMin;  // a fixed QP
    cfg.width = c.w;
    cfg.height = c.h;
    cfg.threads = c.threads;
    cfg.wppWithoutThreads = c.wppAlone ? 1 : 0;
    CHevcEncode core;
    ASSERT_EQ(core.Open(cfg), 0u);
    EXPECT_EQ(core.CtuCoders(), c.coders);
    EXPECT_EQ(core.BitWriters(), c.writers);
    std::vector<uint8_t> pic = VcPicture(c.w, c.h, 5);
    SourcePicture src;
    src.width = c.w;
    src.height = c.h;
    src.plane[0] = pic.data();
    src.plane[1] = pic.data() + c.w * c.h;
    src.plane[2] = src.plane[1] + (c.w / 2) * (c.h / 2);
    src.stride[0] = c.w;
    src.stride[1] = src.stride[2] = c.w / 2;
    for (int kind : {0, 4, 1}) {
      EncodeRequest req;
      req.kind = kind;
      req.source = &src;
      NalUnitEntry nal;
      EncodeResult res;
      ASSERT_LT(core.Encode(req, &nal, &res), 0x80000000u) << "kind " << kind;
      NalUnitEntry sets[3];
      int n = 0;
      ASSERT_LT(core.GetParameterSets(sets, &n), 0x80000000u);
      EXPECT_EQ(n, 3);
      EXPECT_EQ(core.CtuCoders(), c.coders) << "kind " << kind;
      EXPECT_EQ(core.CtuCodersBusy(), 0u) << "kind " << kind;
      EXPECT_EQ(core.BitWriters(), c.writers) << "kind " << kind;
      EXPECT_EQ(core.BitWritersBusy(), 0u) << "kind " << kind;
    }
    const CHevcEncode::WavefrontWaits w = core.Waits();
    EXPECT_EQ(w.wpp, c.threads > 1 || c.wppAlone);
    EXPECT_EQ(w.threads, c.rowThreads);
    for (auto [wait, ns] : {std::pair{c.above, w.rowAboveNs}, std::pair{c.thread, w.threadNs}}) {
      if (wait == kNever) {
        EXPECT_EQ(ns, 0);
      } else if (wait == kSome) {
        EXPECT_GT(ns, 0);
      }
    }
  }
}

}  // namespace

namespace {

long VcFileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

TEST(H265Enc, ASecondDumpFileClosesTheFirst) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/h265enc_dump_" + std::to_string(::getpid());
  const std::string first = base + "_a.yuv", second = base + "_b.yuv";
  H265Enc enc;
  // 20x12 is coded as 24x16 and cropped back to its conformance window.
  ASSERT_EQ(enc.Open(VcParams(20, 12)), 1);
  auto pic = VcPicture(20, 12, 4);
  std::vector<char> p1(first.begin(), first.end()), p2(second.begin(), second.end());
  p1.push_back('\0');
  p2.push_back('\0');
  ASSERT_EQ(enc.Control(kCtlDumpPath, p1.data()), 1);
  ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 1);
  ASSERT_EQ(enc.Control(kCtlDumpPath, p2.data()), 1);
  ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 1), 1);
  ASSERT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 2), 1);
  const long picture = 20 * 12 * 3 / 2;
  EXPECT_EQ(VcFileSize(first), picture);
  EXPECT_EQ(VcFileSize(second), 2 * picture);
  std::vector<char> missing = {'/', 'n', 'o', '/', 's', 'u', 'c', 'h', '/', 'x', '\0'};
  EXPECT_EQ(enc.Control(kCtlDumpPath, missing.data()), 0);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace

// A QP range turns rate control on, which divides by the bitrate: 0 or less is refused at open
// and by a reconfigure; a fixed QP needs none.
TEST(H265Enc, RateControlNeedsABitrate) {
  using namespace h265_codec;
  const struct {
    int bitrate, qpMin, qpMax, expected;
  } cases[] = {{0, 20, 40, 0}, {-5, 0, 51, 0}, {0, 30, 30, 1}, {1, 20, 40, 1}};
  for (const auto& c : cases) {
    H265Enc enc;
    VCodecParams p = VcParams(64, 48);
    p.bitrate = c.bitrate;
    p.qpMin = c.qpMin;
    p.qpMax = c.qpMax;
    EXPECT_EQ(enc.Open(p), c.expected) << c.bitrate << " " << c.qpMin << ".." << c.qpMax;
  }
  HevcEncConfig cfg = DefaultConfig(1, 1);
  cfg.width = 64;
  cfg.height = 64;
  cfg.bitrate = 500;
  CHevcEncode core;
  ASSERT_EQ(core.Open(cfg), 0u);
  cfg.bitrate = 0;
  EXPECT_NE(core.Reconfigure(cfg), 0u);
}

// Without rate control each picture takes the fixed QP in force, also after a reconfigure that
// keeps the encoder's shape and after one that rebuilds it.
TEST(HevcEncode, FixedQpFollowsEachReconfigure) {
  using namespace h265_codec;
  HevcEncConfig cfg = DefaultConfig(1, 1);
  cfg.width = 32;
  cfg.height = 32;
  cfg.qpMax = cfg.qpMin = 30;
  CHevcEncode core;
  ASSERT_EQ(core.Open(cfg), 0u);
  std::vector<uint8_t> planes[3];
  SourcePicture src;
  src.width = src.height = 64;
  for (int p = 0; p < 3; ++p) {
    src.stride[p] = p ? 32 : 64;
    planes[p].assign(static_cast<size_t>(src.stride[p]) * (p ? 32 : 64), 0);
    for (size_t i = 0; i < planes[p].size(); ++i)
      planes[p][i] = static_cast<uint8_t>(i * 7 + p * 50);
    src.plane[p] = planes[p].data();
  }
  const struct { int w, qp; } steps[] = {{32, 30}, {32, 36}, {64, 36}, {64, 51}, {64, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.w << " QP " << step.qp);
    cfg.width = cfg.height = step.w;
    cfg.qpMax = cfg.qpMin = step.qp;
    ASSERT_EQ(core.Reconfigure(cfg), 0u);
    src.width = src.height = step.w;
    EncodeRequest req;
    req.source = &src;
    NalUnitEntry nal;
    EncodeResult res;
    ASSERT_LT(core.Encode(req, &nal, &res), 0x80000000u);
    EXPECT_EQ(res.qp, step.qp);
    EXPECT_EQ(core.GetAverageQp(), static_cast<float>(step.qp));
  }
}

// Controls 54 and 55 each set their own flag (the other keeps its value) and are dropped while
// closed.
TEST(H265Enc, EncodeFlagsOfControls54And55) {
  H265Enc enc;
  int32_t one = 1, zero = 0;
  EXPECT_EQ(enc.Control(kCtlSkipCrossMe, &one), 1);
  ASSERT_EQ(enc.Open(VcParams(64, 48)), 1);
  EXPECT_EQ(enc.SkipCrossMeForTest(), 0);
  EXPECT_EQ(enc.Control(kCtlSkipCrossMe, &one), 1);
  EXPECT_EQ(enc.Control(kCtlSkipPalette, &one), 1);
  EXPECT_EQ(enc.SkipCrossMeForTest(), 1);
  EXPECT_EQ(enc.SkipPaletteForTest(), 1);
  EXPECT_EQ(enc.Control(kCtlSkipCrossMe, &zero), 1);
  EXPECT_EQ(enc.SkipCrossMeForTest(), 0);
  EXPECT_EQ(enc.SkipPaletteForTest(), 1);
  auto pic = VcPicture(64, 48, 2);
  EXPECT_EQ(enc.Encode(pic.data(), static_cast<uint32_t>(pic.size()), 0), 1);
  EXPECT_TRUE(enc.CoreForTest()->Param().skipPalette);
  EXPECT_FALSE(enc.CoreForTest()->Param().skipCrossMe);
}

// The palette and range-extension switches of the open record: profile code 7 gives the range
// extensions profile, not palette mode (which no decoder a cast reaches reads); preset number 8
// gives palette mode (and codes as preset 1); any other profile and preset leave both off.
TEST(H265Enc, PaletteAndRangeExtensionSwitchesFromProfileCodeAndPreset) {
  const struct {
    int profile, preset;
    bool palette, rangeExtension;
    int presetCode;
  } cases[] = {
      {0, 0, false, false, 1},  {1, 0, false, false, 1}, {6, 2, false, false, 1},
      {-1, 3, false, false, 6}, {7, 0, false, true, 1},  {7, 3, false, true, 6},
      {7, 7, false, true, 5},   {0, 8, true, false, 5},  {1, 8, true, false, 5},
      {7, 8, true, true, 5},    {0, 7, false, false, 5}, {0, 9, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "profile " << c.profile << " preset " << c.preset);
    H265Enc enc;
    VCodecParams p = VcParams(64, 48);
    p.profile = c.profile;
    p.preset = c.preset;
    ASSERT_EQ(enc.Open(p), 1);
    EXPECT_EQ(enc.CoreForTest()->Param().palette, c.palette);
    EXPECT_EQ(enc.CoreForTest()->Param().rangeExtension, c.rangeExtension);
    EXPECT_EQ(enc.CoreForTest()->Param().presetCode, c.presetCode);
    // A new bitrate reconfigures the core encoder; the stream keeps its profile.
    int32_t kbps = p.bitrate + 100;
    ASSERT_EQ(enc.Control(kCtlBitrate, &kbps), 1);
    EXPECT_EQ(enc.CoreForTest()->Param().bitrate, kbps);
    EXPECT_EQ(enc.CoreForTest()->Param().rangeExtension, c.rangeExtension);
  }
}

// With the palette switch every CTU coder holds the palette decider's four buffers from the
// encoder's pool: a failure in any allocation at open fails the open with 0x80000003.
TEST(HevcEncodeOpen, PaletteBuffersAreAllocatedAtOpen) {
  using namespace h265_codec;
  int needed[2] = {0, 0};
  for (int palette : {0, 1}) {
    SCOPED_TRACE(palette);
    HevcEncConfig cfg = DefaultConfig(1, 1);
    cfg.width = 64;
    cfg.height = 64;
    cfg.qpMax = cfg.qpMin = 30;
    cfg.palette = static_cast<uint8_t>(palette);
    for (int nth = 1; nth < 500; ++nth) {
      CHevcEncode core;
      core.PoolFailuresForTest().Arm(nth);
      const uint32_t r = core.Open(cfg);
      core.PoolFailuresForTest().Arm(0);
      if (r == 0) {
        needed[palette] = nth;
        break;
      }
      ASSERT_EQ(r, kErrAlloc) << nth;
    }
    ASSERT_GT(needed[palette], 0);
  }
  EXPECT_EQ(needed[1], needed[0] + 4);
}
