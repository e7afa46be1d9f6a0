#include "plugins/av_session/av_lan_link.h"

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_data_path.h"
#include "plugins/av_session/av_session.h"

namespace {

int32_t on_relay_packet(void* ctx, void* data) {
  return mx_av_connector_on_packet(static_cast<mx_av_connector*>(ctx), static_cast<mx_msg*>(data));
}

int32_t on_relay_sent(void* ctx, void* data) {
  return mx_av_connector_on_sent(ctx, data);
}

// The started video tracks' encoders start a new picture group: the path changed.
void force_keyframes(mx_av_connector* c) {
  mx_cell* session = c->base.cell->parent;
  mx_cell* channel = session ? session->parent : nullptr;
  for (const char* id : {"video-out", "sub-video-out"}) {
    mx_cell* t = channel ? mx_cell_find_child(channel, id) : nullptr;
    mx_cell* codec = t && mx_cell_is_started(t) ? mx_cell_find_child(t, "codec") : nullptr;
    if (codec)
      mx_cell_signal_emit(codec, "s_force_keyframe", nullptr);
  }
}

int32_t on_recovered(void* ctx, void*) {
  force_keyframes(static_cast<mx_av_connector*>(ctx));
  return 0;
}

void apply(mx_av_connector* c, mx_variant_s* v) {
  if (!c->in_room)
    return;
  bool send = mx_vdict_get_bool(v, "send", false);
  bool recv = mx_vdict_get_bool(v, "recv", false);
  bool was = c->lan_flags & kMxAvLanSend;
  c->lan_flags = static_cast<uint8_t>((c->lan_flags & ~(kMxAvLanSend | kMxAvLanRecv)) |
                                      (send ? kMxAvLanSend : 0) | (recv ? kMxAvLanRecv : 0));
  if (send != was) {
    if (send) {
      mx_cell_signal_bind_ctx(c->lan_relay, "s_sent", on_relay_sent, c);
      mx_cell_signal_bind_ctx(c->lan_relay, "s_recovered", on_recovered, c);
    } else {
      mx_cell_signal_unbind(c->lan_relay, "s_sent", on_relay_sent, c);
      mx_cell_signal_unbind(c->lan_relay, "s_recovered", on_recovered, c);
    }
  }
  force_keyframes(c);
  MX_LOGI("on_lan_relay send:%d,recv:%d", send ? 1 : 0, recv ? 1 : 0);
}

int32_t lan_link_on_enabled(void* ctx, void* data) {
  auto* p = static_cast<mx_property*>(data);
  apply(static_cast<mx_av_connector*>(ctx), p ? p->value : nullptr);
  return 0;
}

int32_t on_relay_destroy(void* ctx, void*) {
  mx_av_lan_detach(static_cast<mx_av_connector*>(ctx));
  return 0;
}

}  // namespace

void mx_av_lan_attach(mx_av_connector* c) {
  mx_cell* relay = mx_cell_find("lan-relay");
  mx_property* p = relay ? mx_cell_property_find(relay, "enabled") : nullptr;
  if (!p || c->lan_relay)
    return;
  c->lan_relay = relay;
  mx_property_watch(p, lan_link_on_enabled, c);
  mx_cell_signal_bind_ctx(relay, "s_out", on_relay_packet, c);
  mx_cell_signal_bind_ctx(relay, "s_destroy", on_relay_destroy, c);
}

void mx_av_lan_entered(mx_av_connector* c) {
  mx_property* p = c && c->lan_relay ? mx_cell_property_find(c->lan_relay, "enabled") : nullptr;
  if (!p)
    return;
  c->lan_flags |= kMxAvLanTell;
  apply(c, p->value);
}

void mx_av_lan_detach(mx_av_connector* c) {
  mx_cell* relay = c ? c->lan_relay : nullptr;
  if (!relay)
    return;
  if (mx_property* p = mx_cell_property_find(relay, "enabled"))
    mx_property_unwatch(p, lan_link_on_enabled, c);
  for (auto [name, fn] : {std::pair<const char*, mx_signal_fn>{"s_out", on_relay_packet},
                          {"s_destroy", on_relay_destroy},
                          {"s_sent", on_relay_sent},
                          {"s_recovered", on_recovered}})
    mx_cell_signal_unbind(relay, name, fn, c);
  c->lan_relay = nullptr;
  c->lan_flags = static_cast<uint8_t>(c->lan_flags & ~(kMxAvLanSend | kMxAvLanRecv));
}

bool mx_av_lan_send(mx_av_connector* c, mx_msg* m, int* rt) {
  if (!c->lan_relay || !(c->lan_flags & kMxAvLanSend) || !(m->flags & MX_MSG_RAW))
    return false;
  MX_LOGD("[AV_CONNECTOR] Lan. seq = %u", c->message_seq);
  m->flags |= MX_MSG_LAN_RELAY;
  *rt = mx_cell_signal_emit(c->lan_relay, "s_in", m);
  return true;
}

void mx_av_report_stream(mx_av_connector* c, mx_msg* m, bool out) {
  if (!c || !m || !c->base.cell || (c->base.flags & MX_CONNECTOR_BACK))
    return;
  mx_cell* session = c->base.cell->parent;
  auto* s = session ? static_cast<mx_av_session*>(session->priv) : nullptr;
  mx_cell* reporter = s ? s->ctrl.reporter : nullptr;
  if (reporter)
    mx_cell_signal_emit(reporter, out ? "s_stream_out" : "s_stream_in", m);
}
