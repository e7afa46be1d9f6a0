// Channels and streams: the graph of one joined room and its tracks.
#include "media/mx_channel.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_call.h"
#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_string.h"
#include "base/mx_thread.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_neighbours.h"
#include "device/mx_device.h"
#include "mavix/src/mavix_types.h"

namespace {

struct Channel {
  mx_cell* cell;
  mx_cell* session;
  mx_cell* send_ctrl;
  mx_cell* recv_ctrl;
  mx_cell* qoe;
  uint8_t connection_failed;
  uint8_t destroying;
};

enum : uint8_t {
  kSend = 0x1,
  kRecv = 0x2,
  kAudio = 0x4,
  kVideo = 0x8,
  kMessage = 0x10,
  kActive = 0x20,
};

struct Stream {
  mx_cell* cell;
  mx_cell* transport;
  mx_cell* input;
  uint64_t uin;
  uint32_t index;
  uint32_t ssrc;
  int32_t source_type;
  uint32_t quality;
  uint8_t setup_done;
  uint8_t bits;
  uint8_t silent;  // message streams
};

Channel* channel_of(mx_cell* cell) {
  return cell && cell->cls == &mx_channel_class ? static_cast<Channel*>(cell->priv) : nullptr;
}

Stream* stream_of(mx_cell* cell) {
  return cell && cell->cls == &mx_stream_class ? static_cast<Stream*>(cell->priv) : nullptr;
}

// A cell's input and output are its s_in and s_out, which need not be signals of its own (a frame
// transport's are the ends of its pipeline).
mx_signal* sig(mx_cell* cell, const char* name) {
  if (!cell)
    return nullptr;
  if (mx_str_equal(name, "s_in"))
    return cell->s_in;
  if (mx_str_equal(name, "s_out"))
    return cell->s_out;
  return mx_cell_signal_get(cell, name);
}

void link(mx_cell* a, const char* out, mx_cell* b, const char* in, bool on) {
  mx_signal* s = sig(a, out);
  mx_signal* t = sig(b, in);
  if (!s || !t)
    return;
  if (on)
    mx_signal_link(s, t);
  else
    mx_signal_unlink(s, t);
}

void emit_channel_state(bool open) {
  mx_variant_s* v = mx_variant_new_bool(open);
  mx_cell_signal_emit(mx_cell_find("event"), "channel-state", v);
  mx_variant_release(v);
}

void fire_channel(mx_cell* cell, int32_t type, int32_t err, const char* msg) {
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_str(ev, "source", cell->id);
  mx_vdict_set_int32(ev, "type", type);
  mx_vdict_set_int32(ev, "state", type);
  mx_vdict_set_int32(ev, "err", err);
  if (msg)
    mx_vdict_set_str(ev, "err-msg", msg);
  MX_EVENT_FIRE("event.channel", ev, nullptr);
  mx_variant_release(ev);
  if (msg)
    MX_LOGI("'%s' state:%d err:%d '%s'", cell->id, type, err, msg);
  else
    MX_LOGI("'%s' state:%d err:%d", cell->id, type, err);
}

// Callers of join and leave: the core thread, unless a worker or passive mode serialises them.
int32_t check_engine(mx_core** out) {
  mx_core* c = mx_core_get();
  if (!c || c->shutting_down) {
    MX_ERROR(2, "mavix not started.");
    return MX_ENOTSTARTED;
  }
  if (!c->worker && !c->passive && !mx_core_thread_is_current())
    return MX_EINVAL;
  *out = c;
  return 0;
}

mx_cell* channels() {
  return mx_cell_find("channel");
}

// ---- the connection handler ------------------------------------------------------------

// The failed channel goes in a later cycle: the session is still inside its "s_conn"
// emission when the handler runs, and freeing it there would pull the session out from
// under its own signal.
void destroy_failed(void* context, mx_variant_s*) {
  auto* cell = static_cast<mx_cell*>(context);
  Channel* ch = channel_of(cell);
  if (!ch || ch->destroying)
    return;
  ch->destroying = 1;
  mx_cell_cycle_stop(cell);
  mx_cell_destroy_child(cell->parent, cell);
  emit_channel_state(false);
}

int32_t on_conn(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Channel* ch = channel_of(cell);
  int32_t code = data ? *static_cast<int32_t*>(data) : -1;
  if (!ch || ch->connection_failed)
    return 0;
  if (code == 0) {
    if (mx_property* p = mx_cell_property_find(cell, "state"))
      mx_property_set_int32(p, 2);
    MX_LOGI("'%s' connection established!", cell->id);
    fire_channel(cell, 2, 0, nullptr);
    return 0;
  }
  ch->connection_failed = 1;
  if (mx_core* c = mx_core_get())
    --c->channel_count;
  MX_LOGE("'%s' connection failed!", cell->id);
  fire_channel(cell, 3, code, "channel connection failed!");
  mx_core_cell_post(cell, mx_job_new(destroy_failed, cell, nullptr));
  return MX_ECLOSED;
}

// ---- channel entries -------------------------------------------------------------------

int32_t read_streams(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* ids = mx_variant_new_array();
  for (mx_slist* n = cell->children; n; n = n->next) {
    auto* child = static_cast<mx_cell*>(n->data);
    Stream* s = stream_of(child);
    if (s && !(s->bits & kMessage))
      mx_variant_array_append_str(ids, child->id);
  }
  mx_variant_release(p->value);
  p->value = ids;
  return 0;
}

void* channel_new(mx_cell* cell) {
  auto* ch = static_cast<Channel*>(mx_mem_alloc(sizeof(Channel)));
  if (ch)
    ch->cell = cell;
  return ch;
}

void channel_destroy(mx_cell* cell) {
  if (Channel* ch = channel_of(cell))
    ch->destroying = 1;
  mx_mem_free(cell->priv);
  cell->priv = nullptr;
}

mx_cell* make_child(mx_cell* parent,
                    const char* cls,
                    const char* id,
                    mx_variant_s* params,
                    int32_t* rc) {
  mx_cell* child = nullptr;
  int32_t r = mx_cell_create(parent, &child, cls, id, params);
  if (rc)
    *rc = r;
  return r == 0 ? child : nullptr;
}

int32_t channel_setup(mx_cell* cell, mx_variant_s* params) {
  Channel* ch = channel_of(cell);
  int32_t rc = 0;
  mx_variant_s* pp = mx_variant_new_dict();
  mx_vdict_set_bool(pp, "high-priority", true);
  mx_cell* pool = make_child(cell, "thread-pool", "transport-pool", pp, &rc);
  mx_variant_release(pp);
  if (pool && pool->priv)
    cell->pool = static_cast<mx_thread_pool*>(pool->priv);

  if (mx_variant_s* stream = mx_vdict_peek(params, "stream"))
    mx_vdict_set(cell->params, "stream-conf", stream);

  mx_variant_s* aux = mx_variant_new_dict();
  if (!aux) {
    MX_LOGE("failed to create auxiliary message parameters");
  } else {
    mx_vdict_set_bool(aux, "out", true);
    if (!make_child(cell, "auxiliary-msg-processor", "aux-msg-out", aux, nullptr))
      MX_LOGE("failed to create auxiliary message out cell");
    mx_vdict_set_bool(aux, "out", false);
    if (!make_child(cell, "auxiliary-msg-processor", "aux-msg-in", aux, nullptr))
      MX_LOGE("failed to create auxiliary message in cell");
    mx_variant_release(aux);
  }
  make_child(cell, "packet-deliver.rtp", "packet-deliver", nullptr, nullptr);

  mx_variant_s* session = mx_vdict_peek(params, "session");
  ch->session =
      make_child(cell, mx_vdict_get_str(session, "type", nullptr), "session", session, &rc);
  if (!ch->session)
    return rc;
  mx_variant_s* display = mx_vdict_peek(params, "display");
  if (mx_variant_type(display) == MX_VT_STRING) {
    if (!make_child(cell, mx_variant_get_str(display), "display", display, &rc))
      return rc;
  }
  mx_vdict_set_str(cell->params, "congestion", "gcc");
  ch->send_ctrl = make_child(cell, "send-ctrl", "send-ctrl", cell->params, nullptr);
  ch->recv_ctrl = make_child(cell, "recv-ctrl", "recv-ctrl", cell->params, nullptr);
  ch->qoe = make_child(cell, "qoe", "qoe", cell->params, nullptr);
  if (!ch->send_ctrl || !ch->recv_ctrl || !ch->qoe)
    return MX_EFAIL;
  mx_property* streams = mx_cell_property_new(cell, "stream", MX_PROPERTY_READABLE);
  mx_property* state = mx_cell_property_new(cell, "state", MX_PROPERTY_READABLE);
  if (!streams || !state)
    return MX_EFAIL;
  mx_property_on_read(streams, read_streams, cell);
  mx_property_set_int32(state, 1);
  return 0;
}

int32_t channel_cycle_start(mx_cell* cell) {
  Channel* ch = channel_of(cell);
  if (mx_signal* s = sig(ch->session, "s_conn"))
    mx_signal_connect(s, on_conn, cell);
  fire_channel(cell, 1, 0, nullptr);
  return 0;
}

void channel_cycle_stop(mx_cell* cell) {
  Channel* ch = channel_of(cell);
  if (mx_signal* s = sig(ch->session, "s_conn"))
    mx_signal_disconnect(s, on_conn, cell);
  if (!ch->connection_failed) {
    MX_LOGI("%s closed!", cell->id);
    fire_channel(cell, 3, 0, nullptr);
  }
}

// ---- streams ---------------------------------------------------------------------------

mx_cell* channel_cell_of(const mx_cell* stream) {
  return stream ? stream->parent : nullptr;
}

mx_cell* child(mx_cell* cell, const char* id) {
  return mx_cell_find_child(cell, id);
}

uint32_t device_class(mx_cell* device) {
  mx_device* d = mx_device_of(device);
  return d ? d->cls : 0;
}

void set_dev_start(mx_cell* device, mx_cell* cookie, bool start) {
  if (!device)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_ptr(v, "cookie", cookie);
  mx_vdict_set_bool(v, "start", start);
  mx_cell_property_set(device, "dev-start", v);
  mx_variant_release(v);
}

void link_input(Stream* s, bool on) {
  mx_cell* ch = channel_cell_of(s->cell);
  mx_cell* in = s->input;
  mx_cell* ft = s->transport;
  if (s->bits & kAudio) {
    if (s->bits & kSend) {
      mx_cell* pre = mx_cell_find("audio-filter.preprocess");
      mx_cell* mix = mx_cell_find("audio-filter.aux-in-mix");
      if (pre && in) {
        link(in, "s_out", pre, "s_in", on);
        link(pre, "s_out", mix, "s_in", on);
        link(mix, "s_out", ft, "s_in", on);
      } else if (in) {
        // The outside audio engine captures and plays without the engine's audio filters.
        link(in, "s_out", ft, "s_in", on);
      }
    } else if (mx_cell* post = mx_cell_find("audio-filter.postprocess"); post && in) {
      link(ft, "s_out", post, "s_in", on);
      link(post, "s_out", in, "s_in", on);
    } else if (in) {
      link(ft, "s_out", in, "s_in", on);
    }
    return;
  }
  if (!in)
    return;
  if (s->bits & kVideo) {
    if (s->bits & kSend) {
      uint32_t cls = device_class(in);
      if (cls == MX_DEV_EXTERNAL || cls == MX_DEV_SCREEN_CAPTURE) {
        mx_cell* splitter = child(ch, "data-splitter");
        mx_cell* sub = child(child(ch, "sub-video-out"), "frame-transport");
        link(in, "s_out", splitter, "s_in", on);
        link(splitter, "s_video_out", sub, "s_in", on);
        link(splitter, "s_data_out", child(ch, "aux-msg-out"), "s_in", on);
      } else {
        link(in, "s_out", ft, "s_in", on);
      }
    } else {
      link(ft, "s_out", in, "s_in", on);
      if (mx_cell* splitter = child(ch, "data-splitter"); splitter && sig(splitter, "s_out"))
        link(splitter, "s_out", in, "s_in", on);
    }
    return;
  }
  if (s->bits & kMessage) {
    if (s->bits & kSend)
      link(in, "s_out", ft, "s_in", on);
    else
      link(ft, "s_out", in, "s_in", on);
  }
}

mx_cell* default_input(const Stream* s) {
  return mx_device_root_default(s->index == 0 ? MX_DEV_CAMERA : MX_DEV_SCREEN_CAPTURE);
}

int32_t set_input(mx_cell* cell, const char* name) {
  mx_variant_s* v = mx_variant_new_str(name ? name : "");
  int32_t rc = mx_cell_property_set(cell, "input", v);
  mx_variant_release(v);
  return rc;
}

void write_capture_type(Stream* s) {
  mx_variant_s* type = s->input ? mx_cell_param_get(s->input, "type") : nullptr;
  if (type) {
    mx_vdict_set_uint32(s->cell->params, "capture_type",
                        static_cast<uint32_t>(mx_variant_get_int32(type)));
    mx_variant_release(type);
  }
}

int32_t channel_on_input(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Stream* s = stream_of(cell);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  const char* name = mx_variant_type(v) == MX_VT_STRING ? mx_variant_get_str(v) : nullptr;
  if (!name)
    name = "";
  if (!(s->bits & kSend) || !(s->bits & (kAudio | kVideo))) {
    MX_ERROR(2, "can not set '%s' for '%s'.", name, cell->id);
    return MX_EINVAL;
  }
  if (s->input && *name && strcmp(s->input->id, name) == 0) {
    write_capture_type(s);
    MX_LOGI("[STREAM] '%s' apply capture '%s'.", cell->id, name);
    return 0;
  }
  mx_cell* device = nullptr;
  if (*name) {
    device = mx_device_root_find_device(name);
    if (!device) {
      MX_ERROR(2, "invalid capture '%s' for '%s', not exist!", name, cell->id);
      return MX_EINVAL;
    }
    if (s->bits & kVideo) {
      uint32_t cls = device_class(device);
      if (s->index != 0 && cls != MX_DEV_SCREEN_CAPTURE && cls != MX_DEV_MEDIA_PLAYER &&
          cls != MX_DEV_EXTERNAL) {
        MX_ERROR(2, "only 'ext', 'screen-capture' or 'media-player' can be set for video(%d)",
                 s->index);
        return MX_EINVAL;
      }
      if (s->index == 0 && (cls == MX_DEV_SCREEN_CAPTURE || cls == MX_DEV_MEDIA_PLAYER)) {
        MX_ERROR(2, "can not set '%s' for video(%d)", name, s->index);
        return MX_EINVAL;
      }
    }
  }
  if (s->input) {
    if (cell->started) {
      link_input(s, false);
      MX_LOG(5, "[ASYNC-PROP] stop old capture '%s'", s->input->id);
      set_dev_start(s->input, cell, false);
      MX_LOGI("[STREAM] '%s' stop old capture '%s'.", cell->id, s->input->id);
    }
    s->input = nullptr;
  }
  if (device) {
    s->input = device;
    MX_LOGI("[STREAM] '%s' apply capture '%s'.", cell->id, device->id);
    write_capture_type(s);
    if (cell->started) {
      link_input(s, true);
      MX_LOG(5, "[ASYNC-PROP] start new capture '%s'", device->id);
      set_dev_start(device, cell, true);
      MX_LOGI("[STREAM] '%s' start new capture '%s'.", cell->id, device->id);
    }
  }
  if (s->setup_done)
    mx_stream_fire_event(cell, 4, 0, nullptr);
  return 0;
}

bool matches_input(Stream* s, const char* name) {
  return (s->bits & kSend) && (s->bits & (kAudio | kVideo)) && s->input && name &&
         strcmp(s->input->id, name) == 0;
}

void disable_and_stop(mx_cell* cell) {
  if (!cell->started)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "enabled", false);
  mx_cell_property_set(cell, "enabled", v);
  mx_variant_release(v);
  mx_cell_cycle_stop(cell);
}

