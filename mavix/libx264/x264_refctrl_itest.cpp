// GOP levels and references in the engine's x264: the reference each frame chooses, the long-term
// slots and short-term list of feedback mode, the levels' priorities, frame numbers and marking
// commands, the frames the lookahead estimates against, and the timing after a frame-rate change.
// Everything is read back from the slice headers with the engine's own parser, and every stream
// decodes in libavcodec to the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <x264.h>

#include "libx264/x264_test_stream.h"
#include "plugins/codec/h264_ps.h"
#include "plugins/codec/h264_slice.h"
#include "plugins/codec/mx_nal.h"

// The mode-1 test of a jump in the intra estimate (the library's own, linked statically).
extern "C" int x264_8_cross_me_skip_for(int cur, int prev);

namespace {

constexpr int kX264rfWidth = 176;

// What the slice header of one coded frame says about references.
struct X264rfSlice {
  int parsed = -1;  // the parser's result
  int nal_type = 0, ref_idc = 0;
  int frame_num = 0, poc_lsb = 0, ref_count = 0;
  int long_term_reference_flag = 0;
  std::vector<std::pair<int, int>> reorder;  // (idc, argument) of list 0
  std::vector<std::pair<int, int>> mmco;     // (operation, argument) ; argument as written
  int log2_max_frame_num = 0, poc_type = -1, log2_max_poc_lsb = 0, gaps_allowed = -1;
  uint32_t num_units_in_tick = 0, time_scale = 0;
};

// Reads the slice of every coded frame in turn; parameter sets are kept across frames.
class X264rfReader {
 public:
  X264rfReader() : table_(std::make_unique<mx_h264_ps_table>()) {}
  ~X264rfReader() { mx_h264_ps_clear(table_.get()); }
  X264rfReader(const X264rfReader&) = delete;
  X264rfReader& operator=(const X264rfReader&) = delete;

  X264rfSlice read(const std::vector<uint8_t>& unit) {
    X264rfSlice out;
    auto s = std::make_unique<mx_nal_scanner>();
    auto h = std::make_unique<mx_h264_slice_header>();
    mx_nal_scanner_init_h264(s.get());
    mx_nal_scanner_reset(s.get(), unit.data(), unit.size());
    for (int32_t i = mx_nal_scanner_next(s.get(), -1, true); i >= 0;
         i = mx_nal_scanner_next(s.get(), i, true)) {
      const mx_nal_unit* u = mx_nal_scanner_get(s.get(), i);
      const uint8_t* payload = u->start + u->start_code_length;
      size_t n = static_cast<size_t>(u->size - u->start_code_length);
      if (n < 2)
        continue;
      std::vector<uint8_t> rbsp(n);
      size_t consumed = n - 1;
      size_t written = 0;
      mx_nal_extract_rbsp(payload + 1, &consumed, rbsp.data(), &written);
      mx_bitreader r;
      mx_bitreader_init(&r, rbsp.data(), written);
      const int type = payload[0] & 0x1f;
      if (type == 7) {
        EXPECT_GE(mx_h264_ps_parse_sps(table_.get(), &r), 0);
      } else if (type == 8) {
        EXPECT_GE(mx_h264_ps_parse_pps(table_.get(), &r), 0);
      } else if (type == 1 || type == 5) {
        mx_h264_slice_reset(h.get());
        out.parsed = mx_h264_slice_parse(table_.get(), h.get(), payload[0], rbsp.data(), written);
        out.nal_type = type;
        out.ref_idc = (payload[0] >> 5) & 3;
        out.frame_num = h->frame_num;
        out.poc_lsb = h->pic_order_cnt_lsb;
        out.ref_count = h->ref_count[0];
        out.long_term_reference_flag = h->long_term_reference_flag;
        if (h->ref_pic_list_modification_flag_l0) {
          for (int k = 0; k < out.ref_count; ++k) {
            int idc = h->modification[0].modification_of_pic_nums_idc[k];
            out.reorder.emplace_back(idc, idc < 2 ? h->modification[0].abs_diff_pic_num_minus1[k]
                                                  : h->modification[0].long_term_pic_num[k]);
          }
        }
        if (h->adaptive_ref_pic_marking_mode_flag) {
          for (int k = 0; k < kMxH264SliceOps && h->memory_management_control_operation[k]; ++k) {
            int op = h->memory_management_control_operation[k];
            int arg = op == 1   ? h->difference_of_pic_nums_minus1[k]
                      : op == 2 ? h->long_term_pic_num[k]
                      : op == 4 ? h->max_long_term_frame_idx_plus1[k]
                      : op == 6 ? h->long_term_frame_idx[k]
                                : 0;
            out.mmco.emplace_back(op, arg);
          }
        }
        if (const sps_t* sps = mx_h264_ps_sps_by_id(table_.get(), 0)) {
          out.log2_max_frame_num = sps->log2_max_frame_num;
          out.poc_type = sps->pic_order_cnt_type;
          out.log2_max_poc_lsb = sps->log2_max_poc_lsb;
          out.gaps_allowed = sps->gaps_in_frame_num_value_allowed_flag;
          out.num_units_in_tick = sps->num_units_in_tick;
          out.time_scale = sps->time_scale;
        }
        break;  // one slice per frame
      }
    }
    return out;
  }

