// The video part of the quality upload: the codecs' records read into the encoder and decoder
// states, the tips, the host event's figures and the connector's per-call statistics; the
// bitrate bins and the experience figures.
#include "plugins/av_session/av_sess_report_video.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_stat.h"
#include "plugins/av_protos/av_protos_test_support.h"
#include "plugins/av_session/av_pb_fields.h"
#include "plugins/av_session/av_stats.h"

namespace av_sess_report_video_test {

TEST(ReportVideoFigures, CaptureRateBitsAndBins) {
  const std::pair<uint32_t, uint32_t> fps[] = {{300, 31}, {299, 30}, {0, 0}, {1, 1}, {150, 16}};
  for (auto [tenths, whole] : fps)
    EXPECT_EQ(whole, mx_av_capture_fps(tenths)) << tenths;
  const std::pair<uint32_t, uint32_t> bits[] = {{1, 0x8},  {2, 0x2}, {3, 0x4},
                                                {4, 0x10}, {0, 0},   {5, 0}};
  for (auto [type, b] : bits)
    EXPECT_EQ(b, mx_av_capture_bits(type)) << type;
  const std::pair<uint32_t, int32_t> bins[] = {
      {0, 0},     {1, 1},     {100, 1},    {101, 2},   {250, 2},   {251, 3},
      {500, 3},   {1000, 4},  {1500, 5},   {2500, 6},  {2501, 7},  {3000, 7},
      {3001, 8},  {3500, 8},  {4000, 9},   {5000, 10}, {6000, 11}, {7000, 12},
      {8000, 13}, {8001, 14}, {10000, 14}, {10001, 15}};
  for (auto [kbps, bin] : bins)
    EXPECT_EQ(bin, mx_av_bitrate_bin(kbps)) << kbps;
}

class ReportVideo : public mx_test::AvTablesTest {
 protected:
  void SetUp() override {
    AvTablesTest::SetUp();
    ASSERT_EQ(0, mx_av_stats_init(&stats_));
    upload_ = mx_pb_message_new(277, 0);
    ASSERT_NE(nullptr, upload_);
    entries_ = mx_variant_new_array();
    dict_ = mx_variant_new_dict();
    tips_ = mx_string_new_cap(512);
  }
  void TearDown() override {
    mx_string_free(tips_);
    mx_variant_release(dict_);
    mx_variant_release(entries_);
    mx_pb_message_free(upload_);
    mx_av_stats_free(&stats_);
    AvTablesTest::TearDown();
  }
  void entry(int32_t dir, uint64_t id, const uint32_t* words, int32_t bytes, uint32_t capfps) {
    mx_variant_s* e = mx_variant_new_dict();
    mx_vdict_set_int32(e, "DIR", dir);
    mx_vdict_set_uint64(e, "ID", id);
    if (dir == 1) {
      mx_vdict_set_uint32(e, "capfps", capfps);
      mx_vdict_set_uint32(e, "capwidth", 1280);
      mx_vdict_set_uint32(e, "capheight", 720);
      mx_vdict_set_bool(e, "enable_dpb", true);
    }
    mx_vdict_set_ptr(e, "status", const_cast<uint32_t*>(words));
    mx_vdict_set_int32(e, "size", bytes);
    mx_variant_array_append(entries_, e);
    mx_variant_release(e);
  }
  int64_t stat(int32_t set, const char* name) {
    mx_stat_entry* e = mx_stat_find(stats_.sets[set], name);
    if (!e)
      return -1;
    return e->desc->kind == MX_STAT_AVG && e->samples ? e->value.i64 / e->samples : e->value.i64;
  }
  std::string tips() const { return tips_->buf ? tips_->buf : ""; }

