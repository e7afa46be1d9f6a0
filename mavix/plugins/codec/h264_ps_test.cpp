#include "plugins/codec/h264_ps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "plugins/codec/h264_syntax_test_util.h"
#include "plugins/codec/mx_nal.h"

namespace {

using codec_test::make_pps;
using codec_test::make_sps;
using codec_test::PpsSpec;
using codec_test::SpsSpec;

struct Table {
  Table() : t(std::make_unique<mx_h264_ps_table>()) {}
  ~Table() { mx_h264_ps_clear(t.get()); }
  int32_t sps(const std::vector<uint8_t>& rbsp) {
    mx_bitreader r;
    mx_bitreader_init(&r, rbsp.data(), rbsp.size());
    return mx_h264_ps_parse_sps(t.get(), &r);
  }
  int32_t pps(const std::vector<uint8_t>& rbsp) {
    mx_bitreader r;
    mx_bitreader_init(&r, rbsp.data(), rbsp.size());
    return mx_h264_ps_parse_pps(t.get(), &r);
  }
  std::unique_ptr<mx_h264_ps_table> t;
};

SpsSpec high(uint64_t w, uint64_t h) {
  SpsSpec s;
  s.profile = 100;
  s.level = 40;
  s.width_mbs_minus1 = w;
  s.height_units_minus1 = h;
  return s;
}

struct SpsCase {
  const char* name;
  SpsSpec spec;
  int32_t rc;
  int32_t width;
  int32_t height;
  const char* log;  // a line the parse must write, or null
};

std::vector<SpsCase> sps_cases() {
  std::vector<SpsCase> v;
  SpsSpec s = high(119, 67);
  s.crop = true;
  s.crop_b = 4;
  v.push_back({"1080p high profile", s, 0, 1920, 1080, nullptr});
  s = SpsSpec();
  s.width_mbs_minus1 = 79;
  s.height_units_minus1 = 44;
  v.push_back({"720p baseline", s, 0, 1280, 720, nullptr});
  s = SpsSpec();
  s.frame_mbs_only = false;
  s.height_units_minus1 = 7;
  v.push_back({"fields double the height", s, 0, 320, 256, nullptr});
  s.mbaff = true;
  v.push_back({"mbaff is parsed", s, 0, 320, 256, "MBAFF support not included"});
  s = SpsSpec();
  s.id = 32;
  v.push_back({"sps id out of range", s, -1, 0, 0, "sps_id 32 out of range"});
  s = high(19, 14);
  s.chroma = 3;
  s.separate_planes = true;
  v.push_back({"separate colour planes", s, -1, 0, 0, "separate color planes are not supported"});
  s = high(19, 14);
  s.chroma = 4;
  v.push_back({"chroma format 4", s, -1, 0, 0, "chroma_format_idc 4"});
  s = high(19, 14);
  s.luma_minus8 = 2;
  v.push_back({"different bit depths", s, -1, 0, 0, "Different chroma and luma bit depth"});
  s.chroma_minus8 = 2;
  v.push_back({"10 bit", s, 0, 320, 240, nullptr});
  s.luma_minus8 = s.chroma_minus8 = 7;
  v.push_back({"15 bit", s, -1, 0, 0, "illegal bit depth value (15, 15)"});
  s = high(19, 14);
  s.scaling = true;
  v.push_back({"scaling lists", s, 0, 320, 240, nullptr});
  s = SpsSpec();
  s.log2_frame_minus4 = 13;
  v.push_back({"frame num bits", s, -1, 0, 0, "log2_max_frame_num_minus4 out of range (0-12): 13"});
  s = SpsSpec();
  s.log2_poc_minus4 = 13;
  v.push_back({"poc lsb bits", s, -1, 0, 0, "log2_max_pic_order_cnt_lsb_minus4 (13)"});
  s = SpsSpec();
  s.poc_type = 1;
  s.poc_cycle = 255;
  v.push_back({"poc type 1", s, 0, 320, 240, nullptr});
  s.poc_cycle = 256;
  v.push_back({"poc cycle", s, -1, 0, 0, "num_ref_frames_in_pic_order_cnt_cycle overflow 256"});
  s = SpsSpec();
  s.poc_type = 3;
  v.push_back({"poc type 3", s, -1, 0, 0, "illegal POC type 3"});
  s = SpsSpec();
  s.max_ref = 17;
  v.push_back({"reference frames", s, -1, 0, 0, "too many reference frames 17"});
  s = SpsSpec();
  s.crop = true;
  s.crop_l = 80;
  s.crop_r = 80;  // (80 + 80) * 2 = 320 = the whole width
  v.push_back({"crop removes the picture", s, -1, 0, 0, "crop values invalid 80 80 0 0 / 320 240"});
  s.crop_r = 79;
  v.push_back({"crop leaves two columns", s, 0, 2, 240, nullptr});
  s = SpsSpec();
  s.crop = true;
  s.crop_t = 0xfffffff0u;
  v.push_back({"huge crop", s, -1, 0, 0, "crop values invalid"});
  s = SpsSpec();
  s.height_units_minus1 = 1073741822;
  v.push_back({"height overflow", s, -1, 0, 0, "height overflow"});
  s = SpsSpec();
  s.width_mbs_minus1 = 134217726;
  v.push_back({"width overflow", s, -1, 0, 0, "mb_width/height overflow"});
  s = SpsSpec();
  s.vui = true;
  s.aspect_idc = 17;
  v.push_back({"aspect ratio 17", s, -1, 0, 0, "illegal aspect ratio"});
  s.restriction = true;
  s.aspect_idc = -1;
  s.reorder = 17;
  v.push_back({"reorder 17", s, -1, 0, 0, "Clipping illegal num_reorder_frames 17"});
  s = SpsSpec();
  s.vui = true;
  s.truncate_vui = true;
  v.push_back({"truncated vui", s, 0, 320, 240, "Truncated VUI"});
  s = SpsSpec();
  s.vui = true;
  s.timing = true;
  s.units = 0;
  v.push_back({"timing without ticks", s, 0, 320, 240,
               "time_scale/num_units_in_tick invalid or unsupported (60/0)"});
  return v;
}

TEST(H264ParameterSets, SpsCases) {
  for (const SpsCase& c : sps_cases()) {
    mx_test::LogCapture log;
    Table t;
    EXPECT_EQ(t.sps(make_sps(c.spec)), c.rc) << c.name;
    sps_t* sps = mx_h264_ps_sps_by_id(t.t.get(), static_cast<uint32_t>(c.spec.id));
    if (c.rc == 0) {
      ASSERT_NE(sps, nullptr) << c.name;
      EXPECT_EQ(sps->width, c.width) << c.name;
      EXPECT_EQ(sps->height, c.height) << c.name;
      EXPECT_EQ(t.t->last_sps, sps) << c.name;
    } else {
      EXPECT_EQ(sps, nullptr) << c.name;
      EXPECT_EQ(t.t->last_sps, nullptr) << c.name;
    }
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << c.log;
    }
  }
}

