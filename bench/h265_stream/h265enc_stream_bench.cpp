// Pictures per second of the encoder on screen and natural content at common sizes and thread
// counts. Every stream is first checked: both decoders must give the reconstruction exactly.
// Usage: h265enc_stream [frames]   (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LibEncoder/hevc_encode.h"
#include "h265enc_stream_util.h"

using h265_harness::Content;
using h265_harness::Picture;

namespace {

void BenchCollect(void*, const uint8_t*, uint32_t size, uint32_t, float) {
  static_cast<void>(size);
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ProcessCpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// ms per picture of the core encoder over the clip (one IDR, then P pictures), with the
// in-loop filters on or off: wall time, or the process's processor time with cpu.
double CoreMsPerPicture(const std::vector<Picture>& pics,
                        int qp,
                        int threads,
                        bool filters,
                        bool cpu = false) {
  h265_codec::HevcEncConfig cfg = h265_codec::DefaultConfig(1, 1);
  cfg.width = pics[0].width;
  cfg.height = pics[0].height;
  cfg.threads = threads;
  cfg.qpMin = cfg.qpMax = cfg.initQp = qp;
  cfg.deblocking = cfg.sao = filters ? 1 : 0;
  h265_codec::CHevcEncode enc;
  if (enc.Open(cfg) != 0)
    return -1;
  const double start = cpu ? ProcessCpuMs() : WallMs();
  for (size_t i = 0; i < pics.size(); ++i) {
    h265_codec::SourcePicture src;
    src.width = pics[i].width;
    src.height = pics[i].height;
    for (int c = 0; c < 3; ++c) {
      src.plane[c] = pics[i].planes[c].data();
      src.stride[c] = pics[i].PlaneWidth(c);
    }
    h265_codec::EncodeRequest req;
    req.kind = i == 0 ? 0 : 4;
    req.source = &src;
    h265_codec::NalUnitEntry nal;
    h265_codec::EncodeResult res;
    enc.Encode(req, &nal, &res);
  }
  const double end = cpu ? ProcessCpuMs() : WallMs();
  return (end - start) / static_cast<double>(pics.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  struct Case {
    Content content;
    int w, h, qp, threads;
  };
  const Case cases[] = {
      {Content::kText, 1366, 768, 27, 1},    {Content::kText, 1920, 1080, 27, 1},
      {Content::kText, 1920, 1080, 27, 2},   {Content::kText, 1920, 1080, 27, 4},
      {Content::kPanels, 1920, 1080, 27, 4}, {Content::kPan, 1920, 1080, 32, 4},
      {Content::kPanels, 8192, 64, 27, 4},
  };
  std::printf("%-8s %-10s %3s %7s %10s %10s %8s\n", "content", "size", "qp", "threads",
              "ms/picture", "pictures/s", "check");
  int failures = 0;
  for (const Case& c : cases) {
    std::vector<Picture> pics;
    std::string err;
    if (!h265_harness::GenerateContent(c.content, c.w, c.h, frames, 1, &pics, &err)) {
      std::fprintf(stderr, "content: %s\n", err.c_str());
      return 2;
    }
    VCodecParams p = h265_stream_test::DefaultParams(c.w, c.h, c.qp);
    p.threads = c.threads;
    // The check: one clip through the dump and both decoders.
    h265_stream_test::ClipResult clip;
    std::vector<Picture> head(pics.begin(), pics.begin() + 2);
    const bool encoded = h265_stream_test::EncodeClip(p, head, {0, 4}, &clip);
    const std::string report = encoded ? h265_stream_test::DecodeAndCompare(clip) : clip.error;
    // The timing: the whole clip, one IDR then P pictures, no dump.
    H265Enc enc;
    if (enc.Open(p) != 1)
      return 2;
    enc.SetOutputCallback(nullptr, BenchCollect, nullptr);
    std::vector<std::vector<uint8_t>> yuv;
    for (const Picture& pic : pics)
      yuv.push_back(h265_stream_test::ToI420(pic));
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < yuv.size(); ++i) {
      int32_t kind = i == 0 ? 0 : 4;
      enc.Control(kCtlFrameType, &kind);
      enc.Encode(yuv[i].data(), static_cast<uint32_t>(yuv[i].size()), static_cast<uint32_t>(i));
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        frames;
    const bool ok = encoded && report.empty();
    failures += ok ? 0 : 1;
    std::printf("%-8s %4dx%-5d %3d %7d %10.1f %10.2f %8s\n", h265_harness::ContentName(c.content),
                c.w, c.h, c.qp, c.threads, ms, 1000.0 / ms, ok ? "exact" : "MISMATCH");
    if (!ok)
      std::fprintf(stderr, "%s", report.c_str());
  }
  // What deblocking and SAO cost: the same 1080p screen content with both filters on and with
  // both off, alternating runs, the best of five of each; at 8 threads in wall time, and at one
  // thread in processor time (which load from other processes disturbs less).
  std::printf("\n%-8s %-10s %3s %7s %-5s %12s %12s %8s\n", "content", "size", "qp", "threads",
              "time", "filters on", "filters off", "cost");
  for (Content content : {Content::kText, Content::kPanels}) {
    std::vector<Picture> pics;
    std::string err;
    if (!h265_harness::GenerateContent(content, 1920, 1080, frames, 1, &pics, &err)) {
      std::fprintf(stderr, "content: %s\n", err.c_str());
      return 2;
    }
    for (int threads : {8, 1}) {
      const bool cpu = threads == 1;
      double on = 1e30, off = 1e30;
      for (int run = 0; run < 5; ++run) {
        on = std::min(on, CoreMsPerPicture(pics, 27, threads, true, cpu));
        off = std::min(off, CoreMsPerPicture(pics, 27, threads, false, cpu));
      }
      std::printf("%-8s %4dx%-5d %3d %7d %-5s %9.1f ms %9.1f ms %+7.1f%%\n",
                  h265_harness::ContentName(content), 1920, 1080, 27, threads, cpu ? "cpu" : "wall",
                  on, off, 100.0 * (on - off) / off);
    }
  }
  return failures ? 1 : 0;
}
