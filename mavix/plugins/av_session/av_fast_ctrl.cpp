#include "plugins/av_session/av_fast_ctrl.h"

#include <cstdio>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_pb_fields.h"
#include "plugins/av_session/av_session.h"

namespace {

constexpr uint32_t kFastCtrlReq = 1793;
constexpr uint32_t kRoomFastCtrlRes = 1796;
constexpr uint32_t kFastUpdateMsg = 6075;
constexpr uint32_t kDpbSlotMsg = 6076;

mx_av_connector* fast_ctrl_connector_of(mx_cell* session) {
  auto* s = session ? static_cast<mx_av_session*>(session->priv) : nullptr;
  return s && s->base.connector ? reinterpret_cast<mx_av_connector*>(s->base.connector) : nullptr;
}

void clear_pending(void* ctx, uint32_t source) {
  auto* channel = static_cast<mx_cell*>(ctx);
  mx_cell* send_ctrl = channel ? mx_cell_find_child(channel, "send-ctrl") : nullptr;
  if (send_ctrl) {
    uint32_t v = source;
    mx_cell_signal_emit(send_ctrl, "s_clr_pend", &v);
  }
}

// The decoders of video-in-U take the room's reference-control status.
void apply_dpb_control(mx_cell* channel, const mx_video_fastctrl_control& e) {
  char id[64];
  snprintf(id, sizeof id, "video-in-%llu", static_cast<unsigned long long>(e.account));
  mx_cell* track = channel ? mx_cell_find_child(channel, id) : nullptr;
  mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
  snprintf(id, sizeof id, "stream_decoder_%llu", static_cast<unsigned long long>(e.account));
  mx_cell* decoder = codec ? mx_cell_find_child(codec, id) : nullptr;
  if (!decoder)
    return;
  mx_variant_s* v = mx_variant_new_int32(static_cast<int32_t>(e.status));
  mx_cell_property_set(decoder, "dpb-ctrl", v);
  mx_variant_release(v);
}

}  // namespace

void mx_av_fast_ctrl_fill_request(mx_pb_message* req,
                                  const mx_video_fastctrl* f,
                                  uint64_t uin,
                                  uint32_t source) {
  mx_pb_set_u32(req, 1, f->optype);
  if (f->optype == 1) {
    mx_pb_message* u = mx_pb_add_item(req, 2, kFastUpdateMsg);
    mx_pb_set_u32(u, 3, f->gop_index);
    mx_pb_set_u32(u, 4, f->last_valid_frame);
    mx_pb_set_u32(u, 5, f->reason);
    mx_pb_set_u64(u, 1, uin);
    mx_pb_set_u32(u, 2, source);
    return;
  }
  if (f->optype == 2) {
    uint32_t n = f->slot_count < kMxFastCtrlSlots ? f->slot_count : kMxFastCtrlSlots;
    for (uint32_t i = 0; i < n; ++i) {
      mx_pb_message* d = mx_pb_add_item(req, 3, kDpbSlotMsg);
      mx_pb_set_u32(d, 3, f->slots[i].gop_index);
      mx_pb_set_u32(d, 4, f->slots[i].frame_index);
      mx_pb_set_u32(d, 5, f->slots[i].valid);
      mx_pb_set_u64(d, 1, uin);
      mx_pb_set_u32(d, 2, source);
    }
  }
}

int32_t mx_av_fast_ctrl_local(void* session_cell, void* data) {
  auto* session = static_cast<mx_cell*>(session_cell);
  auto* d = static_cast<mx_variant_s*>(data);
  mx_variant_s* p = mx_vdict_peek(d, "fastctrl");
  const mx_video_fastctrl* f = nullptr;
  mx_video_fastctrl copy;
  if (p && mx_variant_type(p) == MX_VT_PTR) {
    f = static_cast<const mx_video_fastctrl*>(mx_variant_get_ptr(p));
  } else if (p && mx_variant_type(p) == MX_VT_BUFFER && mx_variant_get_buf(p)) {
    // The stream decoder hands its 680-byte record by value, laid out as this record: what
    // it holds is read within its length, the rest stays zero.
    memset(&copy, 0, sizeof copy);
    const size_t n = mx_variant_length(p) < sizeof copy ? mx_variant_length(p) : sizeof copy;
    memcpy(&copy, mx_variant_get_buf(p), n);
    f = &copy;
  }
  if (!f)
    return MX_EFAIL;
  uint64_t uin = mx_vdict_get_uint64(d, "uin", 0);
  int32_t index = mx_vdict_get_int32(d, "index", 0);
  uint32_t source = mx_vdict_get_uint32(d, "videosrc", 0);
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(kFastCtrlReq, 0));
  if (!body)
    return MX_ENOMEM;
  mx_msg* m = body->message;
  MX_LOGD("av_session_video_fastctrl optType:%u index %d videosrc %u", f->optype, index, source);
  mx_av_fast_ctrl_fill_request(mx_pb_message_of(m), f, uin, source);
  mx_av_connector* c = fast_ctrl_connector_of(session);
  if (c)
    mx_av_connector_send(c, m);
  mx_msg_unref(m);
  return 0;
}

