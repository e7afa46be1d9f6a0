// 1080p screen-content encode rate of the engine's software H.264 encoder through its adaptor,
// with the settings the encoder control gives a 1080p screen share at 2.5 Mbit/s (rate control 0,
// complexity 1, High profile, 15 frame/s, one thread), beside Debian's x264 CLI on the same YUV
// sequence with the nearest options in the same run. Both streams are decoded with libavcodec
// and measured the same way: bitrate at 15 frame/s and PSNR against the source.
// Usage: bench_h264_soft_encoder [frames]   (default 150)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include "../bench_load.h"
#include "bench/h264_soft_encoder/h264_adaptor_pass.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFps = 15;
constexpr int kKbps = 2500;
constexpr int kQpMin = 18;
constexpr int kQpMax = 45;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 3 / 2;

// Screen content: a desktop with windows of text lines, one window scrolling, a dragged window
// moving across, and a cursor; most of each picture is unchanged from the one before.
void fill_screen(uint8_t* f, int index) {
  uint8_t* y = f;
  uint8_t* u = f + kW * kH;
  uint8_t* v = u + (kW / 2) * (kH / 2);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) {
      int val = 60 + (r / 270) * 10;  // desktop
      // Two text windows; the right one scrolls by two lines every frame.
      const bool left = c >= 80 && c < 900 && r >= 80 && r < 1000;
      const bool right = c >= 980 && c < 1840 && r >= 60 && r < 1020;
      if (left || right) {
        const int line = right ? r + index * 2 * 18 : r;
        const int glyph_row = line % 18;
        const int glyph = (c / 9) * 131 + (line / 18) * 71;
        const bool ink = glyph_row > 3 && glyph_row < 14 && ((glyph >> (glyph_row % 7)) & 1) &&
                         (c % 9) > 1 && (glyph % 11) != 0;
        val = ink ? 30 : 235;
      }
      // A dragged window.
      const int wx = 200 + (index * 12) % 1200;
      if (c >= wx && c < wx + 400 && r >= 400 && r < 700)
        val = (r < 430) ? 90 : 200 + ((c - wx) / 40 % 2) * 20;
      // The cursor.
      const int cx = 960 + (index * 7) % 600;
      if (c >= cx && c < cx + 12 && r >= 500 && r < 500 + (c - cx) * 2)
        val = 0;
      y[r * kW + c] = static_cast<uint8_t>(val);
    }
  }
  for (int r = 0; r < kH / 2; ++r) {
    for (int c = 0; c < kW / 2; ++c) {
      const int wx = (200 + (index * 12) % 1200) / 2;
      const bool moving = c >= wx && c < wx + 200 && r >= 200 && r < 350;
      u[r * (kW / 2) + c] = static_cast<uint8_t>(moving ? 150 : 128);
      v[r * (kW / 2) + c] = static_cast<uint8_t>(moving ? 110 : 128);
    }
  }
}

struct Decoded {
  std::vector<std::vector<uint8_t>> frames;  // I420, visible size
  bool ok = true;
};

