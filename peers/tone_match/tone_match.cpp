// tone_match write PATH          the loopback audio checks' tone sequence (2 s of ten tones) as
//                                raw 48 kHz stereo s16le, as paplay --raw plays it
// tone_match find REF HEARD      the best normalised cross-correlation of REF (a raw file of the
//                                same format) with a stretch of HEARD, and where that stretch
//                                starts: "MATCH ncc=0.993 at=1.234" (seconds into HEARD)
// Exit status 0, or 2 on a usage error or a file that cannot be read or written.
#include <cstdio>
#include <string>

#include "transport/road_host/tone_check.h"

namespace {

int Usage() {
  std::fputs("usage: tone_match write PATH | tone_match find REF HEARD\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  const std::string command = argv[1];
  if (command == "write" && argc == 3) {
    // The sequence of the loopback audio e2e: long enough that no shift of it matches itself.
    mx_tone::write_raw(argv[2], mx_tone::sequence(10, 200, 7));
    if (FILE* f = std::fopen(argv[2], "rb")) {
      std::fclose(f);
      return 0;
    }
    std::fprintf(stderr, "tone_match: %s not written\n", argv[2]);
    return 2;
  }
  if (command == "find" && argc == 4) {
    const std::vector<int16_t> ref = mx_tone::read_raw(argv[2]);
    if (ref.empty()) {
      std::fprintf(stderr, "tone_match: no sound in %s\n", argv[2]);
      return 2;
    }
    const std::vector<float> heard = mx_tone::mono8k(mx_tone::read_raw(argv[3]));
    size_t at = 0;
    const double ncc = mx_tone::tracked_ncc(mx_tone::mono8k(ref), heard, &at);
    std::printf("MATCH ncc=%.3f at=%.3f\n", ncc, static_cast<double>(at) / 8000.0);
    return 0;
  }
  return Usage();
}
