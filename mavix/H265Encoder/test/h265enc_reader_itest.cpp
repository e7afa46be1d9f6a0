// The tests' own syntax reader over this encoder's streams: every picture parsed to the end of
// each substream (entry points included), the streams being ones libavcodec and libde265 decode
// to the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "h265enc_stream_util.h"
#include "hevc_syntax_reader.h"

namespace h265_stream_test {
namespace {

using h265_harness::Content;
using h265_harness::Picture;

struct ReaderCase {
  const char* name;
  Content content;
  int width, height, frames, qpMin, qpMax, kbps, complexity, preset, threads;
  std::vector<int> kinds;
};

TEST(H265EncReader, ParsesEveryStreamToEachSubstreamsEnd) {
  const std::vector<ReaderCase> cases = {
      {"text intra qp 22", Content::kText, 136, 72, 1, 22, 22, 0, 1, 0, 1, {0}},
      {"text P qp 30", Content::kText, 200, 136, 4, 30, 30, 0, 1, 0, 1, {0, 1, 1, 1}},
      {"panels wavefronts", Content::kPanels, 320, 200, 4, 27, 27, 0, 1, 0, 3, {0, 1, 1, 1}},
      {"scroll rate control",
       Content::kScrollOdd,
       320,
       264,
       8,
       0,
       51,
       300,
       1,
       0,
       2,
       {0, 1, 1, 1, 1, 1, 1, 1}},
      {"noise three references, layers",
       Content::kNoise,
       136,
       96,
       6,
       37,
       37,
       0,
       0,
       0,
       2,
       {0, 1, 2, 3, 4, 1}},
      {"texture complexity 2 preset 6",
       Content::kTexture,
       128,
       128,
       4,
       27,
       27,
       0,
       2,
       3,
       1,
       {0, 1, 1, 1}},
      {"pan preset 5", Content::kPan, 192, 128, 4, 32, 32, 0, 1, 1, 1, {0, 1, 1, 1}},
      {"gradient odd size", Content::kGradient, 73, 41, 3, 22, 22, 0, 1, 0, 1, {0, 1, 1}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> pics;
    std::string err;
    ASSERT_TRUE(
        h265_harness::GenerateContent(c.content, c.width, c.height, c.frames, 4, &pics, &err))
        << err;
    VCodecParams p = DefaultParams(c.width, c.height, c.qpMin);
    p.qpMax = c.qpMax;
    if (c.kbps)
      p.bitrate = c.kbps;
    p.complexity = c.complexity;
    p.preset = c.preset;
    p.threads = c.threads;
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, pics, c.kinds, &clip)) << clip.error;
    ASSERT_EQ(DecodeAndCompare(clip), "");
    hevc_reader::ReadCounts counts;
    ASSERT_TRUE(hevc_reader::ReadStream(clip.stream, &counts, &err)) << err;
    std::printf(
        "%s: %d pictures, %d substreams, %d CTUs, CUs %d intra %d skip %d merge %d amvp, "
        "%d residual blocks, %d transform skips, %d QP deltas, %d SAO CTUs\n",
        c.name, counts.pictures, counts.substreams, counts.ctus, counts.intraCus, counts.skipCus,
        counts.mergeCus, counts.amvpCus, counts.residualBlocks, counts.transformSkips,
        counts.qpDeltas, counts.saoCtus);
    std::printf(
        "  skips by context %d %d %d, merge_idx %d %d %d %d %d, ref_idx %d (%d above 0), "
        "mvds above 2 %d, rqt_root_cbf 0 %d\n",
        counts.skipByContext[0], counts.skipByContext[1], counts.skipByContext[2],
        counts.mergeIdx[0], counts.mergeIdx[1], counts.mergeIdx[2], counts.mergeIdx[3],
        counts.mergeIdx[4], counts.refIdxCoded, counts.refIdxAbove0, counts.mvdsAbove2,
        counts.rqtRootCbfZero);
    EXPECT_EQ(counts.pictures, static_cast<int>(clip.recon.size()));
    // Palette off: profile Main and no screen-content extension.
    EXPECT_EQ(counts.profileIdc, 1);
    EXPECT_FALSE(counts.paletteEnabled);
    EXPECT_FALSE(counts.intraSmoothingDisabled);
    EXPECT_EQ(counts.paletteCus, 0);
    EXPECT_GT(counts.intraCus, 0);
    EXPECT_GT(counts.residualBlocks, 0);
    if (c.frames > 1) {
      EXPECT_GT(counts.skipCus + counts.mergeCus + counts.amvpCus, 0);
    }
  }
}

// The inter syntax elements' rarer cases, each found by the reader in a stream that both
// decoders decode to the encoder's reconstruction: skipped CUs under each of the skip flag's
// three contexts, merge_idx 4 (no terminating bin), ref_idx_l0 naming a later reference of
// three, an mvd above 2 in both components and an AMVP CU with rqt_root_cbf 0. Every inter CU
// is 2Nx2N (the sequence has no asymmetric partitions and the decision tries no other).
TEST(H265EncReader, FindsEachInterSyntaxCase) {
  using hevc_reader::ReadCounts;
  struct Seen {
    const char* what;
    int (*count)(const ReadCounts&);
  };
  struct SyntaxCase {
    const char* name;
    Content content;
    int width, height, frames, qp, complexity;
    std::vector<int> kinds;
    std::vector<Seen> seen;
  };
  const std::vector<SyntaxCase> cases = {
      {"text, one reference",
       Content::kText,
       200,
       136,
       4,
       30,
       1,
       {0, 1, 1, 1},
       {{"skip context 0", [](const ReadCounts& c) { return c.skipByContext[0]; }},
        {"skip context 1", [](const ReadCounts& c) { return c.skipByContext[1]; }},
        {"skip context 2", [](const ReadCounts& c) { return c.skipByContext[2]; }}}},
      {"panels, three references",
       Content::kPanels,
       320,
       200,
       6,
       27,
       0,
       {0, 1, 1, 1, 1, 1},
       {{"merge_idx 4", [](const ReadCounts& c) { return c.mergeIdx[4]; }},
        {"ref_idx_l0 above 0", [](const ReadCounts& c) { return c.refIdxAbove0; }},
        {"rqt_root_cbf 0", [](const ReadCounts& c) { return c.rqtRootCbfZero; }}}},
      {"pan, one reference",
       Content::kPan,
       192,
       128,
       4,
       32,
       1,
       {0, 1, 1, 1},
       {{"mvd above 2 in x and y", [](const ReadCounts& c) { return c.mvdsAbove2; }}}},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> pics;
    std::string err;
    ASSERT_TRUE(
        h265_harness::GenerateContent(c.content, c.width, c.height, c.frames, 11, &pics, &err))
        << err;
    VCodecParams p = DefaultParams(c.width, c.height, c.qp);
    p.complexity = c.complexity;
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, pics, c.kinds, &clip)) << clip.error;
    ASSERT_EQ(DecodeAndCompare(clip), "");
    ReadCounts counts;
    ASSERT_TRUE(hevc_reader::ReadStream(clip.stream, &counts, &err)) << err;
    for (const Seen& s : c.seen) {
      std::printf("%s: %s %d\n", c.name, s.what, s.count(counts));
      EXPECT_GT(s.count(counts), 0) << s.what;
    }
    // One reference: ref_idx_l0 is never written.
    if (c.complexity != 0) {
      EXPECT_EQ(counts.refIdxCoded, 0);
    }
    EXPECT_GT(counts.mergeCus + counts.amvpCus, 0);
    EXPECT_EQ(counts.interParts[hevc_reader::kPart2Nx2N], counts.mergeCus + counts.amvpCus);
  }
}

