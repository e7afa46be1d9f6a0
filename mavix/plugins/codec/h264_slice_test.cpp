#include "plugins/codec/h264_slice.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/mx_test_support.h"
#include "plugins/codec/h264_ps.h"
#include "plugins/codec/h264_syntax_test_util.h"
#include "plugins/codec/mx_nal.h"

namespace {

using codec_test::BitWriter;
using codec_test::make_pps;
using codec_test::make_sps;
using codec_test::PpsSpec;
using codec_test::SpsSpec;

struct SliceSpec {
  uint8_t nal = 0x65;  // IDR, nal_ref_idc 3
  uint64_t type = 7;
  uint64_t pps_id = 0;
  bool field = false;
  bool override_refs = false;
  uint64_t l0_minus1 = 0;
  uint64_t l1_minus1 = 0;
  std::vector<std::pair<uint64_t, uint64_t>> mods;  // list 0 operations (idc, value)
  int weights = 0;                                  // list-0 entries with luma weights
  std::vector<uint64_t> mmco;                       // operation codes, each with argument 1
  bool mmco_end = true;
  uint64_t cabac_idc = 0;
  int64_t qp_delta = 0;
  uint64_t deblock_idc = 0;
  int64_t alpha = 0, beta = 0;
  int64_t change_cycle = -1;  // bits of slice_group_change_cycle, 8 wide
};

std::vector<uint8_t> make_slice(const SpsSpec& sps, const PpsSpec& pps, const SliceSpec& s) {
  BitWriter w;
  uint64_t t = s.type % 5;
  int nal_type = s.nal & 0x1f;
  w.ue(0).ue(s.type).ue(s.pps_id).u(static_cast<int>(sps.log2_frame_minus4 + 4), 1);
  if (!sps.frame_mbs_only) {
    w.flag(s.field);
    if (s.field)
      w.flag(false);
  }
  if (nal_type == 5)
    w.ue(0);
  w.u(static_cast<int>(sps.log2_poc_minus4 + 4), 2);
  if (pps.bottom_poc && !s.field)
    w.se(0);
  if (t == 1)
    w.flag(true);
  if (t == 0 || t == 3 || t == 1) {
    w.flag(s.override_refs);
    if (s.override_refs) {
      w.ue(s.l0_minus1);
      if (t == 1)
        w.ue(s.l1_minus1);
    }
    int lists = t == 1 ? 2 : 1;
    for (int l = 0; l < lists; ++l) {
      bool mod = l == 0 && !s.mods.empty();
      w.flag(mod);
      if (mod) {
        for (auto [idc, v] : s.mods) {
          w.ue(idc);
          if (idc != 3)
            w.ue(v);
        }
      }
    }
  }
  if (s.weights) {
    w.ue(5).ue(4);
    for (int i = 0; i < s.weights; ++i)
      w.flag(true).se(10 + i).se(-i).flag(false);
  }
  if (s.nal & 0x60) {
    if (nal_type == 5) {
      w.flag(false).flag(false);
    } else {
      w.flag(!s.mmco.empty());
      if (!s.mmco.empty()) {
        for (uint64_t op : s.mmco) {
          w.ue(op);
          if (op != 5)
            w.ue(1);
          if (op == 3)
            w.ue(1);
        }
        if (!s.mmco_end)
          return w.bytes();
        w.ue(0);
      }
    }
  }
  if (pps.cabac && t != 2 && t != 4)
    w.ue(s.cabac_idc);
  w.se(s.qp_delta);
  if (t == 3)
    w.flag(false);
  if (t == 3 || t == 4)
    w.se(0);
  if (pps.deblock_control) {
    w.ue(s.deblock_idc);
    if (s.deblock_idc == 1) {
      w.se(7);  // would be refused if it were read as an offset
    } else {
      w.se(s.alpha).se(s.beta);
    }
  }
  if (s.change_cycle >= 0)
    w.u(8, static_cast<uint64_t>(s.change_cycle));
  w.trailing();
  return w.bytes();
}

struct Parsed {
  int32_t rc;
  std::unique_ptr<mx_h264_slice_header> h;
};

Parsed parse(const SpsSpec& sps, const PpsSpec& pps, const SliceSpec& s) {
  auto table = std::make_unique<mx_h264_ps_table>();
  std::vector<uint8_t> a = make_sps(sps);
  std::vector<uint8_t> b = make_pps(pps);
  mx_bitreader r;
  mx_bitreader_init(&r, a.data(), a.size());
  EXPECT_EQ(mx_h264_ps_parse_sps(table.get(), &r), 0);
  mx_bitreader_init(&r, b.data(), b.size());
  EXPECT_EQ(mx_h264_ps_parse_pps(table.get(), &r), 0);
  std::vector<uint8_t> data = make_slice(sps, pps, s);
  Parsed out{0, std::make_unique<mx_h264_slice_header>()};
  mx_h264_slice_reset(out.h.get());
  out.rc = mx_h264_slice_parse(table.get(), out.h.get(), s.nal, data.data(), data.size());
  mx_h264_ps_clear(table.get());
  return out;
}

struct SliceCase {
  const char* name;
  SpsSpec sps;
  PpsSpec pps;
  SliceSpec slice;
  int32_t rc;
  int32_t qp;          // checked on success
  int32_t ref_count0;  // checked always
  int32_t list_count;
  const char* log;
};

std::vector<SliceCase> slice_cases() {
  std::vector<SliceCase> v;
  SpsSpec interlaced;
  interlaced.frame_mbs_only = false;
  SliceSpec s;
  s.type = 0;
  v.push_back({"IDR carrying a P slice", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0, nullptr});
  s.type = 7;
  s.qp_delta = 4;
  v.push_back({"IDR with all-I slices", SpsSpec(), PpsSpec(), s, 0, 30, 0, 0, nullptr});
  s.type = 10;
  v.push_back({"slice type 10", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0, nullptr});
  s = SliceSpec();
  s.pps_id = 4;
  v.push_back({"unknown pps", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0, nullptr});
  s = SliceSpec();
  s.nal = 0x41;
  s.type = 0;
  s.override_refs = true;
  s.l0_minus1 = 16;
  v.push_back({"17 references in a frame", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0,
               "reference overflow 16 > 15 or 0 > 15"});
  s.field = true;
  v.push_back({"17 references in a field", interlaced, PpsSpec(), s, 0, 26, 17, 1, nullptr});
  s.field = false;
  v.push_back({"interlaced stream, frame picture", interlaced, PpsSpec(), s, -3, 0, 0, 0,
               "reference overflow"});
  s = SliceSpec();
  s.nal = 0x41;
  s.type = 8;
  s.override_refs = true;
  s.l0_minus1 = 2;
  v.push_back({"SP slice reads one list", SpsSpec(), PpsSpec(), s, 0, 26, 3, 1, nullptr});
  s = SliceSpec();
  s.nal = 0x01;
  s.type = 1;
  SpsSpec no8x8 = interlaced;
  no8x8.direct8x8 = false;
  v.push_back(
      {"B slice without 8x8 inference", no8x8, PpsSpec(), s, -3, 0, 0, 0, "invalid 8x8 inference"});
  v.push_back({"B slice", SpsSpec(), PpsSpec(), s, 0, 26, 1, 2, nullptr});
  s = SliceSpec();
  s.qp_delta = -30;
  v.push_back({"negative QP", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0, "out of range"});
  s.qp_delta = 26;
  v.push_back({"QP 52 in 8 bits", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0, "QP 52 out of range"});
  SpsSpec ten = SpsSpec();
  ten.profile = 100;
  ten.luma_minus8 = ten.chroma_minus8 = 2;
  v.push_back({"QP 64 in 10 bits", ten, PpsSpec(), s, -3, 0, 0, 0, "QP 64 out of range"});
  s.qp_delta = 25;
  v.push_back({"QP 63 in 10 bits", ten, PpsSpec(), s, 0, 63, 0, 0, nullptr});
  s = SliceSpec();
  s.deblock_idc = 1;
  v.push_back({"deblocking off reads no offsets", SpsSpec(), PpsSpec(), s, 0, 26, 0, 0, nullptr});
  s.deblock_idc = 3;
  v.push_back({"deblocking idc 3", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0,
               "deblocking_filter_idc 3 out of range"});
  s.deblock_idc = 0;
  s.alpha = 7;
  v.push_back({"alpha 7", SpsSpec(), PpsSpec(), s, -3, 0, 0, 0,
               "deblocking filter parameters 7 0 out of range"});
  s.alpha = -6;
  s.beta = 6;
  v.push_back({"alpha -6 beta 6", SpsSpec(), PpsSpec(), s, 0, 26, 0, 0, nullptr});
  s = SliceSpec();
  s.nal = 0x41;
  s.type = 5;
  s.cabac_idc = 3;
  PpsSpec cabac;
  cabac.cabac = true;
  v.push_back({"cabac_init_idc 3", SpsSpec(), cabac, s, -3, 0, 1, 1, "cabac_init_idc 3 overflow"});
  s.cabac_idc = 2;
  v.push_back({"cabac_init_idc 2", SpsSpec(), cabac, s, 0, 26, 1, 1, nullptr});
  s = SliceSpec();
  s.nal = 0x41;
  s.type = 0;
  s.mods = {{0, 1}, {3, 0}};
  v.push_back({"one modification", SpsSpec(), PpsSpec(), s, 0, 26, 1, 1, nullptr});
  s.mods = {{0, 1}, {1, 0}, {3, 0}};
  v.push_back({"more modifications than references", SpsSpec(), PpsSpec(), s, -3, 0, 0, 1,
               "reference count overflow"});
  s.mods = {{4, 0}};
  v.push_back({"modification idc 4", SpsSpec(), PpsSpec(), s, -3, 0, 0, 1,
               "illegal reordering_of_pic_nums_idc 4"});
  s = SliceSpec();
  s.nal = 0x41;
  s.type = 0;
  s.mmco = std::vector<uint64_t>(64, 1);
  v.push_back({"64 marking operations", SpsSpec(), PpsSpec(), s, 0, 26, 1, 1, nullptr});
  s.mmco = std::vector<uint64_t>(65, 1);
  v.push_back({"65 marking operations", SpsSpec(), PpsSpec(), s, -3, 0, 1, 1, nullptr});
  s.mmco = {1, 3};
  s.mmco_end = false;
  v.push_back({"data ends inside the marking", SpsSpec(), PpsSpec(), s, 0, 26, 1, 1, nullptr});
  return v;
}

TEST(H264SliceHeader, Cases) {
  for (const SliceCase& c : slice_cases()) {
    mx_test::LogCapture log;
    Parsed p = parse(c.sps, c.pps, c.slice);
    EXPECT_EQ(p.rc, c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(p.h->slice_qp, c.qp) << c.name;
    }
    EXPECT_EQ(p.h->ref_count[0], c.ref_count0) << c.name;
    EXPECT_EQ(p.h->list_count, c.list_count) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << c.log;
    }
  }
}