 private:
  std::unique_ptr<mx_h264_ps_table> table_;
};

struct X264rfOpen {
  int mode = 3;
  int refs = 16;
  int fps = 30;
  int height = 144;
  int scroll = 0;  // rows the content moves up per picture; 0: the common screen-like pictures
};

// Blocks of 4x4 samples, each row of blocks different, so only the exact vertical offset
// matches; the picture shows the pattern from row `top` on.
void x264rf_fill_scrolled(std::vector<uint8_t>& yuv, int w, int h, int top) {
  yuv.assign(static_cast<size_t>(w * h * 3 / 2), 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = static_cast<uint32_t>((x / 4) * 7919 + ((y + top) / 4) * 104729);
      v = (v ^ (v >> 7)) * 2654435761u;
      yuv[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(16 + (v >> 24) % 220);
    }
  }
}

struct X264rfFrame {
  int size = 0;
  int type = 0;
  int cur_poc = -1, ref_poc = -1;
  X264rfSlice slice;
};

class X264rfEncoder {
 public:
  explicit X264rfEncoder(const X264rfOpen& o) : height_(o.height), scroll_(o.scroll) {
    x264_param_t param;
    x264_param_default(&param);
    param.i_csp = X264_CSP_I420;
    param.i_width = kX264rfWidth;
    param.i_height = height_;
    param.b_full_recon = 1;
    param.b_vfr_input = 0;
    param.b_annexb = 1;
    param.i_frame_reference = o.refs;
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = 30;
    param.rc.i_aq_mode = X264_AQ_NONE;
    param.analyse.i_subpel_refine = 1;
    param.analyse.i_me_method = X264_ME_DIA;
    param.i_fps_num = o.fps;
    param.i_fps_den = 1;
    param.i_encode_mode = o.mode;
    param.i_log_level = X264_LOG_ERROR;
    param.pf_log = &X264rfEncoder::log;
    param.p_log_private = this;
    enc_ = x264_encoder_open(&param);
  }
  ~X264rfEncoder() {
    if (enc_)
      x264_encoder_close(enc_);
  }
  X264rfEncoder(const X264rfEncoder&) = delete;
  X264rfEncoder& operator=(const X264rfEncoder&) = delete;

  x264_t* get() const { return enc_; }
  const std::string& log_text() const { return log_; }
  void clear_log() { log_.clear(); }

