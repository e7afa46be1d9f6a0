// The libuv network driver: one network thread "libuv_proc" owning every socket, and the TCP and
// UDP connection cells it makes (client, or a listener serving one peer), with TLS or DTLS.
#pragma once

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "net/mx_connection.h"
#include "net/mx_net_driver.h"

struct mx_call;
struct mx_cell_class;
struct mx_lock;
struct mx_module;
struct mx_ssl;
struct mx_thread;

struct mx_conn_libuv;

struct mx_libuv_driver {
  mx_net_driver base;
  mx_lock* wakeup;
  uv_async_t* async;
  std::deque<mx_conn_libuv*> pending;
  mx_thread* thread;
  uint8_t has_ipv4;
  uint8_t has_ipv6;
  std::atomic<uint8_t> stopped;
  uv_loop_t loop;
  uv_async_t async_handle;
};

struct mx_conn_libuv {
  mx_connection common;  // first: the core and the channel see the common part
  mx_ssl* ssl;
  std::atomic<int32_t> refs;
  mx_libuv_driver* drv;
  uv_loop_t* loop;
  uv_connect_t connect_req;
  uv_tcp_t listen_handle;
  union {
    uv_handle_t handle;
    uv_stream_t stream;
    uv_tcp_t tcp;
    uv_udp_t udp;
  } main;
  uv_timer_t timer;
  uv_getaddrinfo_t* resolve;
  sockaddr_storage peer;
  uint8_t peer_known;
  sockaddr_storage refused_from;  // the last sender the admission refused (logged once)
  uint32_t refused;
  uv_write_t write_req;
  uv_udp_send_t send_req;
  uv_buf_t write_buf;
  mx_msg* writing_msg;
  uint32_t write_count;
  uint32_t high_water;
  std::vector<mx_msg*> hs_msgs;  // handshake messages sent so far, kept for resending
  int32_t hs_retry;
  uint8_t hs_started;
  mx_msg* tls_in;
  mx_msg* tls_out;
  int64_t last_kick_us;
  mx_buffer* pool;
  mx_msg* udp_rx;
  // Network-thread state.
  uint8_t timer_inited;
  uint8_t main_inited;
  uint8_t listen_inited;
  int32_t handles_closing;
  uint8_t reading;
  std::atomic<uint8_t> closing;
  std::atomic<uint8_t> net_closed;
  uint8_t hs_complete;
  uint8_t connected_once;
  uint8_t ipv6;
  uint8_t resolved;
  std::atomic<uint8_t> writing;
  std::atomic<uint8_t> addr_updating;
  uint8_t write_failed;
  int64_t first_fail_s;
  int32_t last_fail_code;
  // Core-thread state.
  std::atomic<uint8_t> closed_by_user;
  uint16_t base_port;
  uint32_t port_attempt;
  int32_t retry_timer;
  mx_call* retry_call;
  uint8_t ended;
};

extern struct mx_module mx_libuv_module;
extern const mx_cell_class mx_libuv_driver_class;
extern const mx_cell_class mx_conn_libuv_class;

// Seconds a UDP connection keeps running through write failures.
constexpr int64_t kMxUdpWriteFailureAllowanceS = 17;
