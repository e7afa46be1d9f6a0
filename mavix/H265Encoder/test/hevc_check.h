// The hevc_check tool: command line and its two jobs (decode and compare; generate content).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hevc_harness.h"

namespace h265_harness {

struct CheckArgs {
  enum class Mode { kDecode, kGenerate } mode = Mode::kDecode;
  std::string stream, recon, dumpPrefix, out;
  int width = 0, height = 0;
  std::vector<Decoder> decoders;
  Content content = Content::kText;
  int frames = 0;
  uint32_t seed = 0;
};

// args excludes the program name. Unknown or repeated options, missing values and values out of
// range are errors.
bool ParseCheckArgs(const std::vector<std::string>& args, CheckArgs* out, std::string* error);

// Runs the job; returns the exit status (0 match, 1 difference, 2 failure). Reports go to out.
int RunCheck(const CheckArgs& args, FILE* out);

extern const char kCheckUsage[];

}  // namespace h265_harness