  // Encodes the next picture at `level`; a withheld frame is left out of the decoder's input.
  X264rfFrame encode(int level, int forced_type = X264_TYPE_AUTO, bool withhold = false) {
    if (scroll_)
      x264rf_fill_scrolled(yuv_, kX264rfWidth, height_, index_ * scroll_);
    else
      x264_test_fill(yuv_, kX264rfWidth, height_, index_);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = yuv_.data();
    in.img.plane[1] = yuv_.data() + kX264rfWidth * height_;
    in.img.plane[2] = in.img.plane[1] + (kX264rfWidth / 2) * (height_ / 2);
    in.img.i_stride[0] = kX264rfWidth;
    in.img.i_stride[1] = in.img.i_stride[2] = kX264rfWidth / 2;
    in.i_pts = index_++;
    in.i_type = forced_type;
    in.curr_level = level;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    X264rfFrame f;
    f.size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
    if (f.size <= 0)
      return f;
    std::vector<uint8_t> unit;
    for (int k = 0; k < count; ++k)
      unit.insert(unit.end(), nals[k].p_payload, nals[k].p_payload + nals[k].i_payload);
    f.slice = reader_.read(unit);
    if (!withhold) {
      units_.push_back(std::move(unit));
      recon_.push_back(x264_test_recon(out, kX264rfWidth, height_));
    }
    f.type = out.i_type;
    f.cur_poc = x264_encoder_cur_poc(enc_);
    f.ref_poc = x264_encoder_ref_poc(enc_);
    return f;
  }

