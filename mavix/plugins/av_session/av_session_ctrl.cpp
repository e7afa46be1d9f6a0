#include "plugins/av_session/av_session_ctrl.h"

#include <atomic>
#include <cstdlib>

#include "base/mx_call.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"
#include "net/mx_session.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_config/brondel_ctrl.h"
#include "plugins/av_protos/int_msgs.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_fast_ctrl.h"
#include "plugins/av_session/av_sess_qos.h"
#include "plugins/av_session/av_sess_reporter.h"
#include "plugins/av_session/av_session.h"
#include "plugins/av_session/av_track_users.h"

namespace {

constexpr int64_t kAvStateRetryUs = 15LL * 1000 * 1000;
constexpr int64_t kSubStateRetryUs = 5LL * 1000 * 1000;
constexpr uint32_t kChangeAvStateReq = 37;
constexpr uint32_t kChangeAvStateRsp = 38;
constexpr uint32_t kSubStartReq = 123;
constexpr uint32_t kSubStartRsp = 124;
constexpr uint32_t kSubStopReq = 125;
constexpr uint32_t kSubStopRsp = 126;
constexpr uint32_t kChangeAbilityReq = 441;
constexpr uint32_t kChangeAbilityRes = 442;
constexpr uint32_t kRedirectReq = 799;

mx_av_session* ctrl_session_of(mx_cell* cell) {
  return cell ? static_cast<mx_av_session*>(cell->priv) : nullptr;
}

mx_av_session_ctrl* ctrl_of(mx_cell* cell) {
  mx_av_session* s = ctrl_session_of(cell);
  return s ? &s->ctrl : nullptr;
}

mx_av_connector* connector_of(mx_av_session_ctrl* ctrl) {
  mx_av_session* s = ctrl_session_of(ctrl ? ctrl->cell : nullptr);
  return s && s->base.connector ? reinterpret_cast<mx_av_connector*>(s->base.connector) : nullptr;
}

bool connected(mx_av_session_ctrl* ctrl) {
  mx_av_connector* c = connector_of(ctrl);
  return c && c->in_room;
}

mx_cell* ctrl_channel_of(mx_av_session_ctrl* ctrl) {
  return ctrl && ctrl->cell ? ctrl->cell->parent : nullptr;
}

mx_cell* channel_child(mx_av_session_ctrl* ctrl, const char* id) {
  mx_cell* ch = ctrl_channel_of(ctrl);
  return ch ? mx_cell_find_child(ch, id) : nullptr;
}

int32_t send(mx_av_session_ctrl* ctrl, mx_msg* m) {
  mx_av_connector* c = connector_of(ctrl);
  int32_t rt = c ? mx_av_connector_send(c, m) : MX_EFAIL;
  mx_msg_unref(m);
  return rt;
}

// The own tracks start and stop with the room's answers.
int32_t track_start(mx_av_session_ctrl* ctrl, const char* id) {
  mx_cell* t = channel_child(ctrl, id);
  if (!t) {
    MX_LOGW("[SESSION] %s no track %s to start.", ctrl->cell->id, id);
    return MX_ENOTFOUND;
  }
  int32_t rt = mx_cell_cycle_start(t);
  if (rt != 0 && rt != MX_EPENDING)
    MX_LOGW("[SESSION] %s track %s did not start[%d].", ctrl->cell->id, id, rt);
  return rt;
}

void track_stop(mx_av_session_ctrl* ctrl, const char* id) {
  if (mx_cell* t = channel_child(ctrl, id))
    mx_cell_cycle_stop(t);
}

void lan_send(bool on) {
  if (mx_cell* relay = mx_cell_find("lan-relay")) {
    bool v = on;
    mx_cell_signal_emit(relay, "s_send", &v);
  }
}

// ---- av state

void send_av_state(mx_av_session_ctrl* ctrl) {
  MX_LOGI("[CONNECTOR] '%s' change av state start. state[%d]", ctrl->cell->id, ctrl->req_av_state);
  auto* b = static_cast<mx_int_flag_value*>(mx_av_msg_new_body(kChangeAvStateReq, 0));
  if (!b)
    return;
  b->flag = ctrl->req_av_state;
  b->value = static_cast<uint32_t>(ctrl->av_state);
  mx_msg* m = b->prefix.message;
  m->flags |= MX_MSG_LATEST_ONLY;
  send(ctrl, m);
}

void av_state_retry(mx_cell* cell) {
  mx_av_session_ctrl* ctrl = ctrl_of(cell);
  if (!ctrl || !connected(ctrl) || ctrl->req_av_state != 3)
    return;
  send_av_state(ctrl);
  mx_cell_timer_start(cell, av_state_retry, kAvStateRetryUs);
}

void send_sub_state(mx_av_session_ctrl* ctrl) {
  static const uint32_t kSubValue[] = {1, 3, 2};
  int32_t i = ctrl->sub_index - 2;
  uint32_t value = i >= 0 && i < 3 ? kSubValue[i] : 0;
  MX_LOGI("[CONNECTOR] '%s' change av sub state start. state[%d]", ctrl->cell->id,
          ctrl->req_sub_state);
  uint32_t id = ctrl->req_sub_state == 1 ? kSubStartReq : kSubStopReq;
  auto* b = static_cast<mx_int_pair*>(mx_av_msg_new_body(id, 0));
  if (!b)
    return;
  b->a = value;
  mx_msg* m = b->prefix.message;
  m->flags |= MX_MSG_LATEST_ONLY;
  send(ctrl, m);
}

void sub_state_retry(mx_cell* cell) {
  mx_av_session_ctrl* ctrl = ctrl_of(cell);
  if (!ctrl || !connected(ctrl) || ctrl->req_sub_state != 1)
    return;
  send_sub_state(ctrl);
  mx_cell_timer_start(cell, sub_state_retry, kSubStateRetryUs);
}

void report_sharing(mx_av_session_ctrl* ctrl, bool sharing) {
  bool was = ctrl->sharing;
  ctrl->sharing = sharing;
  if (was != sharing && ctrl->reporter)
    mx_cell_signal_emit(ctrl->reporter, "s_on_report", nullptr);
}

int32_t result_of(mx_msg* m) {
  if (m->status != 0)
    return m->status;
  auto* b = static_cast<mx_msg_body*>(m->body);
  return b ? b->result : 0;
}

int32_t on_av_state_rsp(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  if (!ctrl || !m)
    return MX_EINVAL;
  int32_t result = result_of(m);
  MX_LOGI("[SESSION] %s change av state done[%d].", ctrl->cell->id, result);
  auto* b = static_cast<mx_int_pair*>(m->body);
  if (result != 0 || !b)
    return 0;
  int32_t start = 0;
  bool started = false;
  switch (b->a) {
    case 1:
    case 3:
      ctrl->av_state = b->a == 1 ? 3 : 1;
      start = track_start(ctrl, "video-out");
      started = true;
      break;
    case 2:
    case 4:
      ctrl->av_state = 2;
      track_stop(ctrl, "video-out");
      break;
    case 5:
      if (ctrl->av_state == 1) {
        ctrl->av_state = 2;
        track_stop(ctrl, "video-out");
      }
      break;
    default:
      break;
  }
  if (started && start != 0 && start != MX_EPENDING && start != MX_EBUSY)
    mx_av_session_change_av_state(ctrl, 1);
  return 0;
}

int32_t on_sub_start_rsp(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  if (!ctrl || !m)
    return MX_EINVAL;
  int32_t result = result_of(m);
  MX_LOGD("[CONNECTOR] '%s' change av sub state done[%d]", ctrl->cell->id, result);
  if (result == MX_ETIMEDOUT && ctrl->req_sub_state == 1)
    return 0;  // the retry timer asks again
  if (result != 0) {
    track_stop(ctrl, "sub-video-out");
    lan_send(false);
    return 0;
  }
  int32_t start = track_start(ctrl, "sub-video-out");
  if (start == 0) {
    mx_cell* track = channel_child(ctrl, "sub-video-out");
    mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
    mx_variant_s* lan = mx_cast_get_property("lan-relay.enabled");
    bool lan_on = mx_variant_type(lan) == MX_VT_DICT && mx_vdict_get_bool(lan, "send", false);
    mx_variant_release(lan);
    if (codec && lan_on) {
      bool v = true;
      mx_cell_signal_emit(codec, "s_video_lanrelay", &v);
    }
    if (mx_cell_find("lan-relay"))
      lan_send(true);
  }
  report_sharing(ctrl, true);
  if (start != 0 && start != MX_EBUSY)
    mx_av_session_change_av_sub_state(ctrl, 2, ctrl->sub_index);
  return 0;
}

int32_t on_sub_stop_rsp(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  if (!ctrl || !m)
    return MX_EINVAL;
  MX_LOGI("[CONNECTOR] 0x7d_0x7e rsp %d", result_of(m));
  track_stop(ctrl, "sub-video-out");
  lan_send(false);
  report_sharing(ctrl, false);
  return 0;
}

// ---- ability

int32_t on_ability_rsp(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  if (!ctrl || !m)
    return MX_EINVAL;
  int32_t result = result_of(m);
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_str(ev, "source", "channel");
  mx_vdict_set_str(ev, "type", "role-changed");
  mx_vdict_set_int32(ev, "err", result);
  mx_vdict_set_str(ev, "err-msg", result == 0 ? "success" : "error");
  MX_EVENT_FIRE("event.channel", ev, nullptr);
  mx_variant_release(ev);
  return 0;
}

int32_t on_role(void* ctx, void*) {
  mx_av_session_change_ability(static_cast<mx_av_session_ctrl*>(ctx));
  return 0;
}

bool int_at_least_zero(mx_variant_s* v, int64_t* out) {
  switch (mx_variant_type(v)) {
    case MX_VT_INT32:
      *out = mx_variant_get_int32(v);
      return *out >= 0;
    case MX_VT_UINT32:
      *out = mx_variant_get_uint32(v);
      return true;
    case MX_VT_INT64:
      *out = mx_variant_get_int64(v);
      return *out >= 0;
    case MX_VT_UINT64:
      *out = static_cast<int64_t>(mx_variant_get_uint64(v) & 0x7FFFFFFF);
      return true;
    default:
      return false;
  }
}

int32_t refuse(const char* text) {
  mx_error_printf(__FILE__, __LINE__, "change_video_qos", 2, "%s", text);
  return MX_EPARAM;
}

int32_t set_pref_int(const char* path, int64_t x) {
  mx_variant_s* v = mx_variant_new_int32(static_cast<int32_t>(x));
  int32_t rt = mx_cast_set_property(path, v);
  mx_variant_release(v);
  return rt;
}

// Watcher of the main video's format values ("video.encoder", "stream.video").
int32_t on_main_format(void* ctx, void* data) {
  auto* ctrl = static_cast<mx_av_session_ctrl*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* value = p ? p->value : nullptr;
  int32_t rt = mx_av_session_check_video_format(value);
  if (rt != 0)
    return rt;
  int64_t fps = 0;
  if (mx_variant_s* f = mx_vdict_peek(value, "fps"); f && int_at_least_zero(f, &fps))
    set_pref_int("preference.video.fps", fps);
  set_pref_int("preference.video.format_fix_width", mx_vdict_get_int32(value, "width", 0));
  set_pref_int("preference.video.format_fix_height", mx_vdict_get_int32(value, "height", 0));
  mx_av_session_change_ability(ctrl);
  return 0;
}

// Watcher of the screen share's format value ("stream.sub-video").
int32_t on_sub_format(void* ctx, void* data) {
  auto* ctrl = static_cast<mx_av_session_ctrl*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  int32_t rt = mx_av_session_check_video_format(p ? p->value : nullptr);
  if (rt != 0)
    return rt;
  mx_av_session_change_ability(ctrl);
  return 0;
}

struct FormatWatch {
  const char* section;
  const char* key;
  mx_signal_fn fn;
};
const FormatWatch kWatches[] = {
    {nullptr, "role", on_role},
    {"video", "encoder", on_main_format},
    {"stream", "video", on_main_format},
    {"stream", "sub-video", on_sub_format},
};

void watch_all(mx_av_session_ctrl* ctrl, bool add) {
  if (ctrl->watching == add)
    return;
  for (const FormatWatch& w : kWatches)
    mx_preference_watch(w.section, w.key, w.fn, ctrl, add);
  ctrl->watching = add;
}

// ---- connection results

int32_t read_speed(void* ctx, void* data) {
  auto* ctrl = static_cast<mx_av_session_ctrl*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_uint32(v, "send",
                      std::atomic_ref<uint32_t>(ctrl->send_speed).load(std::memory_order_relaxed));
  mx_vdict_set_uint32(v, "recv",
                      std::atomic_ref<uint32_t>(ctrl->recv_speed).load(std::memory_order_relaxed));
  mx_property_set_value(p, v);
  mx_variant_release(v);
  return 0;
}

int32_t on_connected(void* ctx, void* data) {
  auto* ctrl = static_cast<mx_av_session_ctrl*>(ctx);
  int32_t* code = static_cast<int32_t*>(data);
  if (!code || *code != 0)
    return 0;
  MX_LOGI("[SESSION] %s connected.", ctrl->cell->id);
  mx_variant_s* cpu = mx_cast_get_property("driver.sys_info.cpu");
  ctrl->cpu_class = mx_av_session_cpu_class(mx_vdict_get_int32(cpu, "cpu_level", 0));
  mx_variant_release(cpu);
  ctrl->big_view[0] = 480;
  ctrl->big_view[1] = 360;
  ctrl->small_view[0] = 192;
  ctrl->small_view[1] = 144;
  if (ctrl->reporter) {
    ctrl->reporter->flags |= MX_CELL_AUTO_START;
    mx_cell_cycle_start(ctrl->reporter);
  }
  if (mx_cell* ulvix = mx_cell_find("driver.ulvix")) {
    mx_cell* channel = ctrl_channel_of(ctrl);
    mx_variant_s* id = mx_variant_new_str(channel ? channel->id : "");
    mx_cell_param_set(ulvix, "channel", id);
    mx_variant_release(id);
  }
  return 0;
}

void destroy_redirector_job(void* ctx, mx_variant_s*) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_av_session_ctrl* ctrl = ctrl_of(cell);
  if (!ctrl || !ctrl->redirector)
    return;
  mx_cell* r = ctrl->redirector;
  ctrl->redirector = nullptr;
  ctrl->switch_posted = false;
  mx_cell_cycle_stop(r);
  mx_cell_destroy_child(cell, r);
}

