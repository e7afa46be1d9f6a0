// hevc_check: decodes an H.265 stream with two decoders and compares it with a reconstruction
// dump, or writes generated test content.
#include <cstdio>

#include "hevc_check.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  h265_harness::CheckArgs parsed;
  std::string error;
  if (!h265_harness::ParseCheckArgs(args, &parsed, &error)) {
    std::fprintf(stderr, "hevc_check: %s\n%s", error.c_str(), h265_harness::kCheckUsage);
    return 2;
  }
  return h265_harness::RunCheck(parsed, stdout);
}