// Transform skip (not among the presets' defaults) through the core encoder.
TEST(H265EncReader, ReadsTransformSkipBlocks) {
  std::vector<Picture> pics;
  std::string err;
  ASSERT_TRUE(h265_harness::GenerateContent(Content::kText, 136, 96, 3, 5, &pics, &err)) << err;
  h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, 2);
  cfg.width = 136;
  cfg.height = 96;
  cfg.qpMin = cfg.qpMax = cfg.initQp = 22;
  cfg.transformSkip = 1;
  const std::vector<uint8_t> stream = EncodeCore(cfg, pics, {0, 4, 4}, nullptr);
  ASSERT_FALSE(stream.empty());
  hevc_reader::ReadCounts counts;
  ASSERT_TRUE(hevc_reader::ReadStream(stream, &counts, &err)) << err;
  EXPECT_EQ(counts.pictures, 3);
  EXPECT_GT(counts.transformSkips, 0);
}

// A stream cut short or with a byte of its slice data inverted is refused.
TEST(H265EncReader, RefusesDamagedStreams) {
  std::vector<Picture> pics;
  std::string err;
  ASSERT_TRUE(h265_harness::GenerateContent(Content::kPanels, 200, 136, 2, 3, &pics, &err)) << err;
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(DefaultParams(200, 136, 27), pics, {0, 1}, &clip)) << clip.error;
  hevc_reader::ReadCounts counts;
  ASSERT_TRUE(hevc_reader::ReadStream(clip.stream, &counts, &err)) << err;
  std::vector<uint8_t> cut(clip.stream.begin(), clip.stream.end() - 3);
  EXPECT_FALSE(hevc_reader::ReadStream(cut, &counts, &err));
  // The middle of the key picture's slice data.
  const size_t key = clip.units[0].size();
  std::vector<uint8_t> flipped = clip.stream;
  flipped[key - clip.units[0].size() / 4] ^= 0xFF;
  EXPECT_FALSE(hevc_reader::ReadStream(flipped, &counts, &err));
}

