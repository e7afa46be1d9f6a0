// Helpers of the encoder's stream tests: encode generated pictures through the public encoder
// with the reconstruction dump on, then decode with both decoders and compare.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LibEncoder/h265_enc.h"
#include "LibEncoder/hevc_encode.h"
#include "hevc_harness.h"

namespace h265_stream_test {

struct ClipResult {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> units;   // the access unit of each encode call with one
  std::vector<bool> gaveOutput;              // per encode call: an access unit came back
  std::vector<h265_harness::Picture> recon;  // from the dump
  int callbacks = 0;
  std::string error;
};

// I420 bytes of a picture at the encoder's layout (chroma width / 2 x height / 2, truncated).
std::vector<uint8_t> ToI420(const h265_harness::Picture& p);

// Encodes pictures with kind indices kinds[i % kinds.size()]. The dump's picture size is the
// conformance window (odd sizes come out one larger).
// setup, when given, runs on the opened encoder before the first picture (controls).
bool EncodeClip(VCodecParams params,
                const std::vector<h265_harness::Picture>& pictures,
                const std::vector<int>& kindIndices,
                ClipResult* out,
                const std::function<void(H265Enc&)>& setup = nullptr);

// The same through the inner encoder with these settings, for the switches no open record
// reaches: palette mode at any preset (the record turns it on only with encode mode 8). The
// access units are those the public encoder would hand its callback.
bool EncodeClip(const CH265Encoder::Settings& settings,
                const std::vector<h265_harness::Picture>& pictures,
                const std::vector<int>& kindIndices,
                ClipResult* out);

// Decodes with libavcodec and libde265; empty when both equal the dump, else the report.
std::string DecodeAndCompare(const ClipResult& clip);

std::string UniqueTempPath(const std::string& stem);

VCodecParams DefaultParams(int width, int height, int qp);

// The core encoder's source descriptor of an I420 picture (planes packed, as ToI420 gives).
h265_codec::SourcePicture SourceOf(const std::vector<uint8_t>& i420, int width, int height);

// Encodes with the core encoder directly (for switches the public record does not carry):
// kinds[i % kinds.size()] per picture, the parameter sets before every new POC count; entry
// point counts, CTU QPs, a reconstruction dump, an SAO override and an observer of the written
// intra CUs when given. Empty when the
// encoder refuses the configuration, the dump or a picture.
std::vector<uint8_t> EncodeCore(h265_codec::HevcEncConfig cfg,
                                const std::vector<h265_harness::Picture>& pics,
                                const std::vector<int>& kinds,
                                std::vector<int>* entryPoints,
                                std::function<int(int, int)> ctuQp = nullptr,
                                const std::string& dumpPath = "",
                                h265_codec::CHevcEncode::SaoOverride saoOverride = nullptr,
                                h265_codec::CHevcEncode::IntraWritten intraWritten = nullptr);

}  // namespace h265_stream_test