  mx_av_stats stats_{};
  mx_pb_message* upload_ = nullptr;
  mx_variant_s* entries_ = nullptr;
  mx_variant_s* dict_ = nullptr;
  mx_string* tips_ = nullptr;
};

TEST_F(ReportVideo, AnEncoderRecordFillsItsStateTextFiguresAndSlot) {
  uint32_t big[53] = {};
  for (uint32_t i = 0; i < 53; ++i)
    big[i] = 100 + i;
  big[0] = 0;    // big stream
  big[5] = 250;  // 25.0 fps
  big[6] = 900;  // send bitrate
  big[7] = 800;
  big[18] = 2;  // on
  entry(1, 77, big, 212, 300);
  uint32_t small[53] = {};
  small[0] = 1;
  small[7] = 50;
  small[18] = 1;  // off: no text line
  entry(1, 77, small, 212, 0);
  mx_av_video_inputs in{};
  in.sys_cpu = 4321;
  in.rtt = 40;
  in.relay_sending = false;
  in.relay_send_rtt = 9;
  in.up_loss = 12;
  in.send_total = 300;
  in.send_real = 290;
  mx_av_video_results out = mx_av_report_video(entries_, in, upload_, tips_, dict_, &stats_);
  EXPECT_EQ(850u, out.total_send_bps);
  EXPECT_EQ(850u, mx_pb_u32(upload_, 29));
  mx_pb_message* report = mx_pb_message_get_message(upload_, 27);
  ASSERT_NE(nullptr, report);
  ASSERT_EQ(2u, mx_pb_count(report, 9));
  EXPECT_EQ(0u, mx_pb_count(report, 10));
  mx_pb_message* s = mx_pb_item(report, 9, 0);
  EXPECT_EQ(0u, mx_pb_u32(s, 1));
  EXPECT_EQ(101u, mx_pb_u32(s, 2));
  EXPECT_EQ(31u, mx_pb_u32(s, 4));   // 300 tenths
  EXPECT_EQ(250u, mx_pb_u32(s, 5));  // word 5
  EXPECT_EQ(4321u, mx_pb_u32(s, 8));
  EXPECT_EQ(108u, mx_pb_u32(s, 9));   // word 8
  EXPECT_EQ(2u, mx_pb_u32(s, 19));    // word 18
  EXPECT_EQ(119u, mx_pb_u32(s, 20));  // word 19
  EXPECT_EQ(116u, mx_pb_u32(s, 21));  // word 16
  EXPECT_EQ(121u, mx_pb_u32(s, 22));  // word 21
  EXPECT_EQ(132u, mx_pb_u32(s, 33));  // word 32
  EXPECT_EQ(136u, mx_pb_u32(s, 34));  // skipped frames, word 36
  EXPECT_EQ(145u, mx_pb_u32(s, 35));  // encoder error, word 45
  EXPECT_EQ(850u, mx_pb_u32(report, 1));
  EXPECT_EQ(40u, mx_pb_u32(report, 5));  // the heartbeat RTT without the relay sending
  EXPECT_EQ(12u, mx_pb_u32(report, 8));
  EXPECT_EQ(300u, mx_pb_u32(report, 15));
  EXPECT_EQ(290u, mx_pb_u32(report, 16));
  // Only the running stream has a line and figures.
  EXPECT_NE(std::string::npos, tips().find("=======Video Info=======\r\nVideoSend:[Type: big, "
                                           "Captured: [1280x720@30."));
  EXPECT_NE(std::string::npos, tips().find("EncBR: 900kbps@25."));
  EXPECT_NE(std::string::npos, tips().find("EnableDPB:1.]"));
  EXPECT_EQ(std::string::npos, tips().find("Type: small"));
  EXPECT_EQ(900u, mx_vdict_get_uint32(dict_, "big-video-sending-rate", 0));
  EXPECT_NEAR(25.05, mx_vdict_get_float(dict_, "big-video-encoding-fps", 0), 0.01);
  EXPECT_NEAR(30.05, mx_vdict_get_float(dict_, "big-video-cap-fps", 0), 0.01);
  EXPECT_FALSE(mx_vdict_contains(dict_, "small-video-sending-rate"));
  // Both streams reach their send slots.
  EXPECT_EQ(0x3, stats_.slot_send);
  EXPECT_EQ(900, stat(kMxAvStatVideoSend, "enc_bitrate_avg"));
  EXPECT_EQ(25, stat(kMxAvStatVideoSend, "enc_fps_avg"));
  EXPECT_EQ(145, stat(kMxAvStatVideoSend, "enc_err_code"));
  EXPECT_EQ(1, stat(kMxAvStatVideoSend + 1, "video_type"));
}

TEST_F(ReportVideo, DecoderRecordsSplitBigAndSmallAndSkipTheEmptyOne) {
  uint32_t big[36] = {};
  big[0] = 0, big[1] = 640, big[2] = 360, big[3] = 700, big[10] = 650, big[11] = 240;
  big[13] = 4, big[22] = 11, big[28] = 28, big[32] = 500;
  uint32_t small[36] = {};
  small[0] = 1, small[1] = 320, small[2] = 180, small[3] = 200, small[10] = 190, small[11] = 150;
  uint32_t empty[36] = {};
  empty[0] = 2;
  entry(2, 1001, big, 144, 0);
  entry(2, 1002, small, 144, 0);
  entry(2, 1003, empty, 144, 0);
  // A record that claims fewer words than the fields read: the words beyond it read as 0.
  uint32_t short_rec[4] = {0, 1920, 1080, 333};
  entry(2, 1004, short_rec, 16, 0);
  mx_av_video_inputs in{};
  in.rtt = 80;
  in.relay_sending = true;
  in.relay_send_rtt = 6;
  mx_av_video_results out = mx_av_report_video(entries_, in, upload_, tips_, dict_, &stats_);
  EXPECT_EQ(700u + 200u + 333u, out.recv_bitrate);
  // Big: the 640x360 and the 1920x1080 streams; small: 320x180 and the empty one.
  EXPECT_EQ((240u + 0u) / 2, mx_pb_u32(upload_, 9));
  EXPECT_EQ((150u + 0u) / 2, mx_pb_u32(upload_, 10));
  mx_pb_message* report = mx_pb_message_get_message(upload_, 27);
  ASSERT_NE(nullptr, report);
  EXPECT_EQ(6u, mx_pb_u32(report, 5));  // the relay's send RTT while it sends
  EXPECT_EQ(1233u, mx_pb_u32(report, 6));
  EXPECT_EQ(0u, mx_pb_count(report, 9));
  ASSERT_EQ(4u, mx_pb_count(report, 10));
  mx_pb_message* d = mx_pb_item(report, 10, 0);
  EXPECT_EQ(1001u, mx_pb_u64(d, 1));
  EXPECT_EQ(640u, mx_pb_u32(d, 3));
  EXPECT_EQ(700u, mx_pb_u32(d, 7));   // word 3
  EXPECT_EQ(650u, mx_pb_u32(d, 15));  // word 10
  EXPECT_EQ(240u, mx_pb_u32(d, 16));  // word 11
  EXPECT_EQ(11u, mx_pb_u32(d, 27));   // word 22
  EXPECT_EQ(28u, mx_pb_u32(d, 33));   // word 28
  EXPECT_EQ(0u, mx_pb_u32(mx_pb_item(report, 10, 3), 15));
  std::string t = tips();
  EXPECT_NE(std::string::npos, t.find("VideoRecv:[uin:1001, Received Bitrate: 700kbps(R), "
                                      "Decoded Bitrate: 650kbps(Dec)"));
  EXPECT_NE(std::string::npos, t.find("VideoRecv:[uin:1002"));
  EXPECT_EQ(std::string::npos, t.find("uin:1003"));
  mx_variant_s* users = mx_vdict_peek(dict_, "user-receiving-infos");
  ASSERT_EQ(4u, mx_variant_array_size(users));
  mx_variant_s* u0 = mx_variant_array_peek(users, 0);
  EXPECT_EQ(1001u, mx_vdict_get_uint64(u0, "uin", 0));
  EXPECT_EQ(700u, mx_vdict_get_uint32(u0, "big-video-receiving-rate", 0));
  EXPECT_NEAR(24.05, mx_vdict_get_float(u0, "big-video-decoding-fps", 0), 0.01);
  EXPECT_EQ(200u,
            mx_vdict_get_uint32(mx_variant_array_peek(users, 1), "small-video-receiving-rate", 0));
  EXPECT_EQ(0x7, stats_.slot_recv);
  EXPECT_EQ(500, stat(kMxAvStatVideoRecv, "decode_time"));
  EXPECT_EQ((4 + 0) / 2, stat(kMxAvStatVideoRecv, "score_avg"));  // with the short record
}

TEST_F(ReportVideo, EntriesWithoutARecordOrDirectionAreSkipped) {
  mx_variant_s* e = mx_variant_new_dict();
  mx_vdict_set_int32(e, "DIR", 1);  // no "status"
  mx_variant_array_append(entries_, e);
  mx_variant_release(e);
  uint32_t words[53] = {};
  words[7] = 99;
  entry(3, 1, words, 212, 0);
  mx_variant_s* not_a_dict = mx_variant_new_int32(5);
  mx_variant_array_append(entries_, not_a_dict);
  mx_variant_release(not_a_dict);
  mx_av_video_results out =
      mx_av_report_video(entries_, mx_av_video_inputs{}, upload_, tips_, dict_, &stats_);
  EXPECT_EQ(0u, out.total_send_bps);
  EXPECT_EQ(0u, mx_pb_count(mx_pb_message_get_message(upload_, 27), 9));
  EXPECT_EQ(0, stats_.slot_send | stats_.slot_recv);
  EXPECT_EQ("=======Video Info=======\r\n", tips());
}

TEST_F(ReportVideo, TargetBitratesFillTheirTypesBinsAndPack) {
  for (uint32_t v : {50u, 80u, 3200u}) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_uint32(d, "value", v);
    mx_vdict_set_int32(d, "video_type", 2);
    mx_av_count_video_info(&stats_, d);
    mx_vdict_set_int32(d, "video_type", 4);  // beyond the send slots: ignored
    mx_av_count_video_info(&stats_, d);
    mx_variant_release(d);
  }
  EXPECT_EQ(2u, stats_.histograms[2][1]);
  EXPECT_EQ(1u, stats_.histograms[2][8]);
  uint64_t total = 0;
  for (auto& row : stats_.histograms)
    for (uint64_t n : row)
      total += n;
  EXPECT_EQ(3u, total);
  uint64_t qos = 0, hd = 0;
  mx_av_stats_pack(stats_.histograms[2], &qos, &hd);
  EXPECT_EQ(170u << 8, qos);  // 2 of 3 in bin 1
  EXPECT_EQ(85u, hd);         // 1 of 3 in the first high bin
}

