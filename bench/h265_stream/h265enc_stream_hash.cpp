// Fingerprints of this encoder's streams as the speed-and-rate benchmarks make them: the fixed-QP
// points of h265enc_vs_x265 (text, panels, pan at 1080p; QP 22/27/32/37; palette off and on; 1 and
// 8 threads) and the rate-controlled clips of h265enc_rate (both scrolls, 720p at 500 kbit/s and
// 1080p at 2.5 Mbit/s, 15 and 30 pictures per second, 8 threads). One line per stream: its name,
// its size in bytes, a 64-bit FNV-1a hash of its bytes and the mean PSNR-Y of its reconstruction.
// With --check FILE the streams (name, size, hash) are compared with an earlier run's and every
// difference is reported (exit 1), so that a change meant to leave the streams alone is shown to
// leave them alone. With --against FILE the figures are set beside the earlier run's: the BD-rate
// on PSNR-Y over the four QPs of each fixed-QP series, and the size and PSNR-Y change of each
// rate-controlled clip (negative BD-rate: this run needs fewer bits for the same PSNR-Y).
// Usage: h265enc_stream_hash [--check FILE] [--against FILE] [frames] [seconds]   (defaults 10
// and 4, as the benchmarks)
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "h265_rate_util.h"
#include "h265enc_stream_util.h"
#include "x265_cli.h"

using h265_harness::Content;
using h265_harness::Picture;

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Line(const std::string& name, const std::vector<uint8_t>& stream, double psnr) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " %zu %016" PRIx64 " %.4f", stream.size(), Fnv1a(stream), psnr);
  return name + buf;
}

// The fields of a line: name, bytes, hash, PSNR-Y.
struct Fields {
  std::string name, hash;
  double bytes = 0, psnr = 0;
};
Fields Parse(const std::string& line) {
  Fields f;
  std::istringstream in(line);
  in >> f.name >> f.bytes >> f.hash >> f.psnr;
  return f;
}

std::map<std::string, Fields> ReadRecorded(const std::string& path, bool* ok) {
  std::map<std::string, Fields> recorded;
  std::ifstream file(path);
  *ok = static_cast<bool>(file);
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != '#')
      recorded[Parse(line).name] = Parse(line);
  return recorded;
}

bool Generate(Content content, int w, int h, int frames, std::vector<Picture>* pics) {
  std::string err;
  if (!h265_harness::GenerateContent(content, w, h, frames, 1, pics, &err)) {
    std::fprintf(stderr, "content: %s\n", err.c_str());
    return false;
  }
  return true;
}

