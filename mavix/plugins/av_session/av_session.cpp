#include "plugins/av_session/av_session.h"

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_session/av_connector.h"

namespace {

mx_av_session* of(mx_cell* cell) {
  return cell ? static_cast<mx_av_session*>(cell->priv) : nullptr;
}

void* session_new(mx_cell* cell) {
  auto* s = static_cast<mx_av_session*>(mx_mem_alloc(sizeof(mx_av_session)));
  if (!s)
    return nullptr;
  cell->flags |= MX_CELL_S_IN;
  if (mx_session_new(cell, &s->base) != 0) {
    mx_mem_free(s);
    return nullptr;
  }
  return s;
}

void session_destroy(mx_cell* cell) {
  if (mx_av_session* s = of(cell))
    mx_session_free(&s->base);
  cell->priv = nullptr;
}

int32_t session_setup(mx_cell* cell, mx_variant_s* params) {
  if (!of(cell))
    return MX_EFAIL;
  if (mx_session_check_params(params) != 0)
    return MX_EINVAL;
  mx_variant_s* connector = mx_variant_new_dict();
  mx_vdict_set_str(connector, "type", "av_connector");
  mx_variant_s* channel = mx_variant_new_dict();
  mx_vdict_set_str(channel, "type", "net-channel");
  mx_vdict_set(connector, "channel", channel);
  mx_variant_release(channel);
  mx_vdict_set(params, "connector", connector);
  mx_variant_release(connector);
  return mx_session_setup(cell, params);
}

int32_t session_cycle_start(mx_cell* cell) {
  MX_LOGI("[SESSION] '%s' cycle start.", cell->id);
  return 0;
}

void session_cycle_stop(mx_cell* cell) {
  MX_LOGI("[SESSION] '%s' cycle stop.", cell->id);
  // The connector says goodbye first; a goodbye still waiting for its answer takes the
  // connector out of the tree, so it outlives the session until the room answers.
  if (mx_av_session* s = of(cell); s && s->base.connector)
    mx_cell_cycle_stop(s->base.connector->cell);
  mx_session_stop(cell);
}

int32_t module_open() {
  for (const mx_cell_class* c : {&mx_av_connector_class, &mx_av_session_class}) {
    if (int32_t rt = mx_cell_class_register(c))
      return rt;
  }
  // The room protocol's tables (once per core), then the session's handlers of the room's
  // requests, called with the session once the room is entered.
  if (int32_t rt = mx_av_msg_tables_register())
    return rt;
  return mx_av_msg_set_handler(12, 356, mx_av_connector_on_common_channel);
}

void module_close() {}

__attribute__((constructor)) void install_av_session() {
  mx_module_install(&mx_av_session_module);
}

}  // namespace

const mx_cell_class mx_av_session_class = {"av_session",      session_new,         session_destroy,
                                           session_setup,     session_cycle_start, nullptr,
                                           session_cycle_stop};

mx_module mx_av_session_module = {
    "av_session_module", "av_session", "room session: connector and session", "mavix", 0,
    module_open,         module_close};