int32_t on_redirect_result(void* ctx, void* data) {
  auto* ctrl = static_cast<mx_av_session_ctrl*>(ctx);
  int32_t* code = static_cast<int32_t*>(data);
  if (!code || *code == 0 || !ctrl->redirector)
    return 0;
  MX_LOGE("[SESSION] %s redirect error[%d].", ctrl->cell->id, *code);
  mx_core_cell_post(ctrl->cell, mx_job_new(destroy_redirector_job, ctrl->cell, nullptr));
  return 0;
}

void switch_job(void* ctx, mx_variant_s*) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_av_session* s = ctrl_session_of(cell);
  mx_av_session_ctrl* ctrl = ctrl_of(cell);
  if (!s || !ctrl || !ctrl->redirector)
    return;
  auto* next = static_cast<mx_connector*>(ctrl->redirector->priv);
  mx_connector* prev = s->base.connector;
  if (prev)
    mx_av_connector_take_session(reinterpret_cast<mx_av_connector*>(prev), false);
  mx_connector* old = mx_session_switch_connector(&s->base, next);
  ctrl->redirector = nullptr;
  ctrl->switch_posted = false;
  mx_av_connector_take_session(reinterpret_cast<mx_av_connector*>(next), true);
  mx_variant_s* info = mx_variant_new_ptr(&reinterpret_cast<mx_av_connector*>(next)->room);
  mx_cell_param_set(cell, "room_info", info);
  mx_variant_release(info);
  if (old && old != next) {
    // Out of the tree, the old connector leaves the room and frees itself.
    mx_cell_cycle_stop(old->cell);
  }
}

