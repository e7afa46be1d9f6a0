// Shared pieces of the benchmarks that run the x265 CLI beside this encoder.
#pragma once

#include <string>
#include <vector>

#include "hevc_harness.h"

namespace h265_bench {

double NowMs();
// Runs the x265 CLI with these arguments (argv[0] included), its output silenced; true when it
// exits with 0.
bool RunX265(const std::vector<std::string>& args);
// The peer of a real-time encoder: `args` followed by x265's zero-latency tuning (no B pictures,
// no lookahead), one reference, no key picture after the first, wavefronts, x265's own best
// instruction set, ThreadArgs(threads), the stream written to `out`.
// One frame thread and one pool thread for threads == 1; otherwise x265's own thread counts.
std::vector<std::string> ThreadArgs(int threads);
std::vector<std::string> WithStreamArgs(std::vector<std::string> args,
                                        int threads,
                                        const std::string& out);
// What x265's psnr tuning sets (no adaptive quantisation, no psycho-visual choices), given
// beside the zero-latency tuning, which takes the one --tune.
inline const std::vector<std::string>& PsnrArgs() {
  static const std::vector<std::string> kArgs = {"--aq-mode", "0",          "--psy-rd",
                                                 "0",         "--psy-rdoq", "0"};
  return kArgs;
}
// Mean PSNR-Y of out against src picture by picture; 0 when the counts differ.
double MeanPsnr(const std::vector<h265_harness::Picture>& src,
                const std::vector<h265_harness::Picture>& out);
// Bytes of each picture of an Annex B stream: a picture starts at a slice with
// first_slice_segment_in_pic_flag; parameter sets and other non-slice units count with the
// picture that follows them.
std::vector<size_t> PictureSizes(const std::vector<uint8_t>& stream);

}  // namespace h265_bench
