// This encoder beside the x265 CLI on the same 1080p screen-content sequences (text, panels,
// pan): one key picture then P pictures, fixed QPs 22/27/32/37, this encoder at 1 and 8 threads.
// Reports pictures per second, bytes and PSNR-Y per point and the BD-rate on PSNR-Y over the four
// QPs against x265 at its default preset and at ultrafast (tuned for zero latency: P pictures only,
// one reference; one thread in the one-thread rows, its own threads otherwise) and against x265
// medium in its default GOP, for this encoder with palette off and on (and palette on against off),
// and for palette on against the x265 preset nearest its speed in the same run, with the targets
// met or not (60 pictures per second at 8 threads; palette BD-rate -10 % against that preset, and
// on the text sequence -30 % against palette off). Every palette-off stream of this encoder is
// decoded in libavcodec and libde265 and compared with its reconstruction; every palette stream is
// parsed to its end by the tests' syntax reader (no decoder here reads palette mode), its PSNR-Y
// taken from the reconstruction. The timing of this encoder includes its reconstruction dump.
// Usage: h265enc_vs_x265 [frames]   (default 10)
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h265_rate_util.h"
#include "h265enc_stream_util.h"
#include "hevc_syntax_reader.h"
#include "x265_cli.h"

using h265_harness::Content;
using h265_harness::Picture;

using h265_bench::BdRate;
using h265_bench::MeanPsnr;
using h265_bench::RatePoint;
using h265_bench::X265Point;

