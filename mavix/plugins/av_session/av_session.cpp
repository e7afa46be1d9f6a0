#include "plugins/av_session/av_session.h"

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_qos_strategy.h"
#include "plugins/av_session/av_sess_qos.h"
#include "plugins/av_session/av_sess_reporter.h"
#include "plugins/av_session/av_track_users.h"

namespace {

mx_av_session* of(mx_cell* cell) {
  return cell ? static_cast<mx_av_session*>(cell->priv) : nullptr;
}

void* session_new(mx_cell* cell) {
  auto* s = static_cast<mx_av_session*>(mx_mem_alloc(sizeof(mx_av_session)));
  if (!s)
    return nullptr;
  // The pacer, the resends of parked packets and the session's own requests hand messages in
  // from threads of their own: a locked input takes them one after the other, where a busy one
  // refused the second unheard (a sound packet lost on its way to the connection).
  cell->flags |= MX_CELL_S_IN_LOCKED;
  if (mx_session_new(cell, &s->base) != 0) {
    mx_mem_free(s);
    return nullptr;
  }
  return s;
}

void session_destroy(mx_cell* cell) {
  if (mx_av_session* s = of(cell)) {
    mx_av_session_ctrl_free(&s->ctrl);
    mx_session_free(&s->base);
  }
  cell->priv = nullptr;
}

// Connected: the own tracks exist and the track users run. A failure turns the result to -1.
int32_t session_on_conn(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  auto* result = static_cast<int32_t*>(data);
  mx_av_session* s = of(cell);
  if (!s || !result || *result != 0)
    return 0;
  MX_LOGI("[SESSION] %s connected.", cell->id);
  auto* c = reinterpret_cast<mx_av_connector*>(s->base.connector);
  if (mx_av_track_users_on_connected(cell, c ? c->location : 0) != 0) {
    *result = MX_EFAIL;
    return MX_EFAIL;
  }
  return 0;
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
  if (int32_t rt = mx_session_setup(cell, params))
    return rt;
  if (int32_t rt = mx_av_track_users_create(cell))
    return rt;
  if (int32_t rt = mx_signal_connect(of(cell)->base.s_conn, session_on_conn, cell))
    return rt;
  // After the tracks' slot: the control road's connect slot sees a failed track creation.
  return mx_av_session_ctrl_setup(cell, &of(cell)->ctrl);
}

int32_t session_cycle_start(mx_cell* cell) {
  MX_LOGI("[SESSION] '%s' cycle start.", cell->id);
  return 0;
}

void session_cycle_stop(mx_cell* cell) {
  MX_LOGI("[SESSION] '%s' cycle stop.", cell->id);
  if (mx_av_session* s = of(cell))
    mx_av_session_ctrl_stop(&s->ctrl);
  // The connector says goodbye first; a goodbye still waiting for its answer takes the
  // connector out of the tree, so it outlives the session until the room answers.
  if (mx_av_session* s = of(cell); s && s->base.connector)
    mx_cell_cycle_stop(s->base.connector->cell);
  mx_session_stop(cell);
  mx_core_cell_purge(cell);
}

int32_t session_module_open() {
  for (const mx_cell_class* c :
       {&mx_av_connector_class, &mx_av_session_class, &mx_av_track_users_class,
        &mx_av_sess_qos_class, &mx_av_sess_reporter_class, &mx_qos_strategy_class}) {
    if (int32_t rt = mx_cell_class_register(c))
      return rt;
  }
  // The room protocol's tables (once per core), then the session's handlers of the room's
  // requests, called with the session once the room is entered.
  if (int32_t rt = mx_av_msg_tables_register())
    return rt;
  if (int32_t rt = mx_av_track_users_register_handlers())
    return rt;
  if (int32_t rt = mx_av_msg_set_handler(12, 356, mx_av_connector_on_common_channel))
    return rt;
  return mx_av_session_ctrl_register();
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
    session_module_open, module_close};