// Palette mode (no decoder here reads it): the reader parses every stream to each substream's
// end, rebuilds every palette CU equal to the encoder's reconstruction there (SAO off; the
// deblocking leaves palette samples alone), finds the SPS extension and the Screen-Extended Main
// profile, and the streams are byte-identical at any thread count.
TEST(H265EncReader, PaletteCusRebuildAsTheEncoderReconstructs) {
  const struct {
    const char* name;
    Content content;
    int width, height, frames, qp, threads, kbps;
    std::vector<int> kinds;
    bool wppAlone;  // wavefront substreams on one thread
  } cases[] = {
      {"text intra", Content::kText, 256, 128, 1, 27, 1, 0, {0}, false},
      {"text P pictures", Content::kText, 256, 192, 4, 32, 1, 0, {0, 4, 4, 4}, false},
      {"panels wavefronts one thread", Content::kPanels, 320, 192, 3, 22, 1, 0, {0, 4, 4}, true},
      {"panels wavefronts", Content::kPanels, 320, 192, 3, 22, 2, 0, {0, 4, 4}, false},
      {"panels eight threads", Content::kPanels, 320, 192, 3, 22, 8, 0, {0, 4, 4}, false},
      // Screen text scrolling over a page, and text beside a natural picture panned (the
      // right half): palette CUs beside intra and inter ones.
      {"scrolled page", Content::kScrollWhole, 256, 192, 3, 27, 2, 0, {0, 4, 4}, false},
      {"text beside a natural pan", Content::kPan, 256, 192, 3, 27, 2, 0, {0, 4, 4}, false},
      // CTU QPs: escapes carry the group's QP delta.
      {"text rate control", Content::kText, 256, 192, 4, -1, 2, 400, {0, 4, 4, 4}, false},
  };
  std::vector<uint8_t> wavefrontStream;
  // Palette CUs over all cases: with predictor entries reused, with new entries, with escapes,
  // with copy-above runs (a flat CU of one colour goes to intra: the gate's cost is too low).
  int reusing = 0, signalling = 0, escaping = 0, copying = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> pics;
    std::string err;
    ASSERT_TRUE(
        h265_harness::GenerateContent(c.content, c.width, c.height, c.frames, 6, &pics, &err))
        << err;
    if (c.content == Content::kPan) {
      // The left half from the text clip.
      std::vector<Picture> text;
      ASSERT_TRUE(h265_harness::GenerateContent(Content::kText, c.width, c.height, c.frames, 6,
                                                &text, &err))
          << err;
      for (size_t i = 0; i < pics.size(); ++i)
        for (int p = 0; p < 3; ++p)
          for (int y = 0; y < pics[i].PlaneHeight(p); ++y)
            for (int x = 0; x < pics[i].PlaneWidth(p) / 2; ++x)
              pics[i].At(p, x, y) = text[i].At(p, x, y);
    }
    h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, 1);
    cfg.width = c.width;
    cfg.height = c.height;
    cfg.threads = c.threads;
    cfg.wppWithoutThreads = c.wppAlone ? 1 : 0;
    if (c.qp >= 0) {
      cfg.qpMin = cfg.qpMax = cfg.initQp = c.qp;
    } else {
      cfg.qpMin = 0;
      cfg.qpMax = 51;
      cfg.bitrate = c.kbps;
    }
    cfg.palette = 1;
    cfg.sao = 0;
    const std::string dump = UniqueTempPath("palette.yuv");
    const std::vector<uint8_t> stream = EncodeCore(cfg, pics, c.kinds, nullptr, nullptr, dump);
    ASSERT_FALSE(stream.empty());
    std::vector<Picture> recon;
    ASSERT_TRUE(h265_harness::ReadYuvFile(dump, c.width, c.height, &recon, &err)) << err;
    std::remove(dump.c_str());
    hevc_reader::ReadCounts counts;
    std::vector<hevc_reader::PaletteBlock> blocks;
    ASSERT_TRUE(hevc_reader::ReadStream(stream, &counts, &err, &blocks)) << err;
    std::printf("%s: %d pictures, %d palette CUs (%d with escapes), %d intra, %d skip\n", c.name,
                counts.pictures, counts.paletteCus, counts.paletteEscapeCus, counts.intraCus,
                counts.skipCus);
    EXPECT_EQ(counts.pictures, static_cast<int>(recon.size()));
    if (c.qp < 0) {
      EXPECT_GT(counts.qpDeltas, 0);
    }
    EXPECT_EQ(counts.profileIdc, 9);
    EXPECT_TRUE(counts.paletteEnabled);
    EXPECT_TRUE(counts.intraSmoothingDisabled);
    EXPECT_GT(counts.paletteCus, 0);
    for (const hevc_reader::PaletteBlock& b : blocks) {
      ASSERT_LT(b.picture, static_cast<int>(recon.size()));
      const Picture& r = recon[static_cast<size_t>(b.picture)];
      int differ = 0;
      for (int y = 0; y < b.size; ++y)
        for (int x = 0; x < b.size; ++x)
          differ += r.At(0, b.x + x, b.y + y) != b.y_[static_cast<size_t>(y * b.size + x)];
      for (int y = 0; y < b.size / 2; ++y)
        for (int x = 0; x < b.size / 2; ++x) {
          const size_t at = static_cast<size_t>(y * (b.size / 2) + x);
          differ += r.At(1, b.x / 2 + x, b.y / 2 + y) != b.cb[at];
          differ += r.At(2, b.x / 2 + x, b.y / 2 + y) != b.cr[at];
        }
      EXPECT_EQ(differ, 0) << "palette CU at " << b.x << "," << b.y << " of picture " << b.picture;
      EXPECT_LE(b.reused + b.signalled, 63);
      reusing += b.reused > 0;
      signalling += b.signalled > 0;
      escaping += b.escape;
      copying += b.copyRuns > 0;
    }
    if ((c.threads > 1 || c.wppAlone) && c.content == Content::kPanels) {
      if (wavefrontStream.empty())
        wavefrontStream = stream;
      else
        EXPECT_EQ(stream, wavefrontStream);
    }
  }
  std::printf("palette CUs reusing %d, signalling %d, with escapes %d, with copy-above runs %d\n",
              reusing, signalling, escaping, copying);
  EXPECT_GT(reusing, 0);
  EXPECT_GT(signalling, 0);
  EXPECT_GT(escaping, 0);
  EXPECT_GT(copying, 0);
}