  void expect_decodes_to_reconstruction() const {
    std::string error;
    std::vector<X264TestPlanes> decoded = x264_test_decode(units_, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(decoded.size(), recon_.size());
    for (size_t i = 0; i < decoded.size(); ++i)
      EXPECT_TRUE(decoded[i].y == recon_[i].y && decoded[i].u == recon_[i].u &&
                  decoded[i].v == recon_[i].v)
          << "decoded frame " << i;
  }

 private:
  static void log(void* self, int, const char* format, va_list args) {
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    static_cast<X264rfEncoder*>(self)->log_ += line;
  }

  int height_;
  int scroll_;
  x264_t* enc_ = nullptr;
  int index_ = 0;
  std::vector<uint8_t> yuv_;
  std::vector<std::vector<uint8_t>> units_;
  std::vector<X264TestPlanes> recon_;
  X264rfReader reader_;
  std::string log_;
};

// Feedback mode: the one reference of every frame, as the getter reports it and as the slice's
// single reordering command names it. `acks` marks a POC received before frame `first`.
struct X264rfChoiceCase {
  const char* name;
  int interval, fps, mandatory;
  std::vector<int> levels;                // per frame; 3 when shorter
  std::vector<std::pair<int, int>> acks;  // (before frame, POC)
  std::vector<int> refs;                  // first list-0 POC per frame, -1 for the IDR
};

const X264rfChoiceCase kX264rfChoiceCases[] = {
    // Up to POC 2I the IDR; then the nearest frame, since one lies exactly I frames back.
    {"interval_1", 1, 30, 0, {}, {}, {-1, 0, 2, 4, 6, 8, 10, 12}},
    {"interval_2", 2, 30, 0, {}, {}, {-1, 0, 0, 4, 6, 8, 10, 12}},
    // K = 7 at 30 fps: frame 5 is not kept, so frame 8 finds nothing exactly 3 back and
    // reaches past it (POC < 10: frame 4).
    {"interval_3_gap",
     3,
     30,
     0,
     {2, 3, 3, 3, 3, 0, 3, 3, 3, 3},
     {},
     {-1, 0, 0, 0, 6, 8, 8, 12, 8, 16}},
    // K = 4 at 15 fps and I = 10: every fourth frame reaches back more than 10 frames (POCs
    // 4..6 are gone or too old for frame 12; frame 16 finds long-term POC 8); the others
    // take the nearest.
    {"interval_10_every_fourth", 10, 15, 0, {}, {}, {-1, 0,  0, 0,  0,  0,  0, 0,  0,  0,
                                                     0,  20, 0, 24, 26, 28, 8, 32, 34, 36}},
    // The interval is stored as at most 15: frame 16 (POC 32) is past 2I and takes the nearest
    // frame; kept as 16 it would still take the IDR.
    {"interval_16_stored_as_15",
     16,
     30,
     0,
     {},
     {},
     {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 32}},
    // Mandatory: always more than 2I POC units back.
    {"mandatory_interval_2", 2, 30, 1, {}, {}, {-1, 0, 0, 0, 2, 4, 6, 8, 10, 12}},
    // The newest acknowledged reference wins however near or far.
    {"acknowledged", 1, 30, 0, {}, {{4, 2}, {6, 10}}, {-1, 0, 2, 4, 2, 2, 10, 10}},
};

class X264rfChoice : public testing::TestWithParam<X264rfChoiceCase> {};

TEST_P(X264rfChoice, SliceNamesTheChosenReference) {
  const X264rfChoiceCase& c = GetParam();
  X264rfOpen o;
  o.fps = c.fps;
  X264rfEncoder enc(o);
  ASSERT_NE(enc.get(), nullptr);
  x264_encoder_update_min_ref_interval(enc.get(), c.interval);
  x264_encoder_update_mandatory_ref(enc.get(), c.mandatory);
  std::vector<int> refs;
  for (size_t i = 0; i < c.refs.size(); ++i) {
    for (const auto& ack : c.acks)
      if (ack.first == static_cast<int>(i))
        x264_encoder_mark_received(enc.get(), ack.second);
    const int level = i < c.levels.size() ? c.levels[i] : 3;
    X264rfFrame f = enc.encode(i == 0 ? 2 : level);
    ASSERT_GT(f.size, 0) << "frame " << i;
    ASSERT_EQ(f.slice.parsed, 0) << "frame " << i;
    EXPECT_EQ(f.cur_poc, static_cast<int>(2 * i));
    refs.push_back(f.ref_poc);
    if (i == 0) {
      EXPECT_EQ(f.slice.nal_type, 5);
      EXPECT_EQ(f.slice.long_term_reference_flag, 1) << "every IDR is long-term frame 0";
      continue;
    }
    // One reference, always named by a reordering command.
    EXPECT_EQ(f.slice.ref_count, 1) << "frame " << i;
    ASSERT_EQ(f.slice.reorder.size(), 1u) << "frame " << i;
    if (f.ref_poc == 0 || f.ref_poc % 10 == 8) {
      // The IDR and every fifth frame sit in long-term slots: named by their slot.
      EXPECT_EQ(f.slice.reorder[0].first, 2) << "frame " << i;
    } else {
      // A short-term reference: frame_num difference from the current frame.
      EXPECT_EQ(f.slice.reorder[0].first, 0) << "frame " << i;
    }
  }
  EXPECT_EQ(refs, c.refs);
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Feedback,
                         X264rfChoice,
                         testing::ValuesIn(kX264rfChoiceCases),
                         [](const testing::TestParamInfo<X264rfChoiceCase>& i) {
                           return i.param.name;
                         });

// Feedback mode over 40 frames: the IDR holds slot 0, frames 4, 9, ... 34 fill slots 1 to 7
// (commands 4 and 6), the ninth short-term frame removes the oldest (command 1), and the slot
// frame 39 takes depends on what the receiver reported before the slots were full.
struct X264rfSlotCase {
  const char* name;
  int ack_poc;   // received before frame 35, -1 none
  int lost_poc;  // lost before frame 35, -1 none
  int slot_39;
};

const X264rfSlotCase kX264rfSlotCases[] = {
    {"in_order", -1, -1, 0},
    // The IDR in slot 0 is acknowledged: the oldest unacknowledged slot (1, frame 4) goes.
    {"acknowledged_kept", 0, -1, 1},
    // Frame 14 (slot 3) and all coded from it are lost: the oldest lost slot goes first.
    {"lost_replaced_first", -1, 28, 3},
};

class X264rfSlots : public testing::TestWithParam<X264rfSlotCase> {};

TEST_P(X264rfSlots, MarkingCommandsKeepTheReceiversBuffer) {
  const X264rfSlotCase& c = GetParam();
  X264rfEncoder enc(X264rfOpen{});
  ASSERT_NE(enc.get(), nullptr);
  x264_encoder_update_min_ref_interval(enc.get(), 1);
  std::vector<int> slots;
  int short_count = 0;
  for (int i = 0; i < 40; ++i) {
    if (i == 35 && c.ack_poc >= 0)
      x264_encoder_mark_received(enc.get(), c.ack_poc);
    if (i == 35 && c.lost_poc >= 0)
      x264_encoder_mark_lost(enc.get(), c.lost_poc);
    // A GF every tenth frame: level 2 keeps the ordinary frame numbering in this mode.
    X264rfFrame f = enc.encode(i == 0 || i % 10 == 7 ? 2 : 3);
    ASSERT_GT(f.size, 0) << "frame " << i;
    ASSERT_EQ(f.slice.parsed, 0) << "frame " << i;
    EXPECT_EQ(f.slice.frame_num, i % 256) << "frame " << i;
    EXPECT_EQ(f.slice.ref_idc, i == 0 || i % 10 == 7 ? 3 : 2) << "frame " << i;
    if (i == 0)
      continue;
    if (i % 5 == 4) {
      ASSERT_EQ(f.slice.mmco.size(), 2u) << "frame " << i;
      EXPECT_EQ(f.slice.mmco[0], std::make_pair(4, 8)) << "frame " << i;
      EXPECT_EQ(f.slice.mmco[1].first, 6) << "frame " << i;
      slots.push_back(f.slice.mmco[1].second);
    } else if (short_count == 8) {
      // The oldest short-term frame is 8 short-term frames (plus the long-term ones between)
      // back: frame 11 removes frame 1, 10 frame_nums earlier.
      ASSERT_EQ(f.slice.mmco.size(), 1u) << "frame " << i;
      EXPECT_EQ(f.slice.mmco[0].first, 1) << "frame " << i;
      if (i == 11) {
        EXPECT_EQ(f.slice.mmco[0].second, 10 - 1);
      }
    } else {
      EXPECT_TRUE(f.slice.mmco.empty()) << "frame " << i;
      ++short_count;
    }
  }
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, c.slot_39}));
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Feedback,
                         X264rfSlots,
                         testing::ValuesIn(kX264rfSlotCases),
                         [](const testing::TestParamInfo<X264rfSlotCase>& i) {
                           return i.param.name;
                         });

