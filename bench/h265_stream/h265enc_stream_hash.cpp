// Fingerprints of this encoder's streams as the speed-and-rate benchmarks make them: the fixed-QP
// points of h265enc_vs_x265 (text, panels, pan at 1080p; QP 22/27/32/37; palette off and on; 1 and
// 8 threads) and the rate-controlled clips of h265enc_rate (both scrolls, 720p at 500 kbit/s and
// 1080p at 2.5 Mbit/s, 15 and 30 pictures per second, 8 threads). One line per stream: its name,
// its size in bytes and a 64-bit FNV-1a hash of its bytes. With --check FILE the lines are
// compared with an earlier run's and every difference is reported (exit 1), so that a change meant
// to leave the streams alone is shown to leave them alone.
// Usage: h265enc_stream_hash [--check FILE] [frames] [seconds]   (defaults 10 and 4, as the
// benchmarks)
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

#include "h265enc_stream_util.h"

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

std::string Line(const std::string& name, const std::vector<uint8_t>& stream) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %zu %016" PRIx64, stream.size(), Fnv1a(stream));
  return name + buf;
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
std::string Encode(const std::string& name,
                   const VCodecParams& p,
                   const std::vector<Picture>& pics,
                   const std::vector<int>& kinds) {
  h265_stream_test::ClipResult clip;
  if (!h265_stream_test::EncodeClip(p, pics, kinds, &clip))
    return name + " FAILED " + clip.error;
  return Line(name, clip.stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::string checkPath;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc)
      checkPath = argv[++i];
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
          p.profile = palette ? 7 : 0;
          char name[96];
          std::snprintf(name, sizeof name, "qp/%s/t%d/qp%d/palette%d",
                        h265_harness::ContentName(content), threads, qp, palette);
          emit(Encode(name, p, pics, kinds));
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

  if (checkPath.empty())
    return 0;
  std::ifstream file(checkPath);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", checkPath.c_str());
    return 2;
  }
  std::map<std::string, std::string> recorded;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    recorded[line.substr(0, line.find(' '))] = line;
  }
  int differ = 0;
  for (const std::string& line : lines) {
    const std::string name = line.substr(0, line.find(' '));
    const auto it = recorded.find(name);
    if (it == recorded.end() || it->second != line) {
      ++differ;
      std::fprintf(stderr, "DIFFERS %s (recorded: %s)\n", line.c_str(),
                   it == recorded.end() ? "none" : it->second.c_str());
    }
  }
  std::printf("%d of %zu streams differ from %s\n", differ, lines.size(), checkPath.c_str());
  return differ ? 1 : 0;
}
