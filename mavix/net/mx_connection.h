// The common part of every connection cell: parameters, locks, signals, queues, rate windows
// and the start/stop logic that the network drivers share, and the pluggable cryptor.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/mx_msg.h"

struct mx_cell;
struct mx_lock;
struct mx_rate;
struct mx_signal;
struct mx_string;
struct mx_variant_s;
struct mx_connection;

struct mx_cryptor {
  std::atomic<uint64_t> ref;
  void* owner;
  void* session;
  void* further;
  mx_buffer* cached;  // messages received before the secure channel was ready
  void (*free_fn)(mx_cryptor* c);
  int32_t (*flush)(mx_cryptor* c, mx_msg* out);
  int32_t (*connect)(mx_cryptor* c, mx_msg* message);
  int32_t (*encode)(mx_cryptor* c, mx_msg* message, mx_msg* out);
  int32_t (*decode)(mx_cryptor* c, mx_msg* received, mx_msg* out);
  void* data;
};

void mx_cryptor_ref(mx_cryptor* c);
void mx_cryptor_unref(mx_cryptor* c);

// The framing hook: returns 0 to wait, the length of the first message, or a negative error;
// *skip says how many leading bytes to discard first.
using mx_partial_fn = int32_t (*)(mx_connection* c, mx_buffer* chain, uint32_t* skip);

struct mx_connection {
  mx_cell* cell;
  char* name;
  char* url;
  uint16_t port;
  char* bind_ip;
  uint16_t local_port;
  uint16_t port_range;
  void* driver;
  mx_signal* s_peer;
  mx_signal* s_conn;
  mx_signal* s_read;
  mx_signal* s_sent;
  void* conn_callback;
  mx_msg_queue queue;
  mx_rate* sent_window;
  mx_rate* recv_window;
  uint32_t send_rate;
  uint32_t recv_rate;
  uint32_t pending_snapshot;
  uint32_t dropped_snapshot;
  uint32_t snd_buf_size;
  uint32_t recv_buf_size;
  int32_t last_error;
  uint64_t counter;
  uint32_t msg_size;
  uint32_t msg_min;
  uint32_t retry_interval;
  uint32_t retry_conn;
  uint32_t retry_count;
  int32_t timeout;
  uint32_t keep_interval;
  uint32_t keep_count;
  bool notify_sent;
  mx_cryptor* cryptor;
  uint32_t hs_seq;
  int32_t ssl_retry_interval;
  int32_t ssl_retry;
  uint8_t tls_done_once;
  uint8_t ssl_client;
  uint8_t ssl_server;
  uint8_t ssl_lan_peer;  // the peer is another engine (LAN relay), not an access server
  uint8_t ssl_once;
  uint8_t conn_emitted;
  uint8_t connected_event;
  uint8_t peer_connected;
  uint8_t udp;
  uint8_t listen;
  uint8_t bind;
  uint8_t peer_reported;
  uint8_t running;
  uint8_t url_addr;
  uint8_t ipv4_conv;
  uint8_t keep_alive;
  uint8_t verify_peer;
  // A listener's admission, settable from any thread (mx_connection_admit): once set,
  // datagrams are heard only from the admitted IPv4 host (any port: the peer sends from a
  // channel of its own); 0 admits nobody.
  std::atomic<uint8_t> admit_set;
  std::atomic<uint32_t> admit_ipv4;  // network order
  uint8_t recovered;
  uint8_t direct_read;
  uint8_t closed;
  uint8_t start_requested;
  uint8_t stop_requested;
  int32_t (*request)(mx_connection* c);
  mx_partial_fn partial;
  int32_t (*send)(mx_connection* c, mx_msg* message);
  const char* (*error_text)(int32_t code);
};

void mx_connection_init(mx_connection* c, mx_cell* cell);
int32_t mx_connection_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_connection_start(mx_cell* cell);
void mx_connection_cycle_once(mx_cell* cell);
void mx_conn_libuv_cycle_stop(mx_cell* cell);
void mx_connection_cleanup(mx_connection* c);
// Updates the connection's rate snapshot from its windows (time in ms, 0 = now).
void mx_connection_count(mx_connection* c, bool sent, uint32_t bytes, int64_t now_ms);

// Admits only the IPv4 host `ip` (nullptr or "" admits nobody; text that does not parse is
// logged and admits nobody). Any thread.
void mx_connection_admit(mx_connection* c, const char* ip);
// Whether a datagram from `from` may be heard: always while no admission was set.
bool mx_connection_admits(const mx_connection* c, const struct sockaddr* from);

mx_string* mx_ipv4_to_text(uint32_t address);
int32_t mx_ipv4_from_text(const char* text, uint32_t* out);