int32_t on_redirect(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  if (!ctrl || !m)
    return MX_EINVAL;
  if (ctrl->redirector) {
    MX_LOGW("[SESSION] %s recv redirect request but redirect in progress!", ctrl->cell->id);
    return 0;
  }
  mx_pb_message* w = mx_pb_message_of(m);
  mx_pb_field* map = w ? mx_pb_message_get_field(w, 1) : nullptr;
  if (!map || !map->value || mx_variant_type(map->value) == MX_VT_NULL) {
    MX_LOGW("[SESSION] %s recv redirect request but proto error!", ctrl->cell->id);
    return 0;
  }
  mx_variant_s* params = mx_variant_new_dict();
  mx_vdict_set_bool(params, "redirect", true);
  mx_variant_s* channel = mx_variant_new_dict();
  mx_vdict_set_str(channel, "type", "net-channel");
  mx_vdict_set(params, "channel", channel);
  mx_variant_release(channel);
  mx_cell* r = nullptr;
  int32_t rt = mx_cell_create(ctrl->cell, &r, "av_connector", "redirector", params);
  mx_variant_release(params);
  if (rt != 0 || !r)
    return rt ? rt : MX_EFAIL;
  ctrl->redirector = r;
  MX_LOGI("[SESSION] %s start redirecting...", ctrl->cell->id);
  return mx_cell_cycle_start(r);
}

