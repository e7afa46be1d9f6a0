// The legacy video package header: what parse puts in the seven blocks, and the header build
// rebuilds from them, for the layouts the encoder writes; and the refusals and bounds for
// packages that are cut short or malformed.
#include "rtp/mx_video_pkg_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using PkgBytes = std::vector<uint8_t>;

// A package whose base is `header`; typed parts start at byte 12 and the info part at `info_at`
// (-1 none). The payload "PAY" follows.
struct PkgHolder {
  PkgBytes bytes;
  mx_video_pkg_record rec{};
  PkgHolder(const PkgBytes& header, int info_at) : bytes(header) {
    for (char c : {'P', 'A', 'Y'})
      bytes.push_back(static_cast<uint8_t>(c));
    rec.length = static_cast<uint32_t>(bytes.size());
    rec.header = bytes.data();
    rec.index = bytes.data() + 6;
    rec.typed = bytes.data() + 12;
    rec.info = info_at >= 0 ? bytes.data() + info_at : nullptr;
    rec.header_len = static_cast<uint32_t>(header.size());
  }
};

uint16_t pkg_test_h16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Base: time stamp 0x01020304 (host order), sub type 7, then the given bytes 5..11.
PkgBytes pkg_test_base(uint8_t frame_priv,
                       uint8_t pidx,
                       uint8_t n,
                       uint8_t m,
                       uint8_t kind,
                       uint8_t fidx,
                       uint8_t gidx) {
  PkgBytes b(4);
  uint32_t ts = 0x01020304;
  memcpy(b.data(), &ts, 4);
  for (uint8_t x : {uint8_t{7}, frame_priv, pidx, n, m, kind, fidx, gidx})
    b.push_back(x);
  return b;
}