TEST_F(ReportVideo, ExperienceFiguresAddUpAndKeepTheFirstFrameDelay) {
  auto report = [&](int64_t dir, int64_t frozen, int64_t first) {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_int64(d, "dir", dir);
    mx_vdict_set_int64(d, "uin", 55);
    mx_vdict_set_int64(d, "video_type", 1);
    mx_vdict_set_int64(d, "video_render_frozen_time", frozen);
    mx_vdict_set_int64(d, "video_render_frozen_count", 1);
    mx_vdict_set_int64(d, "first_frame_delay", first);
    mx_vdict_set_int64(d, "unsync_time_dist", 40);
    mx_av_record_experience(&stats_, d);
    mx_variant_release(d);
  };
  report(1, 300, 0);
  report(1, 200, 450);
  report(1, 100, 900);
  report(2, 999, 999);  // another direction: only the unsync distribution
  const int32_t set = kMxAvStatVideoExperience + 1;
  EXPECT_EQ(600, stat(set, "video_render_frozen_time"));
  EXPECT_EQ(3, stat(set, "video_render_frozen_count"));
  EXPECT_EQ(450, stat(set, "first_frame_delay"));
  EXPECT_EQ(55, stat(set, "uin"));
  mx_stat_entry* dist = mx_stat_find(stats_.sets[set], "unsync_time_dist");
  ASSERT_NE(nullptr, dist);
  EXPECT_EQ(1, dist->buckets[0]);
  EXPECT_EQ(-1, stat(kMxAvStatVideoExperience, "no_such"));
  EXPECT_EQ(0, stat(kMxAvStatVideoExperience, "video_render_frozen_time"));
}

}  // namespace av_sess_report_video_test