int32_t on_subcmd(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  auto* b = m ? static_cast<mx_sc64_req*>(m->body) : nullptr;
  if (ctrl && b)
    MX_LOGI("[SESSION] sc0x64_0x65_req_handler. subcmd[%u]", b->type);
  return 0;
}

int32_t on_nothing(void*, mx_msg*) {
  return 0;
}

// int.sc0x7f.req: the room selects audio; the users cell hands it on.
int32_t on_sel_audio(void* user, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(user);
  mx_cell* users = ctrl && ctrl->cell ? mx_cell_find_child(ctrl->cell, "users") : nullptr;
  if (users && m)
    mx_cell_signal_emit(users, "s_sel_audio", m);
  return 0;
}

}  // namespace

mx_av_session_ctrl* mx_av_session_ctrl_of(void* session) {
  auto* s = static_cast<mx_av_session*>(session);
  return s ? &s->ctrl : nullptr;
}

int32_t mx_av_session_cpu_class(int32_t level) {
  if (level > 34)
    return 4;
  if (level > 24)
    return 3;
  if (level < 14)
    return 1;
  return 2;
}

int32_t mx_av_session_check_video_format(mx_variant_s* value) {
  if (mx_variant_type(value) != MX_VT_DICT || mx_vdict_count(value) == 0)
    return refuse("invalid param type or field missing!");
  mx_variant_s* w = mx_vdict_peek(value, "width");
  mx_variant_s* h = mx_vdict_peek(value, "height");
  if (!w || !h)
    return refuse("both width&height are required!");
  int64_t width = 0, height = 0;
  if (!int_at_least_zero(w, &width) || !int_at_least_zero(h, &height))
    return refuse("width or height is invalid");
  int64_t fps = 0;
  if (mx_variant_s* f = mx_vdict_peek(value, "fps"); f && !int_at_least_zero(f, &fps))
    return refuse("fps is invalid");
  width = width < 16 ? 16 : (width > 3840 ? 3840 : width);
  height = height < 16 ? 16 : (height > 2160 ? 2160 : height);
  mx_vdict_set_int32(value, "width", static_cast<int32_t>(width));
  mx_vdict_set_int32(value, "height", static_cast<int32_t>(height));
  return 0;
}

