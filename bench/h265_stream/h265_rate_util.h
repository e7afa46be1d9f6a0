// What the H.265 benchmarks share: a rate point, the Bjøntegaard rate difference on PSNR-Y and
// the x265 CLI at fixed QPs (one frame thread, wavefronts, no B pictures, one reference).
#pragma once

#include <string>
#include <vector>

#include "hevc_harness.h"
#include "x265_cli.h"

namespace h265_bench {

struct RatePoint {
  double kbps = 0, psnr = 0, fps = 0;
};

// Bjøntegaard rate difference of test against reference, in percent (negative: test smaller).
double BdRate(const std::vector<RatePoint>& ref, const std::vector<RatePoint>& test);
// x265 on the YUV file of `src` at 30 frame/s, fixed `qp`, `preset`, tuned for PSNR, with
// ThreadArgs(threads): as the real-time peer (WithStreamArgs), or with defaultGop in its own
// default GOP (B pictures, several references, lookahead); a zero point when it fails or its
// stream does not decode.
RatePoint X265Point(const std::string& yuv,
                    const std::vector<h265_harness::Picture>& src,
                    int qp,
                    int threads,
                    const char* preset,
                    bool defaultGop = false);

}  // namespace h265_bench