TEST(H264SliceHeader, RejectionsBeforeTheHeaderLogNothing) {
  SliceSpec s;
  s.type = 0;
  mx_test::LogCapture log;
  EXPECT_EQ(parse(SpsSpec(), PpsSpec(), s).rc, -3);
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find("h264_slice"), std::string::npos) << line;
}

TEST(H264SliceHeader, WeightTableFollowsTheOverriddenCount) {
  PpsSpec pps;
  pps.weighted = true;
  pps.init_qp_minus26 = -4;
  SliceSpec s;
  s.nal = 0x41;
  s.type = 0;
  s.override_refs = true;
  s.l0_minus1 = 2;
  s.weights = 3;
  s.qp_delta = 2;
  Parsed p = parse(SpsSpec(), pps, s);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.h->slice_qp, 24);
  EXPECT_EQ(p.h->luma_log2_weight_denom, 5);
  EXPECT_EQ(p.h->chroma_log2_weight_denom, 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.h->luma_weight_l0_flag[i], 1);
    EXPECT_EQ(p.h->luma_weight_l0[i], 10 + i);
    EXPECT_EQ(p.h->luma_offset_l0[i], -i);
  }
  EXPECT_EQ(p.h->luma_weight_l0_flag[3], 0);
}

TEST(H264SliceHeader, SliceGroupChangeCycle) {
  PpsSpec pps;
  pps.groups_minus1 = 1;
  pps.map_type = 4;  // change rate 2: Ceil(Log2(300 / 2 + 1)) = 8 bits
  SliceSpec s;
  s.change_cycle = 0xa5;
  Parsed p = parse(SpsSpec(), pps, s);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.h->slice_group_change_cycle, 0xa5);
}

TEST(H264SliceHeader, MissingArguments) {
  mx_h264_ps_table table = {};
  mx_h264_slice_header h;
  const uint8_t data[4] = {0x88, 0x80, 0, 0};
  EXPECT_EQ(mx_h264_slice_parse(nullptr, &h, 0x65, data, 4), -104);
  EXPECT_EQ(mx_h264_slice_parse(&table, nullptr, 0x65, data, 4), -104);
  EXPECT_EQ(mx_h264_slice_parse(&table, &h, 0x65, nullptr, 4), -104);
  EXPECT_EQ(mx_h264_slice_parse(&table, &h, 0x65, data, 4), -3);  // no parameter sets
}

}  // namespace
