#include "media/mx_media_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "media/mx_video_format.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace pb = platform::pixelbuffer;

namespace {

mx_video_format vf(int32_t f, int32_t w, int32_t h) {
  return mx_video_format_make(f, w, h);
}

TEST(MediaFrame, AllocLaysPlanesOutBackToBack) {
  mx_media_frame* f = mx_video_frame_alloc(0, nullptr, vf(6, 641, 481));
  ASSERT_NE(f, nullptr);
  mx_media_frame_mem m{};
  ASSERT_EQ(mx_media_frame_map(f, &m, MX_MAP_READ), 0);
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data[0]) % 32, 0u);
  EXPECT_EQ(m.stride[0], 672);
  EXPECT_EQ(m.data[1], m.data[0] + 672 * 481);
  EXPECT_EQ(m.data[2], m.data[1] + 352 * 241);
  EXPECT_EQ(m.height[2], 241);
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_READ), 0);
  mx_media_frame_unref(f);
  EXPECT_EQ(mx_video_frame_alloc(32, nullptr, vf(6, 0, 10)), nullptr);
  EXPECT_EQ(mx_video_frame_alloc(32, nullptr, vf(-1, 10, 10)), nullptr);
}

TEST(MediaFrame, MapAndUnmapRules) {
  EXPECT_EQ(mx_media_frame_map(nullptr, nullptr, MX_MAP_READ), -104);
  EXPECT_EQ(mx_media_frame_unmap(nullptr, MX_MAP_READ), -104);
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, vf(0, 4, 4));
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_READ), -1);  // nothing mapped
  mx_media_frame_mem m{};
  EXPECT_EQ(mx_media_frame_map(f, nullptr, MX_MAP_READ), -104);  // map needs a record
  EXPECT_EQ(f->refs, 1);                                         // and gave its reference back
  ASSERT_EQ(mx_media_frame_map(f, &m, MX_MAP_READ), 0);
  ASSERT_EQ(mx_media_frame_map(f, &m, MX_MAP_READ), 0);  // readers share
  EXPECT_EQ(f->refs, 3);
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_READ), 0);
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_READ), 0);
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_READ), -1);
  EXPECT_EQ(f->refs, 1);
  // A native frame without map operation cannot be mapped.
  mx_media_frame* bare = mx_media_frame_new(nullptr);
  EXPECT_EQ(mx_media_frame_map(bare, &m, MX_MAP_READ), -114);
  mx_media_frame_unref(bare);
  mx_media_frame_unref(f);
}

TEST(MediaFrame, CropsMoveTheMappedPlanes) {
  mx_media_frame* f = mx_video_frame_alloc(1, nullptr, vf(9, 8, 8));
  f->format.video.crop_left = 2;
  f->format.video.crop_top = 2;
  f->format.video.crop_bottom = 1;
  mx_media_frame_mem whole{}, cut{};
  ASSERT_EQ(mx_media_frame_map(f, &whole, MX_MAP_READ), 0);
  ASSERT_EQ(mx_video_frame_map(f, &cut, MX_MAP_READ), 0);
  EXPECT_EQ(cut.data[0], whole.data[0] + 2 * 8 + 2);
  EXPECT_EQ(cut.height[0], 5);
  EXPECT_EQ(cut.data[1], whole.data[1] + 1 * 8 + 2);  // chroma: one row, one pair in
  EXPECT_EQ(cut.height[1], 3);
  EXPECT_EQ(mx_video_frame_get_size(f, true), (5ull << 32) | 6);
  EXPECT_EQ(mx_video_frame_get_size(f, false), (8ull << 32) | 8);
  mx_video_frame_unmap(f, MX_MAP_READ);
  mx_media_frame_unmap(f, MX_MAP_READ);
  // Centred window of 4 x 2: x (6 - 4) / 2 = 1 rounded down to 0, y (5 - 2) / 2 = 1 to 0.
  mx_media_frame_mem win{};
  ASSERT_EQ(mx_video_frame_map_centred(f, &win, 4, 2, MX_MAP_READ), 0);
  EXPECT_EQ(win.data[0], whole.data[0] + 2 * 8 + 2);
  EXPECT_EQ(win.height[0], 2);
  EXPECT_EQ(win.height[1], 1);
  mx_video_frame_unmap(f, MX_MAP_READ);
  EXPECT_EQ(mx_video_frame_map_centred(f, &win, 7, 2, MX_MAP_READ), -3);
  mx_media_frame* audio = mx_audio_frame_alloc({1, 1, 10, 8000}, nullptr);
  EXPECT_EQ(mx_video_frame_map(audio, &win, MX_MAP_READ), -104);
  mx_media_frame_unref(audio);
  mx_media_frame_unref(f);
}

