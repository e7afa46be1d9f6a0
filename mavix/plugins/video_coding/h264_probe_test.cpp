#include "plugins/video_coding/h264_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plugins/codec/h264_syntax_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using codec_test::annexb_nal;
using codec_test::BitWriter;
using codec_test::make_pps;
using codec_test::make_sps;
using codec_test::PpsSpec;
using codec_test::SpsSpec;

struct Probe {
  Probe() : ctx(std::make_unique<mx_h264_probe_ctx>()) {}
  ~Probe() { mx_h264_probe_ctx_clear(ctx.get()); }
  // Unescapes the unit whose header byte starts `nal` and hands it to the parser of its type.
  int32_t feed(const Bytes& nal) {
    int32_t length = 0, consumed = 0;
    uint8_t* rbsp = mx_h264_probe_unescape_nal(ctx.get(), nal.data(), &length, &consumed,
                                               static_cast<int32_t>(nal.size()));
    if (!rbsp)
      return -99;
    mx_h264_probe_reader r;
    mx_h264_probe_reader_init(&r, rbsp, static_cast<size_t>(length));
    int32_t rc = 0;
    switch (ctx->nal_unit_type) {
      case 7:
        rc = mx_h264_probe_parse_sps(&r, ctx.get());
        break;
      case 8:
        rc = mx_h264_probe_parse_pps(&r, ctx.get());
        break;
      case 1:
      case 2:
      case 5:
        rc = mx_h264_probe_parse_slice(&r, ctx.get(), ctx->nal_unit_type, ctx->nal_ref_idc);
        break;
      default:
        break;
    }
    mx_h264_probe_free(rbsp);
    return rc;
  }
  int32_t feed_rbsp(uint8_t header, const Bytes& rbsp) {
    Bytes nal = annexb_nal(header, rbsp);
    return feed(Bytes(nal.begin() + 4, nal.end()));
  }
  std::unique_ptr<mx_h264_probe_ctx> ctx;
};

TEST(H264Probe, FindsUnitsAndPictureSizes) {
  Bytes frame = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88};
  mx_h264_nal_view v;
  mx_h264_find_nal(&v, frame.data(), frame.size(), 7);
  ASSERT_NE(v.next, nullptr);
  EXPECT_EQ(v.next, frame.data() + 4);
  EXPECT_EQ(v.left, 2);  // 67 42: the zeros before the next start code are not part of it
  mx_h264_find_nal(&v, frame.data(), frame.size(), 5);
  EXPECT_EQ(v.next, frame.data() + 16);
  mx_h264_find_nal(&v, frame.data(), frame.size(), 6);
  EXPECT_EQ(v.next, nullptr);
  const Bytes empty_cases[] = {{0x67, 0x42, 0x00}, {0, 1, 0x67, 0x42}, {0, 0, 0, 0}, {}};
  for (const Bytes& b : empty_cases) {
    mx_h264_find_nal(&v, b.data(), b.size(), 7);
    EXPECT_EQ(v.next, nullptr);
    EXPECT_EQ(mx_h264_nal_view_pos(&v), nullptr);
  }

  struct SizeCase {
    SpsSpec spec;
    int32_t w, h;
  };
  std::vector<SizeCase> sizes;
  SpsSpec s;
  s.width_mbs_minus1 = 79;
  s.height_units_minus1 = 44;
  sizes.push_back({s, 1280, 720});
  s.profile = 100;
  s.width_mbs_minus1 = 119;
  s.height_units_minus1 = 67;
  s.crop = true;
  s.crop_b = 4;
  s.scaling = true;
  sizes.push_back({s, 1920, 1080});
  s = SpsSpec();
  s.frame_mbs_only = false;
  s.height_units_minus1 = 7;
  s.poc_type = 1;
  s.poc_cycle = 3;
  sizes.push_back({s, 320, 256});
  for (const SizeCase& c : sizes) {
    Bytes nal = annexb_nal(0x67, make_sps(c.spec));
    mx_h264_find_nal(&v, nal.data(), nal.size(), 7);
    ASSERT_NE(v.next, nullptr);
    int32_t w = 0, h = 0;
    mx_h264_sps_picture_size(&v, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  // Data that ends inside an Exp-Golomb code: the read stops at its end.
  Bytes cut = annexb_nal(0x67, make_sps(SpsSpec()));
  cut.resize(8);
  mx_h264_find_nal(&v, cut.data(), cut.size(), 7);
  int32_t w = -1, h = -1;
  mx_h264_sps_picture_size(&v, &w, &h);
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.cached, 0);
}

