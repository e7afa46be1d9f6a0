// The analysis effort of the engine's x264 (`i_complexity`): it, not the sub-pixel refinement
// level, picks the mode-decision comparison, the fast skip test, the fast-intra threshold and the
// cost a full-pel motion search ends with. Efforts 1 and 2 decide alike; every stream decodes in
// libavcodec to the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <x264.h>

#include "libx264/x264_test_stream.h"

namespace {

constexpr int kX264efWidth = 176;
constexpr int kX264efHeight = 144;
constexpr int kX264efFrames = 6;

struct X264efSettings {
  int effort = 0;
  int subme = 0;
  int me = X264_ME_DIA;
  bool idr_only = false;
  int qp = 30;
  int fast_pskip = 1;
  unsigned inter = X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16;
  int content = 0;  // 0 screen-like, 1 a gradient under fresh fine noise every picture
};

// A diagonal gradient with a little fresh noise per picture: inter and 16x16 intra predictions
// cost about the same, so the intra analysis's early end decides whether 4x4 intra is tried.
void x264ef_fill_noisy_gradient(std::vector<uint8_t>& frame, int w, int h, int index) {
  frame.assign(static_cast<size_t>(w * h * 3 / 2), 128);
  uint32_t seed = 0x2545f491u * static_cast<uint32_t>(index + 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29) - 4;
      frame[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(40 + (x + y) / 2 + noise);
    }
}

struct X264efStream {
  bool opened = false;
  bool coded = false;                       // every picture came out with bytes
  std::vector<uint8_t> bytes;               // the whole stream
  std::vector<std::vector<uint8_t>> units;  // per picture
  std::vector<X264TestPlanes> recon;
};

X264efStream x264ef_encode(const X264efSettings& s) {
  X264efStream out;
  x264_param_t param;
  x264_param_default(&param);
  param.i_csp = X264_CSP_I420;
  param.i_width = kX264efWidth;
  param.i_height = kX264efHeight;
  param.i_threads = 1;
  param.i_lookahead_threads = 1;
  param.i_bframe = 0;
  param.rc.i_lookahead = 0;
  param.i_sync_lookahead = 0;
  param.rc.b_mb_tree = 0;
  param.b_full_recon = 1;
  param.b_vfr_input = 0;
  param.b_annexb = 1;
  param.i_frame_reference = 3;
  param.rc.i_rc_method = X264_RC_CQP;
  param.rc.i_qp_constant = s.qp;
  param.rc.i_aq_mode = X264_AQ_NONE;
  param.analyse.i_subpel_refine = s.subme;
  param.analyse.i_me_method = s.me;
  param.i_keyint_max = 1000;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_log_level = X264_LOG_ERROR;
  param.i_complexity = s.effort;
  param.analyse.b_fast_pskip = s.fast_pskip;
  param.analyse.inter = s.inter;
  x264_t* enc = x264_encoder_open(&param);
  if (!enc)
    return out;
  out.opened = true;
  out.coded = true;
  std::vector<uint8_t> yuv;
  for (int i = 0; i < kX264efFrames; ++i) {
    if (s.content == 1)
      x264ef_fill_noisy_gradient(yuv, kX264efWidth, kX264efHeight, i);
    else
      x264_test_fill(yuv, kX264efWidth, kX264efHeight, i);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = yuv.data();
    in.img.plane[1] = yuv.data() + kX264efWidth * kX264efHeight;
    in.img.plane[2] = in.img.plane[1] + (kX264efWidth / 2) * (kX264efHeight / 2);
    in.img.i_stride[0] = kX264efWidth;
    in.img.i_stride[1] = in.img.i_stride[2] = kX264efWidth / 2;
    in.i_pts = i;
    const bool idr = i == 0 || s.idr_only;
    in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.curr_level = idr ? 2 : 3;
    x264_picture_t pic_out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_encode(enc, &nals, &count, &in, &pic_out) <= 0) {
      out.coded = false;
      break;
    }
    std::vector<uint8_t> unit;
    for (int k = 0; k < count; ++k)
      unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
    out.bytes.insert(out.bytes.end(), unit.begin(), unit.end());
    out.units.push_back(std::move(unit));
    out.recon.push_back(x264_test_recon(pic_out, kX264efWidth, kX264efHeight));
  }
  x264_encoder_close(enc);
  return out;
}