TEST(MediaFrame, AttachChecksTheSize) {
  std::vector<uint8_t> mem(64 * 64 * 4);
  uint32_t i420 = mx_video_format_buffer_size(6, 33, 17, 1, nullptr, nullptr);
  EXPECT_EQ(mx_video_frame_attach(6, 33, 17, mem.data(), i420 - 1), nullptr);
  EXPECT_EQ(mx_video_frame_attach(6, 33, 17, mem.data(), i420 + 1), nullptr);
  EXPECT_EQ(mx_video_frame_attach(6, 0, 17, mem.data(), 0), nullptr);
  EXPECT_EQ(mx_video_frame_attach(28, 33, 17, mem.data(), i420), nullptr);
  mx_media_frame* f = mx_video_frame_attach(6, 33, 17, mem.data(), i420);
  ASSERT_NE(f, nullptr);
  mx_media_frame_mem m{};
  ASSERT_EQ(mx_media_frame_map(f, &m, MX_MAP_READ), 0);
  EXPECT_EQ(m.data[0], mem.data());
  EXPECT_EQ(m.data[1], mem.data() + 33 * 17);
  EXPECT_EQ(m.data[2], m.data[1] + 17 * 9);
  mx_media_frame_unmap(f, MX_MAP_READ);
  mx_media_frame_unref(f);

  // Audio: plane size times plane count, every value non-zero.
  EXPECT_EQ(mx_audio_frame_attach(7, 2, 10, 8000, mem.data(), 39), nullptr);
  EXPECT_EQ(mx_audio_frame_attach(7, 2, 10, 0, mem.data(), 40), nullptr);
  mx_media_frame* a = mx_audio_frame_attach(7, 2, 10, 8000, mem.data(), 40);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(mx_media_frame_map(a, &m, MX_MAP_READ), 0);
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.data[1], mem.data() + 20);
  mx_media_frame_unmap(a, MX_MAP_READ);
  mx_media_frame_unref(a);
}

TEST(MediaFrame, AudioAllocIsSilent) {
  for (int32_t format : {0, 1, 6, 8}) {
    SCOPED_TRACE(format);
    mx_media_frame* a = mx_audio_frame_alloc({format, 2, 33, 48000}, nullptr);
    ASSERT_NE(a, nullptr);
    mx_media_frame_mem m{};
    ASSERT_EQ(mx_media_frame_map(a, &m, MX_MAP_READ), 0);
    uint8_t silence = format == 0 || format == 6 ? 128 : 0;
    EXPECT_EQ(m.count, mx_audio_format_is_planar(format) ? 2 : 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data[0]) % 16, 0u);
    EXPECT_EQ(m.stride[0] % 16, 0);
    for (int p = 0; p < m.count; ++p) {
      for (int i = 0; i < m.stride[p]; ++i)
        ASSERT_EQ(m.data[p][i], silence);
    }
    mx_media_frame_unmap(a, MX_MAP_READ);
    mx_media_frame_unref(a);
  }
  EXPECT_EQ(mx_audio_frame_alloc({1, 0, 10, 8000}, nullptr), nullptr);
  EXPECT_EQ(mx_audio_frame_alloc({12, 1, 10, 8000}, nullptr), nullptr);
}

