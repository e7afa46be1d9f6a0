#include "h265_rate_util.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "h265enc_stream_util.h"

extern char** environ;

namespace h265_bench {

using h265_harness::Picture;

namespace {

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

}  // namespace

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

RatePoint X265Point(const std::string& yuv,
                    const std::vector<Picture>& src,
                    int qp,
                    int threads,
                    const char* preset,
                    bool defaultGop) {
  const std::string out = h265_stream_test::UniqueTempPath("x265.hevc");
  const int w = src[0].width, h = src[0].height;
  const double start = NowMs();
  std::vector<std::string> args = {"x265",
                                   "--input",
                                   yuv,
                                   "--input-res",
                                   std::to_string(w) + "x" + std::to_string(h),
                                   "--fps",
                                   "30",
                                   "--preset",
                                   preset,
                                   "--qp",
                                   std::to_string(qp),
                                   "--ipratio",
                                   "1"};
  if (defaultGop) {
    for (const char* a : {"--tune", "psnr", "--output"})
      args.push_back(a);
    args.push_back(out);
    for (const std::string& a : ThreadArgs(threads))
      args.push_back(a);
  } else {
    args.insert(args.end(), PsnrArgs().begin(), PsnrArgs().end());
    args = WithStreamArgs(args, threads, out);
  }
  const bool ok = RunX265(args);
  const double ms = NowMs() - start;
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

}  // namespace h265_bench
