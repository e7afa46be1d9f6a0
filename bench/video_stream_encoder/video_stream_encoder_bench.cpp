// What the encoder control adds per 1080p frame to the bare x264 adaptor: frame pacing, the
// frame-type decision, the encode-info record, the coded packet's trip back over the codec
// scheduler, packaging with FEC by the packet writer and the hand-over by the packet sender.
// Both passes encode the same screen-content frames with the codec settings the encoder control
// opened (2.5 Mbit/s, 15 frame/s, GOP type 2), alternately, in the same run. The time spent inside
// the adaptor's encode is measured in both passes, so the cost outside it is each pass's own.
// Usage: bench_video_stream_encoder [frames]   (default 90)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/mx_variant.h"
#include "media/mx_media_frame.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/mx_video_encoder.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_packet_sender.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFps = 15;
constexpr int kKbps = 2500;
constexpr int kDistinct = 30;

// Screen content: text lines, one scrolling window, a dragged window.
mx_media_frame* screen_frame(int index) {
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, kW, kH));
  mx_media_frame_mem m{};
  if (!f || mx_video_frame_map(f, &m, MX_MAP_WRITE) != 0)
    return f;
  for (int r = 0; r < kH; ++r) {
    uint8_t* y = m.data[0] + r * m.stride[0];
    for (int c = 0; c < kW; ++c) {
      int val = 60 + (r / 270) * 10;
      const bool right = c >= 980 && c < 1840 && r >= 60 && r < 1020;
      if ((c >= 80 && c < 900 && r >= 80 && r < 1000) || right) {
        const int line = right ? r + index * 2 : r;
        const int glyph = (c / 9) * 131 + (line / 18) * 71;
        const bool ink = line % 18 > 3 && line % 18 < 14 && ((glyph >> (line % 7)) & 1) &&
                         c % 9 > 1 && glyph % 11 != 0;
        val = ink ? 30 : 235;
      }
      const int wx = 200 + (index * 4) % 1200;
      if (c >= wx && c < wx + 400 && r >= 400 && r < 700)
        val = r < 430 ? 90 : 200 + ((c - wx) / 40 % 2) * 20;
      y[c] = static_cast<uint8_t>(val);
    }
  }
  for (int p = 1; p < 3; ++p)
    for (int r = 0; r < kH / 2; ++r)
      std::memset(m.data[p] + r * m.stride[p], 128, kW / 2);
  mx_video_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

std::atomic<uint64_t> g_packages{0};
std::atomic<uint64_t> g_package_bytes{0};
void count_package(void*, const mx_video_pkg_record*, uint32_t length) {
  ++g_packages;
  g_package_bytes += length;
}

uint64_t g_bare_bytes = 0;
void bare_collect(mx_media_codec*, mx_media_packet* p, void*) {
  g_bare_bytes += p->used;
}

// Time spent inside the adaptor's encode, so that what the road adds is measured apart from it
// in each pass (the difference of two whole passes drowns in the machine's noise).
double g_inside = 0;
int32_t timed_encode(mx_media_codec* c, mx_media_frame* f, void* attach) {
  const auto t0 = Clock::now();
  const int32_t rc = mx_ff264enc_desc.encode(c, f, attach);
  g_inside += std::chrono::duration<double>(Clock::now() - t0).count();
  return rc;
}

struct Done {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};
void done_run(void*, void* data) {
  auto* d = static_cast<Done*>(data);
  std::lock_guard<std::mutex> l(d->m);
  d->done = true;
  d->cv.notify_all();
}

struct EncodeTask {
  mx_video_encoder* encoder;
  mx_media_frame* frame;
  uint64_t ts;
};
void encode_run(void*, void* data) {
  auto* t = static_cast<EncodeTask*>(data);
  t->frame->capture_time = t->ts;
  t->encoder->EncodeFrame(t->frame, 0);
}

