#include "net/mx_net_driver.h"

#include <cstdlib>

#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"

namespace {

mx_net_driver* base_of(mx_cell* cell) {
  return cell ? static_cast<mx_net_driver*>(cell->priv) : nullptr;
}

// The network layer's start hook: nothing to prepare yet.
int32_t net_layer_init() {
  return 0;
}

}  // namespace

void mx_net_driver_init(mx_net_driver* base, mx_cell* cell) {
  base->cell = cell;
  base->s_net_state = mx_cell_signal_new(cell, "s_net_state");
}

int32_t mx_net_driver_setup(mx_cell* cell, mx_variant_s* params) {
  mx_net_driver* base = base_of(cell);
  if (!base)
    return MX_EFAIL;
  free(base->description);
  const char* d = mx_vdict_get_str(params, "description", nullptr);
  base->description = d ? mx_strdup(d) : nullptr;
  return 0;
}

int32_t mx_net_driver_start(mx_cell* cell) {
  mx_net_driver* base = base_of(cell);
  if (!base)
    return MX_EFAIL;
  net_layer_init();
  base->flags &= static_cast<uint8_t>(~MX_NET_DRIVER_STOPPED);
  mx_signal_emit(base->s_net_state, const_cast<char*>("start"));
  return 0;
}

void mx_net_driver_stop(mx_cell* cell) {
  mx_net_driver* base = base_of(cell);
  if (!base)
    return;
  base->flags |= MX_NET_DRIVER_STOPPED;
  mx_signal_emit(base->s_net_state, const_cast<char*>("closed"));
}

void mx_net_driver_free(mx_net_driver* base) {
  if (!base)
    return;
  free(base->description);
  base->description = nullptr;
}

int32_t mx_net_driver_create_conn(mx_net_driver* base, mx_connection** out, mx_variant_s* params) {
  if (!base || !out || !base->create_conn)
    return MX_EINVAL;
  int32_t rt = base->create_conn(base, out, params);
  if (rt == 0 && *out)
    mx_cell_add_child(base->cell, (*out)->cell);
  return rt;
}
