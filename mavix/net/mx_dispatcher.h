// The message dispatcher: sends requests through a channel, keeps them until their response
// arrives, retransmits them, reports time-outs, parks repeated latest-only requests and hands
// received messages to their descriptor's handler. Also the id-indexed "disp" signal table.
#pragma once

#include <cstdint>

#include "base/mx_signal.h"

struct mx_call;
struct mx_msg;
struct mx_signal;
struct mx_tree;

enum : uint32_t {
  MX_DISPATCHER_NO_TIMEOUT_REPORT = 0x1,
  MX_DISPATCHER_FORWARD = 0x2,
};

struct mx_msg_dispatcher {
  void* send_ctx;
  void* handler_ctx;
  mx_tree* pending;
  mx_tree* latest;
  int32_t (*send)(void* send_ctx, mx_msg* message);
  int32_t (*forward)(void* handler_ctx, mx_msg* message);
  int32_t (*auto_reply)(void* handler_ctx, mx_msg* message);
  uint32_t flags;
};

// The timers the dispatcher arms (core timers by default); tests install a driven pair.
struct mx_net_timers {
  int32_t (*add)(mx_call* call, int64_t delay_us);
  int32_t (*cancel)(int32_t id);
  // Seconds of the network layer's clock (the UDP write-failure allowance); null: the engine's.
  int64_t (*now_s)();
};
int64_t mx_net_now_s();
void mx_net_timers_set(const mx_net_timers* timers);  // null restores the core's
const mx_net_timers* mx_net_timers_get();

mx_msg_dispatcher* mx_msg_dispatcher_new(void* send_ctx, void* handler_ctx);
void mx_msg_dispatcher_free(mx_msg_dispatcher* d);
int32_t mx_msg_dispatcher_send(mx_msg_dispatcher* d, mx_msg* message);
int32_t mx_msg_dispatcher_receive(mx_msg_dispatcher* d, mx_msg* message);
uint32_t mx_msg_dispatcher_pending_count(const mx_msg_dispatcher* d);

struct mx_msg_disp_table {
  uint16_t family;
  mx_signal* slots[10048];
};

mx_msg_disp_table* mx_msg_disp_table_new(uint16_t family);
bool mx_msg_disp_connect(mx_msg_disp_table* t, uint32_t id, mx_signal_fn slot, void* context);
void mx_msg_disp_disconnect(mx_msg_disp_table* t, uint32_t id, mx_signal_fn slot, void* context);
int32_t mx_msg_disp_emit(mx_msg_disp_table* t, mx_msg* message);
void mx_msg_disp_table_free(mx_msg_disp_table* t);