TEST(MediaFrame, DataFrames) {
  mx_media_frame* d = mx_data_frame_new();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(mx_variant_type(mx_data_frame_get(d)), MX_VT_DICT);
  mx_media_frame_unref(d);
  mx_variant_s* v = mx_variant_new_str("x");
  mx_media_frame* e = mx_data_frame_attach(v);
  EXPECT_EQ(mx_variant_refcount(v), 2);
  EXPECT_EQ(mx_data_frame_get(e), v);
  mx_media_frame_unref(e);
  EXPECT_EQ(mx_variant_refcount(v), 1);
  mx_variant_release(v);
  EXPECT_EQ(mx_data_frame_get(nullptr), nullptr);
}

TEST(MediaFramePool, RecyclesTheSameRecordWithoutItsStamps) {
  mx_media_frame_pool* pool = mx_video_frame_pool_new(2, 0, vf(6, 64, 32));
  mx_media_frame* a = mx_media_frame_pool_get(pool);
  ASSERT_NE(a, nullptr);
  a->capture_time = 1234;
  a->user_data = mx_variant_new_dict();
  a->user_data_release = mx_variant_release_fn;
  mx_media_frame_unref(a);
  EXPECT_EQ(pool->free_count, 1);
  mx_media_frame* b = mx_media_frame_pool_get(pool);
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->capture_time, 0u);
  EXPECT_EQ(b->user_data, nullptr);
  EXPECT_EQ(b->refs, 1);
  mx_media_frame_unref(b);
  mx_media_frame_pool_release(pool);
}

TEST(MediaFramePool, ExhaustionAndDiscardAfterAFormatChange) {
  mx_media_frame_pool* pool = mx_video_frame_pool_new(2, 0, vf(0, 8, 8));
  mx_media_frame* a = mx_media_frame_pool_get(pool);
  mx_media_frame* b = mx_media_frame_pool_get(pool);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mx_media_frame_pool_get(pool), nullptr);  // at capacity
  b->format.video.width = 4;                          // its user changed it
  mx_media_frame_unref(b);
  EXPECT_EQ(pool->live, 1);
  EXPECT_EQ(pool->free_count, 0);
  mx_media_frame* c = mx_media_frame_pool_get(pool);  // room for a new one
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->format.video.width, 8);
  mx_media_frame_unref(a);
  mx_media_frame_unref(c);
  mx_media_frame_pool_release(pool);
}

TEST(MediaFramePool, ReleasedPoolLivesUntilItsLastFrameReturns) {
  mx_media_frame_pool* pool = mx_audio_frame_pool_new(3, {1, 2, 480, 48000});
  ASSERT_NE(pool, nullptr);
  mx_media_frame* a = mx_media_frame_pool_get(pool);
  mx_media_frame* b = mx_media_frame_pool_get(pool);
  mx_media_frame_pool_release(pool);
  EXPECT_EQ(pool->refs, 2);
  EXPECT_EQ(mx_media_frame_pool_get(pool), nullptr);  // closed
  mx_media_frame_unref(a);
  mx_media_frame_unref(b);  // the pool goes with this one (the leak check sees the rest)
  EXPECT_EQ(mx_audio_frame_pool_new(3, {1, 0, 480, 48000}), nullptr);
}

