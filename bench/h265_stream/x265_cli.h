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
// `args` followed by what every comparison run shares: no B pictures, one reference, no key
// picture after the first, SSE4.1, one frame thread, `threads` pool threads with wavefronts,
// the stream written to `out`.
std::vector<std::string> WithStreamArgs(std::vector<std::string> args,
                                        int threads,
                                        const std::string& out);
// Mean PSNR-Y of out against src picture by picture; 0 when the counts differ.
double MeanPsnr(const std::vector<h265_harness::Picture>& src,
                const std::vector<h265_harness::Picture>& out);
// Bytes of each picture of an Annex B stream: a picture starts at a slice with
// first_slice_segment_in_pic_flag; parameter sets and other non-slice units count with the
// picture that follows them.
std::vector<size_t> PictureSizes(const std::vector<uint8_t>& stream);

}  // namespace h265_bench
