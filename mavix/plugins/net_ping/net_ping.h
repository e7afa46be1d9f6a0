// Gateway ping: the cell "net-ping" measures the round-trip time to the default gateway with
// ICMP echo on threads of its own and publishes it as "network-info", in a periodic
// "event.custom" and in the status text.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct mx_call;
struct mx_cell;
struct mx_cell_class;
struct mx_lock;
struct mx_mutex;
struct mx_thread;
struct mx_module;
struct sockaddr_in;

// The socket the echo loop uses: an ICMP datagram socket where the system allows one, else a
// raw ICMP socket (root only). Tests install their own.
struct mx_ping_socket_ops {
  // Returns a non-blocking descriptor or -1; *raw tells whether replies carry the IP header.
  int (*open)(bool* raw);
  long (*send_to)(int fd, const void* data, unsigned long len, const sockaddr_in* to);
  long (*recv)(int fd, void* buf, unsigned long len);  // -1 with errno as recv()
  void (*close)(int fd);
};
void mx_ping_socket_ops_set(const mx_ping_socket_ops* ops);  // null: the system's

struct mx_ping_request {
  uint16_t seq;
  int64_t sent_ms;
};

struct mx_net_ping {
  mx_cell* cell;
  uint32_t gateway;  // network order
  bool gateway_known;
  int32_t rtt_ms;  // -1 unknown or lost
  uint32_t signal_strength;
  mx_thread* worker;
  mx_thread* background;
  mx_lock* data_lock;  // "net-ping-data"
  mx_mutex* ev_start;
  mx_mutex* ev_report;
  mx_mutex* ev_wait;
  std::atomic<bool> enabled;
  std::atomic<bool> show_tips;
  std::atomic<bool> lookup_allowed;
  std::atomic<bool> stopping;
  std::atomic<bool> bg_stopping;
  std::atomic<int32_t> sent;  // echo requests sent (tests and logs)
  // Periods, ms: the echo period, the reply time-out, the wait without a network, the event.
  int32_t period_ms;
  int32_t reply_timeout_ms;
  int32_t idle_ms;
  int32_t event_period_ms;
  int32_t event_timer;
  mx_call* event_call;
  std::vector<mx_ping_request> requests;  // background thread only
  uint16_t next_seq;
};

// Accepts an echo reply (IP header first when `raw`): whether it is ours and its sequence
// number is below `next_seq`, the next one to send.
bool mx_ping_reply_ok(const uint8_t* data,
                      long len,
                      bool raw,
                      uint16_t id,
                      uint16_t next_seq,
                      uint16_t* seq_out);
// Builds the 64-byte echo request.
void mx_ping_build_request(uint8_t out[64], uint16_t id, uint16_t seq);

extern const mx_cell_class mx_net_ping_class;
extern struct mx_module mx_net_ping_module;
