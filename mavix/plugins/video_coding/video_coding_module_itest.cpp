// The video-coding driver inside a running engine: its cells, the ability record its start-up
// job publishes, and the hardware-configuration handler.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_test_support.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_test_env.h"
#include "plugins/codec/hwcodec_config.h"
#include "plugins/codec/vaapi_common.h"
#include "plugins/video_coding/video_coding_module.h"
#include "plugins/video_coding/video_config.h"

namespace {

using mavix_test::Var;

class VideoCodingDriver : public mavix_test::PassiveEngine {
 protected:
  // Runs core cycles until `done` holds (the start-up job runs on a pool thread).
  template <typename F>
  bool cycle_until(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      cycle();
      if (done())
        return true;
      std::this_thread::yield();
    }
    return false;
  }
  static const mx_video_codec_caps* caps_of(mx_variant_s* v) {
    return v && mx_variant_type(v) == MX_VT_AUTOPTR
               ? static_cast<const mx_video_codec_caps*>(v->value.ptr)
               : nullptr;
  }
  static mx_variant_s* published() {
    return mx_vdict_peek(mx_cell_find("driver.sys_info")->params, "videocodeccaps");
  }
};

TEST_F(VideoCodingDriver, StartupPublishesTheAbilityRecord) {
  mx_cell* driver = mx_cell_find("driver.video-coding");
  ASSERT_NE(driver, nullptr);
  ASSERT_NE(mx_cell_find_child(driver, "codec-pool"), nullptr);
  EXPECT_NE(driver->pool, nullptr);
  ASSERT_TRUE(cycle_until([] { return caps_of(published()) != nullptr; }));
  const mx_video_codec_caps* caps = caps_of(published());
  EXPECT_EQ(caps->entries[3].codec_type, 3u);
  EXPECT_EQ(caps->entries[3].max_width, 1920u);
  // No hardware codec on this machine: no hardware entries.
  for (int i = 11; i < 17; ++i)
    EXPECT_EQ(caps->entries[i].hw, 0u) << i;
  EXPECT_TRUE(cycle_until([] { return mavix_test::get_int("driver.loader.loader_done") == 0; }));
  EXPECT_NE(mx_video_config_get(0), nullptr);
}

// A real start makes "driver.hwcodec-config" from the VA probe before the driver looks it up, so
// the driver watches it: a new value reaches the handler and the ability record.
TEST_F(VideoCodingDriver, TheHardwareConfigurationCellCarriesTheProbe) {
  ASSERT_TRUE(cycle_until([] { return caps_of(published()) != nullptr; }));
  mx_property* p = mx_cell_property_find(mx_cell_find("driver.hwcodec-config"), "hw-config-update");
  ASSERT_NE(p, nullptr);
  const mx_vaapi_probe_result& probe = mx_vaapi_probe();
  mx_variant_s* v = mx_property_peek(p);
  EXPECT_EQ(mx_vdict_get_bool(v, "adapter-avchw-dec", !probe.h264_dec), probe.h264_dec);
  EXPECT_EQ(mx_vdict_get_bool(v, "adapter-avchw-enc", !probe.h264_enc), probe.h264_enc);
  EXPECT_EQ(mx_vdict_get_bool(v, "adapter-hevchw-dec", !probe.hevc_dec), probe.hevc_dec);
  EXPECT_EQ(mx_vdict_get_bool(v, "adapter-hevchw-enc", !probe.hevc_enc), probe.hevc_enc);
  mx_variant_release(v);
  // The switches the start applied are the probe's.
  const mx_video_sysinfo before = *mx_video_sysinfo_get();
  EXPECT_EQ(before.hw_avc_dec, probe.h264_dec);
  EXPECT_EQ(before.hw_avc_enc, probe.h264_enc);
  EXPECT_EQ(before.hw_hevc_dec, probe.hevc_dec);
  EXPECT_EQ(before.hw_hevc_enc, probe.hevc_enc);

  mx_variant_s* flipped = mx_variant_new_dict();
  mx_vdict_set_bool(flipped, "adapter-avchw-dec", !probe.h264_dec);
  mx_vdict_set_bool(flipped, "adapter-avchw-enc", probe.h264_enc);
  mx_vdict_set_bool(flipped, "adapter-hevchw-dec", probe.hevc_dec);
  mx_vdict_set_bool(flipped, "adapter-hevchw-enc", probe.hevc_enc);
  mx_property_set_value(p, flipped);
  mx_variant_release(flipped);
  EXPECT_EQ(mx_video_sysinfo_get()->hw_avc_dec, !probe.h264_dec);
  const mx_video_codec_caps* caps = caps_of(published());
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps->entries[11].hw, probe.h264_dec ? 0u : 1u);
  mx_variant_s* back = mx_hwcodec_config_value();
  mx_property_set_value(p, back);
  mx_variant_release(back);
  EXPECT_EQ(mx_video_sysinfo_get()->hw_avc_dec, probe.h264_dec);
}

