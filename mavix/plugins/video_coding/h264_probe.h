// A light look into received H.264 frames: the picture size coded in the SPS, and the slice
// QP from just enough of the SPS, PPS and slice header. Logs nothing; 1 success, -1 failure.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_h264_nal_view {
  const uint8_t* next;
  int32_t left;
  uint32_t cache;  // bits left-aligned
  int32_t cached;
};

struct mx_h264_probe_sps {
  int32_t chroma_format_idc, log2_max_frame_num, pic_order_cnt_type, log2_max_poc_lsb,
      delta_pic_order_always_zero_flag, frame_mbs_only_flag, bit_depth_luma;
};

struct mx_h264_probe_pps {
  int32_t seq_parameter_set_id, entropy_coding_mode_flag,
      bottom_field_pic_order_in_frame_present_flag, ref_count[2], weighted_pred_flag,
      weighted_bipred_idc, init_qp, redundant_pic_cnt_present_flag;
};

struct mx_h264_probe_ctx {
  mx_h264_probe_sps sps;
  mx_h264_probe_pps pps;
  int32_t ref_count[2];
  int32_t list_count;
  int32_t nal_ref_idc, nal_unit_type;
  mx_h264_probe_sps* sps_records[32];
  mx_h264_probe_pps* pps_records[256];
  int32_t slice_qp;
};

// MSB-first reader over an unescaped RBSP; reads past its end yield zero bits.
struct mx_h264_probe_reader {
  const uint8_t* buffer;
  const uint8_t* end;
  int64_t index;
  int64_t size_bits;
  int64_t size_bits_plus8;
};
void mx_h264_probe_reader_init(mx_h264_probe_reader* r, const uint8_t* data, size_t length);

// Picture size.
void mx_h264_find_nal(mx_h264_nal_view* view, const uint8_t* data, size_t length, int type);
const uint8_t* mx_h264_nal_view_pos(const mx_h264_nal_view* view);
void mx_h264_sps_picture_size(mx_h264_nal_view* view, int32_t* width, int32_t* height);

// Slice QP.
uint8_t* mx_h264_probe_unescape_nal(mx_h264_probe_ctx* ctx,
                                    const uint8_t* data,
                                    int32_t* length,
                                    int32_t* consumed,
                                    int32_t available);
int32_t mx_h264_probe_stop_bit_pos(uint8_t last);
int32_t mx_h264_probe_parse_sps(mx_h264_probe_reader* r, mx_h264_probe_ctx* ctx);
int32_t mx_h264_probe_parse_pps(mx_h264_probe_reader* r, mx_h264_probe_ctx* ctx);
int32_t mx_h264_probe_parse_slice(mx_h264_probe_reader* r,
                                  mx_h264_probe_ctx* ctx,
                                  int32_t nal_unit_type,
                                  int32_t nal_ref_idc);
void mx_h264_probe_free(uint8_t* buffer);
void mx_h264_probe_init();
// Frees the context's records (its owner's destroy).
void mx_h264_probe_ctx_clear(mx_h264_probe_ctx* ctx);