TEST(X264rfSequence, FeedbackModeWritesPocType0AndRoomForTheSlots) {
  X264rfEncoder enc(X264rfOpen{});
  ASSERT_NE(enc.get(), nullptr);
  X264rfFrame f = enc.encode(2);
  ASSERT_EQ(f.slice.parsed, 0);
  EXPECT_EQ(f.slice.poc_type, 0);
  EXPECT_GE(f.slice.log2_max_poc_lsb, 6);
  EXPECT_GE(f.slice.log2_max_frame_num, 8);
  EXPECT_EQ(f.slice.gaps_allowed, 1);
}

// Frames the receiver reports lost are withheld from the decoder as well: the frames after them
// still decode to the encoder's reconstruction, so none of them referred to a lost frame. The
// lost frames are short-term ones whose marking the receiver's own sliding window repeats: 6 and
// 7 carry no command, 36 and 38 remove the oldest short-term frame of a full buffer.
TEST(X264rfFeedbackLoss, LostFramesAreNeverReferredToAgain) {
  X264rfEncoder enc(X264rfOpen{});
  ASSERT_NE(enc.get(), nullptr);
  x264_encoder_update_min_ref_interval(enc.get(), 1);
  const std::set<int> lost = {6, 7, 36, 38};
  for (int i = 0; i < 45; ++i) {
    const bool withhold = lost.count(i) > 0;
    X264rfFrame f = enc.encode(i == 0 ? 2 : 3, X264_TYPE_AUTO, withhold);
    ASSERT_GT(f.size, 0) << "frame " << i;
    if (withhold) {
      x264_encoder_mark_lost(enc.get(), f.cur_poc);
    } else if (i > 0) {
      EXPECT_EQ(lost.count(f.ref_poc / 2), 0u) << "frame " << i << " refers to a lost frame";
    }
  }
  enc.expect_decodes_to_reconstruction();
}

