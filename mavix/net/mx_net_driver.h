// The first part of every network driver cell: its description, its state signal and the
// operation that makes connections.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_connection;
struct mx_signal;
struct mx_variant_s;

enum : uint8_t {
  MX_NET_DRIVER_STOPPED = 0x1,
};

struct mx_net_driver {
  mx_cell* cell;
  char* description;
  void* reserved;
  mx_signal* s_net_state;
  int32_t (*create_conn)(mx_net_driver* driver, mx_connection** out, mx_variant_s* params);
  uint8_t flags;
};

void mx_net_driver_init(mx_net_driver* base, mx_cell* cell);
int32_t mx_net_driver_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_net_driver_start(mx_cell* cell);
void mx_net_driver_stop(mx_cell* cell);
void mx_net_driver_free(mx_net_driver* base);
int32_t mx_net_driver_create_conn(mx_net_driver* base, mx_connection** out, mx_variant_s* params);