int32_t on_device_removed(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Stream* s = stream_of(cell);
  if (!s || !matches_input(s, static_cast<const char*>(data)))
    return 0;
  disable_and_stop(cell);
  mx_cell* next = (s->bits & kVideo) ? default_input(s) : nullptr;
  set_input(cell, next ? next->id : "");
  return 0;
}

int32_t on_device_stopped(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Stream* s = stream_of(cell);
  if (s && matches_input(s, static_cast<const char*>(data)))
    disable_and_stop(cell);
  return 0;
}

int32_t on_default_device(mx_cell* cell, void* data, bool main) {
  Stream* s = stream_of(cell);
  if (!data)
    return MX_EPARAM;
  if (!s || !(s->bits & kSend) || !(s->bits & kVideo) || (s->index == 0) != main)
    return 0;
  if (s->input && device_class(s->input) == MX_DEV_EXTERNAL)
    return 0;
  set_input(cell, static_cast<mx_cell*>(data)->id);
  return 0;
}

int32_t on_camera_default(void* context, void* data) {
  return on_default_device(static_cast<mx_cell*>(context), data, true);
}

int32_t on_screen_default(void* context, void* data) {
  return on_default_device(static_cast<mx_cell*>(context), data, false);
}

int32_t on_net_recv(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Stream* s = stream_of(cell);
  if (data) {
    if (*static_cast<uint8_t*>(data))
      s->bits |= kActive;
    else
      s->bits &= static_cast<uint8_t>(~kActive);
  }
  mx_stream_fire_event(cell, 2, 0, nullptr);
  MX_LOGD("[STREAM] '%s' active(%d) quality(%u).", cell->id, (s->bits & kActive) ? 1 : 0,
          s->quality);
  return 0;
}