// Intra CUs beside palette CUs: a palette neighbour counts as DC among the MPMs, so the luma
// modes the reader derives for every intra CU are those the encoder chose, also where a palette
// CU lies to the left or above within the CTU.
TEST(H265EncReader, IntraModesBesidePaletteCusFollowTheReadersMpms) {
  const struct {
    const char* name;
    Content content;
    int width, height, qp, threads;
    std::vector<int> kinds;
  } cases[] = {
      {"text intra", Content::kText, 256, 128, 27, 1, {0}},
      {"panels P pictures", Content::kPanels, 320, 192, 22, 2, {0, 4, 4}},
      {"text P pictures", Content::kText, 256, 192, 32, 8, {0, 4, 4, 4}},
  };
  int besideLeft = 0, besideAbove = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> pics;
    std::string err;
    ASSERT_TRUE(h265_harness::GenerateContent(c.content, c.width, c.height,
                                              static_cast<int>(c.kinds.size()), 6, &pics, &err))
        << err;
    h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, 1);
    cfg.width = c.width;
    cfg.height = c.height;
    cfg.threads = c.threads;
    cfg.qpMin = cfg.qpMax = cfg.initQp = c.qp;
    cfg.palette = 1;
    // Keyed by picture and position: the luma log2 size, the parts and their modes.
    std::mutex lock;
    std::map<std::tuple<int, int, int>, std::vector<int>> written;
    const std::vector<uint8_t> stream =
        EncodeCore(cfg, pics, c.kinds, nullptr, nullptr, "", nullptr,
                   [&](int poc, int x, int y, int log2, int parts, const int* modes) {
                     std::vector<int> v = {log2, parts};
                     v.insert(v.end(), modes, modes + parts);
                     std::lock_guard<std::mutex> hold(lock);
                     written[{poc, x, y}] = v;
                   });
    ASSERT_FALSE(stream.empty());
    hevc_reader::ReadCounts counts;
    std::vector<hevc_reader::IntraBlock> read;
    ASSERT_TRUE(hevc_reader::ReadStream(stream, &counts, &err, nullptr, &read)) << err;
    EXPECT_GT(counts.paletteCus, 0);
    EXPECT_EQ(read.size(), written.size());
    for (const hevc_reader::IntraBlock& b : read) {
      const auto it = written.find({b.picture, b.x, b.y});
      ASSERT_NE(it, written.end()) << "intra CU at " << b.x << "," << b.y << " of picture "
                                   << b.picture << " the encoder did not write";
      std::vector<int> v = {b.log2, b.parts};
      v.insert(v.end(), b.modes, b.modes + b.parts);
      EXPECT_EQ(v, it->second) << "intra CU at " << b.x << "," << b.y << " of picture "
                               << b.picture;
      besideLeft += b.leftPalette;
      // Above counts only within the CTU: across the CTU row the neighbour is DC anyway.
      besideAbove += b.abovePalette && (b.y & 63) != 0;
    }
  }
  EXPECT_GT(besideLeft, 0);
  EXPECT_GT(besideAbove, 0);
}