TEST(H264ParameterSets, SpsDerivedFields) {
  Table t;
  SpsSpec s = high(119, 67);
  s.crop = true;
  s.crop_b = 4;
  s.vui = true;
  s.full_range = 1;
  s.aspect_idc = 255;
  s.timing = true;
  ASSERT_EQ(t.sps(make_sps(s)), 0);
  const sps_t* p = t.t->sps[0];
  EXPECT_EQ(p->crop_bottom, 8);
  EXPECT_EQ(p->video_full_range_flag, 1);
  EXPECT_EQ(p->sar_width, 4);
  EXPECT_EQ(p->sar_height, 3);
  EXPECT_EQ(p->num_units_in_tick, 1u);
  EXPECT_EQ(p->time_scale, 60u);
  EXPECT_EQ(p->bit_depth_luma, 8);
  EXPECT_EQ(p->log2_max_poc_lsb, 6);
  EXPECT_EQ(p->max_num_reorder_frames, 4);  // level 40: 32768 / 8160
}

TEST(H264ParameterSets, ReorderFramesFollowTheLevel) {
  struct Case {
    uint32_t level;
    uint64_t w, h, refs;
    bool restriction;
    int32_t reorder;
  };
  const Case cases[] = {
      {31, 79, 44, 1, false, 5},   // 18000 / 3600
      {40, 119, 67, 1, false, 4},  // 32768 / 8160
      {10, 10, 8, 1, false, 4},    // 396 / 99
      {33, 79, 44, 1, false, 15},  // not in the table
      {31, 79, 44, 0, false, 0},   // no references: nothing derived
      {31, 79, 44, 1, true, 2},    // coded in the VUI
  };
  for (const Case& c : cases) {
    Table t;
    SpsSpec s;
    s.level = c.level;
    s.width_mbs_minus1 = c.w;
    s.height_units_minus1 = c.h;
    s.max_ref = c.refs;
    s.vui = c.restriction;
    s.restriction = c.restriction;
    s.reorder = 2;
    ASSERT_EQ(t.sps(make_sps(s)), 0) << c.level;
    EXPECT_EQ(t.t->sps[0]->max_num_reorder_frames, c.reorder) << c.level;
  }
}