// The running engine knows every class of video coding by name, so a track's codec dict of
// type "video_codec" makes the codec cell and it its children.
TEST_F(VideoCodingDriver, EveryVideoCodingClassIsRegistered) {
  for (const char* name :
       {"video_codec", "video_jitter_buffer", "video_stream_decoder", "frame_rate_filter",
        "video_decoder_statistic", "video_stream_encoder", "video-coding"}) {
    const mx_cell_class* cls = mx_cell_class_find(name);
    ASSERT_NE(nullptr, cls) << name;
    EXPECT_STREQ(name, cls->name);
  }
}

TEST_F(VideoCodingDriver, HardwareConfigurationUpdates) {
  ASSERT_TRUE(cycle_until([] { return caps_of(published()) != nullptr; }));
  mx_video_coding* d = static_cast<mx_video_coding*>(mx_cell_find("driver.video-coding")->priv);
  mx_property* p = mx_property_new("hw-config-update", MX_PROPERTY_READABLE);
  mx_variant_s* value = mx_variant_new_dict();
  mx_variant_release(p->value);
  p->value = value;

  mx_variant_s* before = published();
  {
    mx_test::LogCapture log;
    mx_video_coding_hw_config_update(d, p);  // all four false, as they are
    EXPECT_TRUE(
        log.contains("hw config not changed hwavcdec 0 hwavcenc 0 hwhevcdec 0 hwhevcenc 0"));
    EXPECT_EQ(published(), before);
  }
  {
    mx_test::LogCapture log;
    mx_vdict_set_bool(value, "adapter-avchw-dec", true);
    mx_vdict_set_bool(value, "adapter-hevchw-enc", true);
    mx_video_coding_hw_config_update(d, p);
    EXPECT_TRUE(
        log.contains("update hw adapter config hwavcdec 1 hwavcenc 0 hwhevcdec 0 hwhevcenc 1"));
    const mx_video_codec_caps* caps = caps_of(published());
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->entries[11].hw, 1u);
    EXPECT_EQ(caps->entries[11].max_mbps, 1036800u);
    EXPECT_EQ(caps->entries[14].hw, 0u);
    EXPECT_TRUE(mx_video_sysinfo_get()->hw_hevc_enc);
  }
  mx_property_free(p);
  *mx_video_sysinfo_get() = mx_video_sysinfo();
}

}  // namespace

namespace {

TEST_F(VideoCodingDriver, StreamEncoderClassRegisteredByTheModule) {
  const mx_cell_class* cls = mx_cell_class_find("video_stream_encoder");
  ASSERT_NE(cls, nullptr);
  // A sub-video stream encoder made the way the video codec cell makes it.
  mx_variant_s* params = mx_variant_new_dict();
  mx_vdict_set_uint32(params, "data-type", 1);
  mx_cell* cell = nullptr;
  ASSERT_EQ(
      0, mx_cell_create(mx_cell_find("driver"), &cell, "video_stream_encoder", "se-sub", params));
  mx_variant_release(params);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(1, mx_video_config_get(1)->sub_video);
  EXPECT_NE(mx_cell_signal_get(cell, "s_request_key_frame"), nullptr);
  EXPECT_EQ(0, mx_cell_cycle_start(cell));
  mx_cell_cycle_stop(cell);
  mx_cell_destroy_child(mx_cell_find("driver"), cell);
}

}  // namespace
