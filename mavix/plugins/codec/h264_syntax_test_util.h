// Test helper: crafted H.264 parameter sets and slice headers from a few chosen fields.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/codec/codec_test_bits.h"

namespace codec_test {

struct SpsSpec {
  uint32_t profile = 66;
  uint32_t constraint = 0;  // constraint_set0..5 as bits 0..5
  uint32_t level = 30;
  uint64_t id = 0;
  uint64_t chroma = 1;
  bool separate_planes = false;
  uint64_t luma_minus8 = 0;
  uint64_t chroma_minus8 = 0;
  bool scaling = false;
  int64_t first_scale_delta = 8;  // of the first list, when `scaling`
  uint64_t log2_frame_minus4 = 0;
  uint64_t poc_type = 0;
  uint64_t log2_poc_minus4 = 2;
  uint64_t poc_cycle = 0;
  uint64_t max_ref = 1;
  uint64_t width_mbs_minus1 = 19;
  uint64_t height_units_minus1 = 14;
  bool frame_mbs_only = true;
  bool mbaff = false;
  bool direct8x8 = true;
  bool crop = false;
  uint64_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
  bool vui = false;
  int aspect_idc = -1;  // -1 none
  int full_range = -1;  // -1 no video signal type
  bool timing = false;
  uint32_t units = 1, scale = 60;
  bool restriction = false;
  uint64_t reorder = 0;
  bool truncate_vui = false;  // ends the data before the timing fields
};

inline std::vector<uint8_t> make_sps(const SpsSpec& s) {
  BitWriter w;
  w.u(8, s.profile);
  for (int i = 0; i < 6; ++i)
    w.flag((s.constraint >> i) & 1);
  w.u(2, 0).u(8, s.level).ue(s.id);
  if (s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244) {
    w.ue(s.chroma);
    if (s.chroma == 3)
      w.flag(s.separate_planes);
    w.ue(s.luma_minus8).ue(s.chroma_minus8).flag(false).flag(s.scaling);
    if (s.scaling) {
      for (int i = 0; i < 8; ++i) {
        w.flag(i == 0);
        if (i == 0) {
          for (int j = 0; j < 16; ++j)
            w.se(j == 0 ? s.first_scale_delta : 0);  // 16 by default, then repeats
        }
      }
    }
  }
  w.ue(s.log2_frame_minus4).ue(s.poc_type);
  if (s.poc_type == 0)
    w.ue(s.log2_poc_minus4);
  if (s.poc_type == 1) {
    w.flag(false).se(1).se(-1).ue(s.poc_cycle);
    for (uint64_t i = 0; i < s.poc_cycle && i < 300; ++i)
      w.se(2);
  }
  w.ue(s.max_ref).flag(false).ue(s.width_mbs_minus1).ue(s.height_units_minus1);
  w.flag(s.frame_mbs_only);
  if (!s.frame_mbs_only)
    w.flag(s.mbaff);
  w.flag(s.direct8x8).flag(s.crop);
  if (s.crop)
    w.ue(s.crop_l).ue(s.crop_r).ue(s.crop_t).ue(s.crop_b);
  w.flag(s.vui);
  if (s.vui) {
    w.flag(s.aspect_idc >= 0);
    if (s.aspect_idc >= 0) {
      w.u(8, static_cast<uint64_t>(s.aspect_idc));
      if (s.aspect_idc == 255)
        w.u(16, 4).u(16, 3);
    }
    w.flag(false);  // overscan
    w.flag(s.full_range >= 0);
    if (s.full_range >= 0)
      w.u(3, 5).flag(s.full_range == 1).flag(true).u(8, 1).u(8, 1).u(8, 1);
    w.flag(false);  // chroma location
    if (s.truncate_vui)
      return w.bytes();
    w.flag(s.timing);
    if (s.timing)
      w.u(32, s.units).u(32, s.scale).flag(true);
    w.flag(false).flag(false).flag(false);  // nal hrd, vcl hrd, pic_struct
    w.flag(s.restriction);
    if (s.restriction)
      w.flag(true).ue(0).ue(0).ue(16).ue(16).ue(s.reorder).ue(s.max_ref);
  }
  w.trailing();
  return w.bytes();
}

struct PpsSpec {
  uint64_t id = 0;
  uint64_t sps_id = 0;
  bool cabac = false;
  bool bottom_poc = false;
  uint64_t groups_minus1 = 0;
  uint64_t map_type = 0;
  uint64_t map_units_minus1 = 0;
  uint64_t l0_minus1 = 0;
  uint64_t l1_minus1 = 0;
  bool weighted = false;
  uint32_t bipred = 0;
  int64_t init_qp_minus26 = 0;
  int64_t chroma_offset = 0;
  bool deblock_control = true;
  bool redundant = false;
  bool tail = false;
  bool transform8x8 = false;
  int64_t second_offset = 0;
};

inline std::vector<uint8_t> make_pps(const PpsSpec& p) {
  BitWriter w;
  w.ue(p.id).ue(p.sps_id).flag(p.cabac).flag(p.bottom_poc).ue(p.groups_minus1);
  if (p.groups_minus1 > 0) {
    w.ue(p.map_type);
    if (p.map_type == 0) {
      for (uint64_t i = 0; i <= p.groups_minus1 && i < 16; ++i)
        w.ue(3);
    } else if (p.map_type >= 3 && p.map_type <= 5) {
      w.flag(true).ue(1);
    } else if (p.map_type == 6) {
      w.ue(p.map_units_minus1);
      int bits = 0;
      while ((uint64_t{1} << bits) < p.groups_minus1 + 1)
        ++bits;
      for (uint64_t i = 0; i <= p.map_units_minus1 && i < 5000; ++i)
        w.u(bits, i % (p.groups_minus1 + 1));
    }
  }
  w.ue(p.l0_minus1).ue(p.l1_minus1).flag(p.weighted).u(2, p.bipred).se(p.init_qp_minus26);
  w.se(0).se(p.chroma_offset).flag(p.deblock_control).flag(false).flag(p.redundant);
  if (p.tail)
    w.flag(p.transform8x8).flag(false).se(p.second_offset);
  w.trailing();
  return w.bytes();
}

}  // namespace codec_test