TEST(MediaFramePool, DataPoolsAndPixelBufferPools) {
  mx_media_frame_pool* bad = mx_data_frame_pool_new(1, 3);
  EXPECT_EQ(mx_media_frame_pool_get(bad), nullptr);
  mx_media_frame_pool_release(bad);
  mx_media_frame_pool* data = mx_data_frame_pool_new(1, 0);
  mx_media_frame* d = mx_media_frame_pool_get(data);
  EXPECT_EQ(mx_variant_type(mx_data_frame_get(d)), MX_VT_DICT);
  mx_media_frame_unref(d);
  mx_media_frame_pool_release(data);

  mx_media_frame_pool* pix = mx_video_frame_pool_new(1, MX_STORAGE_PIXEL_BUFFER, vf(9, 64, 48));
  mx_media_frame* p = mx_media_frame_pool_get(pix);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->storage, MX_STORAGE_PIXEL_BUFFER);
  auto* buffer = static_cast<pb::PixelBuffer*>(mx_media_frame_get_native(p));
  EXPECT_EQ(pb::pixel_format(buffer), pb::k420BiPlanarVideo);
  EXPECT_EQ(pb::width(buffer), 64);
  mx_media_frame_unref(p);
  mx_media_frame_pool_release(pix);
  // A format without a pixel-buffer layout cannot make such frames.
  mx_media_frame_pool* none = mx_video_frame_pool_new(1, MX_STORAGE_PIXEL_BUFFER, vf(7, 64, 48));
  EXPECT_EQ(mx_media_frame_pool_get(none), nullptr);
  mx_media_frame_pool_release(none);
}

TEST(MediaFrame, PixelBufferFramesWrapWithoutCopy) {
  pb::PixelBuffer* b = pb::create(pb::k32BGRA, 40, 30, 0);
  mx_media_frame* f = mx_video_frame_from_pixel_buffer(b);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pb::retain_count(b), 2);
  EXPECT_EQ(f->format.video.format, 1);
  EXPECT_EQ(f->format.video.width, 40);
  mx_media_frame_mem m{};
  ASSERT_EQ(mx_media_frame_map(f, &m, MX_MAP_WRITE), 0);
  pb::lock_base_address(b, pb::kLockReadOnly);
  EXPECT_EQ(m.data[0], pb::base_address(b));
  pb::unlock_base_address(b, pb::kLockReadOnly);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(m.stride[0], static_cast<int32_t>(pb::bytes_per_row(b)));
  EXPECT_EQ(mx_media_frame_unmap(f, MX_MAP_WRITE), 0);
  EXPECT_EQ(pb::base_address(b), nullptr);  // the frame's lock is gone again
  mx_media_frame_unref(f);
  EXPECT_EQ(pb::retain_count(b), 1);
  pb::release(b);
  // Unknown platform formats give -1.
  pb::PixelBuffer* y = pb::create(pb::k420PlanarFull, 8, 8, 0);
  mx_media_frame* g = mx_video_frame_from_pixel_buffer(y);
  EXPECT_EQ(g->format.video.format, 21);
  mx_media_frame_unref(g);
  pb::release(y);
}

struct Native {
  int released = 0, maps = 0, unmaps = 0;
};

TEST(MediaFrame, NativeFramesNeedAllFourOperations) {
  static Native n;
  auto release = [](void* p) { ++static_cast<Native*>(p)->released; };
  auto map = [](void* p, mx_media_frame_mem* m, int) {
    ++static_cast<Native*>(p)->maps;
    m->count = 0;
    return 0;
  };
  auto unmap = [](void* p, int) {
    ++static_cast<Native*>(p)->unmaps;
    return 0;
  };
  EXPECT_EQ(mx_video_frame_new_native(&n, release, map, nullptr, vf(0, 2, 2)), nullptr);
  mx_media_frame* f = mx_video_frame_new_native(&n, release, map, unmap, vf(0, 2, 2));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->storage, MX_STORAGE_NATIVE);
  mx_media_frame_mem m{};
  mx_media_frame_map(f, &m, MX_MAP_READ);
  mx_media_frame_unmap(f, MX_MAP_READ);
  mx_media_frame_unref(f);
  EXPECT_EQ(n.maps, 1);
  EXPECT_EQ(n.unmaps, 1);
  EXPECT_EQ(n.released, 1);
}