// Modes 0 to 2: levels give the reference priority; a level-1 frame removes the previous one, a
// level-2 frame clears the buffer (commands 5 and 6), jumps in frame_num and is coded from the
// last level-2 frame (long-term 0); the frame after it has frame_num 1.
struct X264rfLevelFrame {
  int level;
  int frame_num, ref_idc;
  std::vector<std::pair<int, int>> mmco;
  std::vector<std::pair<int, int>> reorder;
};

TEST(X264rfLevels, PrioritiesFrameNumbersAndCommands) {
  const X264rfLevelFrame frames[] = {
      {2, 0, 3, {}, {}},                      // IDR
      {2, 7, 3, {{5, 0}, {6, 0}}, {{2, 0}}},  // max((6 + 1) AND 255, 1 + 6)
      {3, 1, 2, {}, {}},
      {1, 2, 2, {}, {}},  // no earlier level-1 frame
      {0, 3, 0, {}, {}},  // not a reference: frame_num stays
      {3, 3, 2, {}, {}},
      {1, 4, 2, {{1, 4 - 2 - 1}}, {}},  // removes frame_num 2
      {3, 5, 2, {}, {}},
      {2, 12, 3, {{5, 0}, {6, 0}}, {{2, 0}}},  // max(7 + 1, 6 + 6)
      {3, 1, 2, {}, {}},
      {3, 2, 2, {}, {}},
      {3, 3, 2, {}, {}},
      {3, 4, 2, {}, {}},                       // the store is over 3: the oldest short-term goes
      {2, 13, 3, {{5, 0}, {6, 0}}, {{2, 0}}},  // max(12 + 1, 5 + 6)
      {3, 1, 2, {}, {}},
  };
  X264rfOpen o;
  o.mode = 0;
  o.refs = 3;
  X264rfEncoder enc(o);
  ASSERT_NE(enc.get(), nullptr);
  int i = 0;
  for (const X264rfLevelFrame& want : frames) {
    X264rfFrame f = enc.encode(want.level);
    ASSERT_GT(f.size, 0) << "frame " << i;
    ASSERT_EQ(f.slice.parsed, 0) << "frame " << i;
    EXPECT_EQ(f.slice.frame_num, want.frame_num) << "frame " << i;
    EXPECT_EQ(f.slice.ref_idc, want.ref_idc) << "frame " << i;
    EXPECT_EQ(f.slice.mmco, want.mmco) << "frame " << i;
    EXPECT_EQ(f.slice.reorder, want.reorder) << "frame " << i;
    EXPECT_EQ(x264_encoder_frame_priority(enc.get(), f.cur_poc), want.ref_idc ? 1 : 0);
    ++i;
  }
  EXPECT_EQ(enc.encode(3).slice.poc_type, 2) << "modes 0 to 2 keep x264's POC type";
  enc.expect_decodes_to_reconstruction();
}

// Long runs of ordinary references in modes 0 to 2 with a small buffer and several references
// per frame, with and without lost marks: the receiver's list always names the encoder's frames.
TEST(X264rfLevels, SlidingBufferAndLostMarksStayInStep) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    X264rfOpen o;
    o.mode = mode;
    o.refs = 3;
    X264rfEncoder enc(o);
    ASSERT_NE(enc.get(), nullptr);
    for (int i = 0; i < 24; ++i) {
      X264rfFrame f = enc.encode(i == 0 ? 2 : i % 6 == 5 ? 1 : 3);
      ASSERT_GT(f.size, 0) << "frame " << i;
      if (i == 14)
        x264_encoder_mark_lost(enc.get(), f.cur_poc - 4);
    }
    enc.expect_decodes_to_reconstruction();
  }
}

struct X264rfFailCase {
  const char* name;
  int mode, refs;
  const char* first_error;
};