Decoded decode_stream(const std::vector<uint8_t>& stream) {
  Decoded d;
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  if (avcodec_open2(ctx, dec, nullptr) != 0) {
    d.ok = false;
    avcodec_free_context(&ctx);
    return d;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      std::vector<uint8_t> out;
      out.reserve(kFrameBytes);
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
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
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

// PSNR over all three planes (the squared errors summed over every sample). A dropped source
// frame is compared with the picture the receiver still shows, the last one decoded.
double psnr(const std::vector<uint8_t>& source,
            int frames,
            const std::vector<bool>& dropped,
            const Decoded& d) {
  double sse = 0;
  int shown = -1;
  for (int i = 0; i < frames; ++i) {
    if (!dropped[static_cast<size_t>(i)])
      ++shown;
    if (shown < 0 || shown >= static_cast<int>(d.frames.size()))
      return 0;
    const uint8_t* a = source.data() + static_cast<size_t>(i) * kFrameBytes;
    const std::vector<uint8_t>& b = d.frames[static_cast<size_t>(shown)];
    if (b.size() != kFrameBytes)
      return 0;
    for (size_t k = 0; k < kFrameBytes; ++k) {
      const double e = static_cast<double>(a[k]) - b[k];
      sse += e * e;
    }
  }
  const double mse = sse / (static_cast<double>(kFrameBytes) * frames);
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

void report(const char* name,
            double seconds,
            int frames,
            const std::vector<uint8_t>& stream,
            const std::vector<uint8_t>& yuv,
            const std::vector<bool>& dropped) {
  const Decoded d = decode_stream(stream);
  const double kbps = static_cast<double>(stream.size()) * 8.0 * kFps / frames / 1000.0;
  const double quality = psnr(yuv, frames, dropped, d);
  const long drops = std::count(dropped.begin(), dropped.end(), true);
  if (static_cast<long>(d.frames.size()) != frames - drops)
    std::printf("%s.decoded %zu of %ld\n", name, d.frames.size(), frames - drops);
  std::printf("%s.fps %.1f\n", name, frames / seconds);
  std::printf("%s.ms_per_frame %.2f\n", name, 1000.0 * seconds / frames);
  std::printf("%s.kbps %.0f\n", name, kbps);
  std::printf("%s.psnr_db %.2f%s\n", name, quality, d.ok ? "" : " (decode failed)");
  std::printf("%s.dropped %ld\n", name, drops);
}

}  // namespace

int main(int argc, char** argv) {
  bench_print_load("before");
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 150;
  std::vector<uint8_t> yuv(kFrameBytes * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    fill_screen(yuv.data() + static_cast<size_t>(i) * kFrameBytes, i);

  char dir[] = "/tmp/h264encbenchXXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string in = std::string(dir) + "/in.yuv";
  const std::string out = std::string(dir) + "/out.264";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f || std::fwrite(yuv.data(), 1, yuv.size(), f) != yuv.size()) {
    std::perror("write yuv");
    return 2;
  }
  std::fclose(f);

  std::printf("frames %d size %dx%d fps %d kbps %d\n", frames, kW, kH, kFps, kKbps);
  std::vector<bool> dropped;
  std::vector<uint8_t> stream;
  const double ours = bench_h264::adaptor_pass(yuv, frames, {kW, kH, kKbps, kFps, kQpMin, kQpMax},
                                               &dropped, &stream);
  if (ours <= 0) {
    std::fprintf(stderr, "adaptor encode failed\n");
    return 1;
  }
  report("adaptor", ours, frames, stream, yuv, dropped);

  // The nearest x264 options: one thread, no B frames, no lookahead or MB-tree; the adaptor's
  // subme, motion search, references, partitions, bitrate, VBV (0.3 s) and QP range.
  const std::string cmd =
      "x264 --quiet --threads 1 --bframes 0 --rc-lookahead 0 --no-mbtree --sync-lookahead 0"
      " --subme 0 --me dia --ref 3 --partitions i4x4,p8x8 --trellis 0 --no-mixed-refs"
      " --weightp 0 --qcomp 0 --keyint infinite --bitrate 2500 --vbv-maxrate 2500"
      " --vbv-bufsize 750 --qpmin 18 --qpmax 45 --fps 15 --input-res 1920x1080 -o " +
      out + " " + in + " 2>/dev/null";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double cli = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<uint8_t> cli_stream;
  if (FILE* s = std::fopen(out.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, s)) > 0)
      cli_stream.insert(cli_stream.end(), buf, buf + n);
    std::fclose(s);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  if (rc != 0 || cli_stream.empty()) {
    std::fprintf(stderr, "x264 CLI failed (%d)\n", rc);
    return 1;
  }
  // The CLI's time includes reading the sequence from the file.
  report("x264_cli", cli, frames, cli_stream, yuv, std::vector<bool>(static_cast<size_t>(frames)));
  bench_print_load("after");
  return 0;
}