int32_t on_net_quality(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  Stream* s = stream_of(cell);
  if (data)
    s->quality = *static_cast<uint32_t*>(data);
  mx_stream_fire_event(cell, 2, 0, nullptr);
  MX_LOGD("[STREAM] '%s' active(%d) quality(%u).", cell->id, (s->bits & kActive) ? 1 : 0,
          s->quality);
  return 0;
}

const char* media_key(const Stream* s) {
  if (s->bits & kVideo)
    return "video";
  if (s->bits & kAudio)
    return "audio";
  return "msg";
}

mx_variant_s* transport_params(Stream* s, mx_variant_s* params) {
  const char* key = media_key(s);
  bool send = s->bits & kSend;
  mx_variant_s* ft = mx_variant_new_dict();
  mx_vdict_set_bool(ft, "async", true);
  mx_variant_s* road = mx_variant_new_dict();
  mx_vdict_set_str(road, "type", send ? "packet-sender.rtp" : "packet-receiver.rtp");
  mx_vdict_set_bool(road, send ? "send" : "recv", true);
  mx_vdict_set_uint32(road, "ssrc", s->ssrc);
  mx_vdict_set_bool(road, key, true);
  mx_vdict_set_bool(ft, send ? "send" : "recv", true);
  if (send) {
    // The session that carries the track numbers its packets (its filler and context).
    for (const char* k : {"fill_seq_num", "session"}) {
      if (mx_variant_s* v = mx_vdict_peek(params, k))
        mx_vdict_set(road, k, v);
    }
  }
  mx_vdict_set(ft, send ? "packet-sender" : "packet-receiver", road);
  mx_variant_release(road);
  mx_variant_s* packetizer = mx_variant_new_dict();
  mx_vdict_set_str(packetizer, "type", "packetizer.rtp");
  mx_vdict_set_bool(packetizer, send ? "send" : "recv", true);
  mx_vdict_set_uint32(packetizer, "ssrc", s->ssrc);
  mx_vdict_set_bool(packetizer, key, true);
  mx_vdict_set(ft, "packetizer", packetizer);
  mx_variant_release(packetizer);
  mx_vdict_set_bool(ft, key, true);
  mx_vdict_set_uint32(ft, "index", s->index);
  mx_vdict_set_uint64(ft, "uin", s->uin);
  mx_vdict_set_uint32(ft, "ssrc", s->ssrc);
  for (const char* k : {"codec", "jitter-buffer"}) {
    if (mx_variant_s* v = mx_vdict_peek(params, k))
      mx_vdict_set(ft, k, v);
  }
  return ft;
}