// Fewer than 3 references fail in modes 0 to 2 when the first kept frame joins the store; from
// then on no reconstructed frame is left.
TEST(X264rfFailure, TooFewReferencesFailEveryLaterCall) {
  const X264rfFailCase cases[] = {
      {"mode_0_two_refs", 0, 2, "reference_update is error \n"},
      {"mode_2_one_ref", 2, 1, "reference_update is error \n"},
  };
  for (const X264rfFailCase& c : cases) {
    SCOPED_TRACE(c.name);
    X264rfOpen o;
    o.mode = c.mode;
    o.refs = c.refs;
    X264rfEncoder enc(o);
    ASSERT_NE(enc.get(), nullptr);
    EXPECT_GT(enc.encode(2).size, 0);
    EXPECT_EQ(enc.encode(3).size, -1);
    EXPECT_EQ(enc.log_text(), c.first_error);
    EXPECT_EQ(enc.encode(3).size, -1);
    EXPECT_EQ(enc.log_text(),
              std::string(c.first_error) + "fdec is NULL \nreference_update is error \n");
  }
  // Feedback mode has no such limit.
  X264rfOpen o;
  o.refs = 1;
  X264rfEncoder enc(o);
  for (int i = 0; i < 3; ++i)
    EXPECT_GT(enc.encode(3).size, 0);
  EXPECT_EQ(enc.log_text(), "");
}

// The lookahead estimates a level-2 frame against the last level-2 frame, any other frame
// against the last SP or level-2 frame while SP frames are in use, else against the last frame
// of a level other than 0. Until the slot it needs is filled it reports the missing frame and
// leaves the type alone; so the error lines show which levels fill which slot.
struct X264rfSlotLogCase {
  const char* name;
  int sp_period;
  std::vector<int> levels;   // the first frame is the IDR
  std::vector<int> missing;  // per frame: -1 no line, else the level the line names
};

const X264rfSlotLogCase kX264rfSlotLogCases[] = {
    // A level-3 IDR fills no GF slot: the first level-2 frame finds none, the second its GF.
    {"gf_after_level_3_idr", 0, {3, 3, 2, 3, 2}, {-1, -1, 2, -1, -1}},
    // Level 1 fills the SP slot but not the GF one.
    {"sp_not_gf", 0, {3, 1, 2, 2}, {-1, -1, 2, -1}},
    // With SP frames in use the SP slot is needed until a level-1 frame has been coded.
    {"sp_period_until_sp", 5, {3, 3, 1, 3, 3}, {-1, 3, 1, -1, -1}},
    // A level-2 IDR fills the SP slot too.
    {"sp_period_from_idr", 5, {2, 3, 0, 0, 3}, {-1, -1, -1, -1, -1}},
    {"level_0_run", 0, {2, 0, 0, 0, 3, 2}, {-1, -1, -1, -1, -1, -1}},
};

class X264rfSlotLog : public testing::TestWithParam<X264rfSlotLogCase> {};

TEST_P(X264rfSlotLog, LookaheadNamesTheMissingCostReference) {
  const X264rfSlotLogCase& c = GetParam();
  X264rfOpen o;
  o.mode = 0;
  o.refs = 3;
  X264rfEncoder enc(o);
  ASSERT_NE(enc.get(), nullptr);
  x264_encoder_update_periods(enc.get(), 0, 0, c.sp_period);
  for (size_t i = 0; i < c.levels.size(); ++i) {
    enc.clear_log();
    X264rfFrame f = enc.encode(c.levels[i]);
    ASSERT_GT(f.size, 0) << "frame " << i;
    const std::string want = c.missing[i] < 0
                                 ? std::string()
                                 : "frame[0] is null, sp_period: " + std::to_string(c.sp_period) +
                                       ", curr_level: " + std::to_string(c.missing[i]) + "\n";
    EXPECT_EQ(enc.log_text(), want) << "frame " << i;
    EXPECT_EQ(f.type, i == 0 ? X264_TYPE_IDR : X264_TYPE_P) << "frame " << i;
  }
  enc.expect_decodes_to_reconstruction();
}

