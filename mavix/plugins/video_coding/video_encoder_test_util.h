// Helpers of the encoder-control and stream-encoder tests: I420 pictures, work run on a codec
// scheduler's worker, packages collected and read back into an H.264 stream, and libavcodec
// decoding of that stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "media/mx_media_frame.h"
#include "plugins/video_coding/mx_codec_scheduler.h"
#include "plugins/video_coding/video_pkg_test_util.h"

namespace venc_test {

using Bytes = std::vector<uint8_t>;

// A moving picture: a gradient with a square that travels with `index`.
inline void
fill_picture(uint8_t* y, uint8_t* u, uint8_t* v, int w, int h, int ys, int us, int vs, int index) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool box = c >= (index * 4) % (w - 32) && c < (index * 4) % (w - 32) + 32 &&
                       r >= h / 4 && r < h / 4 + 32;
      y[r * ys + c] = static_cast<uint8_t>(box ? 230 : (r + c) / 4 + 20);
    }
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      u[r * us + c] = static_cast<uint8_t>(110 + c % 20);
      v[r * vs + c] = static_cast<uint8_t>(140 - r % 20);
    }
}

inline mx_media_frame* make_frame(int w, int h, uint64_t ts, int index) {
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(6, w, h));
  if (!f)
    return nullptr;
  mx_media_frame_mem m{};
  if (mx_video_frame_map(f, &m, MX_MAP_WRITE) == 0) {
    fill_picture(m.data[0], m.data[1], m.data[2], w, h, m.stride[0], m.stride[1], m.stride[2],
                 index);
    mx_video_frame_unmap(f, MX_MAP_WRITE);
  }
  f->capture_time = ts;
  return f;
}

// The I420 bytes of a frame made by make_frame, visible size, no padding.
inline Bytes picture_bytes(int w, int h, int index) {
  Bytes b(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = b.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  fill_picture(y, u, v, w, h, w, w / 2, w / 2, index);
  return b;
}

// Runs work on the scheduler's worker and waits for it and for what it queued before.
struct WorkerCall {
  std::function<void()> fn;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

inline void worker_call_run(void*, void* data) {
  auto* c = static_cast<WorkerCall*>(data);
  c->fn();
  std::lock_guard<std::mutex> l(c->m);
  c->done = true;
  c->cv.notify_all();
}

inline bool wait_call(WorkerCall& call) {
  std::unique_lock<std::mutex> l(call.m);
  return call.cv.wait_for(l, std::chrono::seconds(30), [&] { return call.done; });
}

inline bool on_worker(mx_codec_scheduler* s, std::function<void()> fn) {
  WorkerCall call;
  call.fn = std::move(fn);
  if (mx_codec_scheduler_push(s, &call, worker_call_run, nullptr, 1, 3, false) != 0)
    return false;
  if (!wait_call(call))
    return false;
  // Encoded packets wait at priority 0 and run before the next priority-1 task.
  WorkerCall barrier;
  barrier.fn = [] {};
  if (mx_codec_scheduler_push(s, &barrier, worker_call_run, nullptr, 1, 3, false) != 0)
    return false;
  return wait_call(barrier);
}

struct Decoded {
  std::vector<Bytes> frames;  // I420, visible size
  int width = 0, height = 0;
  bool ok = true;
};

// Decodes an Annex B stream of `codec` (H.264 or HEVC) with libavcodec.
inline Decoded decode_stream(const Bytes& stream, AVCodecID codec) {
  Decoded d;
  const AVCodec* dec = avcodec_find_decoder(codec);
  AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
  if (!ctx || avcodec_open2(ctx, dec, nullptr) != 0) {
    d.ok = false;
    avcodec_free_context(&ctx);
    return d;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      Bytes out;
      d.width = frame->width, d.height = frame->height;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? frame->width / 2 : frame->width;
        const int h = p ? frame->height / 2 : frame->height;
        for (int r = 0; r < h; ++r)
          out.insert(out.end(), frame->data[p] + r * frame->linesize[p],
                     frame->data[p] + r * frame->linesize[p] + w);
      }
      d.frames.push_back(std::move(out));
      av_frame_unref(frame);
    }
  };
  AVCodecParserContext* parser = av_parser_init(codec);
  const uint8_t* data = stream.data();
  int left = static_cast<int>(stream.size());
  while (parser) {
    const bool flushing = left == 0;
    uint8_t* out = nullptr;
    int out_size = 0;
    const int used = av_parser_parse2(parser, ctx, &out, &out_size, data, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (out_size > 0) {
      pkt->data = out;
      pkt->size = out_size;
      if (avcodec_send_packet(ctx, pkt) < 0)
        d.ok = false;
      drain();
    }
    if (flushing && out_size == 0)
      break;
  }
  av_parser_close(parser);
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

inline Decoded decode_h264(const Bytes& stream) {
  return decode_stream(stream, AV_CODEC_ID_H264);
}

inline double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty())
    return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = static_cast<double>(a[i]) - b[i];
    sse += e * e;
  }
  const double mse = sse / static_cast<double>(a.size());
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The same over the luma planes of two I420 pictures of w x h.
inline double psnr_y(const Bytes& a, const Bytes& b, int w, int h) {
  const size_t luma = static_cast<size_t>(w) * h;
  if (a.size() < luma || b.size() < luma)
    return 0;
  return psnr(Bytes(a.begin(), a.begin() + luma), Bytes(b.begin(), b.begin() + luma));
}

// The coded frames carried by a run of packages, each read back through a frame package;
// empty when a group is short or does not read back.
inline std::vector<Bytes> frames_from_packages(const std::vector<Bytes>& pkgs) {
  std::vector<Bytes> out;
  size_t at = 0;
  while (at < pkgs.size()) {
    const Bytes& head = pkgs[at];
    const size_t n = head[7], m = head[8];
    if (at + n + m > pkgs.size())
      return {};
    std::vector<size_t> order;
    for (size_t i = 0; i < n + m; ++i)
      order.push_back(at + i);
    vpk_test::ReadBack back(pkgs, order, head);
    Bytes got = back.bytes();
    if (got.empty())
      return {};
    out.push_back(std::move(got));
    at += n + m;
  }
  return out;
}

// The same frames as one stream.
inline Bytes stream_from_packages(const std::vector<Bytes>& pkgs, int* frames) {
  Bytes stream;
  const std::vector<Bytes> each = frames_from_packages(pkgs);
  for (const Bytes& f : each)
    stream.insert(stream.end(), f.begin(), f.end());
  *frames = static_cast<int>(each.size());
  return stream;
}

}  // namespace venc_test
