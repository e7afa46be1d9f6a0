#include "param_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bit_writer.h"
#include "palette_syntax.h"

namespace h265_codec {

namespace {

// The set of pattern entry i: entry 0 refers to the previous key picture; the others to the
// latest earlier entry of each lower layer, latest first, used by the picture unless the
// reference-use flag keeps only the one 2^(H - tid) back.
void fillRpsForP(GopStructure* g, int i) {
  const int N = g->entries;
  StRps& r = g->rps[static_cast<size_t>(i)];
  if (i == 0) {
    r.Append(-N, true);
    return;
  }
  const int m = -(1 << (g->highestTid - g->tid[static_cast<size_t>(i)]));
  int latest[4] = {-1, -1, -1, -1};
  for (int j = 0; j < i; ++j) {
    const int t = g->tid[static_cast<size_t>(j)];
    if (t < g->tid[static_cast<size_t>(i)]) {
      latest[t] = j;
      for (int u = t + 1; u < 4; ++u)
        latest[u] = -1;
    }
  }
  std::vector<int> kept;
  for (int t = 0; t < 4; ++t)
    if (latest[t] >= 0)
      kept.push_back(latest[t]);
  std::sort(kept.begin(), kept.end(), [](int a, int b) { return a > b; });
  for (int j : kept)
    r.Append(j - i, g->refUse == 0 || j == i + m);
}

}  // namespace

bool BuildGopStructure(const HevcEncConfig& cfg, GopStructure* g) {
  g->exponent = std::clamp(cfg.temporalLayerExp, 0, 3);
  g->entries = 1 << g->exponent;
  g->highestTid = std::clamp(cfg.highestTid, 0, 3);
  g->refCount = std::max(1, cfg.refCount);
  g->refUse = cfg.refUseFlag;
  g->gop = cfg.gop;
  const int N = g->entries, L = g->exponent, R = g->refCount;
  g->tid.assign(N, 0);
  for (int d = L; d >= 1; --d) {
    const int step = 1 << (L - d + 1);
    for (int i = 1 << (L - d); i < N; i += step)
      g->tid[i] = d;
  }
  // Every layer's buffer holds its references, the pictures kept for the layers below and the
  // current picture.
  for (int j = 0; j < 4; ++j)
    g->dpbSize[j] = std::max(std::max(R, j + 1) + 1, R + std::min(j, 2) + 1);
  g->rps.assign(N + 2, StRps());
  if (g->gop != 1)
    g->rps[N + 1].Append(-N, true);
  if (g->gop == 1)
    return true;
  for (int i = 0; i < N; ++i)
    fillRpsForP(g, i);
  const int n = (N == 1 || N == 2) ? 1 : L;
  if (R - n < 0)
    return false;  // "uiMaxT0RefCount>0"
  for (int k = 0; k < R - n; ++k)
    g->rps[0].Append(-(k + 2) * N, g->refUse == 0);
  for (int i = 1; i < N; ++i) {
    StRps& r = g->rps[i];
    const StRps& prev = g->rps[i - 1];
    while (r.numNegative > 0 && r.numNegative < R && prev.numNegative > 0 &&
           r.delta[r.numNegative - 1] - N >= prev.delta[prev.numNegative - 1] - 1)
      r.Append(r.delta[r.numNegative - 1] - N, g->refUse == 0);
  }
  return true;
}

int LevelIdcFor(int width, int height, double frameRate) {
  struct Level {
    int idc;
    int64_t maxLumaPs;
    int64_t maxLumaSr;
  };
  static const Level kLevels[] = {
      {30, 36864, 552960},           {60, 122880, 3686400},       {63, 245760, 7372800},
      {90, 552960, 16588800},        {93, 983040, 33177600},      {120, 2228224, 66846720},
      {123, 2228224, 133693440},     {150, 8912896, 267386880},   {153, 8912896, 534773760},
      {156, 8912896, 1069547520},    {180, 35651584, 1069547520}, {183, 35651584, 2139095040},
      {186, 35651584, 4278190080LL},
  };
  const int64_t ps = static_cast<int64_t>(width) * height;
  const double sr = static_cast<double>(ps) * frameRate;
  for (const Level& l : kLevels) {
    const double side = std::sqrt(static_cast<double>(l.maxLumaPs) * 8);
    if (ps <= l.maxLumaPs && width <= side && height <= side &&
        sr <= static_cast<double>(l.maxLumaSr))
      return l.idc;
  }
  return 186;
}

void Write_profile_tier_level(BitWriter* bw,
                              int maxSubLayersMinus1,
                              int levelIdc,
                              GeneralProfile profile) {
  bw->Write(0, 2);  // general_profile_space
  bw->Write(0, 1);  // general_tier_flag
  if (profile == GeneralProfile::kRangeExtensions) {
    // Format Range Extensions with the constraint flags of Main 4:4:4: 8 bits and no chroma
    // constraint, which the 4:2:0 pictures meet. Not Main-compatible: the range extension is
    // on.
    bw->Write(4, 5);
    bw->Write(1u << (31 - 4), 32);
    bw->Write(0, 4);  // progressive, interlaced, non-packed, frame-only
    // max_12bit, max_10bit, max_8bit 1; max_422chroma, max_420chroma, max_monochrome, intra,
    // one_picture_only 0; lower_bit_rate 1; then 34 reserved bits.
    bw->Write(0x7, 3);
    bw->Write(0, 5);
    bw->Write(1, 1);
    bw->Write(0, 32);
    bw->Write(0, 2);
    bw->Write(0, 1);  // general_inbld_flag
  } else if (profile == GeneralProfile::kScreenExtended) {
    // Screen-Extended Main: no decoder takes a palette stream for a Main one.
    bw->Write(9, 5);
    bw->Write(1u << (31 - 9), 32);
    bw->Write(0, 4);  // progressive, interlaced, non-packed, frame-only
    // max_12bit, max_10bit, max_8bit, max_422chroma, max_420chroma, max_monochrome 0, intra 0,
    // one_picture_only 0, lower_bit_rate, max_14bit; then 33 reserved bits.
    bw->Write(0x1F, 5);
    bw->Write(0, 3);
    bw->Write(1, 1);
    bw->Write(1, 1);
    bw->Write(0, 32);
    bw->Write(0, 1);
    bw->Write(0, 1);  // general_inbld_flag
  } else {
    bw->Write(1, 5);             // general_profile_idc: Main
    bw->Write(0x60000000u, 32);  // compatible with Main and Main 10
    bw->Write(0, 4);             // progressive, interlaced, non-packed, frame-only
    bw->Write(0, 32);
    bw->Write(0, 12);  // 44 reserved bits in all
  }
  bw->Write(static_cast<uint32_t>(levelIdc), 8);
  for (int i = 0; i < maxSubLayersMinus1; ++i)
    bw->Write(0, 2);  // sub-layer profile and level not present
  if (maxSubLayersMinus1 > 0)
    for (int i = maxSubLayersMinus1; i < 8; ++i)
      bw->Write(0, 2);
}

void Write_st_ref_pic_set(BitWriter* bw, const StRps& rps, int setIndex) {
  if (setIndex != 0)
    bw->WriteFlag(false);  // inter_ref_pic_set_prediction_flag
  bw->WriteUe(static_cast<uint32_t>(rps.numNegative));
  bw->WriteUe(0);
  int prev = 0;
  for (int i = 0; i < rps.numNegative; ++i) {
    bw->WriteUe(static_cast<uint32_t>(prev - rps.delta[i] - 1));
    bw->WriteFlag(rps.used[i] != 0);
    prev = rps.delta[i];
  }
}

int Init_video_parameter_set(VideoParameterSet* vps, const HevcEncParam& p, const GopStructure& g) {
  *vps = VideoParameterSet();
  vps->maxSubLayersMinus1 = g.highestTid;
  vps->temporalIdNesting = g.highestTid == 0;
  vps->levelIdc = LevelIdcFor(p.alignedW, p.alignedH, p.frameRate);
  vps->scc = p.palette;
  vps->rangeExtension = p.rangeExtension;
  for (int i = 0; i <= g.highestTid && i < 4; ++i) {
    vps->maxDecPicBufferingMinus1[i] = g.dpbSize[i] - 1;
    vps->maxNumReorderPics[i] = 0;
    vps->maxLatencyIncreasePlus1[i] = 0;
  }
  return 0;
}

int Init_seq_parameter_set(SeqParameterSet* sps,
                           const HevcEncParam& p,
                           const GopStructure& g,
                           const VideoParameterSet& vps) {
  *sps = SeqParameterSet();
  sps->maxSubLayersMinus1 = vps.maxSubLayersMinus1;
  sps->levelIdc = vps.levelIdc;
  sps->scc = vps.scc;
  sps->rangeExtension = vps.rangeExtension;
  sps->picWidth = p.alignedW;
  sps->picHeight = p.alignedH;
  sps->confWinRightOffset = (p.alignedW - p.width) >> 1;
  sps->confWinBottomOffset = (p.alignedH - p.height) >> 1;
  for (int i = 0; i < 4; ++i) {
    sps->maxDecPicBufferingMinus1[i] = vps.maxDecPicBufferingMinus1[i];
    sps->maxNumReorderPics[i] = vps.maxNumReorderPics[i];
    sps->maxLatencyIncreasePlus1[i] = 0;
  }
  sps->sampleAdaptiveOffset = p.sao;
  sps->stRps = g.rps.data();
  sps->numShortTermRefPicSets = g.entries + 1;
  sps->temporalMvp = p.tmvp;
  sps->vuiFullRange = p.fullRange;
  sps->paletteMode = p.palette;
  sps->scc_extension.palette_max_size = kPaletteMaxSize;
  sps->scc_extension.delta_palette_max_predictor_size = kPalettePredictorMax - kPaletteMaxSize;
  // The predictor arrays hold 128 entries: a larger sum is a programming error.
  if (sps->scc_extension.delta_palette_max_predictor_size + sps->scc_extension.palette_max_size >
      128) {
    std::fprintf(stderr, "sequence parameter set: palette plus predictor above 128\n");
    std::abort();
  }
  return 0;
}

int DefaultL0ActiveMinus1(const HevcEncParam& p, const GopStructure& g) {
  if (g.gop == 1)
    return 3;
  const int fromTid = p.highestTid <= 1 ? 0 : p.highestTid - 1;
  return std::max(fromTid, g.refCount - 1);
}

int Init_pic_parameter_set(PicParameterSet* pps, const HevcEncParam& p, const GopStructure& g) {
  *pps = PicParameterSet();
  pps->signDataHiding = p.signHiding;
  pps->numRefIdxL0DefaultActiveMinus1 = DefaultL0ActiveMinus1(p, g);
  pps->numRefIdxL1DefaultActiveMinus1 = g.gop == 1 ? 3 : 0;
  pps->transformSkip = p.transformSkip;
  pps->cuQpDelta = p.cuQpDelta;
  pps->entropyCodingSync = p.wpp;
  pps->deblockingOverrideEnabled = p.presetCode < 2;
  pps->deblockingDisabled = !p.deblocking;
  pps->betaOffsetDiv2 = pps->tcOffsetDiv2 = PpsDeblockOffsetDiv2(p);
  return 0;
}

int InitParameterSets(ParameterSets* sets, const HevcEncParam& p, const GopStructure& g) {
  for (VideoParameterSet& vps : sets->vps)
    if (const int r = Init_video_parameter_set(&vps, p, g))
      return r;
  if (const int r = Init_seq_parameter_set(&sets->sps, p, g, sets->vps[0]))
    return r;
  return Init_pic_parameter_set(&sets->pps, p, g);
}

namespace {
// Palette mode needs the screen-extended profile, also beside the range extension.
template <class Set>
GeneralProfile ProfileOf(const Set& s) {
  if (s.scc)
    return GeneralProfile::kScreenExtended;
  return s.rangeExtension ? GeneralProfile::kRangeExtensions : GeneralProfile::kMain;
}

template <class Set>
void WriteSubLayerOrdering(BitWriter* bw, const Set& s) {
  bw->WriteFlag(true);  // sub_layer_ordering_info_present_flag
  for (int i = 0; i <= s.maxSubLayersMinus1; ++i) {
    bw->WriteUe(static_cast<uint32_t>(s.maxDecPicBufferingMinus1[i]));
    bw->WriteUe(static_cast<uint32_t>(s.maxNumReorderPics[i]));
    bw->WriteUe(static_cast<uint32_t>(s.maxLatencyIncreasePlus1[i]));
  }
}
}  // namespace

void Write_video_parameter_set(BitWriter* bw, const VideoParameterSet& vps) {
  bw->Write(0, 4);  // vps_video_parameter_set_id
  bw->Write(1, 1);  // vps_base_layer_internal_flag
  bw->Write(1, 1);  // vps_base_layer_available_flag
  bw->Write(0, 6);  // vps_max_layers_minus1
  bw->Write(static_cast<uint32_t>(vps.maxSubLayersMinus1), 3);
  bw->WriteFlag(vps.temporalIdNesting);
  bw->Write(0xFFFF, 16);
  Write_profile_tier_level(bw, vps.maxSubLayersMinus1, vps.levelIdc, ProfileOf(vps));
  WriteSubLayerOrdering(bw, vps);
  bw->Write(0, 6);       // vps_max_layer_id
  bw->WriteUe(0);        // vps_num_layer_sets_minus1
  bw->WriteFlag(false);  // vps_timing_info_present_flag
  bw->WriteFlag(false);  // vps_extension_flag
  bw->WriteTrailingBits();
}

void Write_seq_parameter_set(BitWriter* bw, const SeqParameterSet& sps) {
  bw->Write(0, 4);  // sps_video_parameter_set_id
  bw->Write(static_cast<uint32_t>(sps.maxSubLayersMinus1), 3);
  bw->WriteFlag(true);  // sps_temporal_id_nesting_flag
  Write_profile_tier_level(bw, sps.maxSubLayersMinus1, sps.levelIdc, ProfileOf(sps));
  bw->WriteUe(0);  // sps_seq_parameter_set_id
  bw->WriteUe(1);  // chroma_format_idc 4:2:0
  bw->WriteUe(static_cast<uint32_t>(sps.picWidth));
  bw->WriteUe(static_cast<uint32_t>(sps.picHeight));
  bw->WriteFlag(true);  // conformance_window_flag
  bw->WriteUe(0);
  bw->WriteUe(static_cast<uint32_t>(sps.confWinRightOffset));
  bw->WriteUe(0);
  bw->WriteUe(static_cast<uint32_t>(sps.confWinBottomOffset));
  bw->WriteUe(0);  // bit_depth_luma_minus8
  bw->WriteUe(0);  // bit_depth_chroma_minus8
  bw->WriteUe(4);  // log2_max_pic_order_cnt_lsb_minus4: 8-bit LSBs
  WriteSubLayerOrdering(bw, sps);
  bw->WriteUe(0);        // log2_min_luma_coding_block_size_minus3
  bw->WriteUe(3);        // log2_diff_max_min_luma_coding_block_size
  bw->WriteUe(0);        // log2_min_luma_transform_block_size_minus2
  bw->WriteUe(3);        // log2_diff_max_min_luma_transform_block_size
  bw->WriteUe(0);        // max_transform_hierarchy_depth_inter
  bw->WriteUe(0);        // max_transform_hierarchy_depth_intra
  bw->WriteFlag(false);  // scaling_list_enabled_flag
  bw->WriteFlag(false);  // amp_enabled_flag
  bw->WriteFlag(sps.sampleAdaptiveOffset);
  bw->WriteFlag(false);  // pcm_enabled_flag
  bw->WriteUe(static_cast<uint32_t>(sps.numShortTermRefPicSets));
  for (int i = 0; i < sps.numShortTermRefPicSets; ++i)
    Write_st_ref_pic_set(bw, sps.stRps[i], i);
  bw->WriteFlag(false);  // long_term_ref_pics_present_flag
  bw->WriteFlag(sps.temporalMvp);
  bw->WriteFlag(false);             // strong_intra_smoothing_enabled_flag
  bw->WriteFlag(sps.vuiFullRange);  // vui_parameters_present_flag
  if (sps.vuiFullRange) {
    bw->WriteFlag(false);  // aspect_ratio_info_present_flag
    bw->WriteFlag(false);  // overscan_info_present_flag
    bw->WriteFlag(true);   // video_signal_type_present_flag
    bw->Write(5, 3);       // video_format: unspecified
    bw->WriteFlag(true);   // video_full_range_flag
    bw->WriteFlag(false);  // colour_description_present_flag
    bw->WriteFlag(false);  // chroma_loc_info_present_flag
    bw->WriteFlag(false);  // neutral_chroma_indication_flag
    bw->WriteFlag(false);  // field_seq_flag
    bw->WriteFlag(false);  // frame_field_info_present_flag
    bw->WriteFlag(false);  // default_display_window_flag
    bw->WriteFlag(false);  // vui_timing_info_present_flag
    bw->WriteFlag(false);  // bitstream_restriction_flag
  }
  const bool extended = sps.paletteMode || sps.rangeExtension;
  bw->WriteFlag(extended);  // sps_extension_present_flag
  if (extended) {
    bw->WriteFlag(true);             // sps_range_extension_flag
    bw->WriteFlag(false);            // sps_multilayer_extension_flag
    bw->WriteFlag(false);            // sps_3d_extension_flag
    bw->WriteFlag(sps.paletteMode);  // sps_scc_extension_flag
    bw->Write(0, 4);                 // sps_extension_4bits
    // sps_range_extension(): only intra_smoothing_disabled_flag.
    bw->Write(0, 5);      // transform-skip rotation and context, implicit and explicit RDPCM,
                          // extended precision
    bw->WriteFlag(true);  // intra_smoothing_disabled_flag
    bw->Write(0, 3);      // high-precision offsets, persistent Rice adaptation, bypass alignment
  }
  if (sps.paletteMode) {
    // sps_scc_extension()
    bw->WriteFlag(false);  // curr_pic_ref_enabled_flag
    bw->WriteFlag(true);   // palette_mode_enabled_flag
    bw->WriteUe(static_cast<uint32_t>(sps.scc_extension.palette_max_size));
    bw->WriteUe(static_cast<uint32_t>(sps.scc_extension.delta_palette_max_predictor_size));
    bw->WriteFlag(false);  // sps_palette_predictor_initializers_present_flag
    bw->Write(0, 2);       // motion_vector_resolution_control_idc
    bw->WriteFlag(false);  // intra_boundary_filtering_disabled_flag
  }
  bw->WriteTrailingBits();
}

void Write_pic_parameter_set(BitWriter* bw, const PicParameterSet& pps) {
  bw->WriteUe(0);        // pps_pic_parameter_set_id
  bw->WriteUe(0);        // pps_seq_parameter_set_id
  bw->WriteFlag(false);  // dependent_slice_segments_enabled_flag
  bw->WriteFlag(false);  // output_flag_present_flag
  bw->Write(0, 3);       // num_extra_slice_header_bits
  bw->WriteFlag(pps.signDataHiding);
  bw->WriteFlag(false);  // cabac_init_present_flag
  bw->WriteUe(static_cast<uint32_t>(pps.numRefIdxL0DefaultActiveMinus1));
  bw->WriteUe(static_cast<uint32_t>(pps.numRefIdxL1DefaultActiveMinus1));
  bw->WriteSe(0);        // init_qp_minus26
  bw->WriteFlag(false);  // constrained_intra_pred_flag
  bw->WriteFlag(pps.transformSkip);
  bw->WriteFlag(pps.cuQpDelta);
  if (pps.cuQpDelta)
    bw->WriteUe(0);  // diff_cu_qp_delta_depth: one quantization group per CTU
  bw->WriteSe(0);
  bw->WriteSe(0);
  bw->WriteFlag(false);                          // pps_slice_chroma_qp_offsets_present_flag
  bw->WriteFlag(false);                          // weighted_pred_flag
  bw->WriteFlag(false);                          // weighted_bipred_flag
  bw->WriteFlag(false);                          // transquant_bypass_enabled_flag
  bw->WriteFlag(false);                          // tiles_enabled_flag
  bw->WriteFlag(pps.entropyCodingSync);          // entropy_coding_sync_enabled_flag
  bw->WriteFlag(true);                           // pps_loop_filter_across_slices_enabled_flag
  bw->WriteFlag(true);                           // deblocking_filter_control_present_flag
  bw->WriteFlag(pps.deblockingOverrideEnabled);  // deblocking_filter_override_enabled_flag
  bw->WriteFlag(pps.deblockingDisabled);         // pps_deblocking_filter_disabled_flag
  if (!pps.deblockingDisabled) {
    bw->WriteSe(pps.betaOffsetDiv2);
    bw->WriteSe(pps.tcOffsetDiv2);
  }
  bw->WriteFlag(false);  // pps_scaling_list_data_present_flag
  bw->WriteFlag(false);  // lists_modification_present_flag
  bw->WriteUe(0);        // log2_parallel_merge_level_minus2
  bw->WriteFlag(false);  // slice_segment_header_extension_present_flag
  bw->WriteFlag(false);  // pps_extension_present_flag
  bw->WriteTrailingBits();
}

int PpsDeblockOffsetDiv2(const HevcEncParam& p) {
  return p.presetCode < 2 ? 4 : 0;
}

bool SliceOverridesDeblocking(const HevcEncParam& p, int sliceType) {
  return p.presetCode < 2 && sliceType == 2;
}

int SliceDeblockOffsetDiv2(const HevcEncParam& p, int sliceType) {
  return SliceOverridesDeblocking(p, sliceType) ? 0 : PpsDeblockOffsetDiv2(p);
}

}  // namespace h265_codec