void x264ef_expect_decodes(const X264efStream& s, const std::string& what) {
  SCOPED_TRACE(what);
  std::string error;
  std::vector<X264TestPlanes> decoded = x264_test_decode(s.units, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(decoded.size(), s.recon.size());
  for (size_t i = 0; i < decoded.size(); ++i)
    EXPECT_TRUE(decoded[i].y == s.recon[i].y && decoded[i].u == s.recon[i].u &&
                decoded[i].v == s.recon[i].v)
        << "decoded frame " << i;
}

// The encoder's version SEI holds its option string, which names the sub-pixel level: streams of
// different levels are compared from the first slice on.
std::vector<uint8_t> x264ef_without_sei(const X264efStream& s) {
  std::vector<uint8_t> out;
  for (const auto& unit : s.units) {
    // Annex B units: drop every SEI NAL (type 6) with its start code.
    size_t i = 0;
    auto next_start = [&](size_t from) {
      for (size_t k = from; k + 3 <= unit.size(); ++k)
        if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1)
          return k;
      return unit.size();
    };
    i = next_start(0);
    while (i < unit.size()) {
      size_t payload = i + 3;
      size_t end = next_start(payload);
      // A four-byte start code leaves its leading zero at the end of the previous NAL.
      size_t stop = end;
      if (stop < unit.size() && stop > payload && unit[stop - 1] == 0)
        --stop;
      if (payload < unit.size() && (unit[payload] & 0x1f) != 6)
        out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(i),
                   unit.begin() + static_cast<std::ptrdiff_t>(stop));
      i = end;
    }
  }
  return out;
}

// Per settings family: which of the four decisions can act, and so whether effort 0 and effort
// 1 must code differently. Efforts above 0 always code alike, and out-of-range efforts are taken
// as the nearest of 0 and 2.
struct X264efCase {
  const char* name;
  int subme, me;
  bool idr_only;
  int qp;
  bool effort_matters;
};

const X264efCase kX264efCases[] = {
    // Intra pictures: only the mode-decision comparison (SAD or SATD) can change.
    {"intra_only", 0, X264_ME_DIA, true, 30, true},
    // Lossless coding compares by SAD whatever the effort, and intra pictures have no other
    // decision that follows it.
    {"intra_only_lossless", 0, X264_ME_DIA, true, 0, false},
    // The adaptor's settings for its complexity 1 and 2: all four decisions act.
    {"p_frames_no_subpel", 0, X264_ME_DIA, false, 30, true},
    {"p_frames_subpel_1", 1, X264_ME_DIA, false, 26, true},
    // The adaptor's settings for its complexity 0 (sub-pixel level 3): the search keeps its
    // refined cost, the other three decisions act.
    {"p_frames_subpel_3_hex", 3, X264_ME_HEX, false, 30, true},
};

class X264efEffort : public testing::TestWithParam<X264efCase> {};

TEST_P(X264efEffort, EffortDecidesAndHigherEffortsAgree) {
  const X264efCase& c = GetParam();
  std::vector<X264efStream> by_effort;
  for (int effort : {-1, 0, 1, 2, 3}) {
    X264efSettings s;
    s.effort = effort;
    s.subme = c.subme;
    s.me = c.me;
    s.idr_only = c.idr_only;
    s.qp = c.qp;
    by_effort.push_back(x264ef_encode(s));
    ASSERT_TRUE(by_effort.back().opened) << "effort " << effort;
    ASSERT_TRUE(by_effort.back().coded) << "effort " << effort;
    x264ef_expect_decodes(by_effort.back(), "effort " + std::to_string(effort));
  }
  const X264efStream& e0 = by_effort[1];
  const X264efStream& e1 = by_effort[2];
  const X264efStream& e2 = by_effort[3];
  EXPECT_EQ(e0.bytes != e1.bytes, c.effort_matters);
  EXPECT_TRUE(e1.bytes == e2.bytes) << "efforts 1 and 2 coded differently";
  EXPECT_TRUE(by_effort[0].bytes == e0.bytes) << "effort -1 not taken as 0";
  EXPECT_TRUE(by_effort[4].bytes == e2.bytes) << "effort 3 not taken as 2";
}