// Control 55 (and the second encode flag) with palette on (encode mode 8): no palette CU.
TEST(H265EncReader, SkipPaletteFlagLeavesNoPaletteCu) {
  std::vector<Picture> pics;
  std::string err;
  ASSERT_TRUE(h265_harness::GenerateContent(Content::kText, 256, 128, 2, 6, &pics, &err)) << err;
  VCodecParams p = DefaultParams(256, 128, 27);
  p.preset = 8;
  ClipResult clip;
  ASSERT_TRUE(EncodeClip(p, pics, {0, 1}, &clip, [](H265Enc& enc) {
    int32_t one = 1;
    enc.Control(kCtlSkipPalette, &one);
  })) << clip.error;
  hevc_reader::ReadCounts counts;
  ASSERT_TRUE(hevc_reader::ReadStream(clip.stream, &counts, &err)) << err;
  EXPECT_TRUE(counts.paletteEnabled);
  EXPECT_EQ(counts.paletteCus, 0);
}

// Profile code 7, which the engine opens for its codec type of the range extensions (profile 4):
// a Format Range Extensions stream that libavcodec and libde265 decode to the encoder's
// reconstruction in the encode modes a cast asks for (4, and 7 for screen content, also on
// wavefront threads and under rate control). Its profile_tier_level() names profile 4 with the
// Main 4:4:4 constraint flags (8 bits, no chroma constraint, which a 4:2:0 stream meets), its SPS
// carries the range extension with intra smoothing off, and no palette CU or palette syntax is
// written (no decoder here reads a palette stream). Profile code 6 stays Main.
TEST(H265EncReader, ProfileCode7GivesARangeExtensionsStreamTheDecodersRead) {
  struct Case {
    const char* name;
    Content content;
    int profile, encodeMode, threads, qpMin, qpMax;
    int profileIdc;
  };
  const Case cases[] = {
      {"text, mode 4", Content::kText, 7, 4, 1, 27, 27, 4},
      {"panels, mode 7", Content::kPanels, 7, 7, 1, 27, 27, 4},
      {"text, mode 7, rate control", Content::kText, 7, 7, 1, 18, 40, 4},
      {"panels, mode 7, wavefronts", Content::kPanels, 7, 7, 3, 18, 40, 4},
      {"panels, profile code 6, mode 7", Content::kPanels, 6, 7, 1, 27, 27, 1},
  };
  constexpr uint32_t kMain444 = 0x1C1;  // max_12bit, max_10bit, max_8bit, lower_bit_rate
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 320, h = 200;
    std::vector<Picture> pics;
    std::string err;
    ASSERT_TRUE(h265_harness::GenerateContent(c.content, w, h, 5, 9, &pics, &err)) << err;
    VCodecParams p = DefaultParams(w, h, c.qpMin);
    p.qpMax = c.qpMax;
    p.profile = c.profile;
    p.preset = c.encodeMode;
    p.threads = c.threads;
    ClipResult clip;
    ASSERT_TRUE(EncodeClip(p, pics, {0, 1, 1, 1, 1}, &clip)) << clip.error;
    EXPECT_EQ(DecodeAndCompare(clip), "");
    hevc_reader::ReadCounts counts;
    ASSERT_TRUE(hevc_reader::ReadStream(clip.stream, &counts, &err)) << err;
    EXPECT_EQ(counts.pictures, 5);
    EXPECT_EQ(counts.profileIdc, c.profileIdc);
    EXPECT_FALSE(counts.paletteEnabled);
    EXPECT_EQ(counts.paletteCus, 0);
    if (c.profileIdc == 4) {
      EXPECT_EQ(counts.profileCompatibility, 1u << (31 - 4));
      EXPECT_EQ(counts.profileConstraints, kMain444);
      EXPECT_TRUE(counts.rangeExtension);
      EXPECT_TRUE(counts.intraSmoothingDisabled);
    } else {
      EXPECT_EQ(counts.profileCompatibility, 0x60000000u);  // Main and Main 10
      EXPECT_FALSE(counts.rangeExtension);
      EXPECT_FALSE(counts.intraSmoothingDisabled);
    }
    // The pictures are the source's, not only the reconstruction's.
    std::vector<Picture> decoded;
    ASSERT_TRUE(
        h265_harness::DecodeStream(h265_harness::Decoder::kAvcodec, clip.stream, &decoded, &err))
        << err;
    ASSERT_EQ(decoded.size(), pics.size());
    for (size_t i = 0; i < pics.size(); ++i)
      EXPECT_GT(h265_harness::PsnrY(pics[i], decoded[i]), 35.0) << "picture " << i;
  }
}

}  // namespace
}  // namespace h265_stream_test