int64_t int_param(mx_variant_s* params, const char* key) {
  mx_variant_s* v = mx_vdict_peek(params, key);
  switch (mx_variant_type(v)) {
    case MX_VT_INT32:
      return mx_variant_get_int32(v);
    case MX_VT_UINT32:
      return mx_variant_get_uint32(v);
    case MX_VT_INT64:
      return mx_variant_get_int64(v);
    case MX_VT_UINT64:
      return static_cast<int64_t>(mx_variant_get_uint64(v));
    case MX_VT_UINT8:
      return mx_variant_get_uint8(v);
    case MX_VT_BOOL:
      return mx_variant_get_bool(v);
    default:
      return 0;
  }
}

void* stream_new(mx_cell* cell) {
  auto* s = static_cast<Stream*>(mx_mem_alloc(sizeof(Stream)));
  if (s)
    s->cell = cell;
  return s;
}

void connect_root(mx_cell* cell, bool on) {
  mx_cell* root = mx_cell_find("device");
  struct {
    const char* name;
    mx_signal_fn fn;
  } slots[] = {{"s_remove", on_device_removed},
               {"s_stop", on_device_stopped},
               {"s_camera_def", on_camera_default},
               {"s_screen_capture_def", on_screen_default}};
  for (auto& slot : slots) {
    if (mx_signal* s = sig(root, slot.name)) {
      if (on)
        mx_signal_connect(s, slot.fn, cell);
      else
        mx_signal_disconnect(s, slot.fn, cell);
    }
  }
}