// Seconds for `frames` encodes through the encoder control on its scheduler.
double control_pass(mx_video_encoder* enc,
                    mx_codec_scheduler* s,
                    const std::vector<mx_media_frame*>& pics,
                    int frames,
                    uint64_t* ts) {
  std::vector<EncodeTask> tasks(static_cast<size_t>(frames));
  Done done;
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) {
    *ts += 67;
    tasks[static_cast<size_t>(i)] = {enc, pics[static_cast<size_t>(i % kDistinct)], *ts};
    mx_codec_scheduler_push(s, &tasks[static_cast<size_t>(i)], encode_run, nullptr, 1, 3, false);
  }
  mx_codec_scheduler_push(s, &done, done_run, nullptr, 1, 3, false);
  std::unique_lock<std::mutex> l(done.m);
  done.cv.wait(l, [&] { return done.done; });
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds for `frames` encodes straight through the adaptor with the same settings.
double bare_pass(mx_media_codec* c, const std::vector<mx_media_frame*>& pics, int frames, int* n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i, ++*n) {
    mx_variant_s* o = mx_variant_new_dict();
    mx_vdict_set_uint32(o, "frame_type", *n % 30 == 0 ? 0 : 1);
    mx_media_codec_set_option(c, o);
    mx_variant_release(o);
    mx_media_codec_encode(c, pics[static_cast<size_t>(i % kDistinct)], nullptr);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 90;
  std::vector<mx_media_frame*> pics;
  for (int i = 0; i < kDistinct; ++i)
    pics.push_back(screen_frame(i));

  mx_video_config cfg{};
  for (int i = 0; i < 3; ++i) {
    cfg.Mtu[i] = 1100;
    cfg.MinPkgSize[i] = 500;
    cfg.FecPercent[i] = 20;
    cfg.FecMinPkg[i] = 1;
  }
  cfg.max_packages_per_frame = 150;
  VideoPacketSender sender;
  mx_video_packet_sender_init(&sender, nullptr, count_package, &cfg);
  Start(&sender);
  mx_codec_scheduler* s = mx_codec_scheduler_new(nullptr);
  if (!s || mx_codec_scheduler_start(s) != 0) {
    std::fprintf(stderr, "scheduler failed\n");
    return 1;
  }
  auto* enc = new mx_video_encoder(nullptr, s, "e-bench", 0, &cfg, &sender, nullptr, 2);
  // 2 s GOP of GOP type 2 (I then P), screen encode mode 0, QP 18..45.
  if (enc->Init(5, kW, kH, kFps, kKbps, 20, 45, 18, 0, 0, 0, 0, 1, 2, 1) != 1) {
    std::fprintf(stderr, "encoder control init failed\n");
    return 1;
  }
  mx_media_codec* opened = enc->m_pCodec;
  mx_media_codec* bare = mx_media_codec_new("bench-bare");
  bare->width = opened->width;
  bare->height = opened->height;
  bare->fps = opened->fps;
  bare->bitrate = opened->bitrate;
  bare->qp_min = opened->qp_min;
  bare->qp_max = opened->qp_max;
  bare->i_gop = opened->i_gop;
  bare->gf_gop = opened->gf_gop;
  bare->sp_gop = opened->sp_gop;
  bare->rate_ctrl = opened->rate_ctrl;
  bare->complexity = opened->complexity;
  bare->profile = opened->profile;
  bare->packet_cb = bare_collect;
  if (mx_media_codec_open(bare, &mx_ff264enc_desc, nullptr, 0) != 0) {
    std::fprintf(stderr, "adaptor open failed\n");
    return 1;
  }
  bare->packet_cb = bare_collect;

  opened->desc->encode = timed_encode;
  bare->desc->encode = timed_encode;
  std::printf("frames %d size %dx%d fps %u kbps %u (encode bitrate after FEC share)\n", frames, kW,
              kH, opened->fps, opened->bitrate);
  // Alternate halves so that both see the same machine load.
  double control = 0, adaptor = 0;
  uint64_t ts = 1000000;
  int bare_index = 0;
  const int half = frames / 2;
  double adaptor_inside = 0, control_inside = 0;
  for (int round = 0; round < 2; ++round) {
    g_inside = 0;
    adaptor += bare_pass(bare, pics, half, &bare_index);
    adaptor_inside += g_inside;
    g_inside = 0;
    control += control_pass(enc, s, pics, half, &ts);
    control_inside += g_inside;
  }
  const int n = 2 * half;
  std::printf("adaptor.ms_per_frame %.3f\n", 1000.0 * adaptor / n);
  std::printf("control.ms_per_frame %.3f\n", 1000.0 * control / n);
  std::printf("adaptor.outside_encode_ms_per_frame %.3f (reference: option and call)\n",
              1000.0 * (adaptor - adaptor_inside) / n);
  std::printf("control.overhead_ms_per_frame %.3f (outside the adaptor's encode; target < 1)\n",
              1000.0 * (control - control_inside) / n);
  std::printf("control.encoded %d of %d\n", enc->m_nEncodeIndex, n);
  std::printf("control.packages %llu bytes %llu\n",
              static_cast<unsigned long long>(g_packages.load()),
              static_cast<unsigned long long>(g_package_bytes.load()));
  std::printf("adaptor.bytes %llu\n", static_cast<unsigned long long>(g_bare_bytes));

  mx_codec_scheduler_stop(s);
  delete enc;
  mx_codec_scheduler_free(s);
  mx_media_codec_close(bare);
  mx_media_codec_unref(bare);
  for (mx_media_frame* f : pics)
    mx_media_frame_unref(f);
  return 0;
}
