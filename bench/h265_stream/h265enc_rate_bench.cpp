// Rate control of this encoder beside the x265 CLI's, in one run on the same screen content
// (a page of text scrolling by whole lines and by odd row steps): 720p at 500 kbit/s and 1080p
// at 2.5 Mbit/s, each at 15 and 30 pictures per second, 8 threads. x265 runs with --bitrate and a
// VBV buffer matching this encoder's (0.3 s of bits, 0.4 s below 60 kbit/s), the real-time
// peer's settings (zero-latency tuning, one reference, its own instruction set and threads) with
// the PSNR tuning's switches. Reported per
// encoder: the mean bitrate error over the clip, the worst one-second window, the dropped pictures
// and the mean PSNR-Y (a dropped picture shows the one before it). Every stream of this encoder is
// decoded in libavcodec and libde265 and compared with its reconstruction first.
// Usage: h265enc_rate [seconds]   (default 4)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h265enc_stream_util.h"
#include "x265_cli.h"

using h265_harness::Content;
using h265_harness::Picture;

namespace {

struct RateFigures {
  bool ok = false;
  double meanError = 0;     // clip bits over its duration against the target
  double worstWindow = -1;  // the largest one-second window against the target
  int drops = 0;
  double psnr = 0;
  double fps = 0;
};

// Figures of per-picture sizes (0 for a dropped picture) and the pictures shown.
RateFigures FiguresOf(const std::vector<size_t>& sizes,
                      const std::vector<Picture>& source,
                      const std::vector<Picture>& shown,
                      int kbps,
                      int fps) {
  RateFigures f;
  const double target = kbps * 1000.0;
  double total = 0;
  for (size_t s : sizes)
    total += static_cast<double>(s) * 8;
  f.meanError = total * fps / static_cast<double>(sizes.size()) / target - 1;
  for (size_t i = 0; i + static_cast<size_t>(fps) <= sizes.size(); ++i) {
    double w = 0;
    for (size_t k = i; k < i + static_cast<size_t>(fps); ++k)
      w += static_cast<double>(sizes[k]) * 8;
    f.worstWindow = std::max(f.worstWindow, w / target - 1);
  }
  double psnr = 0;
  size_t shownAt = 0;
  bool any = false;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0) {
      ++f.drops;
    } else {
      shownAt = any ? std::min(shownAt + 1, shown.size() - 1) : 0;
      any = true;
    }
    const Picture cropped = h265_harness::PadTo(source[i], shown[0].width, shown[0].height);
    psnr += h265_harness::PsnrY(cropped, shown[shownAt]);
  }
  f.psnr = psnr / static_cast<double>(sizes.size());
  f.ok = true;
  return f;
}

RateFigures OwnFigures(const std::vector<Picture>& pics, int kbps, int fps, int threads) {
  VCodecParams p = h265_stream_test::DefaultParams(pics[0].width, pics[0].height, 0);
  p.qpMin = 0;
  p.qpMax = 51;
  p.bitrate = kbps;
  p.frameRate = fps;
  p.threads = threads;
  std::vector<int> kinds(pics.size(), 1);
  kinds[0] = 0;
  h265_stream_test::ClipResult clip;
  const double start = h265_bench::NowMs();
  RateFigures f;
  if (!h265_stream_test::EncodeClip(p, pics, kinds, &clip)) {
    std::fprintf(stderr, "this encoder: %s\n", clip.error.c_str());
    return f;
  }
  const double ms = h265_bench::NowMs() - start;
  const std::string report = h265_stream_test::DecodeAndCompare(clip);
  if (!report.empty()) {
    std::fprintf(stderr, "MISMATCH: %s", report.c_str());
    return f;
  }
  // The access unit of each encode call; a dropped picture gave none.
  std::vector<size_t> placed;
  size_t k = 0;
  for (size_t i = 0; i < pics.size(); ++i)
    placed.push_back(clip.gaveOutput[i] ? clip.units[k++].size() : 0);
  f = FiguresOf(placed, pics, clip.recon, kbps, fps);
  f.fps = 1000.0 * static_cast<double>(pics.size()) / ms;
  return f;
}