int32_t stream_setup(mx_cell* cell, mx_variant_s* params) {
  Stream* s = stream_of(cell);
  if (mx_variant_type(params) == MX_VT_DICT) {
    mx_variant_s* copy = mx_variant_copy(nullptr, params);
    mx_vdict_remove(copy, "id");
    mx_variant_copy(cell->params, copy);
    mx_variant_release(copy);
  }
  s->uin = static_cast<uint64_t>(int_param(params, "uin"));
  int32_t type = static_cast<int32_t>(int_param(params, "type"));
  int32_t direct = static_cast<int32_t>(int_param(params, "direct"));
  s->index = static_cast<uint32_t>(int_param(params, "index"));
  s->ssrc = static_cast<uint32_t>(int_param(params, "ssrc"));
  s->source_type = static_cast<int32_t>(int_param(params, "source-type"));
  if (type == 1)
    s->bits |= kAudio;
  else if (type == 2)
    s->bits |= kVideo;
  else if (type == 3)
    s->bits |= kMessage;
  s->silent = type == 3;
  if (direct == 1)
    s->bits |= kSend;
  else if (direct == 2)
    s->bits |= kRecv;

  mx_variant_s* ft = transport_params(s, params);
  int32_t rc = mx_cell_create(cell, &s->transport, "frame-transport", "frame-transport", ft);
  mx_variant_release(ft);
  if (rc != 0)
    return rc;

  mx_property* enabled = mx_cell_property_new(cell, "enabled", MX_PROPERTY_WRITABLE | 1);
  mx_property* state = mx_cell_property_new(cell, "state", MX_PROPERTY_READABLE);
  mx_property* info = mx_cell_property_new_dict(cell, "info", MX_PROPERTY_READABLE);
  if (!enabled || !state || !info)
    return MX_EFAIL;
  mx_property_set_int32(state, 1);
  mx_vdict_set_uint64(info->value, "uin", s->uin);
  mx_vdict_set_int32(info->value, "class", type);
  mx_vdict_set_int32(info->value, "direction", direct);
  if (!mx_cell_signal_bind(cell, "net-recv", on_net_recv) ||
      !mx_cell_signal_bind(cell, "net-quality", on_net_quality))
    return MX_EFAIL;
  // Every stream has "input", so that a receive or message stream refuses one instead of
  // taking it as a plain param.
  mx_property* input = mx_cell_property_new(cell, "input", 3);
  if (!input)
    return MX_EFAIL;
  mx_property_set_str(input, "");
  mx_property_watch(input, channel_on_input, cell);
  connect_root(cell, true);

  mx_cell* ch = channel_cell_of(cell);
  if (s->bits & kMessage) {
    const char* id = (s->bits & kRecv) ? "aux-msg-in" : "aux-msg-out";
    s->input = child(ch, id);
    if (s->input)
      MX_LOG(6, (s->bits & kRecv) ? "playback node for message transport get done"
                                  : "capture node for message transport get done");
    else
      MX_LOGE("failed to set playback node for message transport");
  } else if (s->bits & kVideo) {
    if (s->bits & kRecv) {
      s->input = child(ch, "display");
    } else {
      const char* given = mx_vdict_get_str(params, "input", nullptr);
      if (given) {
        set_input(cell, given);
      } else if (mx_cell* def = default_input(s)) {
        set_input(cell, def->id);
      }
    }
  } else if (s->bits & kAudio) {
    // Audio tracks capture from and play to the outside audio engine, when there is one.
    s->input = mx_cell_find("driver.ulvix");
  } else {
    MX_LOGW("unknown transport type");
  }
  mx_vdict_set_int32(cell->params, "err", 0);
  mx_vdict_set_str(cell->params, "err-msg", "");
  s->setup_done = 1;
  return 0;
}

