#include "transport/mx_congestion_ctrl.h"

#include <atomic>
#include <cstdlib>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"

namespace {

mx_congestion_ctrl* cc_base_of(mx_cell* cell) {
  return cell ? static_cast<mx_congestion_ctrl*>(cell->priv) : nullptr;
}

int32_t cc_on_input(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_congestion_ctrl* b = cc_base_of(cell);
  return b && b->input ? b->input(cell, data) : 0;
}

void speed_timer(mx_cell* cell) {
  if (mx_congestion_ctrl_poll_speed(cell) == 0)
    mx_cell_timer_start(cell, speed_timer, 1000000);
}

// The channel's "session": the controller sits under the send control, under the channel.
mx_cell* find_session(mx_cell* cell) {
  mx_cell* channel = cell->parent ? cell->parent->parent : nullptr;
  return channel ? mx_cell_find_child(channel, "session") : nullptr;
}

void* cc_new(mx_cell* cell) {
  auto* b = static_cast<mx_congestion_ctrl*>(mx_mem_alloc(sizeof(mx_congestion_ctrl)));
  if (b)
    mx_congestion_ctrl_init(cell, b);
  return b;
}

void cc_destroy(mx_cell* cell) {
  mx_mem_free(cell->priv);
  cell->priv = nullptr;
}

int32_t cc_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_congestion_ctrl_setup(cell, params);
}

}  // namespace

void mx_congestion_ctrl_init(mx_cell* cell, mx_congestion_ctrl* b) {
  b->cell = cell;
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN | MX_CELL_S_OUT;
}

int32_t mx_congestion_ctrl_setup(mx_cell* cell, void*) {
  if (!cell || !cell->s_in)
    return MX_EFAIL;
  return mx_signal_connect(cell->s_in, cc_on_input, cell) == 0 ? MX_OK : MX_EFAIL;
}

int32_t mx_congestion_ctrl_start(mx_cell* cell) {
  return mx_cell_timer_start(cell, speed_timer, 1000000) >= 0 ? MX_OK : MX_EFAIL;
}

void mx_congestion_ctrl_stop(mx_cell* cell) {
  mx_cell_timer_stop(cell, speed_timer);
}

int32_t mx_congestion_ctrl_poll_speed(mx_cell* cell) {
  mx_congestion_ctrl* b = cc_base_of(cell);
  if (!b)
    return MX_EFAIL;
  if (!b->session)
    b->session = find_session(cell);
  mx_property* p = b->session ? mx_cell_property_find(b->session, "speed-kpbs") : nullptr;
  if (!p)
    return MX_EFAIL;
  // Read through the session's read handler, which fills in the link's current rates.
  mx_variant_s* v = mx_property_get_value(p);
  if (mx_variant_type(v) != MX_VT_DICT) {
    mx_variant_release(v);
    return MX_EFAIL;
  }
  uint32_t send = mx_vdict_get_uint32(v, "send", 0);
  uint32_t recv = mx_vdict_get_uint32(v, "recv", 0);
  mx_variant_release(v);
  // Read on core thread, used by the controller's input on a pool thread.
  std::atomic_ref<uint32_t>(b->send_kbps).store(send, std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(b->recv_kbps).store(recv, std::memory_order_relaxed);
  MX_LOGD("congestion ctrl measurement[socket throughput] @ %llu @ %u @ %u",
          static_cast<unsigned long long>(mx_time_now_ms()), send, recv);
  return 0;
}

uint32_t mx_congestion_ctrl_send_kbps(mx_congestion_ctrl* b) {
  return b ? std::atomic_ref<uint32_t>(b->send_kbps).load(std::memory_order_relaxed) : 0;
}

uint32_t mx_congestion_ctrl_recv_kbps(mx_congestion_ctrl* b) {
  return b ? std::atomic_ref<uint32_t>(b->recv_kbps).load(std::memory_order_relaxed) : 0;
}

double mx_congestion_ctrl_loss_origin(mx_cell* cell) {
  mx_property* stat = cell->parent ? mx_cell_property_find(cell->parent, "send-stat") : nullptr;
  if (!stat)
    return 0;
  mx_variant_s* v = mx_property_peek(stat);
  // The send control stores a float; a double read of it would take the float's bits for a
  // denormal next to 0, and the controller would never see a loss.
  const mx_variant_s* e = mx_vdict_peek(v, "loss_origin");
  double loss = 0;
  if (mx_variant_type(e) == MX_VT_FLOAT)
    loss = mx_variant_get_float(e);
  else if (mx_variant_type(e) == MX_VT_DOUBLE)
    loss = mx_variant_get_double(e);
  mx_variant_release(v);
  return loss;
}

const mx_cell_class mx_congestion_ctrl_class = {
    "congestion-ctrl",      cc_new, cc_destroy, cc_setup, mx_congestion_ctrl_start, nullptr,
    mx_congestion_ctrl_stop};