INSTANTIATE_TEST_SUITE_P(Levels,
                         X264rfSlotLog,
                         testing::ValuesIn(kX264rfSlotLogCases),
                         [](const testing::TestParamInfo<X264rfSlotLogCase>& i) {
                           return i.param.name;
                         });

// A frame-rate change through reconfiguration retimes the parameter set of the next IDR.
TEST(X264rfSequence, FrameRateChangeRetimesTheNextParameterSet) {
  struct Step {
    int fps_num, fps_den;
    uint32_t units, scale;
  };
  const Step steps[] = {{15, 1, 1, 30}, {30000, 1001, 1001, 60000}, {0, 1, 1001, 60000}};
  X264rfEncoder enc(X264rfOpen{});
  ASSERT_NE(enc.get(), nullptr);
  X264rfFrame first = enc.encode(2);
  EXPECT_EQ(first.slice.num_units_in_tick, 1u);
  EXPECT_EQ(first.slice.time_scale, 60u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fps_num);
    x264_param_t param;
    x264_encoder_parameters(enc.get(), &param);
    param.i_fps_num = static_cast<uint32_t>(s.fps_num);  // 0: refused, the rate stays
    param.i_fps_den = static_cast<uint32_t>(s.fps_den);
    EXPECT_EQ(x264_encoder_reconfig(enc.get(), &param), 0);
    ASSERT_GT(enc.encode(3).size, 0);
    X264rfFrame idr = enc.encode(2, X264_TYPE_IDR);
    ASSERT_EQ(idr.slice.nal_type, 5);
    EXPECT_EQ(idr.slice.num_units_in_tick, s.units);
    EXPECT_EQ(idr.slice.time_scale, s.scale);
  }
  enc.expect_decodes_to_reconstruction();
}

// Mode 1 searches every row of the best column for scrolled screen content, unless the flag says
// not to: a picture scrolled by 80 rows (far beyond the ordinary search range) costs a fraction
// with the cross search. Constant QP estimates no quantiser, so the setter's flag holds.
TEST(X264rfCrossSearch, ScrolledContentIsFoundUnlessSkipped) {
  int sizes[2] = {0, 0};
  for (int skip : {1, 0}) {
    SCOPED_TRACE(skip);
    X264rfOpen o;
    o.mode = 1;
    o.refs = 3;
    o.height = 288;
    o.scroll = 80;
    X264rfEncoder enc(o);
    ASSERT_NE(enc.get(), nullptr);
    ASSERT_GT(enc.encode(2).size, 0);
    x264_encoder_update_skip_cross_me(enc.get(), skip);
    for (int i = 0; i < 2; ++i) {
      X264rfFrame f = enc.encode(3);
      ASSERT_GT(f.size, 0);
      sizes[skip] += f.size;
    }
    enc.expect_decodes_to_reconstruction();
  }
  EXPECT_LT(sizes[0] * 2, sizes[1])
      << "with the search " << sizes[0] << " bytes, without " << sizes[1];
}

// The jump test at its boundaries: the quotient in single precision, both comparisons strict in
// double precision, no jump after an estimate of 0 (the first frame).
TEST(X264rfCrossSearch, IntraJumpBoundaries) {
  struct Case {
    int cur, prev;
    int skip;
  };
  const Case cases[] = {
      {77, 100, 1},                                // 0.77f lies below 0.77
      {78, 100, 0}, {76, 100, 1},  {130, 100, 0},  // 1.3f lies below 1.3
      {13, 10, 0},  {131, 100, 1}, {100, 100, 0},      {0, 100, 1},
      {100, 0, 0},  {0, 0, 0},     {2000000000, 1, 1},  // no integer overflow in the quotient
  };
  for (const Case& c : cases)
    EXPECT_EQ(x264_8_cross_me_skip_for(c.cur, c.prev), c.skip) << c.cur << " after " << c.prev;
}

}  // namespace