void reg_deliver(Stream* s, bool on) {
  mx_cell* deliver = child(channel_cell_of(s->cell), "packet-deliver");
  if (!deliver)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_ptr(v, "receiver", on ? s->transport : nullptr);
  mx_vdict_set_uint32(v, "ssrc", s->ssrc);
  if (on) {
    mx_vdict_set_ptr(v, "parser", child(s->transport, "packetizer"));
    mx_vdict_set_ptr(v, "s_feedback",
                     child(s->transport, (s->bits & kSend) ? "packet-sender" : "packet-receiver"));
  }
  mx_cell_signal_emit(deliver, "s_reg", v);
  mx_variant_release(v);
  if (on)
    MX_LOGD("stream reg ssrc(%u).", s->ssrc);
  else
    MX_LOGD("stream unreg ssrc(%u).", s->ssrc);
}

void reg_sender(Stream* s, bool on) {
  mx_cell* sender = child(s->transport, "packet-sender");
  Channel* ch = channel_of(channel_cell_of(s->cell));
  if (!sender || !ch)
    return;
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_uint32(v, "index", s->ssrc);
  mx_vdict_set_bool(v, "reg", on);
  if (on) {
    mx_vdict_set_uint8(v, "padding_priority", (s->bits & kAudio) ? 0 : (s->bits & kVideo) ? 1 : 2);
    if (s->bits & kAudio)
      mx_vdict_set_bool(v, "is_audio", true);
    if (s->bits & kVideo)
      mx_vdict_set_bool(v, "is_video", true);
    mx_vdict_set_ptr(v, "cell", sender);
  }
  mx_cell_signal_emit(ch->send_ctrl, "s_reg_sender", v);
  mx_variant_release(v);
}

// The outside audio engine sends sound only with a screen share: it hears when the share track
// starts and stops ("s_share", a bool).
void tell_audio_engine_share(Stream* s, bool on) {
  if (!(s->bits & kSend) || !(s->bits & kVideo) || s->index != 1)
    return;
  if (mx_cell* engine = mx_cell_find("driver.ulvix")) {
    bool value = on;
    mx_cell_signal_emit(engine, "s_share", &value);
  }
}

int32_t stream_cycle_start(mx_cell* cell) {
  Stream* s = stream_of(cell);
  if ((s->bits & kSend) && !(s->bits & kMessage) && !s->input) {
    MX_ERROR(2, "capture is required for '%s'!", cell->id);
    return MX_EINVAL;
  }
  link_input(s, true);
  reg_deliver(s, true);
  mx_cell* session = child(channel_cell_of(cell), "session");
  if (!session)
    return MX_EFAIL;
  if (s->bits & kSend) {
    reg_sender(s, true);
    link(s->transport, "s_out", session, "s_in", true);
    set_dev_start(s->input, cell, true);
    MX_LOGI("[STREAM] '%s:s_out' link to '%s:s_in' and start '%s'!", cell->id, session->id,
            s->input ? s->input->id : "");
  } else {
    // The receiver's reports and NACKs leave through the session, as the sent media does.
    link(child(s->transport, "packet-receiver"), "s_feedback_out", session, "s_in", true);
    set_dev_start(s->input, cell, true);
    MX_LOGI("[STREAM] '%s' start '%s'!", cell->id, s->input ? s->input->id : "");
  }
  if (s->bits & kMessage)
    return 0;
  if (mx_property* p = mx_cell_property_find(cell, "state"))
    mx_property_set_int32(p, 2);
  MX_LOGI("[STREAM] '%s:%u' started!", cell->id, s->ssrc);
  mx_stream_fire_event(cell, 2, 0, nullptr);
  tell_audio_engine_share(s, true);
  return 0;
}

