// The H.265 encoder adaptor's own rules: profile codes, the open record, packet frame types and
// the open checks.
#include <gtest/gtest.h>

#include <cstdint>

#include "mavix/src/mavix_types.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/vk_h265encoder_old.h"

namespace {

TEST(H265EncoderRules, ProfileCodes) {
  const std::pair<uint32_t, int32_t> rows[] = {{66, 3}, {77, 4},  {100, 5}, {1, 6},
                                               {4, 7},  {88, -1}, {0, -1},  {2, -1}};
  for (auto [profile, code] : rows)
    EXPECT_EQ(mx_h265enc_profile_code(profile), code) << profile;
}

TEST(H265EncoderRules, PacketFrameTypes) {
  const int32_t expected[] = {1, 3, 3, 3, 3, 3, 4, 3, 2, 0, 0};
  for (int32_t t = 0; t <= 10; ++t)
    EXPECT_EQ(mx_h265enc_packet_frame_type(t), expected[t]) << t;
  EXPECT_EQ(mx_h265enc_packet_frame_type(-1), 0);
}

mx_media_codec* h265rule_codec(uint32_t w, uint32_t h, uint32_t bitrate, uint32_t fps) {
  mx_media_codec* c = mx_media_codec_new("h265 rules");
  c->width = w;
  c->height = h;
  c->bitrate = bitrate;
  c->fps = fps;
  return c;
}

TEST(H265EncoderRules, OpenRefusesZeroFields) {
  struct Case {
    uint32_t w, h, bitrate, fps;
    int32_t rc;
  };
  const Case cases[] = {{640, 360, 800, 30, 0},
                        {0, 360, 800, 30, MX_EPARAM},
                        {640, 0, 800, 30, MX_EPARAM},
                        {640, 360, 0, 30, MX_EPARAM},
                        {640, 360, 800, 0, MX_EPARAM}};
  for (const Case& k : cases) {
    mx_media_codec* c = h265rule_codec(k.w, k.h, k.bitrate, k.fps);
    EXPECT_EQ(mx_media_codec_open(c, &mx_h265enc_desc, nullptr, 0), k.rc)
        << k.w << "x" << k.h << " " << k.bitrate << " " << k.fps;
    mx_media_codec_unref(c);
  }
}

TEST(H265EncoderRules, OpenRecordCarriesTheCodecFieldsInTheEncodersOrder) {
  for (auto [profile, code] : {std::pair<uint32_t, int32_t>{100, 5}, {88, -1}}) {
    mx_media_codec* c = h265rule_codec(640, 360, 800, 25);
    c->profile = profile;
    c->qp_max = 40;
    c->qp_min = 20;
    c->enc_mode = 7;
    c->complexity = 2;
    c->gop = 300;
    c->gf_gop = 4;
    c->sp_gop = 2;
    c->vbv_time = 500;
    c->threads = 3;
    ASSERT_EQ(mx_media_codec_open(c, &mx_h265enc_desc, nullptr, 0), 0);
    const mx_h265enc_open_record r = mx_h265enc_open_record_of(c, 642, 362, 1);
    const int32_t expected[16] = {code, 642, 362, 800, 25, 40, 20, 7, 2, 300, 4, 2, 500, 3, 0, 1};
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(r.v[i], expected[i]) << profile << " field " << i;
    mx_media_codec_unref(c);
  }
}

}  // namespace
