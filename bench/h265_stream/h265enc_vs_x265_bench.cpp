// This encoder beside the x265 CLI on the same 1080p screen-content sequences (text, panels,
// pan): one key picture then P pictures, fixed QPs 22/27/32/37, equal thread counts (1 and 8;
// x265 with one frame thread and wavefronts). Reports pictures per second, bytes and PSNR-Y per
// point and the BD-rate on PSNR-Y over the four QPs against x265 at its default preset and at
// ultrafast. Every stream of this encoder is decoded in libavcodec and libde265 and compared
// with its reconstruction first. The timing of this encoder includes its reconstruction dump.
// Usage: h265enc_vs_x265 [frames]   (default 10)
#include <spawn.h>
#include <sys/wait.h>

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

#include "h265enc_stream_util.h"

extern char** environ;

using h265_harness::Content;
using h265_harness::Picture;

namespace {

struct RatePoint {
  double kbps = 0, psnr = 0, fps = 0;
};

double VsNowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MeanPsnr(const std::vector<Picture>& src, const std::vector<Picture>& out) {
  if (out.size() != src.size() || src.empty())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < src.size(); ++i)
    sum += h265_harness::PsnrY(src[i], out[i]);
  return sum / static_cast<double>(src.size());
}

// Least-squares cubic of y over x (four coefficients, lowest first).
std::array<double, 4> FitCubic(const std::vector<double>& x, const std::vector<double>& y) {
  double a[4][5] = {};
  for (size_t k = 0; k < x.size(); ++k)
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j)
        a[i][j] += std::pow(x[k], i + j);
      a[i][4] += y[k] * std::pow(x[k], i);
    }
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
        p = r;
    for (int j = 0; j < 5; ++j)
      std::swap(a[c][j], a[p][j]);
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[c][c] == 0)
        continue;
      const double f = a[r][c] / a[c][c];
      for (int j = 0; j < 5; ++j)
        a[r][j] -= f * a[c][j];
    }
  }
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i)
    out[i] = a[i][i] != 0 ? a[i][4] / a[i][i] : 0;
  return out;
}

double IntegralOf(const std::array<double, 4>& c, double lo, double hi) {
  auto prim = [&c](double v) {
    return c[0] * v + c[1] * v * v / 2 + c[2] * v * v * v / 3 + c[3] * v * v * v * v / 4;
  };
  return prim(hi) - prim(lo);
}

// Bjøntegaard rate difference of test against reference, in percent (negative: test smaller).
double BdRate(const std::vector<RatePoint>& ref, const std::vector<RatePoint>& test) {
  std::vector<double> pr, lr, pt, lt;
  for (const RatePoint& p : ref) {
    pr.push_back(p.psnr);
    lr.push_back(std::log(p.kbps));
  }
  for (const RatePoint& p : test) {
    pt.push_back(p.psnr);
    lt.push_back(std::log(p.kbps));
  }
  const double lo =
      std::max(*std::min_element(pr.begin(), pr.end()), *std::min_element(pt.begin(), pt.end()));
  const double hi =
      std::min(*std::max_element(pr.begin(), pr.end()), *std::max_element(pt.begin(), pt.end()));
  if (hi <= lo)
    return NAN;
  const double diff =
      (IntegralOf(FitCubic(pt, lt), lo, hi) - IntegralOf(FitCubic(pr, lr), lo, hi)) / (hi - lo);
  return (std::exp(diff) - 1) * 100;
}

bool RunX265(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "x265", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RatePoint X265Point(const std::string& yuv,
                    const std::vector<Picture>& src,
                    int qp,
                    int threads,
                    const char* preset) {
  const std::string out = h265_stream_test::UniqueTempPath("x265.hevc");
  const int w = src[0].width, h = src[0].height;
  const double start = VsNowMs();
  const bool ok = RunX265({"x265",
                           "--input",
                           yuv,
                           "--input-res",
                           std::to_string(w) + "x" + std::to_string(h),
                           "--fps",
                           "30",
                           "--preset",
                           preset,
                           "--tune",
                           "psnr",
                           "--qp",
                           std::to_string(qp),
                           "--ipratio",
                           "1",
                           "--bframes",
                           "0",
                           "--ref",
                           "1",
                           "--keyint",
                           "100000",
                           "--no-scenecut",
                           "--asm",
                           "sse4.1",
                           "--frame-threads",
                           "1",
                           "--pools",
                           std::to_string(threads),
                           "--wpp",
                           "--output",
                           out});
  const double ms = VsNowMs() - start;
  RatePoint p;
  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  std::vector<Picture> dec;
  std::string err;
  if (!ok || !h265_harness::DecodeStream(h265_harness::Decoder::kAvcodec, stream, &dec, &err))
    return p;
  p.kbps = static_cast<double>(stream.size()) * 8 * 30 / static_cast<double>(src.size()) / 1000;
  p.psnr = MeanPsnr(src, dec);
  p.fps = 1000.0 * static_cast<double>(src.size()) / ms;
  return p;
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
      std::vector<RatePoint> own, x265Default, x265Fast;
      for (int qp : qps) {
        VCodecParams p = h265_stream_test::DefaultParams(1920, 1080, qp);
        p.threads = threads;
        std::vector<int> kindList(static_cast<size_t>(frames), 4);
        kindList[0] = kinds[0];
        h265_stream_test::ClipResult clip;
        const double start = VsNowMs();
        const bool encoded = h265_stream_test::EncodeClip(p, pics, kindList, &clip);
        const double ms = VsNowMs() - start;
        const std::string report = encoded ? h265_stream_test::DecodeAndCompare(clip) : clip.error;
        RatePoint r;
        r.kbps = static_cast<double>(clip.stream.size()) * 8 * 30 / frames / 1000;
        std::vector<Picture> cropped;
        for (const Picture& s : pics)
          cropped.push_back(
              h265_harness::PadTo(s, clip.recon.empty() ? s.width : clip.recon[0].width,
                                  clip.recon.empty() ? s.height : clip.recon[0].height));
        r.psnr = MeanPsnr(cropped, clip.recon);
        r.fps = 1000.0 * frames / ms;
        own.push_back(r);
        if (!report.empty()) {
          ++failures;
          std::fprintf(stderr, "MISMATCH %s qp %d: %s", h265_harness::ContentName(content), qp,
                       report.c_str());
        }
        x265Default.push_back(X265Point(yuv, pics, qp, threads, "medium"));
        x265Fast.push_back(X265Point(yuv, pics, qp, threads, "ultrafast"));
        const struct {
          const char* name;
          const RatePoint& pt;
        } rows[] = {{report.empty() ? "this encoder (exact)" : "this encoder (MISMATCH)", r},
                    {"x265 medium", x265Default.back()},
                    {"x265 ultrafast", x265Fast.back()}};
        for (const auto& row : rows)
          std::printf("%-8s %7d %-22s %3d %10.1f %8.2f %8.2f\n", h265_harness::ContentName(content),
                      threads, row.name, qp, row.pt.kbps, row.pt.psnr, row.pt.fps);
      }
      std::printf("%-8s %7d BD-rate vs x265 medium %+.1f %%, vs x265 ultrafast %+.1f %%\n\n",
                  h265_harness::ContentName(content), threads, BdRate(x265Default, own),
                  BdRate(x265Fast, own));
    }
    std::remove(yuv.c_str());
  }
  return failures ? 1 : 0;
}