void stream_cycle_stop(mx_cell* cell) {
  Stream* s = stream_of(cell);
  bool message = s->bits & kMessage;
  if (!message) {
    if (mx_property* p = mx_cell_property_find(cell, "state"))
      mx_property_set_int32(p, 1);
  }
  tell_audio_engine_share(s, false);
  reg_deliver(s, false);
  if (s->bits & kSend)
    reg_sender(s, false);
  mx_cell* ch = channel_cell_of(cell);
  if (mx_cell* session = child(ch, "session")) {
    set_dev_start(s->input, cell, false);
    if (s->bits & kSend)
      link(s->transport, "s_out", session, "s_in", false);
    else
      link(child(s->transport, "packet-receiver"), "s_feedback_out", session, "s_in", false);
  }
  link_input(s, false);
  if (!message && ch && ch->started) {
    mx_variant_s* msg = mx_cell_param_get(cell, "err-msg");
    const char* text = mx_variant_type(msg) == MX_VT_STRING ? mx_variant_get_str(msg) : nullptr;
    mx_stream_fire_event(cell, 2, mx_vdict_get_int32(cell->params, "err", 0),
                         text && *text ? text : nullptr);
    mx_variant_release(msg);
  }
}

void stream_destroy(mx_cell* cell) {
  Stream* s = stream_of(cell);
  if (!s)
    return;
  connect_root(cell, false);
  Channel* ch = channel_of(channel_cell_of(cell));
  if ((s->bits & kRecv) && ch && !ch->destroying)
    reg_deliver(s, false);
  mx_mem_free(s);
  cell->priv = nullptr;
}

}  // namespace

int32_t mx_session_check_params(mx_variant_s* params) {
  if (mx_variant_type(params) != MX_VT_DICT)
    return MX_EINVAL;
  if (mx_vdict_contains(params, "type")) {
    const char* type = mx_vdict_get_str(params, "type", nullptr);
    if (!type || !*type) {
      MX_ERROR(2, "session type empty.");
      return MX_EINVAL;
    }
  }
  return 0;
}

int32_t mx_channel_check_params(mx_variant_s* params) {
  if (mx_variant_type(params) != MX_VT_DICT)
    return MX_EINVAL;
  mx_variant_s* session = mx_vdict_peek(params, "session");
  if (mx_variant_type(session) != MX_VT_DICT)
    return MX_EINVAL;
  return mx_session_check_params(session);
}

int32_t mx_join_channel(const char* name, mx_variant_s* params) {
  mx_core* c = nullptr;
  int32_t rc = check_engine(&c);
  if (rc != 0)
    return rc;
  if (c->channel_count >= 1) {
    MX_ERROR(2, "too many channels(%u/%u) in mavix.", static_cast<uint32_t>(c->channel_count), 1u);
    return MX_EINVAL;
  }
  rc = mx_channel_check_params(params);
  if (rc != 0) {
    // The session checker names its own fault; anything else is the dict's.
    mx_variant_s* session = mx_vdict_peek(params, "session");
    if (mx_variant_type(session) != MX_VT_DICT || mx_session_check_params(session) == 0)
      MX_ERROR(2, "invalid param.");
    return rc;
  }
  mx_cell* parent = channels();
  if (!parent || mx_str_empty(name))
    return MX_EINVAL;
  if (mx_cell_find_child(parent, name)) {
    MX_LOGI("'%s' already exist, close first.", name);
    mx_leave_channel(name);
  }
  mx_cell* cell = nullptr;
  rc = mx_cell_create(parent, &cell, "channel", name, params);
  if (rc != 0)
    return rc;
  emit_channel_state(true);
  rc = mx_cell_cycle_start(cell);
  if (rc != 0 && rc != MX_EPENDING) {
    MX_ERROR(2, "'%s' start failed %d.", name, rc);
    mx_cell_destroy_child(parent, cell);
    return rc;
  }
  ++c->channel_count;
  MX_LOGI("[MAVIX] '%s' started.", name);
  return 0;
}

int32_t mx_leave_channel(const char* name) {
  mx_core* c = nullptr;
  int32_t rc = check_engine(&c);
  if (rc != 0)
    return rc;
  mx_cell* parent = channels();
  mx_cell* cell = mx_cell_find_child(parent, name);
  if (!cell) {
    MX_ERROR(2, "'%s' not exist.", name ? name : "");
    return MX_ENOTFOUND;
  }
  Channel* ch = channel_of(cell);
  bool counted = !ch || !ch->connection_failed;  // a failed one was uncounted already
  MX_LOGI("[MAVIX] '%s' closing.", name);
  mx_cell_force_stop(cell);
  mx_cell_destroy_child(parent, cell);
  if (counted)
    --c->channel_count;
  emit_channel_state(false);
  MX_LOGI("[MAVIX] '%s' closed.", name);
  return 0;
}

