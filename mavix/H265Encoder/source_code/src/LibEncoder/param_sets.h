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

// The general profile a stream names: Main, Format Range Extensions (as Main 4:4:4) or
// Screen-Extended Main.
enum class GeneralProfile { kMain, kRangeExtensions, kScreenExtended };
void Write_profile_tier_level(BitWriter* bw,
                              int maxSubLayersMinus1,
                              int levelIdc,
                              GeneralProfile profile = GeneralProfile::kMain);
// setIndex: index of the set (the slice header codes set num_short_term_ref_pic_sets).
void Write_st_ref_pic_set(BitWriter* bw, const StRps& rps, int setIndex);
// The values the parameter sets carry, filled from the settings and the reference structure by
// the Init_ routines and written by the Write_ ones.
struct VideoParameterSet {
  int32_t maxSubLayersMinus1 = 0;
  bool temporalIdNesting = true;
  int32_t levelIdc = 0;
  bool scc = false;             // the screen-extended profile in profile_tier_level()
  bool rangeExtension = false;  // else the range extensions profile
  // Per sub-layer: max_dec_pic_buffering_minus1, max_num_reorder_pics,
  // max_latency_increase_plus1.
  int32_t maxDecPicBufferingMinus1[4] = {};
  int32_t maxNumReorderPics[4] = {};
  int32_t maxLatencyIncreasePlus1[4] = {};
};

struct SeqParameterSet {
  int32_t maxSubLayersMinus1 = 0;
  int32_t levelIdc = 0;
  bool scc = false;
  int32_t picWidth = 0, picHeight = 0;  // in luma samples, multiples of 8
  int32_t confWinRightOffset = 0, confWinBottomOffset = 0;
  int32_t maxDecPicBufferingMinus1[4] = {};
  int32_t maxNumReorderPics[4] = {};
  int32_t maxLatencyIncreasePlus1[4] = {};
  bool sampleAdaptiveOffset = false;
  // The short-term reference picture sets (the reference structure's).
  const StRps* stRps = nullptr;
  int32_t numShortTermRefPicSets = 0;
  bool temporalMvp = false;
  bool vuiFullRange = false;  // vui_parameters() with video_full_range_flag
  bool paletteMode = false;   // the range and screen content extensions
  // The range extension alone (intra_smoothing_disabled_flag), of the range extensions profile.
  bool rangeExtension = false;
  struct SccExtension {
    int32_t palette_max_size = 0;
    int32_t delta_palette_max_predictor_size = 0;  // palette plus predictor, less the palette
  } scc_extension;
};

struct PicParameterSet {
  bool signDataHiding = false;
  int32_t numRefIdxL0DefaultActiveMinus1 = 0;
  int32_t numRefIdxL1DefaultActiveMinus1 = 0;
  bool transformSkip = false;
  bool cuQpDelta = false;
  bool entropyCodingSync = false;
  bool deblockingOverrideEnabled = false;
  bool deblockingDisabled = false;
  int32_t betaOffsetDiv2 = 0, tcOffsetDiv2 = 0;
};

// Five VPS records (all alike; the first is written), the SPS and the PPS.
struct ParameterSets {
  VideoParameterSet vps[5];
  SeqParameterSet sps;
  PicParameterSet pps;
};

// Each fills its record from scratch and returns 0.
int Init_video_parameter_set(VideoParameterSet* vps, const HevcEncParam& p, const GopStructure& g);
// The sub-layer ordering values come from the VPS.
int Init_seq_parameter_set(SeqParameterSet* sps,
                           const HevcEncParam& p,
                           const GopStructure& g,
                           const VideoParameterSet& vps);
int Init_pic_parameter_set(PicParameterSet* pps, const HevcEncParam& p, const GopStructure& g);
// The three builders in turn (the VPS one on all five records); the first nonzero result.
int InitParameterSets(ParameterSets* sets, const HevcEncParam& p, const GopStructure& g);

void Write_video_parameter_set(BitWriter* bw, const VideoParameterSet& vps);
void Write_seq_parameter_set(BitWriter* bw, const SeqParameterSet& sps);
void Write_pic_parameter_set(BitWriter* bw, const PicParameterSet& pps);
// The deblocking offsets (beta_offset_div2, tc_offset_div2) of the PPS, and those a slice of
// the type uses: preset codes 0 and 1 override them with 0 in I slices.
int PpsDeblockOffsetDiv2(const HevcEncParam& p);
bool SliceOverridesDeblocking(const HevcEncParam& p, int sliceType);
int SliceDeblockOffsetDiv2(const HevcEncParam& p, int sliceType);

// num_ref_idx_l0_default_active_minus1 of the PPS.
int DefaultL0ActiveMinus1(const HevcEncParam& p, const GopStructure& g);

}  // namespace h265_codec