TEST(MediaFrame, TransferCopiesAudioAndItsStamps) {
  mx_media_frame* a = mx_audio_frame_alloc({1, 1, 8, 8000}, nullptr);
  mx_media_frame* b = mx_audio_frame_alloc({1, 1, 8, 8000}, nullptr);
  mx_media_frame* other = mx_audio_frame_alloc({1, 2, 8, 8000}, nullptr);
  mx_media_frame* video = mx_video_frame_alloc_default(nullptr, vf(0, 2, 2));
  mx_media_frame_mem m{};
  mx_media_frame_map(a, &m, MX_MAP_WRITE);
  for (int i = 0; i < 16; ++i)
    m.data[0][i] = static_cast<uint8_t>(i + 1);
  mx_media_frame_unmap(a, MX_MAP_WRITE);
  a->source = mx_strdup("mic");
  a->source_type = 3;
  a->capture_time = 99;
  auto* stamps = mx_variant_new_dict();
  mx_vdict_set_str(stamps, "dev_id", "d1");
  mx_vdict_set_int64(stamps, "ts0", 200000);
  mx_vdict_set_str(stamps, "other", "not copied");
  a->user_data = stamps;
  a->user_data_release = mx_variant_release_fn;

  EXPECT_EQ(mx_media_frame_transfer(a, other), -114);  // formats differ
  EXPECT_EQ(mx_media_frame_transfer(a, video), -114);  // types differ
  ASSERT_EQ(mx_media_frame_transfer(a, b), 0);
  mx_media_frame_map(b, &m, MX_MAP_READ);
  EXPECT_EQ(m.data[0][15], 16);
  mx_media_frame_unmap(b, MX_MAP_READ);
  EXPECT_STREQ(b->source, "mic");
  EXPECT_EQ(b->source_type, 3);
  EXPECT_EQ(b->capture_time, 99u);
  auto* copied = static_cast<mx_variant_s*>(b->user_data);
  EXPECT_STREQ(mx_vdict_get_str(copied, "dev_id", ""), "d1");
  EXPECT_EQ(mx_vdict_get_int64(copied, "ts0", 0), 200000);
  EXPECT_FALSE(mx_vdict_contains(copied, "other"));
  EXPECT_FALSE(mx_media_frame_format_equal(a, other));
  EXPECT_TRUE(mx_media_frame_format_equal(a, b));
  for (mx_media_frame* f : {a, b, other, video})
    mx_media_frame_unref(f);
}

TEST(MediaFrame, ManyThreadsShareOneFrame) {
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, vf(0, 16, 16));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([f, t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        mx_media_frame* mine = mx_media_frame_ref(f);
        mx_media_frame_mem m{};
        int flags = (t & 1) ? MX_MAP_WRITE : MX_MAP_READ;
        if (mx_media_frame_map(mine, &m, flags) != 0) {
          ++failures;
        } else {
          if (flags == MX_MAP_WRITE)
            m.data[0][0] = static_cast<uint8_t>(i);
          if (mx_media_frame_unmap(mine, flags) != 0)
            ++failures;
        }
        mx_media_frame_unref(mine);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(f->refs, 1);
  EXPECT_EQ(f->map_count, 0);
  mx_media_frame_unref(f);
}

TEST(MediaPacket, AppendResetAndRelease) {
  mx_media_packet* p = mx_media_packet_new(8);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(mx_media_packet_append(p, "abcde", 5));
  EXPECT_FALSE(mx_media_packet_append(p, "xyzw", 4));  // 9 > 8
  EXPECT_EQ(p->used, 5u);
  EXPECT_TRUE(mx_media_packet_append(p, "xyz", 3));
  EXPECT_EQ(memcmp(p->data, "abcdexyz", 8), 0);
  mx_media_packet_reset(p);
  EXPECT_EQ(p->used, 0u);
  static int released = 0;
  p->attached = &released;
  p->attached_release = [](void* x) { ++*static_cast<int*>(x); };
  mx_media_packet_ref(p);
  mx_media_packet_unref(p);
  EXPECT_EQ(released, 0);
  mx_media_packet_unref(p);
  EXPECT_EQ(released, 1);
}

}  // namespace
