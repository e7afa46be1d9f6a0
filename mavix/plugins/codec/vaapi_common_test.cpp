// The hardware adaptors' logic that needs no device: status names, profile-level tables, rate
// limits, frame types, Annex B assembly, the probe without a device, the open checks and the
// queries.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "base/mx_variant.h"
#include "core/mx_test_support.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "peers/harness/temp_dir.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/codec/vaapi_common.h"
#include "plugins/video_coding/video_config.h"

namespace {

TEST(VaapiCommon, StatusNames) {
  const std::pair<int32_t, const char*> rows[] = {
      {0x1, "VA_STATUS_ERROR_OPERATION_FAILED"},
      {0x3, "VA_STATUS_ERROR_INVALID_DISPLAY"},
      {0xc, "VA_STATUS_ERROR_UNSUPPORTED_PROFILE"},
      {0xd, "VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT"},
      {0x17, "VA_STATUS_ERROR_DECODING_ERROR"},
      {static_cast<int32_t>(0xFFFFFFFF), "VA_STATUS_ERROR_UNKNOWN"},
      {AVERROR(EINVAL), "Invalid argument"},
      {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
      {12345, "unknown 12345"},
  };
  for (auto [status, name] : rows)
    EXPECT_STREQ(mx_vtb_status_name(status), name) << status;
}

TEST(VaapiCommon, CodecTypes) {
  EXPECT_NE(mx_vtb_codec_type(kMxFourccH264), 0);
  EXPECT_NE(mx_vtb_codec_type(kMxFourccHevc), 0);
  EXPECT_NE(mx_vtb_codec_type(kMxFourccH264), mx_vtb_codec_type(kMxFourccHevc));
  EXPECT_EQ(mx_vtb_codec_type(kMxFourccNone), 0);
}

TEST(VaapiCommon, ProfileLevelTables) {
  struct Row {
    bool hevc;
    uint32_t profile, level;
    const char* name;  // null: no constant
  };
  const Row rows[] = {
      {false, 66, 0, "H264_Baseline_AutoLevel"},
      {false, 66, 13, "H264_Baseline_1_3"},
      {false, 66, 52, "H264_Baseline_5_2"},
      {false, 77, 13, nullptr},
      {false, 77, 31, "H264_Main_3_1"},
      {false, 88, 0, nullptr},
      {false, 88, 50, "H264_Extended_5_0"},
      {false, 88, 51, nullptr},
      {false, 100, 0, "H264_High_AutoLevel"},
      {false, 100, 42, "H264_High_4_2"},
      {false, 100, 53, nullptr},
      {false, 110, 0, nullptr},
      {true, 1, 0, "HEVC_Main_AutoLevel"},
      {true, 2, 0, "HEVC_Main10_AutoLevel"},
      {true, 1, 30, nullptr},
      {true, 3, 0, nullptr},
  };
  for (const Row& r : rows) {
    const mx_vtb_profile_level_t pl = r.hevc ? mx_vtb_hevc_profile_level(r.profile, r.level)
                                             : mx_vtb_h264_profile_level(r.profile, r.level);
    if (!r.name) {
      EXPECT_EQ(pl.name, nullptr) << r.profile << "/" << r.level;
      continue;
    }
    ASSERT_NE(pl.name, nullptr) << r.profile << "/" << r.level;
    EXPECT_STREQ(pl.name, r.name);
    EXPECT_EQ(pl.level, r.level ? static_cast<int32_t>(r.level) : -99) << r.name;
  }
}

TEST(VaapiCommon, RateLimits) {
  struct Row {
    uint32_t kbps;
    bool cap, h264;
    int64_t average, bytes, seconds;
  };
  const Row rows[] = {
      {1000, true, true, 1000000, 187500, 1},
      {1000, false, true, 1000000, 0, 0},
      {1000, true, false, 1000000, 0, 0},  // the data-rate limit is H.264's only
      {333, true, true, 333000, 62437, 1},
  };
  for (const Row& r : rows) {
    const mx_vaenc_rate rate = mx_vaenc_rate_of(r.kbps, r.cap, r.h264);
    EXPECT_EQ(rate.average_bps, r.average) << r.kbps;
    EXPECT_EQ(rate.limit_bytes, r.bytes) << r.kbps;
    EXPECT_EQ(rate.limit_seconds, r.seconds) << r.kbps;
  }
}

TEST(VaapiCommon, ChangedSettingsReopenTheSessionAtTheNextKeyFrame) {
  struct Row {
    bool pending, key_asked;
    uint32_t gop, since_key;
    bool due;
  };
  const Row rows[] = {
      {false, true, 30, 29, false},  // nothing changed
      {true, false, 30, 0, false},   // just after a key frame
      {true, false, 30, 28, false},
      {true, false, 30, 29, true},  // the GOP's next frame is its key frame
      {true, true, 30, 3, true},    // a key frame asked for
      {true, false, 0, 5, true},    // no GOP: at once
      {true, false, 1, 0, true},    // every frame a key frame
  };
  for (const Row& r : rows)
    EXPECT_EQ(mx_vaenc_reopen_due(r.pending, r.key_asked, r.gop, r.since_key), r.due)
        << r.pending << r.key_asked << " gop " << r.gop << " since " << r.since_key;
}

TEST(VaapiCommon, FrameTypesOfSamples) {
  EXPECT_EQ(mx_vaenc_frame_type(true, false, true), 1);
  EXPECT_EQ(mx_vaenc_frame_type(false, true, true), 2);
  EXPECT_EQ(mx_vaenc_frame_type(false, false, true), 3);
  EXPECT_EQ(mx_vaenc_frame_type(false, false, false), 4);  // no other sample depends on it
}

TEST(VaapiCommon, AnnexBAssemblyOfRecordedPackets) {
  // A global header as libavcodec keeps it (SPS, PPS) and two coded samples.
  const std::vector<uint8_t> ps = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 1, 0x68, 0xce, 0x3c};
  const std::vector<uint8_t> idr = {0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  const std::vector<uint8_t> p_sample = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0, 0, 1, 0x41, 0x9b};
  const std::vector<uint8_t> key = {0,    0,    0,    1, 0x67, 0x42, 0xc0, 0x1e, 0,    0,    0,   1,
                                    0x68, 0xce, 0x3c, 0, 0,    0,    1,    0x65, 0x88, 0x84, 0x21};
  EXPECT_EQ(mx_vaenc_assemble(ps.data(), ps.size(), idr.data(), idr.size(), true), key);
  const std::vector<uint8_t> non_key = {0, 0, 0, 1, 0x41, 0x9a, 0x02, 0, 0, 0, 1, 0x41, 0x9b};
  EXPECT_EQ(mx_vaenc_assemble(ps.data(), ps.size(), p_sample.data(), p_sample.size(), false),
            non_key);
  // Malformed samples: no start code, a start code alone, nothing.
  const std::vector<uint8_t> garbage = {0x12, 0x34, 0x56};
  const std::vector<uint8_t> bare = {0, 0, 1};
  EXPECT_TRUE(
      mx_vaenc_assemble(ps.data(), ps.size(), garbage.data(), garbage.size(), true).empty());
  EXPECT_TRUE(mx_vaenc_assemble(ps.data(), ps.size(), bare.data(), bare.size(), true).empty());
  EXPECT_TRUE(mx_vaenc_assemble(ps.data(), ps.size(), nullptr, 0, true).empty());
  // A key sample without a global header is the sample alone.
  EXPECT_EQ(mx_vaenc_assemble(nullptr, 0, idr.data(), idr.size(), true),
            std::vector<uint8_t>(key.end() - 8, key.end()));
}

TEST(VaapiCommon, ProbeWithoutADevice) {
  const mx_vaapi_probe_result none = mx_vaapi_probe_at("/nonexistent/dri");
  EXPECT_FALSE(none.device || none.h264_enc || none.h264_dec || none.hevc_enc || none.hevc_dec);
  // A render node that is no DRM device opens no VA display.
  peers::TempDir dir;
  std::ofstream(dir.path() + "/renderD128") << "not a device";
  const mx_vaapi_probe_result fake = mx_vaapi_probe_at(dir.path().c_str());
  EXPECT_FALSE(fake.device || fake.h264_enc || fake.h264_dec || fake.hevc_enc || fake.hevc_dec);
  // The product's probe runs once and answers the same record every time; the video
  // configuration's device check follows it.
  const mx_vaapi_probe_result& a = mx_vaapi_probe();
  EXPECT_EQ(&a, &mx_vaapi_probe());
  EXPECT_EQ(mx_video_hw_device_present(0), a.h264_dec);
  EXPECT_EQ(mx_video_hw_device_present(1), a.h264_enc);
  EXPECT_FALSE(mx_video_hw_device_present(2));
}

struct VaOpenCase {
  const char* what;
  const mx_media_codec_desc* desc;
  uint32_t w, h, bitrate, fps, profile, level, b_frames;
  int32_t rc_no_device;    // the answer where the probe finds no entrypoint
  uint32_t profile_after;  // written back into the codec
  const char* line;        // a log line the open writes, or null
};

TEST(VaapiEncoderOpen, ChecksProfilesAndTheProbe) {
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  const int32_t h264_ok = probe.h264_enc ? 0 : MX_EUNSUPPORTED;
  const int32_t hevc_ok = probe.hevc_enc ? 0 : MX_EUNSUPPORTED;
  const VaOpenCase cases[] = {
      {"zero width", &mx_vth264enc_desc, 0, 360, 800, 30, 100, 0, 0, MX_EPARAM, 100, nullptr},
      {"zero bitrate", &mx_vthevcenc_desc, 640, 360, 0, 30, 0, 0, 0, MX_EPARAM, 0, nullptr},
      {"zero fps", &mx_vth264enc_desc, 640, 360, 800, 0, 100, 0, 0, MX_EPARAM, 100, nullptr},
      {"profile 0 with B frames", &mx_vth264enc_desc, 640, 360, 800, 30, 0, 0, 1, h264_ok, 100,
       "profile is not specified, set to 100"},
      {"profile 0 without B frames", &mx_vth264enc_desc, 640, 360, 800, 30, 0, 0, 0, h264_ok, 66,
       "profile is not specified, set to 66"},
      {"baseline with B frames", &mx_vth264enc_desc, 640, 360, 800, 30, 66, 0, 1, h264_ok, 66,
       "baseline profile not support b frame."},
      {"extended automatic level", &mx_vth264enc_desc, 640, 360, 800, 30, 88, 0, 0, MX_ECODEC, 88,
       "profile 88 level 0 b 0 not supported"},
      {"extended level 5.0", &mx_vth264enc_desc, 640, 360, 800, 30, 88, 50, 0, h264_ok, 88,
       nullptr},
      {"hevc profile 0", &mx_vthevcenc_desc, 640, 360, 800, 30, 0, 0, 0, hevc_ok, 1,
       probe.hevc_enc ? nullptr : "hevc is not supported"},
      {"hevc with a level", &mx_vthevcenc_desc, 640, 360, 800, 30, 1, 30, 0, MX_ECODEC, 1,
       "profile 1 level 30 b 0 not supported"},
  };
  for (const VaOpenCase& k : cases) {
    SCOPED_TRACE(k.what);
    mx_media_codec* c = mx_media_codec_new("va open");
    c->width = k.w;
    c->height = k.h;
    c->bitrate = k.bitrate;
    c->fps = k.fps;
    c->profile = k.profile;
    c->level = k.level;
    c->b_frames = k.b_frames;
    {
      mx_test::LogCapture log;
      EXPECT_EQ(mx_media_codec_open(c, k.desc, nullptr, 0), k.rc_no_device);
      if (k.line) {
        EXPECT_TRUE(log.contains(k.line));
      }
    }
    EXPECT_EQ(c->profile, k.profile_after);
    mx_media_codec_unref(c);
  }
}

TEST(VaapiDecoderOpen, RefusesWithoutTheProbesEntrypoint) {
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  mx_media_codec_desc other = mx_vth264dec_desc;
  other.fourcc = kMxFourccNone;
  const struct {
    const mx_media_codec_desc* desc;
    int32_t rc;
    const char* line;
  } cases[] = {
      {&other, MX_EUNSUPPORTED, nullptr},
      {&mx_vth264dec_desc, probe.h264_dec ? 0 : MX_EUNSUPPORTED,
       probe.h264_dec ? nullptr : "h264 not supported"},
      {&mx_vthevcdec_desc, probe.hevc_dec ? 0 : MX_EUNSUPPORTED,
       probe.hevc_dec ? nullptr : "hevc not supported"},
  };
  for (const auto& k : cases) {
    mx_media_codec* c = mx_media_codec_new("va decoder open");
    {
      mx_test::LogCapture log;
      EXPECT_EQ(mx_media_codec_open(c, k.desc, nullptr, 0), k.rc) << k.desc->name;
      if (k.line) {
        EXPECT_TRUE(log.contains(k.line)) << k.line;
      }
    }
    mx_media_codec_unref(c);
  }
}

// A decode whose session cannot be made (here the stand-in open leaves the adaptor without a
// codec type, so no decoder is found; on a machine without a device the device does not open)
// fails with -120 and latches it: the interface refuses every later packet without a new try.
TEST(VaapiDecoderDecode, ASessionThatCannotBeMadeFailsTheDecodeAndLatches) {
  mx_media_codec_desc past_the_probe = mx_vth264dec_desc;
  past_the_probe.open = [](mx_media_codec*) { return 0; };
  mx_media_codec* c = mx_media_codec_new("va decode");
  ASSERT_EQ(mx_media_codec_open(c, &past_the_probe, nullptr, 0), 0);
  const uint8_t bytes[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  mx_media_packet* p = mx_media_packet_new(sizeof bytes);
  ASSERT_TRUE(mx_media_packet_append(p, bytes, sizeof bytes));
  {
    mx_test::LogCapture log;
    EXPECT_EQ(c->desc->decode(c, p, nullptr), MX_ECODEC);
    EXPECT_EQ(c->error, MX_ECODEC);
    EXPECT_TRUE(log.contains("'va decode' Failed to create session"));
  }
  {
    mx_test::LogCapture log;
    EXPECT_EQ(mx_media_codec_decode(c, p, nullptr), MX_ECODEC);
    EXPECT_FALSE(log.contains("Failed to create session"));
    EXPECT_TRUE(log.contains("error occured:-120"));
  }
  mx_media_packet_unref(p);
  mx_media_codec_unref(c);
}

TEST(VaapiQueries, AnswerTheHardwareKeys) {
  mx_media_codec* c = mx_media_codec_new("va query");
  const char* keys[] = {"async", "hw", "support_async", "other"};
  mx_variant_s* e = mx_vth264enc_desc.query(c, keys, 4);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mx_vdict_get_uint32(e, "async", 0), 1u);
  EXPECT_EQ(mx_vdict_get_uint32(e, "hw", 0), 1u);
  EXPECT_EQ(mx_vdict_peek(e, "support_async"), nullptr);
  EXPECT_EQ(mx_vdict_peek(e, "other"), nullptr);
  mx_variant_release(e);
  mx_variant_s* d = mx_vthevcdec_desc.query(c, keys, 4);  // no private data: 'async' is 0
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mx_vdict_get_uint32(d, "hw", 0), 1u);
  EXPECT_EQ(mx_vdict_get_uint32(d, "support_async", 0), 1u);
  EXPECT_EQ(mx_vdict_get_uint32(d, "async", 9), 0u);
  EXPECT_EQ(mx_vdict_peek(d, "other"), nullptr);
  mx_variant_release(d);
  mx_media_codec_unref(c);
}

}  // namespace
