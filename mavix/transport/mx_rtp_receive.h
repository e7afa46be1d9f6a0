// The RTP specialisations of the receive road's packet receiver and packet deliver.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/mx_time.h"
#include "transport/mx_receive_path.h"

struct mx_rtcp_session;

struct mx_rtp_receiver : mx_packet_receiver {
  mx_rtcp_session* session = nullptr;
  // The receive path and the NACK controller's runs both queue into the session and send it.
  std::mutex session_lock;
  uint8_t media = 0;  // one of MX_RECEIVER_*
  void* media_state = nullptr;
  uint32_t last_rrtr = 0;  // middle 32 bits of the peer's last RRTR, 0 none
  mx_ntp_time rrtr_arrival{};
  int32_t (*hand_on)(mx_cell* cell, mx_frame_packet* packet) = nullptr;
};

mx_rtp_receiver* mx_rtp_receiver_of(mx_cell* cell);
// Round trip in ms from a DLRR item (its last RR and delay) at NTP time `now`.
uint32_t mx_rtt_from_dlrr(mx_ntp_time now, uint32_t last_rr, uint32_t delay);

extern const mx_cell_class mx_rtp_receiver_class;
extern const mx_cell_class mx_rtp_deliver_class;
