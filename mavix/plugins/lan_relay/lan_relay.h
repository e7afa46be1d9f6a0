// The LAN relay (module "lan_relay_module", cell "lan-relay" under the root, class
// "lan_relay_driver"): media straight between two engines of one network. Each engine listens
// on a UDP host channel bound to the interface it reports in "host-addr"; given a peer address
// it opens a UDP peer channel to the other engine's host channel. Heartbeats over the channels
// measure the round trip, switch relaying on and off and estimate the clock offset between the
// engines for end-to-end delay figures.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_cell_class;
struct mx_module;

// The published clock delta while no estimate exists.
constexpr int64_t kMxRelayDeltaUnknown = -1234567123;

// Heartbeat wire format (big-endian; 5, 38, kind, ..., 6).
struct mx_relay_heartbeat {
  uint16_t kind;       // 1 request, 2 response, 3 clock delta
  uint16_t second;     // the field after the leading 5: 38 in every kind
  uint32_t seq;        // kinds 1, 2
  uint64_t send_us;    // kinds 1, 2: the sender's send time
  uint64_t nrecv;      // kind 2: the responder's received messages
  uint32_t rtt_us;     // kind 1: the sender's send-rtt
  bool has_recv_time;  // kind 2: the responder's receive time follows
  uint64_t recv_us;
  int64_t delta_ms;  // kind 3
};

// Writes a heartbeat; the byte count (30, 38 or 14), or 0 when it does not fit.
size_t mx_relay_heartbeat_write(const mx_relay_heartbeat& h, uint8_t* out, size_t room);
// Reads one; false for anything that is not a heartbeat of the three kinds.
bool mx_relay_heartbeat_read(const uint8_t* data, size_t n, mx_relay_heartbeat* out);

// The clock estimator of the relay (ms): feeds one sample, returns whether it moved.
struct mx_relay_clock {
  double smoothed_rtt = 0;
  bool known = false;
  double estimate = 0;
  bool feed(int64_t send2recv_ms, int64_t rtt_ms);
};

// The end-to-end delay average (ms).
struct mx_relay_e2e {
  int64_t avg = -1;
  uint64_t sum = 0;
  uint64_t count = 0;
  void feed(uint32_t sample_ms);
  uint64_t whole() const { return count ? sum / count : 0; }
};

extern const mx_cell_class mx_lan_relay_class;
extern mx_module mx_lan_relay_module;
