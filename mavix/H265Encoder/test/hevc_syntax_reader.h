// An H.265 syntax reader of the tests' own, written from ITU-T H.265 and sharing no code with the
// encoder: the parameter sets, the slice headers and every CTU syntax element the encoder writes
// (SAO, the coding quad-tree, intra and inter CUs, transform trees and residuals), with the
// rectangular and asymmetric inter partitions other encoders write, parsed with a CABAC decoder
// of its own to the end of each substream. Streams the distribution's decoders do not check (the
// screen-content tools) are read by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hevc_reader {

// The partitions of an inter CU, in part_mode's order.
enum InterPart {
  kPart2Nx2N,
  kPart2NxN,
  kPartNx2N,
  kPartNxN,
  kPart2NxnU,
  kPart2NxnD,
  kPartnLx2N,
  kPartnRx2N,
  kInterPartCount
};

struct ReadCounts {
  int pictures = 0;
  int substreams = 0;
  int ctus = 0;
  int intraCus = 0;
  int skipCus = 0;
  int mergeCus = 0;
  int amvpCus = 0;
  int qpDeltas = 0;                      // cu_qp_delta_abs coded
  int transformSkips = 0;                // transform_skip_flag equal to 1
  int residualBlocks = 0;                // residual_coding() read
  int saoCtus = 0;                       // CTUs with SAO parameters of their own (not merged)
  int interParts[kInterPartCount] = {};  // inter CUs (skipped ones aside) by partition
  int skipByContext[3] = {};             // skipped CUs by cu_skip_flag's context increment
  int mergeIdx[5] = {};                  // merge_idx values read (skipped and merged units)
  int refIdxCoded = 0;                   // ref_idx_l0 read
  int refIdxAbove0 = 0;                  // of those, naming a reference after the first
  int mvdsAbove2 = 0;                    // mvd_coding() with both magnitudes above 2
  int rqtRootCbfZero = 0;                // rqt_root_cbf equal to 0
  int paletteCus = 0;
  int paletteEscapeCus = 0;  // palette CUs with escape samples
  int profileIdc = 0;        // general_profile_idc of the last SPS
  // Its general_profile_compatibility_flag[j] at bit 31 - j, and its range extensions'
  // constraint flags general_max_12bit_constraint_flag (bit 8) to
  // general_lower_bit_rate_constraint_flag (bit 0).
  uint32_t profileCompatibility = 0;
  uint32_t profileConstraints = 0;
  bool rangeExtension = false;  // the last SPS's sps_range_extension_flag
  bool paletteEnabled = false;  // the last SPS's palette_mode_enabled_flag
  bool intraSmoothingDisabled = false;
};

// Where a CU lies: its picture (in decoding order) and the position of its top-left sample.
struct CuPlace {
  int picture = 0, x = 0, y = 0;
};

// A palette CU as the reader rebuilt it: its place and samples (luma size x size, chroma
// size/2 x size/2, rows packed).

struct PaletteBlock : CuPlace {
  int size = 0;
  // The palette's entries taken from the predictor and signalled anew, whether escapes are
  // present, and the runs along the scan (index runs, copy-above runs).
  int reused = 0, signalled = 0;
  bool escape = false;
  int indexRuns = 0, copyRuns = 0;
  std::vector<uint8_t> y_, cb, cr;
};

// An intra CU (not palette) as the reader parsed it: its luma modes from the MPMs it derived
// (one, or four for NxN), and whether its left and above neighbours are palette CUs.
struct IntraBlock : CuPlace {
  int log2 = 3, parts = 1;
  int modes[4] = {1, 1, 1, 1};
  bool leftPalette = false, abovePalette = false;
};

// Reads an Annex B stream; false with the reason (picture, CTU and element) on the first
// inconsistency: an element out of range, a substream that ends before or after its data, an
// entry point that does not match.
bool ReadStream(const std::vector<uint8_t>& stream,
                ReadCounts* counts,
                std::string* error,
                std::vector<PaletteBlock>* palettes = nullptr,
                std::vector<IntraBlock>* intras = nullptr);

}  // namespace hevc_reader
