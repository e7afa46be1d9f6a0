// Helpers of the encoder's stream tests: encode generated pictures through the public encoder
// with the reconstruction dump on, then decode with both decoders and compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LibEncoder/h265_enc.h"
#include "hevc_harness.h"

namespace h265_stream_test {

struct ClipResult {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> units;   // the access unit of each encode call
  std::vector<h265_harness::Picture> recon;  // from the dump
  int callbacks = 0;
  std::string error;
};

// I420 bytes of a picture at the encoder's layout (chroma width / 2 x height / 2, truncated).
std::vector<uint8_t> ToI420(const h265_harness::Picture& p);

// Encodes pictures with kind indices kinds[i % kinds.size()]. The dump's picture size is the
// conformance window (odd sizes come out one larger).
bool EncodeClip(VCodecParams params,
                const std::vector<h265_harness::Picture>& pictures,
                const std::vector<int>& kindIndices,
                ClipResult* out);

// Decodes with libavcodec and libde265; empty when both equal the dump, else the report.
std::string DecodeAndCompare(const ClipResult& clip);

std::string UniqueTempPath(const std::string& stem);

VCodecParams DefaultParams(int width, int height, int qp);

}  // namespace h265_stream_test
