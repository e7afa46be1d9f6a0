// Process-wide settings of the network layer. The defaults are the values the
// connections were designed with; tests shorten the periods and add the test
// CA so they never wait for real seconds or switch verification off.
#pragma once

#include <cstddef>
#include <string>

namespace lumora::base {

struct NetSettings {
  // PEM file of extra trusted roots, used beside the system's trust store.
  std::string tls_ca_file;
  // Covers name resolution and the TCP connect.
  int tcp_connect_timeout_ms = 5000;
  // WebSocket keep-alive: a ping every interval; the socket ends after this
  // many periods without a pong.
  int ws_ping_interval_ms = 2000;
  int ws_ping_max_missed = 5;
  // How long Close waits for the peer's answering close frame.
  int ws_close_wait_ms = 1000;
  // The largest WebSocket message taken in, fragments together; a longer one ends the socket
  // with 1009. The casting channel carries JSON signalling, far below it.
  size_t ws_max_message = size_t{16} << 20;
};

NetSettings GetNetSettings();
void SetNetSettings(const NetSettings& settings);

}  // namespace lumora::base
