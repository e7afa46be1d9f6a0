// The frame exports as a host uses them: through the exported names and the descriptor only.
#include "media/mavix_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mavix/src/mavix_media.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace pb = platform::pixelbuffer;

namespace {

TEST(FrameExports, AttachMapThroughTheDescriptor) {
  std::vector<uint8_t> nv12(8 * 4 + 8 * 2);
  for (size_t i = 0; i < nv12.size(); ++i)
    nv12[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(mavix_video_frame_attach(9, 8, 4, nv12.data(), nv12.size() - 1), nullptr);
  mx_media_frame* f = mavix_video_frame_attach(9, 8, 4, nv12.data(), nv12.size());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(mavix_media_frame_type_get(f), 2u);
  EXPECT_EQ(mavix_video_frame_format_get(f), 9);
  EXPECT_EQ(mavix_video_frame_width_get(f), 8);
  EXPECT_EQ(mavix_video_frame_height_get(f), 4);
  EXPECT_EQ(mavix_audio_frame_format_get(f), -1);
  EXPECT_EQ(mavix_audio_frame_num_channels_get(f), 0);

  mx_media_frame_mem* mem = mavix_media_frame_mem_alloc();
  EXPECT_EQ(mavix_media_frame_mem_plane_count_get(mem), 0);
  ASSERT_EQ(mavix_media_frame_map(f, mem, 1), 0);
  EXPECT_EQ(mavix_media_frame_mem_plane_count_get(mem), 2);
  EXPECT_EQ(mavix_media_frame_mem_data_get(mem, 0), nv12.data());
  EXPECT_EQ(mavix_media_frame_mem_data_get(mem, 1), nv12.data() + 32);
  EXPECT_EQ(mavix_media_frame_mem_stride_get(mem, 1), 8);
  EXPECT_EQ(mavix_media_frame_mem_height_get(mem, 1), 2);
  EXPECT_EQ(mavix_media_frame_mem_data_get(mem, 2), nullptr);  // index equal to the count
  EXPECT_EQ(mavix_media_frame_mem_stride_get(mem, 2), 0);
  EXPECT_EQ(mavix_media_frame_mem_height_get(mem, 200), 0);
  EXPECT_EQ(mavix_media_frame_unmap(f, 1), 0);
  EXPECT_EQ(mavix_media_frame_unmap(f, 1), -1);
  mavix_media_frame_mem_free(mem);
  EXPECT_EQ(mavix_media_frame_mem_plane_count_get(nullptr), 0);
  EXPECT_EQ(mavix_media_frame_mem_data_get(nullptr, 0), nullptr);
  mavix_media_frame_unref(f);
}

TEST(FrameExports, SourceTypeAndRotationSetters) {
  mx_media_frame* v = mavix_video_frame_alloc(6, 32, 16);
  mx_media_frame* a = mavix_audio_frame_alloc(1, 2, 48000, 480);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(mavix_audio_frame_format_get(a), 1);
  EXPECT_EQ(mavix_audio_frame_num_channels_get(a), 2);
  EXPECT_EQ(mavix_audio_frame_sample_rate_get(a), 48000);
  EXPECT_EQ(mavix_audio_frame_num_samples_get(a), 480);
  EXPECT_EQ(mavix_video_frame_width_get(a), 0);

  EXPECT_EQ(mavix_media_frame_source_get(v), nullptr);
  EXPECT_EQ(mavix_media_frame_source_set(v, nullptr), -104);
  EXPECT_EQ(mavix_media_frame_source_set(nullptr, "x"), -104);
  char name[] = "cam";
  EXPECT_EQ(mavix_media_frame_source_set(v, name), 0);
  name[0] = 'X';  // the frame keeps its own copy
  EXPECT_STREQ(mavix_media_frame_source_get(v), "cam");
  EXPECT_EQ(mavix_media_frame_source_set(v, "screen"), 0);
  EXPECT_STREQ(mavix_media_frame_source_get(v), "screen");
  EXPECT_EQ(mavix_media_frame_source_type_set(v, 2), 0);
  EXPECT_EQ(mavix_media_frame_source_type_get(v), 2);
  EXPECT_EQ(mavix_media_frame_source_type_set(nullptr, 2), -104);
  EXPECT_EQ(mavix_media_frame_source_type_get(nullptr), 0);
  EXPECT_EQ(mavix_media_frame_parenet_get(v), nullptr);
  EXPECT_EQ(mavix_media_frame_parenet_get(nullptr), nullptr);

  EXPECT_EQ(mavix_video_frame_rotation_set(v, 90), 0);
  EXPECT_EQ(mavix_video_frame_rotation_get(v), 90);
  EXPECT_EQ(mavix_video_frame_rotation_set(a, 90), -104);
  EXPECT_EQ(mavix_video_frame_rotation_set(nullptr, 90), -104);
  EXPECT_EQ(mavix_media_frame_ref(v), v);
  mavix_media_frame_unref(v);
  mavix_media_frame_unref(v);
  mavix_media_frame_unref(a);
}

TEST(FrameExports, TransferConvertsAndCarriesTheSource) {
  mx_media_frame* argb = mavix_video_frame_alloc(0, 16, 16);
  mx_media_frame* i420 = mavix_video_frame_alloc(6, 16, 16);
  mx_media_frame* small = mavix_video_frame_alloc(6, 8, 8);
  mx_media_frame* audio = mavix_audio_frame_alloc(1, 1, 8000, 80);
  mx_media_frame_mem* mem = mavix_media_frame_mem_alloc();
  ASSERT_EQ(mavix_media_frame_map(argb, mem, 2), 0);
  auto* px = static_cast<uint8_t*>(mavix_media_frame_mem_data_get(mem, 0));
  memset(px, 255, static_cast<size_t>(mavix_media_frame_mem_stride_get(mem, 0)) * 16);  // white
  mavix_media_frame_unmap(argb, 2);
  mavix_media_frame_source_set(argb, "ext1");
  mavix_video_frame_rotation_set(argb, 180);

  EXPECT_EQ(mavix_media_frame_transfer(argb, audio), -114);
  EXPECT_EQ(mavix_media_frame_transfer(argb, small), -1);  // visible sizes differ
  ASSERT_EQ(mavix_media_frame_transfer(argb, i420), 0);
  EXPECT_STREQ(mavix_media_frame_source_get(i420), "ext1");
  EXPECT_EQ(mavix_video_frame_rotation_get(i420), 180);
  ASSERT_EQ(mavix_media_frame_map(i420, mem, 1), 0);
  EXPECT_GE(static_cast<uint8_t*>(mavix_media_frame_mem_data_get(mem, 0))[0], 234);  // luma
  mavix_media_frame_unmap(i420, 1);
  mavix_media_frame_mem_free(mem);
  for (mx_media_frame* f : {argb, i420, small, audio})
    mavix_media_frame_unref(f);
}

TEST(FrameExports, DataAndPixelBufferFrames) {
  mx_variant_s* dict = mavix_variant_dict_new();
  mavix_vdict_set_int32(dict, "x", 7);
  mx_media_frame* d = mavix_data_frame_attach(dict);
  mavix_variant_unref(dict);
  EXPECT_EQ(mavix_media_frame_type_get(d), 6u);
  EXPECT_EQ(mavix_vdict_get_int32(mavix_data_frame_variant_get(d), "x", 0), 7);
  mavix_media_frame_unref(d);
  mx_media_frame* e = mavix_data_frame_alloc();
  EXPECT_TRUE(mavix_variant_empty(mavix_data_frame_variant_get(e)));
  EXPECT_EQ(mavix_data_frame_variant_get(nullptr), nullptr);
  mavix_media_frame_unref(e);

  pb::PixelBuffer* b = pb::create(pb::k420BiPlanarFull, 64, 32, 0);
  mx_media_frame* p = mavix_video_frame_pixelbuffer_attach(b);
  pb::release(b);  // the frame holds its own reference
  EXPECT_EQ(mavix_video_frame_pixelbuffer_get(p), b);
  EXPECT_EQ(mavix_video_frame_format_get(p), 24);
  mx_media_frame* plain = mavix_video_frame_alloc(24, 64, 32);
  EXPECT_EQ(mavix_video_frame_pixelbuffer_get(plain), nullptr);
  mavix_media_frame_unref(plain);
  mavix_media_frame_unref(p);
}

}  // namespace