int32_t mx_av_session_change_av_state(mx_av_session_ctrl* ctrl, uint8_t state) {
  if (!ctrl || !connected(ctrl))
    return MX_EFAIL;
  ctrl->req_av_state = state;
  if (state == 3)
    mx_cell_timer_start(ctrl->cell, av_state_retry, kAvStateRetryUs);
  else
    mx_cell_timer_stop(ctrl->cell, av_state_retry);
  send_av_state(ctrl);
  return 0;
}

int32_t mx_av_session_change_av_sub_state(mx_av_session_ctrl* ctrl, uint8_t state, int32_t index) {
  if (!ctrl || !connected(ctrl))
    return MX_EFAIL;
  ctrl->req_sub_state = state;
  ctrl->sub_index = index;
  if (state == 1) {
    mx_cell_timer_start(ctrl->cell, sub_state_retry, kSubStateRetryUs);
  } else {
    mx_cell_timer_stop(ctrl->cell, sub_state_retry);
    if (state != 2)
      return 0;
  }
  send_sub_state(ctrl);
  return 0;
}

int32_t mx_av_session_start_out_track(mx_av_session_ctrl* ctrl, mx_variant_s* enabled) {
  if (!ctrl || !connected(ctrl))
    return MX_EFAIL;
  if (mx_variant_type(enabled) != MX_VT_DICT)
    return MX_EINVAL;
  bool on = mx_vdict_get_bool(enabled, "enabled", false);
  if (mx_vdict_get_int32(enabled, "index", 0) != 0) {
    MX_LOGI("[SESSION] %s change sub video state[%d].", ctrl->cell->id, on ? 1 : 0);
    return mx_av_session_change_av_sub_state(ctrl, on ? 1 : 2, 2);
  }
  MX_LOGI("[SESSION] %s change video state[%d].", ctrl->cell->id, on ? 1 : 0);
  return mx_av_session_change_av_state(ctrl, on ? 3 : 1);
}