INSTANTIATE_TEST_SUITE_P(Families,
                         X264efEffort,
                         testing::ValuesIn(kX264efCases),
                         [](const testing::TestParamInfo<X264efCase>& i) { return i.param.name; });

// x264 itself switches from SAD to SATD between sub-pixel levels 1 and 2; here intra pictures
// (where nothing else of those levels acts) code the same at both levels for a given effort.
TEST(X264efComparison, SubpelLevelNoLongerPicksTheComparison) {
  for (int effort : {0, 1}) {
    SCOPED_TRACE(effort);
    std::vector<std::vector<uint8_t>> slices;
    for (int subme : {1, 2}) {
      X264efSettings s;
      s.effort = effort;
      s.subme = subme;
      s.idr_only = true;
      X264efStream st = x264ef_encode(s);
      ASSERT_TRUE(st.coded);
      x264ef_expect_decodes(st, "subme " + std::to_string(subme));
      slices.push_back(x264ef_without_sei(st));
      ASSERT_FALSE(slices.back().empty());
    }
    EXPECT_TRUE(slices[0] == slices[1]);
  }
}

// Decisions on their own, in lossless coding: it compares by SAD at every effort, so the
// mode-decision comparison cannot change, and neither can the re-priced result of a full-pel
// search (it is the comparison's SAD again, the search's own cost). The 16x16 intra search of a
// lossless P picture does not try the plane mode by the threshold, but still ends the intra
// analysis early by it: so with the fast skip off and the search refined (sub-pixel level 2) the
// intra threshold acts alone, and taking away what follows its early end (4x4 intra in P
// pictures) takes its effect away too. The skip try cannot be shown this way: a lossless skip
// needs a residual of nothing, which the full analysis skips as well.
struct X264efAloneCase {
  const char* name;
  int qp;
  int subme;
  int fast_pskip;
  unsigned inter;
  int content;
  bool effort_matters;
};

const X264efAloneCase kX264efAloneCases[] = {
    {"intra_threshold_alone", 0, 2, 0, X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16, 1, true},
    {"intra_threshold_without_4x4_intra", 0, 2, 0, X264_ANALYSE_PSUB16x16, 1, false},
    // Levels 0 and 1 re-price the search result by the comparison: under SAD that is the
    // search's own cost, so nothing changes.
    {"search_cost_repriced_by_sad", 0, 0, 0, X264_ANALYSE_PSUB16x16, 1, false},
    {"search_cost_repriced_by_sad_level_1", 0, 1, 0, X264_ANALYSE_PSUB16x16, 1, false},
};

class X264efAlone : public testing::TestWithParam<X264efAloneCase> {};

TEST_P(X264efAlone, OneDecisionChangesTheStream) {
  const X264efAloneCase& c = GetParam();
  std::vector<X264efStream> by_effort;
  for (int effort : {0, 1}) {
    X264efSettings s;
    s.effort = effort;
    s.subme = c.subme;
    s.qp = c.qp;
    s.fast_pskip = c.fast_pskip;
    s.inter = c.inter;
    s.content = c.content;
    by_effort.push_back(x264ef_encode(s));
    ASSERT_TRUE(by_effort.back().coded) << "effort " << effort;
    x264ef_expect_decodes(by_effort.back(), "effort " + std::to_string(effort));
  }
  EXPECT_EQ(by_effort[0].bytes != by_effort[1].bytes, c.effort_matters);
}

INSTANTIATE_TEST_SUITE_P(Decisions,
                         X264efAlone,
                         testing::ValuesIn(kX264efAloneCases),
                         [](const testing::TestParamInfo<X264efAloneCase>& i) {
                           return i.param.name;
                         });

}  // namespace