TEST(H264ParameterSets, RepeatedAndReplacedSets) {
  mx_test::LogCapture log;
  Table t;
  std::vector<uint8_t> a = make_sps(SpsSpec());
  ASSERT_EQ(t.sps(a), 0);
  sps_t* first = t.t->sps[0];
  EXPECT_EQ(t.sps(a), 1);
  EXPECT_EQ(t.t->sps[0], first);
  SpsSpec bigger;
  bigger.width_mbs_minus1 = 39;
  ASSERT_EQ(t.sps(make_sps(bigger)), 0);
  EXPECT_EQ(t.t->last_sps, t.t->sps[0]);
  EXPECT_EQ(t.t->sps[0]->width, 640);

  std::vector<uint8_t> p = make_pps(PpsSpec());
  ASSERT_EQ(t.pps(p), 0);
  pps_t* pps = t.t->pps[0];
  EXPECT_EQ(t.pps(p), 1);
  EXPECT_EQ(t.t->pps[0], pps);
  EXPECT_EQ(t.t->last_pps, pps);
  // A replaced SPS leaves its PPS in place.
  ASSERT_EQ(t.sps(make_sps(SpsSpec())), 0);
  EXPECT_EQ(t.t->pps[0], pps);
  EXPECT_TRUE(log.contains("sps not changed"));
}

TEST(H264ParameterSets, OversizedRbspKeepsItsFirst4096Bytes) {
  mx_test::LogCapture log;
  Table t;
  std::vector<uint8_t> a = make_sps(SpsSpec());
  a.resize(6000, 0);
  ASSERT_EQ(t.sps(a), 0);
  EXPECT_EQ(t.t->sps[0]->raw_size, 4096u);
  EXPECT_EQ(t.sps(a), 1);
  EXPECT_TRUE(log.contains("Truncating likely oversized sps_t"));
}

TEST(H264ParameterSets, OverreadSpsIsRefused) {
  mx_test::LogCapture log;
  Table t;
  std::vector<uint8_t> a = make_sps(SpsSpec());
  a.resize(4);  // ends inside the size fields
  EXPECT_EQ(t.sps(a), -1);
  EXPECT_EQ(t.t->sps[0], nullptr);
  EXPECT_TRUE(log.contains("Overread sps_t by"));
}

struct PpsCase {
  const char* name;
  SpsSpec sps;
  PpsSpec pps;
  int32_t rc;
  const char* log;
};

std::vector<PpsCase> pps_cases() {
  std::vector<PpsCase> v;
  PpsSpec p;
  v.push_back({"plain", SpsSpec(), p, 0, nullptr});
  p.sps_id = 3;
  v.push_back({"unknown sps", SpsSpec(), p, -1, "sps_id 3 out of range"});
  p = PpsSpec();
  p.id = 256;
  v.push_back({"pps id", SpsSpec(), p, -1, "pps_id 256 out of range"});
  p = PpsSpec();
  p.l0_minus1 = 32;
  v.push_back({"l0 references", SpsSpec(), p, -1, "reference overflow (pps)"});
  p = PpsSpec();
  p.l1_minus1 = 31;
  v.push_back({"32 l1 references", SpsSpec(), p, 0, nullptr});
  p = PpsSpec();
  p.init_qp_minus26 = 26;
  v.push_back({"initial qp 52", SpsSpec(), p, -1, "pic_init_qp_minus26 26"});
  p.init_qp_minus26 = -27;
  v.push_back({"initial qp -1", SpsSpec(), p, -1, "pic_init_qp_minus26 -27"});
  p.init_qp_minus26 = 2147483647;  // would overflow the initial QP's sum
  v.push_back({"huge initial qp", SpsSpec(), p, -1, "out of range"});
  p = PpsSpec();
  p.chroma_offset = 13;
  v.push_back({"chroma offset", SpsSpec(), p, -1, nullptr});
  p = PpsSpec();
  p.groups_minus1 = 7;
  p.map_type = 0;
  v.push_back({"8 slice groups", SpsSpec(), p, 0, "FMO not supported"});
  p.groups_minus1 = 8;
  v.push_back({"9 slice groups", SpsSpec(), p, -1, nullptr});
  p.groups_minus1 = 400;
  v.push_back({"401 slice groups", SpsSpec(), p, -1, nullptr});
  p = PpsSpec();
  p.groups_minus1 = 2;
  p.map_type = 6;
  p.map_units_minus1 = 299;
  v.push_back({"explicit map", SpsSpec(), p, 0, nullptr});
  p.map_units_minus1 = 300;
  v.push_back({"map larger than the picture", SpsSpec(), p, -1, nullptr});
  p.map_units_minus1 = 0xfffffff0u;
  v.push_back({"huge map", SpsSpec(), p, -1, nullptr});
  SpsSpec s = high(19, 14);
  s.luma_minus8 = s.chroma_minus8 = 3;
  v.push_back({"11 bit", s, PpsSpec(), -1, "Unimplemented luma bit depth=11"});
  p = PpsSpec();
  p.tail = true;
  p.second_offset = -13;
  v.push_back({"second chroma offset", high(19, 14), p, -1, nullptr});
  return v;
}