int32_t mx_av_session_change_ability(mx_av_session_ctrl* ctrl) {
  if (!ctrl || !connected(ctrl))
    return MX_EFAIL;
  MX_LOGI("[CONNECTOR] '%s' create room start.", ctrl->cell->id);
  auto* b = static_cast<mx_msg_body*>(mx_av_msg_new_body(kChangeAbilityReq, 0));
  if (!b)
    return MX_ENOMEM;
  mx_msg* m = b->message;
  m->flags |= MX_MSG_LATEST_ONLY;
  if (ctrl->quality)
    mx_cell_signal_emit(ctrl->quality, "s_ability", m);
  return send(ctrl, m);
}

void mx_av_session_note_speed(mx_cell* connector, bool send, uint32_t bytes_per_s) {
  mx_av_session_ctrl* ctrl = ctrl_of(connector ? connector->parent : nullptr);
  if (!ctrl)
    return;
  // In the controller's kbps, units of 1024 bit/s like every rate of its decision record.
  const auto kbps = static_cast<uint32_t>(uint64_t{bytes_per_s} * 8 / 1024);
  std::atomic_ref<uint32_t>(send ? ctrl->send_speed : ctrl->recv_speed)
      .store(kbps, std::memory_order_relaxed);
}

void mx_av_session_redirect_media(mx_cell* connector, uint32_t ssrc) {
  mx_cell* session = connector ? connector->parent : nullptr;
  mx_av_session_ctrl* ctrl = ctrl_of(session);
  uint32_t kind = (ssrc >> 12) & 0xF;
  if (!ctrl || ctrl->redirector != connector || ctrl->switch_posted || (kind != 2 && kind != 7))
    return;
  ctrl->switch_posted = true;
  MX_LOGI("[AV_CONNECTOR] connector_switch");
  mx_core_cell_post(session, mx_job_new(switch_job, session, nullptr));
}