// The encoder's stream of one clip, or an error line.
// `Params` is the open record or the inner encoder's settings.
template <class Params>
std::string Encode(const std::string& name,
                   const Params& p,
                   const std::vector<Picture>& pics,
                   const std::vector<int>& kinds) {
  h265_stream_test::ClipResult clip;
  if (!h265_stream_test::EncodeClip(p, pics, kinds, &clip) || clip.recon.empty())
    return name + " FAILED " + clip.error;
  // A picture the rate control dropped shows the one before it, as the rate benchmark counts.
  double psnr = 0;
  size_t shown = 0;
  for (size_t i = 0; i < pics.size(); ++i) {
    if (i > 0 && i < clip.gaveOutput.size() && clip.gaveOutput[i])
      shown = std::min(shown + 1, clip.recon.size() - 1);
    psnr += h265_harness::PsnrY(
        h265_harness::PadTo(pics[i], clip.recon[0].width, clip.recon[0].height), clip.recon[shown]);
  }
  return Line(name, clip.stream, psnr / static_cast<double>(pics.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string checkPath, againstPath;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc)
      checkPath = argv[++i];
    else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc)
      againstPath = argv[++i];
    else
      numbers.push_back(std::atoi(argv[i]));
  }
  const int frames = numbers.size() > 0 ? std::max(2, numbers[0]) : 10;
  const int seconds = numbers.size() > 1 ? std::max(2, numbers[1]) : 4;

  std::vector<std::string> lines;
  const auto emit = [&lines](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    lines.push_back(line);
  };

  // h265enc_vs_x265: one key picture, then P pictures of kind 4.
  for (Content content : {Content::kText, Content::kPanels, Content::kPan}) {
    std::vector<Picture> pics;
    if (!Generate(content, 1920, 1080, frames, &pics))
      return 2;
    std::vector<int> kinds(static_cast<size_t>(frames), 4);
    kinds[0] = 0;
    for (int threads : {1, 8}) {
      for (int qp : {22, 27, 32, 37}) {
        for (int palette : {0, 1}) {
          VCodecParams p = h265_stream_test::DefaultParams(1920, 1080, qp);
          p.threads = threads;
          // Palette mode at the same preset: only the settings reach it there.
          CH265Encoder::Settings settings;
          H265Enc::ApplyParams(p, &settings);
          settings.palette = palette;
          char name[96];
          std::snprintf(name, sizeof name, "qp/%s/t%d/qp%d/palette%d",
                        h265_harness::ContentName(content), threads, qp, palette);
          emit(Encode(name, settings, pics, kinds));
        }
      }
    }
  }

  // h265enc_rate: one key picture, then P pictures of kind 1, under rate control.
  struct Point {
    int w, h, kbps;
  } const points[] = {{1280, 720, 500}, {1920, 1080, 2500}};
  for (Content content : {Content::kScrollWhole, Content::kScrollOdd}) {
    for (const Point& pt : points) {
      for (int fps : {15, 30}) {
        std::vector<Picture> pics;
        if (!Generate(content, pt.w, pt.h, seconds * fps, &pics))
          return 2;
        VCodecParams p = h265_stream_test::DefaultParams(pt.w, pt.h, 0);
        p.qpMin = 0;
        p.qpMax = 51;
        p.bitrate = pt.kbps;
        p.frameRate = fps;
        p.threads = 8;
        std::vector<int> kinds(pics.size(), 1);
        kinds[0] = 0;
        char name[96];
        std::snprintf(name, sizeof name, "rate/%s/%dx%d/%dk/%dfps",
                      h265_harness::ContentName(content), pt.w, pt.h, pt.kbps, fps);
        emit(Encode(name, p, pics, kinds));
      }
    }
  }

  if (!againstPath.empty()) {
    bool ok = false;
    const std::map<std::string, Fields> before = ReadRecorded(againstPath, &ok);
    if (!ok) {
      std::fprintf(stderr, "cannot read %s\n", againstPath.c_str());
      return 2;
    }
    // Fixed-QP series: the name without its QP; the kbit/s of a stream at 30 pictures a second.
    std::map<std::string, std::vector<h265_bench::RatePoint>> now, was;
    for (const std::string& line : lines) {
      const Fields f = Parse(line);
      const auto it = before.find(f.name);
      if (it == before.end() || f.hash.empty()) {
        std::printf("%s: not in %s\n", f.name.c_str(), againstPath.c_str());
        continue;
      }
      if (f.name.rfind("qp/", 0) == 0) {
        const size_t at = f.name.find("/qp", 3);
        const std::string series = f.name.substr(0, at) + f.name.substr(f.name.find('/', at + 1));
        now[series].push_back({f.bytes * 8 * 30 / frames / 1000, f.psnr, 0});
        was[series].push_back({it->second.bytes * 8 * 30 / frames / 1000, it->second.psnr, 0});
      } else {
        std::printf("%-40s bytes %+6.2f %%  PSNR-Y %+.3f dB\n", f.name.c_str(),
                    100.0 * (f.bytes / it->second.bytes - 1), f.psnr - it->second.psnr);
      }
    }
    for (const auto& [series, points] : now)
      std::printf("%-40s BD-rate %+6.2f %%\n", series.c_str(),
                  h265_bench::BdRate(was[series], points));
  }
  if (checkPath.empty())
    return 0;
  bool ok = false;
  const std::map<std::string, Fields> recorded = ReadRecorded(checkPath, &ok);
  if (!ok) {
    std::fprintf(stderr, "cannot read %s\n", checkPath.c_str());
    return 2;
  }
  int differ = 0;
  for (const std::string& line : lines) {
    const Fields f = Parse(line);
    const auto it = recorded.find(f.name);
    if (it == recorded.end() || it->second.bytes != f.bytes || it->second.hash != f.hash) {
      ++differ;
      std::fprintf(stderr, "DIFFERS %s (recorded: %s %.0f %s)\n", line.c_str(), f.name.c_str(),
                   it == recorded.end() ? 0.0 : it->second.bytes,
                   it == recorded.end() ? "none" : it->second.hash.c_str());
    }
  }
  std::printf("%d of %zu streams differ from %s\n", differ, lines.size(), checkPath.c_str());
  return differ ? 1 : 0;
}
