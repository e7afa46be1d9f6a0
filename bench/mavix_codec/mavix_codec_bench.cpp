// 1080p H.264 decode rate through the codec interface and the software decoder adaptor, beside
// libavcodec's H.264 decoder driven directly on the same access units in the same run, and the
// adaptor's decode time per frame on the threads its owner gives it (1, as the stream decoder
// gives an H.264 decoder, and 4), on that stream and on one of four slices per picture.
// Usage: bench_mavix_codec [stream.264 with access-unit delimiters]; without one, x264 codes
// a 1080p test stream first. Prints one figure a line.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdlib.h>
#include <unistd.h>

#include "media/mx_media_frame.h"
#include "plugins/codec/codec_test_streams.h"
#include "plugins/codec/mx_codec_registry.h"
#include "plugins/codec/mx_media_codec.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;
using Clock = std::chrono::steady_clock;

int g_frames = 0;

// Access units of a stream written with access-unit delimiters.
Units split_units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 9)
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  }
  Units out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
  }
  return out;
}

int32_t decode_unit(mx_media_codec* c, const std::vector<uint8_t>& u) {
  mx_media_packet* p = mx_media_packet_new(static_cast<uint32_t>(u.size()));
  mx_media_packet_append(p, u.data(), static_cast<uint32_t>(u.size()));
  int32_t rc = mx_media_codec_decode(c, p, nullptr);
  mx_media_packet_unref(p);
  return rc;
}

void count_frame(mx_media_codec*, mx_media_frame*, void*) {
  ++g_frames;  // the interface releases the frame after the callback
}

double adaptor_pass(const Units& units, uint32_t threads = 1) {
  mx_media_codec* c = mx_media_codec_new("bench");
  if (mx_media_codec_open(c, &mx_ff264dec_desc, nullptr, 0) != 0)
    return 0;
  c->threads = threads;
  c->frame_cb = count_frame;
  g_frames = 0;
  auto begin = Clock::now();
  for (const auto& u : units)
    decode_unit(c, u);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  mx_media_codec_unref(c);
  return g_frames / seconds;
}

double direct_pass(const Units& units) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(decoder);
  ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  if (avcodec_open2(ctx, decoder, nullptr) != 0)
    return 0;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  auto begin = Clock::now();
  for (const auto& u : units) {
    // The same per-packet work as the adaptor's caller: the bytes go into a packet first.
    mx_media_packet* p = mx_media_packet_new(static_cast<uint32_t>(u.size()));
    mx_media_packet_append(p, u.data(), static_cast<uint32_t>(u.size()));
    pkt->data = p->data;
    pkt->size = static_cast<int>(p->used);
    if (avcodec_send_packet(ctx, pkt) == 0) {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    }
    mx_media_packet_unref(p);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return frames / seconds;
}

// Best of five passes, in milliseconds per decoded frame.
double best_ms_per_frame(const Units& units, uint32_t threads) {
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    double fps = adaptor_pass(units, threads);
    best = fps > best ? fps : best;
  }
  return best > 0 ? 1000.0 / best : -1;
}

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/codec-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  std::string path = argc > 1 ? argv[1] : std::string(dir ? dir : "/tmp") + "/1080p.264";
  const std::string sliced = std::string(dir ? dir : "/tmp") + "/1080p-slices.264";
  const char* options = "--aud --preset veryfast --bitrate 4000 --bframes 2 --keyint 60";
  if (argc <= 1) {
    if (!dir || !codec_test::tool_present("x264") ||
        !codec_test::x264_stream(dir, path, 1920, 1080, 60, options)) {
      fprintf(stderr, "cannot make the 1080p stream (x264 missing?)\n");
      return 1;
    }
  }
  Units units = split_units(codec_test::read_file(path));
  Units sliced_units;
  if (dir && codec_test::tool_present("x264") &&
      codec_test::x264_stream(dir, sliced, 1920, 1080, 60, std::string(options) + " --slices 4"))
    sliced_units = split_units(codec_test::read_file(sliced));
  if (dir) {
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0)
      fprintf(stderr, "could not remove %s\n", dir);
  }
  if (units.empty()) {
    fprintf(stderr, "no access units in %s\n", path.c_str());
    return 1;
  }
  // Alternating passes, best of each, so both sides see the same machine state.
  double adaptor = 0;
  double direct = 0;
  for (int pass = 0; pass < 5; ++pass) {
    double d = direct_pass(units);
    double a = adaptor_pass(units);
    direct = d > direct ? d : direct;
    adaptor = a > adaptor ? a : adaptor;
  }
  printf("access_units %zu\n", units.size());
  printf("direct_libavcodec_fps %.1f\n", direct);
  printf("adaptor_fps %.1f\n", adaptor);
  printf("adaptor_vs_direct %.3f\n", direct > 0 ? adaptor / direct : 0.0);
  for (uint32_t threads : {1u, 4u})
    printf("adaptor_ms_per_frame_threads%u %.2f\n", threads, best_ms_per_frame(units, threads));
  for (uint32_t threads : {1u, 4u}) {
    printf("sliced4_adaptor_ms_per_frame_threads%u %.2f\n", threads,
           sliced_units.empty() ? -1.0 : best_ms_per_frame(sliced_units, threads));
  }
  return 0;
}
