// The reference structure of the P pictures (temporal layers and reference picture sets) and the
// writers of the VPS, SPS, PPS and of the reference picture sets.
#pragma once

#include <cstdint>
#include <vector>

#include "enc_config.h"

namespace h265_codec {

class BitWriter;

struct StRps {
  int32_t numNegative = 0;
  int32_t delta[16] = {};  // negative POC differences, closest first
  uint8_t used[16] = {};
  void Append(int32_t d, bool u) {
    if (numNegative < 16) {
      delta[numNegative] = d;
      used[numNegative] = u ? 1 : 0;
      ++numNegative;
    }
  }
};

struct GopStructure {
  int32_t exponent = 0;  // L
  int32_t entries = 1;   // N = 2^L
  int32_t highestTid = 3;
  int32_t refCount = 1;
  uint8_t refUse = 0;
  int32_t gop = 0;
  std::vector<int32_t> tid;  // per pattern entry
  // Sets 0..N-1 of the pattern, N the empty IDR set, N + 1 the second I set.
  std::vector<StRps> rps;
  int32_t dpbSize[4] = {1, 1, 1, 1};
};

// Lays out the pattern and its sets; false when the reference count cannot hold layer 0.
bool BuildGopStructure(const HevcEncConfig& cfg, GopStructure* g);

// Lowest level (general_level_idc, 30 x level) holding the coded size and its sample rate.
int LevelIdcFor(int width, int height, double frameRate);

void Write_profile_tier_level(BitWriter* bw,
                              int maxSubLayersMinus1,
                              int levelIdc,
                              bool scc = false);
// setIndex: index of the set (the slice header codes set num_short_term_ref_pic_sets).
void Write_st_ref_pic_set(BitWriter* bw, const StRps& rps, int setIndex);
void Write_video_parameter_set(BitWriter* bw, const HevcEncParam& p, const GopStructure& g);
void Write_seq_parameter_set(BitWriter* bw, const HevcEncParam& p, const GopStructure& g);
void Write_pic_parameter_set(BitWriter* bw, const HevcEncParam& p, const GopStructure& g);
// The deblocking offsets (beta_offset_div2, tc_offset_div2) of the PPS, and those a slice of
// the type uses: preset codes 0 and 1 override them with 0 in I slices.
int PpsDeblockOffsetDiv2(const HevcEncParam& p);
bool SliceOverridesDeblocking(const HevcEncParam& p, int sliceType);
int SliceDeblockOffsetDiv2(const HevcEncParam& p, int sliceType);

// num_ref_idx_l0_default_active_minus1 of the PPS.
int DefaultL0ActiveMinus1(const HevcEncParam& p, const GopStructure& g);

}  // namespace h265_codec