int32_t mx_channel_add_stream(mx_cell* channel, const char* id, mx_variant_s* params) {
  Channel* ch = channel_of(channel);
  if (!ch || mx_str_empty(id))
    return MX_EINVAL;
  if (mx_cell* existing = mx_cell_find_child(channel, id)) {
    MX_LOGE("'%s' stream with id '%s' already exist.", channel->id, id);
    if (mx_vdict_get_bool(params, "has_track_user", false)) {
      if (Stream* s = stream_of(existing))
        s->source_type = mx_vdict_get_int32(params, "source-type", s->source_type);
    }
    return MX_EEXIST;
  }
  mx_variant_s* p = mx_variant_type(params) == MX_VT_DICT ? mx_variant_copy(nullptr, params)
                                                          : mx_variant_new_dict();
  mx_vdict_set_ptr(p, "connector", child(ch->session, "conn"));
  mx_cell* cell = nullptr;
  int32_t rc = mx_cell_create(channel, &cell, "stream", id, p);
  mx_variant_release(p);
  if (rc != 0)
    return rc;
  mx_stream_fire_event(cell, 1, 0, nullptr);
  return 0;
}

int32_t mx_channel_remove_stream(mx_cell* channel, const char* id) {
  mx_cell* cell = mx_cell_find_child(channel, id);
  if (!channel_of(channel) || !stream_of(cell)) {
    MX_ERROR(2, "'%s' stream with id '%s' not exist.", channel ? channel->id : "", id ? id : "");
    return MX_ENOTFOUND;
  }
  MX_LOGI("remove stream '%s':'%s'", channel->id, id);
  mx_cell_cycle_stop(cell);
  mx_stream_fire_event(cell, 3, 0, nullptr);
  mx_cell_destroy_child(channel, cell);
  return 0;
}

namespace {

int32_t aux_signal(mx_cell* channel, const char* business_id, mx_signal* s, bool add) {
  mx_cell* in = mx_cell_find_child(channel, "aux-msg-in");
  if (!channel || !business_id || !s || !in)
    return MX_EFAIL;
  mx_variant_s* v = mx_variant_new_dict();
  if (!v)
    return MX_EFAIL;
  mx_vdict_set_bool(v, "add", add);
  mx_vdict_set_str(v, "buz_id", business_id);
  mx_vdict_set_ptr(v, add ? "signal" : "signal_id", s);
  int32_t rc = mx_cell_property_set(in, "buz_signals", v);
  mx_variant_release(v);
  return rc;
}

}  // namespace

int32_t mx_channel_add_aux_msg_signal(mx_cell* channel, const char* business_id, mx_signal* s) {
  return aux_signal(channel, business_id, s, true);
}

int32_t mx_channel_remove_aux_msg_signal(mx_cell* channel, const char* business_id, mx_signal* s) {
  return aux_signal(channel, business_id, s, false);
}

void mx_stream_fire_event(mx_cell* cell, int32_t type, int32_t err, const char* err_msg) {
  Stream* s = stream_of(cell);
  if (!s || s->silent || mx_vdict_get_bool(cell->params, "silent", false))
    return;
  mx_cell* ch = channel_cell_of(cell);
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_str(ev, "source", cell->id);
  mx_vdict_set_str(ev, "channel", ch ? ch->id : "");
  mx_vdict_set_int32(ev, "type", type);
  mx_vdict_set_int32(ev, "source-type", s->source_type);
  mx_vdict_set_int32(ev, "class", (s->bits & kAudio) ? 1 : 2);
  mx_vdict_set_int32(ev, "direction", (s->bits & kSend) ? 1 : 2);
  mx_property* state = mx_cell_property_find(cell, "state");
  mx_vdict_set_int32(ev, "state", state ? mx_variant_get_int32(state->value) : 1);
  mx_vdict_set_bool(ev, "active", (s->bits & kActive) != 0);
  mx_vdict_set_uint32(ev, "quality", s->quality);
  mx_vdict_set_int32(ev, "err", err);
  if (err_msg)
    mx_vdict_set_str(ev, "err-msg", err_msg);
  mx_vdict_set_uint64(ev, "uin", s->uin);
  mx_vdict_set_uint32(ev, "index", s->index);
  MX_EVENT_FIRE("event.stream", ev, nullptr);
  mx_variant_release(ev);
  if (err_msg)
    MX_LOGI("'%s:%s' state:%d err:%d '%s'", ch ? ch->id : "", cell->id,
            state ? mx_variant_get_int32(state->value) : 1, err, err_msg);
  else
    MX_LOGI("'%s:%s' state:%d err:%d", ch ? ch->id : "", cell->id,
            state ? mx_variant_get_int32(state->value) : 1, err);
}

const mx_cell_class mx_channel_class = {"channel",         channel_new,         channel_destroy,
                                        channel_setup,     channel_cycle_start, nullptr,
                                        channel_cycle_stop};
const mx_cell_class mx_stream_class = {"stream",         stream_new,         stream_destroy,
                                       stream_setup,     stream_cycle_start, nullptr,
                                       stream_cycle_stop};