void mx_av_fast_ctrl_read(mx_pb_message* req,
                          mx_video_fastctrl* f,
                          void (*on_update)(void* ctx, uint32_t source),
                          void* ctx) {
  memset(f, 0, sizeof *f);
  f->optype = mx_pb_u32(req, 1);
  if (f->optype == 3) {
    uint32_t n = mx_pb_count(req, 4);
    if (n > kMxFastCtrlControls)
      MX_LOGW("[SESSION] fast control: %u decoder controls, %u kept, the rest dropped.", n,
              kMxFastCtrlControls);
    for (uint32_t i = 0; i < n && f->control_count < kMxFastCtrlControls; ++i) {
      mx_pb_message* e = mx_pb_item(req, 4, i);
      mx_video_fastctrl_control& c = f->controls[f->control_count++];
      c.account = mx_pb_u64(e, 1);
      c.source = mx_pb_u32(e, 2);
      c.status = mx_pb_u32(e, 3);
    }
  } else if (f->optype == 2) {
    uint32_t n = mx_pb_count(req, 3);
    if (n > kMxFastCtrlSlots)
      MX_LOGW("[SESSION] fast control: %u reference slots, %u kept, the rest dropped.", n,
              kMxFastCtrlSlots);
    for (uint32_t i = 0; i < n && f->slot_count < kMxFastCtrlSlots; ++i) {
      mx_pb_message* e = mx_pb_item(req, 3, i);
      mx_video_fastctrl_slot& s = f->slots[f->slot_count++];
      s.gop_index = mx_pb_u32(e, 3);
      s.frame_index = mx_pb_u32(e, 4);
      s.valid = mx_pb_u32(e, 5);
      s.source = mx_pb_u32(e, 2);
    }
  } else if (f->optype == 1) {
    uint32_t n = mx_pb_count(req, 2);
    for (uint32_t i = 0; i < n; ++i) {
      mx_pb_message* e = mx_pb_item(req, 2, i);
      f->gop_index = mx_pb_u32(e, 3);
      f->last_valid_frame = mx_pb_u32(e, 4);
      f->reason = mx_pb_u32(e, 5);
      f->source = mx_pb_u32(e, 2);
      if (on_update)
        on_update(ctx, f->source);
    }
    f->update_count = n;
  }
}

int32_t mx_av_fast_ctrl_remote(void* user, mx_msg* m) {
  auto* s = static_cast<mx_av_session*>(user);
  mx_cell* session = s ? s->base.cell : nullptr;
  mx_pb_message* req = mx_pb_message_of(m);
  if (!session || !req)
    return MX_EINVAL;
  mx_cell* channel = session->parent;
  mx_video_fastctrl f;
  uint32_t optype = mx_pb_u32(req, 1);
  // The room hears at once that its request arrived.
  if (auto* rsp = static_cast<mx_msg_body*>(mx_av_msg_new_body(kRoomFastCtrlRes, 0))) {
    mx_msg* r = rsp->message;
    r->seq = m->seq;
    r->flags |= MX_MSG_KEEP_SEQ;
    mx_pb_set_u32(mx_pb_message_of(r), 1, optype);
    if (mx_av_connector* c = fast_ctrl_connector_of(session))
      mx_av_connector_send(c, r);
    mx_msg_unref(r);
  }
  mx_av_fast_ctrl_read(req, &f, clear_pending, channel);
  if (f.optype == 1 || f.optype == 2) {
    const char* id = f.source == 3 ? "sub-video-out" : "video-out";
    mx_cell* track = channel ? mx_cell_find_child(channel, id) : nullptr;
    mx_cell* codec = track ? mx_cell_find_child(track, "codec") : nullptr;
    if (!codec) {
      MX_LOGW("no codec found in track %s", id);
      return MX_EFAIL;
    }
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_ptr(d, "data", &f);
    mx_cell_signal_emit(codec, "s_fast_ctrl", d);
    mx_variant_release(d);
  } else if (f.optype == 3) {
    for (uint32_t i = 0; i < f.control_count; ++i)
      apply_dpb_control(channel, f.controls[i]);
  }
  return 0;
}