namespace {

double MeanFps(const std::vector<RatePoint>& points) {
  double sum = 0;
  for (const RatePoint& p : points)
    sum += p.fps;
  return points.empty() ? 0 : sum / static_cast<double>(points.size());
}

// How far apart two speeds are, as the magnitude of their log ratio (a failed run is far).
double SpeedGap(double a, double b) {
  if (a <= 0 || b <= 0)
    return 1e9;
  return std::fabs(std::log(a / b));
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const int qps[] = {22, 27, 32, 37};
  int failures = 0;
  std::printf("%-8s %7s %-22s %3s %10s %8s %8s\n", "content", "threads", "encoder", "qp", "kbit/s",
              "PSNR-Y", "pict/s");
  for (Content content : {Content::kText, Content::kPanels, Content::kPan}) {
    std::vector<Picture> pics;
    std::string err;
    if (!h265_harness::GenerateContent(content, 1920, 1080, frames, 1, &pics, &err)) {
      std::fprintf(stderr, "content: %s\n", err.c_str());
      return 2;
    }
    const std::string yuv = h265_stream_test::UniqueTempPath("vs_x265.yuv");
    if (!h265_harness::WriteYuvFile(yuv, pics, &err)) {
      std::fprintf(stderr, "yuv: %s\n", err.c_str());
      return 2;
    }
    const std::vector<int> kinds = {0, 4};
    for (int threads : {1, 8}) {
      std::vector<RatePoint> own, ownPalette, x265Default, x265Fast, x265Gop;
      for (int qp : qps) {
        // This encoder with palette off (checked in both decoders) and on (checked by the
        // tests' syntax reader; no decoder here reads palette streams).
        std::string reports[2];
        for (int palette : {0, 1}) {
          VCodecParams p = h265_stream_test::DefaultParams(1920, 1080, qp);
          p.threads = threads;
          // Palette mode at the same preset: only the settings reach it there.
          CH265Encoder::Settings settings;
          H265Enc::ApplyParams(p, &settings);
          settings.palette = palette;
          std::vector<int> kindList(static_cast<size_t>(frames), 4);
          kindList[0] = kinds[0];
          h265_stream_test::ClipResult clip;
          const double start = h265_bench::NowMs();
          const bool encoded = h265_stream_test::EncodeClip(settings, pics, kindList, &clip);
          const double ms = h265_bench::NowMs() - start;
          std::string& report = reports[palette];
          if (!encoded) {
            report = clip.error;
          } else if (!palette) {
            report = h265_stream_test::DecodeAndCompare(clip);
          } else {
            hevc_reader::ReadCounts counts;
            if (!hevc_reader::ReadStream(clip.stream, &counts, &report))
              report = "reader: " + report;
          }
          RatePoint r;
          r.kbps = static_cast<double>(clip.stream.size()) * 8 * 30 / frames / 1000;
          std::vector<Picture> cropped;
          for (const Picture& s : pics)
            cropped.push_back(
                h265_harness::PadTo(s, clip.recon.empty() ? s.width : clip.recon[0].width,
                                    clip.recon.empty() ? s.height : clip.recon[0].height));
          r.psnr = h265_bench::MeanPsnr(cropped, clip.recon);
          r.fps = 1000.0 * frames / ms;
          (palette ? ownPalette : own).push_back(r);
          if (!report.empty()) {
            ++failures;
            std::fprintf(stderr, "MISMATCH %s qp %d palette %d: %s",
                         h265_harness::ContentName(content), qp, palette, report.c_str());
          }
        }
        x265Default.push_back(X265Point(yuv, pics, qp, threads, "medium"));
        x265Fast.push_back(X265Point(yuv, pics, qp, threads, "ultrafast"));
        x265Gop.push_back(X265Point(yuv, pics, qp, threads, "medium", true));
        const struct {
          const char* name;
          const RatePoint& pt;
        } rows[] = {
            {reports[0].empty() ? "this encoder (exact)" : "this encoder (MISMATCH)", own.back()},
            {reports[1].empty() ? "palette (read)" : "palette (MISMATCH)", ownPalette.back()},
            {"x265 medium", x265Default.back()},
            {"x265 ultrafast", x265Fast.back()},
            {"x265 medium GOP", x265Gop.back()}};
        for (const auto& row : rows)
          std::printf("%-8s %7d %-22s %3d %10.1f %8.2f %8.2f\n", h265_harness::ContentName(content),
                      threads, row.name, qp, row.pt.kbps, row.pt.psnr, row.pt.fps);
      }
      std::printf(
          "%-8s %7d BD-rate vs x265 medium %+.1f %%, vs x265 ultrafast %+.1f %%, vs x265 "
          "medium GOP %+.1f %%\n",
          h265_harness::ContentName(content), threads, BdRate(x265Default, own),
          BdRate(x265Fast, own), BdRate(x265Gop, own));
      std::printf(
          "%-8s %7d palette: BD-rate vs x265 medium %+.1f %%, vs x265 ultrafast %+.1f %%, "
          "vs x265 medium GOP %+.1f %%, vs palette off %+.1f %%\n",
          h265_harness::ContentName(content), threads, BdRate(x265Default, ownPalette),
          BdRate(x265Fast, ownPalette), BdRate(x265Gop, ownPalette), BdRate(own, ownPalette));
      std::printf("%-8s %7d speed pict/s: x265 medium %.2f, ultrafast %.2f, medium GOP %.2f\n",
                  h265_harness::ContentName(content), threads, MeanFps(x265Default),
                  MeanFps(x265Fast), MeanFps(x265Gop));
      // The x265 preset nearest in speed to this encoder with palette on: each preset timed at
      // QP 27 (index 1), the nearest by speed ratio then run at every QP.
      const double ownFps = MeanFps(ownPalette), offFps = MeanFps(own);
      const char* nearest = "medium";
      double nearestGap = SpeedGap(x265Default[1].fps, ownFps);
      std::vector<RatePoint> nearestPoints = x265Default;
      if (SpeedGap(x265Fast[1].fps, ownFps) < nearestGap) {
        nearest = "ultrafast";
        nearestGap = SpeedGap(x265Fast[1].fps, ownFps);
        nearestPoints = x265Fast;
      }
      for (const char* preset : {"superfast", "veryfast", "faster", "fast"}) {
        const RatePoint probe = X265Point(yuv, pics, qps[1], threads, preset);
        if (SpeedGap(probe.fps, ownFps) < nearestGap) {
          nearest = preset;
          nearestGap = SpeedGap(probe.fps, ownFps);
          nearestPoints.clear();
          for (int qp : qps)
            nearestPoints.push_back(qp == qps[1] ? probe
                                                 : X265Point(yuv, pics, qp, threads, preset));
        }
      }
      const double nearestBd = BdRate(nearestPoints, ownPalette);
      std::printf("%-8s %7d speed pict/s: palette off %.2f, on %.2f; x265 %s %.2f (nearest)\n",
                  h265_harness::ContentName(content), threads, offFps, ownFps, nearest,
                  MeanFps(nearestPoints));
      std::printf("%-8s %7d palette: BD-rate vs x265 %s (nearest in speed) %+.1f %%\n",
                  h265_harness::ContentName(content), threads, nearest, nearestBd);
      if (threads == 8 && content != Content::kPan)  // the targets are for screen content
        std::printf(
            "%-8s target: 60 pict/s at 8 threads (off %s, on %s); palette BD-rate vs the "
            "nearest x265 -10 %% or better (%s)%s\n",
            h265_harness::ContentName(content), offFps >= 60 ? "met" : "not met",
            ownFps >= 60 ? "met" : "not met", nearestBd <= -10 ? "met" : "not met",
            content == Content::kText
                ? (BdRate(own, ownPalette) <= -30 ? "; palette on vs off -30 % (met)"
                                                  : "; palette on vs off -30 % (not met)")
                : "");
      std::printf("\n");
    }
    std::remove(yuv.c_str());
  }
  return failures ? 1 : 0;
}