TEST(H264ParameterSets, PpsCases) {
  for (const PpsCase& c : pps_cases()) {
    mx_test::LogCapture log;
    Table t;
    ASSERT_EQ(t.sps(make_sps(c.sps)), 0) << c.name;
    EXPECT_EQ(t.pps(make_pps(c.pps)), c.rc) << c.name;
    pps_t* pps = mx_h264_ps_pps_by_id(t.t.get(), static_cast<uint32_t>(c.pps.id));
    EXPECT_EQ(pps != nullptr, c.rc == 0) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << ": " << c.log;
    }
  }
}

TEST(H264ParameterSets, PpsFields) {
  Table t;
  SpsSpec s = high(19, 14);
  s.luma_minus8 = s.chroma_minus8 = 2;
  ASSERT_EQ(t.sps(make_sps(s)), 0);
  PpsSpec p;
  p.init_qp_minus26 = -4;
  p.l0_minus1 = 2;
  p.tail = true;
  p.transform8x8 = true;
  p.second_offset = 3;
  ASSERT_EQ(t.pps(make_pps(p)), 0);
  const pps_t* r = t.t->pps[0];
  EXPECT_EQ(t.t->last_pps, r);
  EXPECT_EQ(r->init_qp, 26 - 4 + 12);
  EXPECT_EQ(r->ref_count[0], 3);
  EXPECT_EQ(r->ref_count[1], 1);
  EXPECT_EQ(r->transform_8x8_mode_flag, 1);
  EXPECT_EQ(r->second_chroma_qp_index_offset, 3);

  // Constrained baseline: the tail is not read although bits remain.
  Table b;
  SpsSpec base;
  base.constraint = 0x2;
  ASSERT_EQ(b.sps(make_sps(base)), 0);
  p.chroma_offset = -2;
  ASSERT_EQ(b.pps(make_pps(p)), 0);
  EXPECT_EQ(b.t->pps[0]->transform_8x8_mode_flag, 0);
  EXPECT_EQ(b.t->pps[0]->second_chroma_qp_index_offset, -2);

  // Without a tail the stop bit is not taken for one.
  Table n;
  ASSERT_EQ(n.sps(make_sps(high(19, 14))), 0);
  PpsSpec plain;
  plain.chroma_offset = 5;
  ASSERT_EQ(n.pps(make_pps(plain)), 0);
  EXPECT_EQ(n.t->pps[0]->transform_8x8_mode_flag, 0);
  EXPECT_EQ(n.t->pps[0]->second_chroma_qp_index_offset, 5);

  Table m;
  ASSERT_EQ(m.sps(make_sps(SpsSpec())), 0);
  PpsSpec map;
  map.groups_minus1 = 2;
  map.map_type = 6;
  map.map_units_minus1 = 299;
  ASSERT_EQ(m.pps(make_pps(map)), 0);
  const pps_t* g = m.t->pps[0];
  ASSERT_NE(g->slice_group_ids, nullptr);
  EXPECT_EQ(g->slice_group_id_bits, 2);
  EXPECT_EQ(g->slice_group_ids[4], 1);
  EXPECT_EQ(g->slice_group_ids[299], 2);
  EXPECT_EQ(g->slice_group_ids[300], -1);
}

}  // namespace
