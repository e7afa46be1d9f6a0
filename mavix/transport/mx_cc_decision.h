// The congestion controller's decision record, read by the pacer and the bitrate control.
#pragma once

#include <cstdint>

struct mx_cc_decision {
  uint32_t pacing_rate;      // kbps
  uint32_t padding_rate;     // kbps
  uint32_t encoder_bitrate;  // bit/s
  uint32_t estimated_rate;   // kbps
  uint32_t sending_rate;     // kbps
  uint32_t flight_bytes;
  uint32_t unsent_bytes;
  uint32_t loss;  // 1/100 %
  uint32_t cc_coef;
  uint32_t ssrc;
  int32_t controller_word;
  int32_t not_valid;
  uint8_t app_limited;
  uint8_t heavy_loss;
  uint8_t loss_percent;
  uint8_t alg_type;
};
