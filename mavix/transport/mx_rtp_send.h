// "packet-sender.rtp": the packet sender with the stream's RTCP session: sender reports and XR
// round-trip blocks after sent packets, and the feedback that comes back (round trips,
// acknowledgements, NACK requests).
#pragma once

#include "base/mx_time.h"
#include "transport/mx_packet_sender.h"

struct mx_rtcp_session;

struct mx_rtp_sender : mx_packet_sender {
  mx_rtcp_session* rtcp = nullptr;
  uint32_t own_ssrc = 0;
  uint32_t last_rrtr = 0;  // middle 32 bits of the peer's last RRTR, 0 none
  mx_ntp_time rrtr_arrival{};
};

mx_rtp_sender* mx_rtp_sender_of(mx_cell* cell);

extern const mx_cell_class mx_rtp_sender_class;
