// The congestion-control base ("congestion-ctrl"): a specialised controller calls
// mx_congestion_ctrl_init from its new entry and fills the input slot; the base passes every
// acknowledged packet of s_in to it and keeps the session's socket throughput, read each second.
#pragma once

#include <cstdint>

struct mx_cell;
struct mx_cell_class;

struct mx_congestion_ctrl {
  mx_cell* cell;
  mx_cell* session;  // looked up once
  uint32_t send_kbps;
  uint32_t recv_kbps;
  int32_t (*input)(mx_cell* cell, void* data);
};

// Back pointer and cell flags (pool task, plain s_in and s_out) for a specialised class.
void mx_congestion_ctrl_init(mx_cell* cell, mx_congestion_ctrl* base);
int32_t mx_congestion_ctrl_setup(mx_cell* cell, void* params);
int32_t mx_congestion_ctrl_start(mx_cell* cell);
void mx_congestion_ctrl_stop(mx_cell* cell);
// One throughput reading from the session's "speed-kpbs" (core thread); -1 without session or
// property.
int32_t mx_congestion_ctrl_poll_speed(mx_cell* cell);
// The latest socket send throughput, from any thread.
uint32_t mx_congestion_ctrl_send_kbps(mx_congestion_ctrl* base);
// The latest socket receive throughput, from any thread.
uint32_t mx_congestion_ctrl_recv_kbps(mx_congestion_ctrl* base);
// The send control's fraction lost, from its latest statistics (0 without them).
double mx_congestion_ctrl_loss_origin(mx_cell* cell);

extern const mx_cell_class mx_congestion_ctrl_class;