Bytes slice_rbsp(uint64_t type,
                 int64_t qp_delta,
                 bool frame_mbs_only,
                 bool field,
                 bool bottom_poc,
                 bool override_refs,
                 uint64_t l0_minus1) {
  BitWriter w;
  w.ue(0).ue(type).ue(0).u(4, 1);
  if (!frame_mbs_only)
    w.flag(field);
  if (field)
    w.flag(false);
  w.u(6, 2);
  if (bottom_poc && !field)
    w.se(5);
  uint64_t t = type % 5;
  if (t == 0 || t == 3) {
    w.flag(override_refs);
    if (override_refs)
      w.ue(l0_minus1);
    w.flag(false);  // no list modification
  }
  w.flag(false);  // no adaptive marking (nal_ref_idc 2)
  w.se(qp_delta);
  w.ue(1);
  w.trailing();
  return w.bytes();
}

TEST(H264Probe, SliceQpCases) {
  struct Case {
    const char* name;
    SpsSpec sps;
    PpsSpec pps;
    uint64_t type;
    int64_t qp_delta;
    bool field, override_refs;
    uint64_t l0;
    int32_t rc;
    int32_t qp;  // slice_qp afterwards (kept from the previous good one on failure)
  };
  SpsSpec interlaced;
  interlaced.frame_mbs_only = false;
  PpsSpec bottom;
  bottom.bottom_poc = true;
  PpsSpec low;
  low.init_qp_minus26 = -4;
  const Case cases[] = {
      {"I slice", SpsSpec(), low, 2, 2, false, false, 0, 1, 24},
      {"QP 52 in 8 bits", SpsSpec(), PpsSpec(), 7, 26, false, false, 0, -1, 7},
      {"QP 51", SpsSpec(), PpsSpec(), 7, 25, false, false, 0, 1, 51},
      {"frame of an interlaced stream", interlaced, bottom, 0, 0, false, true, 15, 1, 26},
      {"17 references in a frame", interlaced, bottom, 0, 0, false, true, 16, -1, 7},
      {"17 references in a field", interlaced, bottom, 0, 0, true, true, 16, 1, 26},
      {"slice type 10", SpsSpec(), PpsSpec(), 10, 0, false, false, 0, -1, 7},
  };
  for (const Case& c : cases) {
    Probe p;
    ASSERT_EQ(p.feed_rbsp(0x67, make_sps(c.sps)), 1) << c.name;
    ASSERT_EQ(p.feed_rbsp(0x68, make_pps(c.pps)), 1) << c.name;
    p.ctx->slice_qp = 7;
    Bytes s = slice_rbsp(c.type, c.qp_delta, c.sps.frame_mbs_only, c.field, c.pps.bottom_poc,
                         c.override_refs, c.l0);
    EXPECT_EQ(p.feed_rbsp(0x41, s), c.rc) << c.name;
    EXPECT_EQ(p.ctx->slice_qp, c.qp) << c.name;
  }
}