int32_t mx_av_session_ctrl_setup(mx_cell* cell, mx_av_session_ctrl* ctrl) {
  ctrl->cell = cell;
  ctrl->av_state = 4;
  watch_all(ctrl, true);
  if (!mx_cell_signal_bind_ctx(cell, "s_video_fastctrl", mx_av_fast_ctrl_local, cell))
    return MX_EFAIL;
  mx_cell* channel = cell->parent;
  if (mx_cell* controller = channel ? mx_cell_find_child(channel, "controller") : nullptr) {
    char* role = mx_preference_get_str("preference.role");
    mx_variant_s* v = mx_variant_new_str(role ? role : "");
    mx_cell_signal_emit(controller, "s_init_params", v);
    mx_variant_release(v);
    free(role);
  }
  mx_variant_s* qp = mx_variant_new_dict();
  mx_vdict_set_int32(qp, "role_type", mx_preference_get_int("preference.role-type"));
  int32_t rt = mx_cell_create(cell, &ctrl->quality, "av.sess.qos", "qos", qp);
  mx_variant_release(qp);
  if (rt != 0)
    return rt;
  rt = mx_cell_create(cell, &ctrl->reporter, "av.sess.reporter", "reporter", nullptr);
  if (rt != 0)
    return rt;
  ctrl->reporter->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  mx_av_session* s = ctrl_session_of(cell);
  mx_variant_s* info = mx_variant_new_ptr(
      s && s->base.connector ? &reinterpret_cast<mx_av_connector*>(s->base.connector)->room
                             : nullptr);
  mx_cell_param_set(cell, "room_info", info);
  mx_variant_release(info);
  mx_property* p = mx_cell_property_new_dict(cell, "speed-kpbs", MX_PROPERTY_READABLE);
  if (!p)
    return MX_EFAIL;
  mx_property_on_read(p, read_speed, ctrl);
  mx_signal_connect(s->base.s_conn, on_connected, ctrl);
  if (mx_signal* back = mx_cell_signal_get(cell, "s_conn_back"))
    mx_signal_connect(back, on_redirect_result, ctrl);
  return 0;
}

void mx_av_session_ctrl_stop(mx_av_session_ctrl* ctrl) {
  if (!ctrl || !ctrl->cell)
    return;
  mx_cell* cell = ctrl->cell;
  mx_av_session* s = ctrl_session_of(cell);
  if (s && s->base.s_conn)
    mx_signal_disconnect(s->base.s_conn, on_connected, ctrl);
  if (mx_cell* r = ctrl->redirector) {
    MX_LOGI("%s remove 'async_stop' redirector %s 0x%p.", cell->id, r->id, static_cast<void*>(r));
    ctrl->redirector = nullptr;
    mx_cell_remove_child(cell, r);
    mx_cell_cycle_stop(r);
  }
  mx_cell_timer_stop(cell, av_state_retry);
  mx_cell_timer_stop(cell, sub_state_retry);
  lan_send(false);
  if (ctrl->reporter) {
    mx_variant_s* empty = mx_variant_new_dict();
    mx_cell_signal_emit(ctrl->reporter, "s_experi_report", empty);
    mx_variant_release(empty);
  }
  watch_all(ctrl, false);
}

void mx_av_session_ctrl_free(mx_av_session_ctrl* ctrl) {
  if (ctrl)
    watch_all(ctrl, false);
}

int32_t mx_av_session_ctrl_register() {
  // The out tracks' "enabled" watchers ask the room through the session.
  mx_av_start_out_track_hook = [](mx_cell* session, mx_variant_s* value) {
    return mx_av_session_start_out_track(ctrl_of(session), value);
  };
  struct Row {
    uint16_t family;
    uint32_t id;
    int32_t (*fn)(void*, mx_msg*);
  };
  const Row rows[] = {
      {15, 100, on_subcmd},
      {15, 45, on_nothing},
      {15, 127, on_sel_audio},
      {12, 768, on_nothing},
      {12, kRedirectReq, on_redirect},
      {12, kChangeAbilityRes, on_ability_rsp},
      {14, kChangeAvStateRsp, on_av_state_rsp},
      {14, kSubStartRsp, on_sub_start_rsp},
      {14, kSubStopRsp, on_sub_stop_rsp},
      {12, 283, mx_av_sess_qos_on_push},
      {12, 284, mx_av_sess_qos_on_push},
      {12, 278, mx_av_sess_reporter_on_heartbeat},
      {12, 1795, mx_av_fast_ctrl_remote},
  };
  for (const Row& r : rows) {
    if (int32_t rt = mx_av_msg_set_handler(r.family, r.id, r.fn))
      return rt;
  }
  return 0;
}