RateFigures X265Figures(const std::string& yuv,
                        const std::vector<Picture>& pics,
                        int kbps,
                        int fps,
                        int threads) {
  const std::string out = h265_stream_test::UniqueTempPath("x265_rate.hevc");
  const int w = pics[0].width, h = pics[0].height;
  const int buffer = static_cast<int>(kbps * (kbps < 60 ? 0.4 : 0.3));
  const double start = h265_bench::NowMs();
  std::vector<std::string> args = {"x265",
                                   "--input",
                                   yuv,
                                   "--input-res",
                                   std::to_string(w) + "x" + std::to_string(h),
                                   "--fps",
                                   std::to_string(fps),
                                   "--bitrate",
                                   std::to_string(kbps),
                                   "--vbv-maxrate",
                                   std::to_string(kbps),
                                   "--vbv-bufsize",
                                   std::to_string(buffer)};
  args.insert(args.end(), h265_bench::PsnrArgs().begin(), h265_bench::PsnrArgs().end());
  const bool ok = h265_bench::RunX265(h265_bench::WithStreamArgs(args, threads, out));
  const double ms = h265_bench::NowMs() - start;
  std::ifstream file(out, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  std::vector<Picture> dec;
  std::string err;
  RateFigures f;
  if (!ok || !h265_harness::DecodeStream(h265_harness::Decoder::kAvcodec, stream, &dec, &err) ||
      dec.empty()) {
    std::fprintf(stderr, "x265: %s\n", ok ? err.c_str() : "did not run");
    return f;
  }
  std::vector<size_t> sizes = h265_bench::PictureSizes(stream);
  sizes.resize(pics.size(), 0);
  f = FiguresOf(sizes, pics, dec, kbps, fps);
  f.fps = 1000.0 * static_cast<double>(pics.size()) / ms;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;
  const int threads = 8;
  struct Point {
    int w, h, kbps;
  } const points[] = {{1280, 720, 500}, {1920, 1080, 2500}};
  int failures = 0;
  std::printf("%-12s %9s %6s %3s %-14s %10s %12s %5s %7s %7s\n", "content", "size", "kbit/s", "fps",
              "encoder", "mean err", "worst 1 s", "drops", "PSNR-Y", "pict/s");
  for (Content content : {Content::kScrollWhole, Content::kScrollOdd}) {
    for (const Point& pt : points) {
      for (int fps : {15, 30}) {
        std::vector<Picture> pics;
        std::string err;
        if (!h265_harness::GenerateContent(content, pt.w, pt.h, seconds * fps, 1, &pics, &err)) {
          std::fprintf(stderr, "content: %s\n", err.c_str());
          return 2;
        }
        const std::string yuv = h265_stream_test::UniqueTempPath("rate.yuv");
        if (!h265_harness::WriteYuvFile(yuv, pics, &err)) {
          std::fprintf(stderr, "yuv: %s\n", err.c_str());
          return 2;
        }
        const RateFigures own = OwnFigures(pics, pt.kbps, fps, threads);
        const RateFigures ref = X265Figures(yuv, pics, pt.kbps, fps, threads);
        std::remove(yuv.c_str());
        failures += own.ok ? 0 : 1;
        const struct {
          const char* name;
          const RateFigures& f;
        } rows[] = {{"this encoder", own}, {"x265", ref}};
        for (const auto& row : rows)
          std::printf("%-12s %4dx%-4d %6d %3d %-14s %+9.1f%% %+11.1f%% %5d %7.2f %7.1f\n",
                      h265_harness::ContentName(content), pt.w, pt.h, pt.kbps, fps, row.name,
                      row.f.meanError * 100, row.f.worstWindow * 100, row.f.drops, row.f.psnr,
                      row.f.fps);
        std::fflush(stdout);
      }
    }
  }
  return failures ? 1 : 0;
}