TEST(H264Probe, ParameterSetRefusals) {
  Probe p;
  SpsSpec bad;
  bad.id = 32;
  EXPECT_EQ(p.feed_rbsp(0x67, make_sps(bad)), -1);
  SpsSpec main;
  main.profile = 77;
  ASSERT_EQ(p.feed_rbsp(0x67, make_sps(main)), 1);
  EXPECT_EQ(p.ctx->sps.chroma_format_idc, 1);
  EXPECT_EQ(p.ctx->sps.bit_depth_luma, 8);
  SpsSpec deep;
  deep.profile = 100;
  deep.luma_minus8 = deep.chroma_minus8 = 5;
  EXPECT_EQ(p.feed_rbsp(0x67, make_sps(deep)), -1);
  // Scaling deltas at the ends of the 32-bit range are read without overflow.
  for (int64_t delta : {int64_t{2147483647}, int64_t{-2147483647}}) {
    SpsSpec scaled;
    scaled.profile = 100;
    scaled.scaling = true;
    scaled.first_scale_delta = delta;
    EXPECT_EQ(p.feed_rbsp(0x67, make_sps(scaled)), 1) << delta;
  }
  // Lengths past 16 bits are refused, also codes near 2^32 that wrap to a negative length
  // (the slice parse would shift by them); 16 bits is the longest kept.
  for (uint64_t code :
       {uint64_t{0xffff}, uint64_t{13}, uint64_t{0x80000002}, uint64_t{0xfffffffe}}) {
    SpsSpec frames;
    frames.log2_frame_minus4 = code;
    EXPECT_EQ(p.feed_rbsp(0x67, make_sps(frames)), -1) << code;
    SpsSpec lsb;
    lsb.log2_poc_minus4 = code;
    EXPECT_EQ(p.feed_rbsp(0x67, make_sps(lsb)), -1) << code;
  }
  SpsSpec longest;
  longest.log2_frame_minus4 = longest.log2_poc_minus4 = 12;
  ASSERT_EQ(p.feed_rbsp(0x67, make_sps(longest)), 1);
  EXPECT_EQ(p.ctx->sps.log2_max_frame_num, 16);
  EXPECT_EQ(p.ctx->sps.log2_max_poc_lsb, 16);
  PpsSpec refs;
  refs.l0_minus1 = 32;
  EXPECT_EQ(p.feed_rbsp(0x68, make_pps(refs)), -1);
  PpsSpec orphan;
  orphan.sps_id = 5;
  EXPECT_EQ(p.feed_rbsp(0x68, make_pps(orphan)), -1);
  // pic_init_qp_minus26 at the ends of the 32-bit range: the top one gives no integer QP.
  PpsSpec top_qp;
  top_qp.init_qp_minus26 = 2147483647;
  EXPECT_EQ(p.feed_rbsp(0x68, make_pps(top_qp)), -1);
  PpsSpec bottom_qp;
  bottom_qp.init_qp_minus26 = -2147483647;
  ASSERT_EQ(p.feed_rbsp(0x68, make_pps(bottom_qp)), 1);
  EXPECT_EQ(p.ctx->pps_records[0]->init_qp, 26 - 2147483647);
  PpsSpec groups;
  groups.groups_minus1 = 2;
  groups.map_type = 3;
  EXPECT_EQ(p.feed_rbsp(0x68, make_pps(groups)), 1);
  EXPECT_EQ(mx_h264_probe_stop_bit_pos(0x80), 8);
  EXPECT_EQ(mx_h264_probe_stop_bit_pos(0x01), 1);
  EXPECT_EQ(mx_h264_probe_stop_bit_pos(0x00), 0);
  EXPECT_EQ(mx_h264_probe_stop_bit_pos(0x34), 3);
}

TEST(H264Probe, UnescapeStopsAtTheNextStartCode) {
  mx_h264_probe_ctx ctx = {};
  struct Case {
    Bytes in;
    Bytes rbsp;
    int32_t consumed;
  };
  const Case cases[] = {
      {{0x65, 0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}, 4},
      {{0x65, 0x11, 0, 0, 3, 1, 0x22}, {0x11, 0, 0, 1, 0x22}, 7},
      {{0x41, 0x11, 0, 0, 1, 0x65}, {0x11}, 2},
      {{0x41, 0x11, 0, 0, 3, 0, 0, 0, 1}, {0x11, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    int32_t length = -1, consumed = -1;
    uint8_t* out = mx_h264_probe_unescape_nal(&ctx, c.in.data(), &length, &consumed,
                                              static_cast<int32_t>(c.in.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + length), c.rbsp);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(out[length], 0);  // zeros follow the data
    mx_h264_probe_free(out);
  }
  EXPECT_EQ(ctx.nal_unit_type, 1);
  EXPECT_EQ(ctx.nal_ref_idc, 2);
  mx_h264_probe_free(nullptr);
}

}  // namespace