PkgBytes pkg_test_cat(PkgBytes a, const PkgBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct PkgCase {
  const char* name;
  PkgBytes header;
  int info_at;
  PkgBytes ext1;     // first two bytes of video_ext_1
  PkgBytes ext2;     // all 11 bytes, empty when the block must be null
  PkgBytes cut;      // big_video_cut
  PkgBytes rebuilt;  // what build gives with sub type 2
};

std::vector<PkgCase> pkg_test_cases() {
  auto rebuilt = [](PkgBytes h) {
    h[4] = 2;
    return h;
  };
  std::vector<PkgCase> cases;
  {
    PkgBytes h = pkg_test_base(1, 1, 3, 0, 0, 9, 4);
    cases.push_back({"no typed parts, no FEC", h, -1, {0, 0}, {}, {0, 0}, rebuilt(h)});
  }
  {
    PkgBytes h = pkg_test_base(1, 2, 3, 1, 2, 9, 4);
    cases.push_back({"FEC type 2 without typed parts", h, -1, {0x10, 0}, {}, {0, 0}, rebuilt(h)});
  }
  {
    PkgBytes h = pkg_test_base(0, 1, 3, 0, 0x63, 9, 4);  // fecIdx 3 in bits 5-7, FEC type 3
    PkgBytes want = rebuilt(h);
    want[9] = 3;  // the group number does not travel
    cases.push_back({"kind byte bits 5-7 dropped", h, -1, {0x18, 0}, {}, {0, 0}, want});
  }
  {
    PkgBytes h = pkg_test_cat(pkg_test_base(0, 0, 2, 0, 0, 0, 1), {1, 2, 3, 25, 1, 4, 0, 9, 0, 9});
    PkgBytes want = rebuilt(pkg_test_base(0, 0, 2, 0, 0, 0, 1));
    for (uint8_t x : {1, 2, 3, 0})
      want.push_back(x);
    cases.push_back({"TLV length 25 reads no TLV",
                     h,
                     12,
                     {0, 0},
                     {0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                     {0, 0},
                     want});
  }
  {
    // Cut 3/1 and nValue 10: type 1 then type 4, kind 12; the first package carries TLV 3.
    PkgBytes typed = {4, 1, 3, 1, 4, 4, 10, 0};
    PkgBytes tlv3 = {5, 0, 1, 6, 3, 4, 0, 0, 0, 7};
    PkgBytes h = pkg_test_cat(pkg_test_cat(pkg_test_base(1, 0, 4, 0, 12, 2, 1), typed), tlv3);
    cases.push_back({"cut frame with skipped frames",
                     h,
                     20,
                     {0x20, 10},
                     {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 7, 5},
                     {3, 1},
                     rebuilt(h)});
  }
  {
    // A later package of the same cut frame: no info part, no ext-2 block.
    PkgBytes h = pkg_test_cat(pkg_test_base(1, 2, 4, 0, 12, 2, 1), {4, 1, 3, 1, 4, 4, 10, 0});
    cases.push_back({"later package of a cut frame", h, -1, {0x20, 10}, {}, {3, 1}, rebuilt(h)});
  }
  {
    // Type 9 between type 2 and type 4 is skipped; type 3's flag travels as a bit only.
    PkgBytes typed = {2, 2, 5, 9, 1, 2, 3, 3, 3, 7, 4, 4, 8, 0};
    PkgBytes h = pkg_test_cat(pkg_test_base(1, 1, 4, 0, 14, 2, 1), typed);
    PkgBytes want = pkg_test_cat(rebuilt(pkg_test_base(1, 1, 4, 0, 12, 2, 1)), {2, 2, 4, 4, 8, 0});
    cases.push_back({"unknown and type-3 parts dropped", h, -1, {0xE0, 8}, {}, {0, 0}, want});
  }
  {
    // TLV 2 written before TLV 1 comes back after it.
    PkgBytes info = {6, 3, 1, 9, 2, 1, 77, 1, 4, 0x01, 0x02, 0x03, 0x04};
    PkgBytes h = pkg_test_cat(pkg_test_base(0, 0, 1, 0, 0, 0, 0), info);
    PkgBytes want = pkg_test_cat(rebuilt(pkg_test_base(0, 0, 1, 0, 0, 0, 0)),
                                 {6, 3, 1, 9, 1, 4, 0x01, 0x02, 0x03, 0x04, 2, 1, 77});
    cases.push_back({"TLV 1 and TLV 2",
                     h,
                     12,
                     {0, 0},
                     {0xE1, 0, 0, 0, 0x02, 0x01, 0x04, 0x03, 77, 0, 6},
                     {0, 0},
                     want});
  }
  {
    // An unknown TLV and a TLV whose length byte is 21 (read as 0) are passed over.
    PkgBytes info = {0, 0, 3, 8, 9, 2, 1, 1, 2, 21, 2, 1};
    PkgBytes h = pkg_test_cat(pkg_test_base(0, 0, 1, 0, 0, 0, 0), info);
    PkgBytes want = pkg_test_cat(rebuilt(pkg_test_base(0, 0, 1, 0, 0, 0, 0)), {0, 0, 3, 0});
    cases.push_back({"unknown TLV and oversized length byte",
                     h,
                     12,
                     {0, 0},
                     {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     {0, 0},
                     want});
  }
  return cases;
}

TEST(VideoPkgHeaderTest, ParseAndBuildTable) {
  for (const PkgCase& c : pkg_test_cases()) {
    SCOPED_TRACE(c.name);
    PkgHolder pkg(c.header, c.info_at);
    mx_video_pkg_blocks b{};
    ASSERT_EQ(0, mx_video_pkg_header_parse(&pkg.rec, 0xABCD, &b));
    const uint8_t* h = c.header.data();
    EXPECT_EQ(h[5], b.av_common[0]);
    EXPECT_EQ(h[6], pkg_test_h16(b.video_basic));
    EXPECT_EQ(h[11], b.video_basic[2]);
    EXPECT_EQ(h[10], b.video_basic[3]);
    EXPECT_EQ(h[7], pkg_test_h16(b.video_basic + 4));
    EXPECT_EQ(PkgBytes(c.ext1), PkgBytes(b.video_ext_1, b.video_ext_1 + 2));
    EXPECT_EQ(0, b.video_ext_1[2] | b.video_ext_1[3]);
    if (c.ext2.empty()) {
      EXPECT_EQ(nullptr, b.video_ext_2);
    } else {
      EXPECT_EQ(c.ext2, PkgBytes(b.video_ext_2, b.video_ext_2 + kMxPkgExt2Bytes));
    }
    EXPECT_EQ(0, memcmp(h, b.av_temp, 4));
    EXPECT_EQ(c.cut, PkgBytes(b.big_video_cut, b.big_video_cut + 2));
    EXPECT_EQ(h[8], b.fec[0]);
    EXPECT_EQ(h[6], b.fec[1]);
    EXPECT_EQ(0xABCD, pkg_test_h16(b.fec + 2));
    EXPECT_EQ(h[7], pkg_test_h16(b.fec + 4));
    EXPECT_EQ(0, b.fec[6] | b.fec[7]);

    mx_video_pkg_record out{};
    out.length = 3;  // the accumulator keeps what it held
    ASSERT_EQ(0, mx_video_pkg_header_build(&b, 2, &out));
    uint32_t len = out.length - 3;
    EXPECT_EQ(c.rebuilt, PkgBytes(out.header, out.header + len));
    EXPECT_EQ(out.header + 6, out.index);
    EXPECT_EQ(c.rebuilt[9] > 10 ? out.header + 12 : nullptr, out.typed);
    EXPECT_EQ(c.rebuilt[6] == 0, out.info != nullptr);
    free(out.header);
    free(b.av_common);
  }
}

TEST(VideoPkgHeaderTest, SkippedFramesSurviveTheRoundTrip) {
  PkgHolder pkg(pkg_test_cat(pkg_test_base(1, 3, 4, 0, 12, 2, 1), {4, 1, 3, 1, 4, 4, 10, 0}), -1);
  mx_video_pkg_blocks b{};
  ASSERT_EQ(0, mx_video_pkg_header_parse(&pkg.rec, 1, &b));
  mx_video_pkg_record out{};
  ASSERT_EQ(0, mx_video_pkg_header_build(&b, 7, &out));
  ASSERT_NE(nullptr, out.typed);
  EXPECT_EQ(12, out.header[9]);
  EXPECT_EQ(1, out.typed[6] >> 3);  // nTpSkipfrmNum of nValue 10
  free(out.header);
  free(b.av_common);
}

TEST(VideoPkgHeaderTest, RefusalsLeaveOutUntouched) {
  PkgHolder typed(pkg_test_cat(pkg_test_base(1, 1, 4, 0, 11, 2, 1), {2, 2}), -1);
  PkgHolder first(pkg_test_cat(pkg_test_base(1, 0, 4, 0, 0, 2, 1), {0, 0, 1, 0}), 12);
  struct {
    const char* name;
    mx_video_pkg_record rec;
  } cases[] = {
      {"no header",
       [&] {
         auto r = typed.rec;
         r.header = nullptr;
         return r;
       }()},
      {"no index bytes",
       [&] {
         auto r = typed.rec;
         r.index = nullptr;
         return r;
       }()},
      {"typed parts announced, none given",
       [&] {
         auto r = typed.rec;
         r.typed = nullptr;
         return r;
       }()},
      {"first package without info part",
       [&] {
         auto r = first.rec;
         r.info = nullptr;
         return r;
       }()},
      {"shorter than the base",
       [&] {
         auto r = typed.rec;
         r.length = 11;
         return r;
       }()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    mx_video_pkg_blocks b{};
    b.fec = reinterpret_cast<uint8_t*>(&b);  // a marker that must survive
    EXPECT_EQ(-1, mx_video_pkg_header_parse(&c.rec, 0, &b));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&b), b.fec);
    EXPECT_EQ(nullptr, b.av_common);
  }
  mx_video_pkg_blocks b{};
  EXPECT_EQ(-1, mx_video_pkg_header_parse(nullptr, 0, &b));
  EXPECT_EQ(-1, mx_video_pkg_header_parse(&typed.rec, 0, nullptr));
  mx_video_pkg_record out{};
  EXPECT_EQ(-1, mx_video_pkg_header_build(nullptr, 2, &out));
  EXPECT_EQ(-1, mx_video_pkg_header_build(&b, 2, &out));  // null blocks
  EXPECT_EQ(nullptr, out.header);
  EXPECT_EQ(0u, out.length);
}

// Typed parts and TLVs that run past the package are not read; what lies inside still is.
TEST(VideoPkgHeaderTest, PartsBoundedByThePackage) {
  struct {
    const char* name;
    PkgBytes header;
    int info_at;
    uint32_t length;  // 0: the whole package
    PkgBytes cut;
    uint8_t ext1;
    uint8_t ext2_quality;
  } cases[] = {
      // Second typed part claims 40 bytes.
      {"typed part past the end",
       pkg_test_cat(pkg_test_base(1, 1, 2, 0, 12, 0, 0), {4, 1, 2, 1, 40, 4, 9, 0}),
       -1,
       0,
       {2, 1},
       0,
       0},
      // A zero length byte would never move on: the walk ends there.
      {"typed part of length 0",
       pkg_test_cat(pkg_test_base(1, 1, 2, 0, 13, 0, 0), {0, 2, 4, 1, 2, 1, 2, 2}),
       -1,
       0,
       {0, 0},
       0,
       0},
      // Typed parts announced past a package that ends right after the base.
      {"typed parts absent", pkg_test_base(1, 1, 2, 0, 20, 0, 0), -1, 12, {0, 0}, 0, 0},
      // TLV length 20 but the package ends after the first TLV.
      {"TLVs past the end",
       pkg_test_cat(pkg_test_base(0, 0, 1, 0, 0, 0, 0), {0, 0, 1, 20, 2, 1, 42}),
       12,
       19,
       {0, 0},
       0,
       42},
      // A TLV whose value runs past the TLV length is not read.
      {"TLV value past the TLV length",
       pkg_test_cat(pkg_test_base(0, 0, 1, 0, 0, 0, 0), {0, 0, 1, 2, 2, 1, 42}),
       12,
       0,
       {0, 0},
       0,
       0},
      // The info part itself beyond the package: read as zeros.
      {"info part past the end", pkg_test_base(0, 0, 1, 0, 0, 0, 0), 12, 12, {0, 0}, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PkgHolder pkg(c.header, c.info_at);
    if (c.length)
      pkg.rec.length = c.length;
    mx_video_pkg_blocks b{};
    ASSERT_EQ(0, mx_video_pkg_header_parse(&pkg.rec, 0, &b));
    EXPECT_EQ(c.cut, PkgBytes(b.big_video_cut, b.big_video_cut + 2));
    EXPECT_EQ(c.ext1, b.video_ext_1[0]);
    if (b.video_ext_2) {
      EXPECT_EQ(c.ext2_quality, b.video_ext_2[8]);
    }
    free(b.av_common);
  }
}

}  // namespace
