// CABAC initial states from the standard's initValues (initType 0 for I slices, 1 for P).
#include "cabac_init.h"

#include <mutex>

namespace h265_codec {

uint8_t g_CabacInitTable[3][52][kCabacContexts];

// Slot order of the context store: split_cu_flag 0-2, part_mode 3-6, prev_intra_luma_pred_flag 7,
// intra_chroma_pred_mode 8-9, split_transform_flag 10-12, cbf_luma 13-17, cbf_cb/cbf_cr 18-22,
// cu_qp_delta_abs 23-25, 26 unused, transform_skip_flag 27-28, coded_sub_block_flag 29-32,
// sig_coeff_flag 33-74, last_sig_coeff_x_prefix 75-104, last_sig_coeff_y_prefix 105-134,
// coeff_abs_level_greater1_flag 135-158, coeff_abs_level_greater2_flag 159-164, SAO merge 165,
// SAO type 166, palette 167-177; P only: cu_skip_flag 178-180, rqt_root_cbf 181, merge_flag 182,
// merge_idx 183, pred_mode_flag 184, inter_pred_idc 185-189, abs_mvd_greater0/1_flag 190-191,
// ref_idx_l0 192-193, mvp_l0_flag 194, 195 unused. Unused slots hold 154 (slot 9: 139).
#define LAST_PREFIX_UNUSED 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154
#define PALETTE 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154

const uint8_t g_CabacInitValuesI[kCabacContextsI] = {
    139,     141, 157,            // split_cu_flag
    184,     154, 154, 154,       // part_mode
    184,                          // prev_intra_luma_pred_flag
    63,      139,                 // intra_chroma_pred_mode
    153,     138, 138,            // split_transform_flag
    111,     141, 154, 154, 154,  // cbf_luma
    94,      138, 182, 154, 154,  // cbf_cb, cbf_cr
    154,     154, 154,            // cu_qp_delta_abs
    154,                          //
    139,     139,                 // transform_skip_flag
    91,      171, 134, 141,       // coded_sub_block_flag
    111,     111, 125, 110, 110, 94,  124, 108,
    124,     107, 125,  // sig_coeff_flag
    141,     179, 153, 125, 107, 125, 141, 179,
    153,     125, 107,  //
    125,     141, 179, 153, 125, 140, 139, 182,
    182,     152, 136,  //
    152,     136, 153, 136, 139, 111, 136, 139,
    111,  //
    110,     110, 124, 125, 140, 153, 125, 127,
    140,     109, 111,                                          // last_sig_coeff_x_prefix
    143,     127, 111, 79,  108, 123, 63,  LAST_PREFIX_UNUSED,  //
    110,     110, 124, 125, 140, 153, 125, 127,
    140,     109, 111,                                          // last_sig_coeff_y_prefix
    143,     127, 111, 79,  108, 123, 63,  LAST_PREFIX_UNUSED,  //
    140,     92,  137, 138, 140, 152, 138, 139,
    153,     74,  149,  // coeff_abs_level_greater1_flag
    92,      139, 107, 122, 152, 140, 179, 166,
    182,     140, 227,                 //
    122,     197,                      //
    138,     153, 136, 167, 152, 152,  // coeff_abs_level_greater2_flag
    153,                               // sao_merge_left/up_flag
    200,                               // sao_type_idx
    PALETTE,                           // palette
};

const uint8_t g_CabacInitValuesP[kCabacContexts] = {
    107,     139, 126,            // split_cu_flag
    154,     139, 154, 154,       // part_mode
    154,                          // prev_intra_luma_pred_flag
    152,     139,                 // intra_chroma_pred_mode
    124,     138, 94,             // split_transform_flag
    153,     111, 154, 154, 154,  // cbf_luma
    149,     107, 167, 154, 154,  // cbf_cb, cbf_cr
    154,     154, 154,            // cu_qp_delta_abs
    154,                          //
    139,     139,                 // transform_skip_flag
    121,     140, 61,  154,       // coded_sub_block_flag
    155,     154, 139, 153, 139, 123, 123, 63,
    153,     166, 183,  // sig_coeff_flag
    140,     136, 153, 154, 166, 183, 140, 136,
    153,     154, 166,  //
    183,     140, 136, 153, 154, 170, 153, 123,
    123,     107, 121,  //
    107,     121, 167, 151, 183, 140, 151, 183,
    140,  //
    125,     110, 94,  110, 95,  79,  125, 111,
    110,     78,  110,                                          // last_sig_coeff_x_prefix
    111,     111, 95,  94,  108, 123, 108, LAST_PREFIX_UNUSED,  //
    125,     110, 94,  110, 95,  79,  125, 111,
    110,     78,  110,                                          // last_sig_coeff_y_prefix
    111,     111, 95,  94,  108, 123, 108, LAST_PREFIX_UNUSED,  //
    154,     196, 196, 167, 154, 152, 167, 182,
    182,     134, 149,  // coeff_abs_level_greater1_flag
    136,     153, 121, 136, 137, 169, 194, 166,
    167,     154, 167,                 //
    137,     182,                      //
    107,     167, 91,  122, 107, 167,  // coeff_abs_level_greater2_flag
    153,                               // sao_merge_left/up_flag
    185,                               // sao_type_idx
    PALETTE,                           // palette
    197,     185, 201,                 // cu_skip_flag
    79,                                // rqt_root_cbf
    110,                               // merge_flag
    122,                               // merge_idx
    149,                               // pred_mode_flag
    95,      79,  63,  31,  31,        // inter_pred_idc
    140,                               // abs_mvd_greater0_flag
    198,                               // abs_mvd_greater1_flag
    153,     153,                      // ref_idx_l0
    168,                               // mvp_l0_flag
    154,                               //
};

#undef LAST_PREFIX_UNUSED
#undef PALETTE

namespace {

uint8_t InitState(int initValue, int qp) {
  const int m = (initValue >> 4) * 5 - 45;
  const int n = ((initValue & 15) << 3) - 16;
  int pre = ((m * qp) >> 4) + n;
  pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
  return static_cast<uint8_t>(pre > 63 ? ((pre - 64) << 1) | 1 : (63 - pre) << 1);
}

std::once_flag g_cabacOnce;

}  // namespace

void BuildCabacInitTable() {
  std::call_once(g_cabacOnce, [] {
    for (int qp = 0; qp < 52; ++qp) {
      for (int c = 0; c < kCabacContexts; ++c)
        g_CabacInitTable[1][qp][c] = InitState(g_CabacInitValuesP[c], qp);
      for (int c = 0; c < kCabacContextsI; ++c)
        g_CabacInitTable[2][qp][c] = InitState(g_CabacInitValuesI[c], qp);
    }
  });
}

}  // namespace h265_codec
