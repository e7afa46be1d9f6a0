#include "plugins/av_session/av_track_users.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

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
#include "media/mx_channel.h"
#include "net/mx_msg.h"
#include "net/mx_session.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/int_msgs.h"
#include "plugins/av_session/av_connector.h"
#include "plugins/av_session/av_data_path.h"
#include "transport/mx_frame_packet.h"

int32_t (*mx_av_start_out_track_hook)(mx_cell* session, mx_variant_s* value) = nullptr;

namespace {

constexpr uint32_t kQueryRoomInfoReq = 267;
constexpr uint32_t kBigW = 480, kBigH = 360;

// ---- track names and params

std::string tu_in_id(bool share, uint64_t uin) {
  char id[64];
  snprintf(id, sizeof id, "%s-%" PRIu64, share ? "sub-video-in" : "video-in", uin);
  return id;
}

std::string tu_audio_in_id(uint64_t uin) {
  char id[64];
  snprintf(id, sizeof id, "audio-in-%" PRIu64, uin);
  return id;
}

// The outside audio engine, when the start-up opened one: its codec class encodes and decodes
// the audio tracks, and it hears of each one made ("s_audio_track", the stream cell).
mx_cell* tu_audio_engine() {
  return mx_cell_find("driver.ulvix");
}

void tu_tell_audio_engine(mx_cell* channel, const std::string& id) {
  mx_cell* engine = tu_audio_engine();
  mx_cell* stream = mx_cell_find_child(channel, id.c_str());
  if (engine && stream)
    mx_cell_signal_emit(engine, "s_audio_track", stream);
}

// "enabled" of an audio track starts or stops it ({"enabled": bool}).
int32_t tu_audio_enabled(void* ctx, void* data) {
  auto* stream = static_cast<mx_cell*>(ctx);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT || !mx_vdict_peek(v, "enabled"))
    return MX_EPARAM;
  const bool on = mx_vdict_get_bool(v, "enabled", false);
  MX_LOGI(on ? "[STREAM] start track[%s]." : "[STREAM] stop track[%s].", stream->id);
  if (!on) {
    mx_cell_cycle_stop(stream);
    return 0;
  }
  if (mx_cell_is_started(stream))
    return 0;
  int32_t rt = mx_cell_cycle_start(stream);
  return rt == MX_EPENDING ? 0 : rt;
}

std::string tu_aux_in_id(uint64_t uin) {
  char id[64];
  snprintf(id, sizeof id, "aux-msg-in-stream-%" PRIu64, uin);
  return id;
}

const char* tu_out_id(int32_t type, bool share) {
  return type == 3 ? "aux-msg-out-stream" : share ? "sub-video-out" : "video-out";
}

mx_variant_s* tu_codec(const char* type, uint64_t uin, int32_t source_type) {
  mx_variant_s* c = mx_variant_new_dict();
  mx_vdict_set_str(c, "type", type);
  mx_vdict_set_uint64(c, "uin", uin);
  mx_vdict_set_int32(c, "source-type", source_type);
  return c;
}

void tu_set_owned(mx_variant_s* d, const char* key, mx_variant_s* v) {
  mx_vdict_set(d, key, v);
  mx_variant_release(v);
}

uint64_t tu_own_uin() {
  mx_variant_s* account = mx_cast_get_property("preference.account");
  uint64_t uin = mx_vdict_get_uint64(account, "identifier", 0);
  mx_variant_release(account);
  return uin;
}

bool tu_pref_auto_recv() {
  mx_variant_s* v = mx_cast_get_property("preference.auto-recv");
  bool on = false;
  if (mx_variant_type(v) == MX_VT_BOOL)
    on = mx_variant_get_bool(v);
  else if (mx_variant_type(v) == MX_VT_INT32 || mx_variant_type(v) == MX_VT_UINT32)
    on = (mx_variant_get_int32(v) & 1) != 0;
  mx_variant_release(v);
  return on;
}

// The session numbers what its out tracks send: the packet sender gets its filler.
void tu_numbered_by(mx_variant_s* params, mx_cell* session) {
  mx_vdict_set_ptr(params, "session", session);
  mx_vdict_set_ptr(params, "fill_seq_num", reinterpret_cast<void*>(mx_av_connector_fill_seq));
}

int32_t tu_out_enabled(void* ctx, void* data);

int32_t tu_add(mx_cell* channel, const std::string& id, mx_variant_s* params) {
  int32_t rt = mx_channel_add_stream(channel, id.c_str(), params);
  mx_variant_release(params);
  return rt;
}

void tu_watch_enabled(mx_cell* channel, const char* id, mx_signal_fn fn) {
  mx_cell* stream = mx_cell_find_child(channel, id);
  if (mx_property* p = stream ? mx_cell_property_find(stream, "enabled") : nullptr)
    mx_property_watch(p, fn, stream);
}

// ---- the users cell

struct Member {
  uint64_t uin = 0;
  uint32_t location = 0, terminal = 0, flag = 0;
  bool has_video = false, has_share = false;
  bool video_added = false, video_removed = false, share_added = false, share_removed = false;
  bool started = false;
  bool view_wanted = false;
  uint16_t view_w = 0, view_h = 0;
  uint8_t reserve = 0;
};

struct Users {
  mx_cell* cell = nullptr;
  mx_cell* session = nullptr;
  mx_cell* channel = nullptr;
  mx_cell* deliver = nullptr;
  uint64_t own = 0;
  uint32_t last_seq = 0;
  bool has_seq = false;
  bool auto_recv = false;
  std::mutex lock;  // "track-lock": the location map, its queue and the waiting packets
  std::map<uint64_t, Member> members;
  std::vector<uint64_t> changes;
  std::map<uint16_t, uint64_t> locations;
  std::vector<std::pair<uint16_t, std::pair<uint64_t, bool>>> location_queue;  // gone flag
  std::vector<mx_frame_packet*> waiting;            // for automatic receive
  std::map<uint64_t, bool> made_video, made_share;  // in tracks made, read on the network path
  uint64_t share_uin = 0;                           // the shown screen share's member ("current")
  mx_variant_s* share_info = nullptr;  // its info dict and location, to make its track again
  uint32_t share_location = 0;
  bool share_view_wanted = false, share_started = false;
  bool view_in_flight = false, view_pending = false;
  // The LAN relay: while it receives, the shown screen share is held by the LAN (its track is
  // kept when the room withdraws the share, since the relay still carries it).
  mx_cell* relay = nullptr;
  uint64_t lan_uin = 0;
  bool lan_recv = false;
  int lan_seen = -1;  // under the lock: the relay's last "recv", not yet applied (-1 none)
};

Users* tu_of(mx_cell* cell) {
  return cell ? static_cast<Users*>(cell->priv) : nullptr;
}

Users* tu_of_session(void* session) {
  auto* s = static_cast<mx_session*>(session);
  return s && s->cell ? tu_of(mx_cell_find_child(s->cell, "users")) : nullptr;
}

bool tu_is_video(uint32_t flag) {
  return (flag & 0xF) == 1;
}
bool tu_is_share(uint32_t flag) {
  return flag >= 0x10 && flag < 0x30;
}

mx_variant_s* tu_info(uint64_t uin, uint32_t terminal, uint32_t flag, bool from_list) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint64(d, "uin", uin);
  mx_vdict_set_uint32(d, "terminal_type", terminal);
  mx_vdict_set_uint8(d, "quit_reason", 0);
  mx_vdict_set_bool(d, "has_track_user", from_list);
  mx_vdict_set_bool(d, "has_video", tu_is_video(flag));
  mx_vdict_set_bool(d, "has_screen_share", (flag >> 4) == 1);
  mx_vdict_set_bool(d, "has_ppt_share", (flag >> 4) == 2);
  mx_vdict_set_bool(d, "has_media_file", (flag >> 4) == 3);
  return d;
}

void tu_queue_location(Users* u, uint32_t location, uint64_t uin, bool gone) {
  if (location == 0) {
    MX_LOGE("location(%u) error", location);
    return;
  }
  std::lock_guard<std::mutex> g(u->lock);
  u->location_queue.push_back({static_cast<uint16_t>(location), {uin, gone}});
}

// One member's update: its video and screen-share presence against what is recorded.
void tu_update(Users* u,
               uint64_t uin,
               uint32_t flag,
               uint32_t terminal,
               uint32_t location,
               bool replace) {
  const bool video = tu_is_video(flag), share = tu_is_share(flag);
  auto it = u->members.find(uin);
  if (it == u->members.end()) {
    if (!video && !share)
      return;
    Member m;
    m.uin = uin;
    m.flag = flag;
    m.terminal = terminal;
    m.location = location;
    m.has_video = m.video_added = video;
    m.has_share = m.share_added = share;
    u->members[uin] = m;
    u->changes.push_back(uin);
    return;
  }
  Member& m = it->second;
  if (replace) {
    m.flag = flag;
    m.terminal = terminal;
    if (location)
      m.location = location;
  }
  bool changed = false;
  if (video != m.has_video) {
    m.video_removed = m.has_video;
    m.video_added = !m.has_video;
    m.has_video = video;
    changed = true;
  }
  if (share != m.has_share) {
    m.share_removed = m.has_share;
    m.share_added = !m.has_share;
    m.has_share = share;
    changed = true;
  }
  if (changed)
    u->changes.push_back(uin);
}

void tu_mark_made(Users* u, uint64_t uin, bool share, bool made) {
  std::lock_guard<std::mutex> g(u->lock);
  (share ? u->made_share : u->made_video)[uin] = made;
}

void tu_view_timer(mx_cell* cell);

void tu_remove_share(Users* u, uint64_t uin) {
  mx_av_tracks_remove_in(u->channel, uin, true);
  tu_mark_made(u, uin, true, false);
}

// The shown screen share's track made anew (its road changed between the room and the LAN):
// the old one goes quietly, the new one from the remembered info dict and location starts.
void tu_recreate_share(Users* u) {
  const uint64_t uin = u->share_uin;
  mx_cell* t = uin ? mx_cell_find_child(u->channel, tu_in_id(true, uin).c_str()) : nullptr;
  if (!t || !u->share_info)
    return;
  mx_variant_s* silent = mx_variant_new_bool(true);
  mx_cell_param_set(t, "silent", silent);
  mx_variant_release(silent);
  tu_mark_made(u, uin, true, false);
  if (mx_av_tracks_remove_in(u->channel, uin, true) != 0)
    return;
  MX_LOGI("=====>[TRACK-USER] recreate sub track and start.");
  mx_av_tracks_add_in(u->channel, u->share_info, u->share_location, true);
  tu_mark_made(u, uin, true, true);
  mx_av_tracks_start(u->channel, 2, 2, uin, true, true);
}

// The relay's receiving changed (core thread).
void tu_apply_lan(Users* u, bool recv) {
  if (recv == u->lan_recv)
    return;
  u->lan_recv = recv;
  if (recv) {
    if (u->share_view_wanted && u->share_uin) {
      u->lan_uin = u->share_uin;
      tu_recreate_share(u);
    }
    return;
  }
  if (u->lan_uin && u->lan_uin == u->share_uin) {
    tu_recreate_share(u);
  } else if (u->lan_uin) {
    MX_LOGI("=====>[TRACK-USER] remove sub video %" PRIu64 " on lan close.", u->lan_uin);
    tu_remove_share(u, u->lan_uin);
  }
  u->lan_uin = 0;
}

void tu_apply(Users* u) {
  bool ask_view = false;
  std::vector<uint64_t> changes;
  changes.swap(u->changes);
  for (uint64_t uin : changes) {
    auto it = u->members.find(uin);
    if (it == u->members.end())
      continue;
    Member& m = it->second;
    mx_variant_s* info = tu_info(uin, m.terminal, m.flag, true);
    if (m.video_removed) {
      MX_LOGI("=====>[TRACK-USER] user video remove[%" PRIu64 "]", uin);
      m.video_removed = m.started = false;
      mx_av_tracks_remove_in(u->channel, uin, false);
      tu_mark_made(u, uin, false, false);
    } else if (m.video_added) {
      MX_LOGI("=====>[TRACK-USER] user video add[%" PRIu64 "]", uin);
      m.video_added = false;
      mx_av_tracks_add_in(u->channel, info, m.location, false);
      tu_mark_made(u, uin, false, true);
      if (u->auto_recv) {
        m.started = m.view_wanted = true;
        m.view_w = kBigW;
        m.view_h = kBigH;
        m.reserve = 0;
        mx_av_tracks_start(u->channel, 2, 2, uin, false, true);
        ask_view = true;
      }
    }
    if (m.share_removed) {
      m.share_removed = false;
      if (u->lan_uin == uin && u->share_uin == uin) {
        // The relay still carries it: the track stays until the share comes back, another
        // member shares, the view is given up or the relay stops receiving.
        MX_LOGI("=====>[TRACK-USER] sub video %" PRIu64 " removed but hold by LAN.", uin);
        u->share_uin = 0;
      } else {
        MX_LOGI("=====>[TRACK-USER] user sub-video remove[%" PRIu64 "]", uin);
        if (u->share_uin == uin) {
          u->share_uin = 0;
          u->share_view_wanted = u->share_started = false;
        }
        tu_remove_share(u, uin);
      }
    } else if (m.share_added) {
      m.share_added = false;
      if (u->lan_uin == uin) {
        MX_LOGI("=====>[TRACK-USER] sub video %" PRIu64 " re-added, keep alived by LAN.", uin);
      } else if (u->lan_uin) {
        MX_LOGI("=====>[TRACK-USER] sub video %" PRIu64 " added, close %" PRIu64 " hold by LAN.",
                uin, u->lan_uin);
        tu_remove_share(u, u->lan_uin);
        u->lan_uin = 0;
        u->share_view_wanted = u->share_started = false;
      }
      if (u->share_uin && u->share_uin != uin)
        tu_remove_share(u, u->share_uin);
      MX_LOGI("=====>[TRACK-USER] user sub-video add[%" PRIu64 "]", uin);
      u->share_uin = uin;
      u->share_location = m.location;
      mx_variant_release(u->share_info);
      u->share_info = mx_variant_retain(info);
      mx_av_tracks_add_in(u->channel, info, m.location, true);
      tu_mark_made(u, uin, true, true);
      if (u->auto_recv) {
        mx_av_tracks_start(u->channel, 2, 2, uin, true, true);
        u->share_view_wanted = u->share_started = true;
        if (u->lan_recv)
          u->lan_uin = uin;
        ask_view = true;
      }
    }
    mx_variant_release(info);
  }
  if (ask_view)
    mx_cell_timer_start(u->cell, tu_view_timer, 10);
}

// Fields of one AccountInfo / IncSyncAccountInfo wrapper.
uint64_t tu_u64(mx_pb_message* w, uint32_t n) {
  mx_variant_s* v = w ? mx_pb_message_field(w, n) : nullptr;
  return v && mx_variant_type(v) != MX_VT_NULL ? mx_variant_get_uint64(v) : 0;
}
uint32_t tu_u32(mx_pb_message* w, uint32_t n) {
  mx_variant_s* v = w ? mx_pb_message_field(w, n) : nullptr;
  return v && mx_variant_type(v) != MX_VT_NULL ? mx_variant_get_uint32(v) : 0;
}

std::vector<mx_pb_message*> tu_list(mx_pb_message* w, uint32_t n) {
  std::vector<mx_pb_message*> out;
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (f && f->kind == mx_pb_field::REPEATED) {
    for (mx_pb_field* item : static_cast<mx_pb_repeated*>(f)->items) {
      if (mx_pb_message* sub = item ? item->wrapper() : nullptr)
        out.push_back(sub);
    }
  }
  return out;
}

// AccountInfo lists (QueryRoomInfoRes, S2CPushSpecUserlistReq): the stored fields replaced.
void tu_account_list(Users* u, const std::vector<mx_pb_message*>& list) {
  for (mx_pb_message* a : list) {
    uint64_t uin = tu_u64(a, 1);
    if (uin == 0 || uin == u->own)
      continue;
    uint32_t location = tu_u32(a, 200);
    tu_queue_location(u, location, uin, false);
    tu_update(u, uin, tu_u32(a, 2), tu_u32(a, 3), location, true);
  }
  tu_apply(u);
}

int32_t tu_on_push_list(void* session, mx_msg* m) {
  Users* u = tu_of_session(session);
  if (!u || !m)
    return MX_EINVAL;
  std::vector<mx_pb_message*> list = tu_list(mx_pb_message_of(m), 1);
  MX_LOGI("=====>[TRACK-USER] S2CPushSpecUserlistReq list count:%u",
          static_cast<uint32_t>(list.size()));
  tu_account_list(u, list);
  return 0;
}

int32_t tu_on_room_info(void* session, mx_msg* m) {
  Users* u = tu_of_session(session);
  if (!u || !m)
    return MX_EINVAL;
  mx_pb_message* w = mx_pb_message_of(m);
  u->last_seq = tu_u32(w, 2);
  u->has_seq = true;
  std::vector<mx_pb_message*> list = tu_list(w, 3);
  MX_LOGI("=====>[TRACK-USER] QueryRoomInfoRes list count:%u seq:%u",
          static_cast<uint32_t>(list.size()), u->last_seq);
  tu_account_list(u, list);
  return 0;
}

void tu_query_room_info(Users* u, uint32_t seq) {
  auto* s = u->session ? static_cast<mx_session*>(u->session->priv) : nullptr;
  if (!s || !s->connector)
    return;
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(kQueryRoomInfoReq, 0));
  if (!body)
    return;
  mx_variant_set_uint32(mx_pb_message_field(body->message, 1), seq);
  MX_LOGI("=====>[TRACK-USER] query room info start(%u)!", seq);
  mx_av_connector_send(reinterpret_cast<mx_av_connector*>(s->connector), body->message);
  mx_msg_unref(body->message);
}

mx_av_connector* tu_connector(Users* u) {
  auto* s = u->session ? static_cast<mx_session*>(u->session->priv) : nullptr;
  return s && s->connector ? reinterpret_cast<mx_av_connector*>(s->connector) : nullptr;
}

// The views the local side wants of the members' videos (and whether of the screen share).
int32_t tu_send_view_request(Users* u) {
  if (u->view_in_flight) {
    u->view_pending = true;
    return MX_EPENDING;
  }
  mx_av_connector* c = tu_connector(u);
  auto* body = c ? static_cast<mx_int_list*>(mx_av_msg_new_body(19, 0)) : nullptr;
  if (!body)
    return MX_EFAIL;
  mx_int_entry** tail = &body->entries;
  int32_t count = 0;
  for (auto& [uin, m] : u->members) {
    if (!m.view_wanted || !m.has_video)
      continue;
    auto* e = static_cast<mx_int_entry*>(mx_mem_alloc(sizeof(mx_int_entry)));
    if (!e)
      break;
    e->account = uin;
    e->word_a = m.view_w;
    e->word_b = m.view_h;
    e->byte_a = m.reserve;
    if (m.view_w <= 320 && m.view_h <= 240)
      MX_LOGI("=====>[TRACK-USER] req_view_proc small view uin %" PRIu64 " w %d h %d reserve %d",
              uin, m.view_w, m.view_h, m.reserve);
    *tail = e;
    tail = &e->next;
    ++count;
  }
  const uint32_t type = u->share_view_wanted ? 7 : 3;
  body->closing = type;
  mx_msg* msg = body->prefix.message;
  msg->flags |= MX_MSG_LATEST_ONLY;
  int32_t rt = mx_av_connector_send(c, msg);
  MX_LOGI("=====>[TRACK-USER] req_view_proc seq:%d 0x%p:%d view_type:%d req_cnt:%d %d",
          static_cast<int>(msg->seq), static_cast<void*>(msg), rt, static_cast<int>(type), count,
          static_cast<int>(u->members.size()));
  mx_msg_unref(msg);
  u->view_in_flight = rt == 0 || rt == MX_EPENDING;
  return rt;
}

void tu_view_timer(mx_cell* cell) {
  if (Users* u = tu_of(cell))
    tu_send_view_request(u);
}

// The room's answer to a view request: what is wanted starts, what is not any more stops.
int32_t tu_on_view_answer(void* session, mx_msg* m) {
  Users* u = tu_of_session(session);
  if (!u || !m)
    return MX_EINVAL;
  u->view_in_flight = false;
  if (m->status != 0) {
    MX_LOGW("=====>[TRACK-USER] cs0x13_0x14_rsp err %d", m->status);
  } else {
    for (auto& [uin, member] : u->members) {
      if (member.view_wanted && !member.started && member.has_video) {
        MX_LOGI("=====>[TRACK-USER] start video %" PRIu64, uin);
        member.started = mx_av_tracks_start(u->channel, 2, 2, uin, false, true) == 0;
      } else if (!member.view_wanted && member.started) {
        MX_LOGI("=====>[TRACK-USER] stop video %" PRIu64, uin);
        mx_av_tracks_start(u->channel, 2, 2, uin, false, false);
        member.started = false;
      }
    }
    if (u->share_view_wanted && u->share_uin && !u->share_started) {
      if (u->lan_recv)
        u->lan_uin = u->share_uin;
      MX_LOGI("=====>[TRACK-USER] start sub-video %" PRIu64, u->share_uin);
      mx_av_tracks_start(u->channel, 2, 2, u->share_uin, true, true);
      u->share_started = true;
    } else if (!u->share_view_wanted) {
      if (u->share_started && u->share_uin) {
        MX_LOGI("=====>[TRACK-USER] stop sub-video %" PRIu64, u->share_uin);
        mx_av_tracks_start(u->channel, 2, 2, u->share_uin, true, false);
      }
      if (u->lan_uin && u->lan_uin != u->share_uin) {
        MX_LOGI("=====>[TRACK-USER] sub video %" PRIu64 " stopped, remove on lan close.",
                u->lan_uin);
        tu_remove_share(u, u->lan_uin);
      }
      u->lan_uin = 0;
      u->share_started = false;
    }
  }
  if (u->view_pending) {
    u->view_pending = false;
    tu_send_view_request(u);
  }
  return 0;
}

// "s_req_view" ({"sub_video", "uin", "enabled", "view"}): the view the local side wants.
int32_t tu_on_req_view(void* ctx, void* data) {
  Users* u = tu_of(static_cast<mx_cell*>(ctx));
  auto* v = static_cast<mx_variant_s*>(data);
  if (!u || mx_variant_type(v) != MX_VT_DICT)
    return MX_EPARAM;
  const uint64_t uin = mx_vdict_get_uint64(v, "uin", 0);
  const bool on = mx_vdict_get_bool(v, "enabled", false);
  if (!mx_vdict_get_bool(v, "sub_video", false)) {
    auto it = u->members.find(uin);
    if (it == u->members.end())
      return MX_ENOTFOUND;
    it->second.view_wanted = on;
    mx_variant_s* view = mx_vdict_peek(v, "view");
    if (on && mx_variant_type(view) == MX_VT_DICT) {
      it->second.view_w = static_cast<uint16_t>(mx_vdict_get_uint32(view, "width", kBigW));
      it->second.view_h = static_cast<uint16_t>(mx_vdict_get_uint32(view, "height", kBigH));
      it->second.reserve = static_cast<uint8_t>(mx_vdict_get_uint32(view, "reserve", 0));
    }
  } else {
    if (on && uin != u->share_uin) {
      MX_LOGE("sub-video-in-%" PRIu64 " not exist.", uin);
      return MX_ENOTFOUND;
    }
    u->share_view_wanted = on;
    if (!on && u->lan_uin && u->lan_uin != uin)
      mx_core_cell_notify(u->cell);  // the cycle closes the held share
  }
  mx_cell_timer_start(u->cell, tu_view_timer, 10);
  return 0;
}

// "enabled" of a member's video in track: the app wants (or no longer wants) its view.
int32_t tu_in_enabled(void* ctx, void* data) {
  auto* stream = static_cast<mx_cell*>(ctx);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT || !mx_vdict_peek(v, "enabled")) {
    mx_error_printf(__FILE__, __LINE__, "start_video_in_track", 2, "invalid param");
    return MX_EPARAM;
  }
  const bool on = mx_vdict_get_bool(v, "enabled", false);
  const bool share = mx_vdict_get_int32(stream->params, "index", 0) == 1;
  const uint64_t uin = mx_vdict_get_uint64(stream->params, "uin", 0);
  const char* size = mx_vdict_get_str(v, "size", "big");
  MX_LOGI(on ? "[STREAM] start track[%s.%s:%s]." : "[STREAM] stop track[%s.%s:%s].",
          stream->parent ? stream->parent->id : "", stream->id, size);
  mx_variant_s* req = mx_variant_new_dict();
  mx_vdict_set_bool(req, "sub_video", share);
  mx_vdict_set_uint64(req, "uin", uin);
  mx_vdict_set_bool(req, "enabled", on);
  if (!share) {
    const bool small = strcmp(size, "small") == 0;
    uint32_t w = small ? 192 : kBigW, h = small ? 144 : kBigH;
    if (small && mx_vdict_get_uint32(v, "width", 0) && mx_vdict_get_uint32(v, "height", 0)) {
      w = mx_vdict_get_uint32(v, "width", 0);
      h = mx_vdict_get_uint32(v, "height", 0);
    }
    mx_variant_s* view = mx_variant_new_dict();
    mx_vdict_set_uint32(view, "width", w);
    mx_vdict_set_uint32(view, "height", h);
    tu_set_owned(req, "view", view);
  }
  mx_cell* channel = stream->parent;
  mx_cell* session = channel ? mx_cell_find_child(channel, "session") : nullptr;
  mx_cell* users = session ? mx_cell_find_child(session, "users") : nullptr;
  int32_t rt = users ? mx_cell_signal_emit(users, "s_req_view", req) : MX_ENOTFOUND;
  mx_variant_release(req);
  return rt;
}

int32_t tu_on_inc_sync(void* session, mx_msg* m) {
  Users* u = tu_of_session(session);
  if (!u || !m)
    return MX_EINVAL;
  if (m->status != 0)
    return MX_EFAIL;
  mx_pb_message* w = mx_pb_message_of(m);
  std::vector<mx_pb_message*> list = tu_list(w, 2);
  if (list.empty())
    return 0;
  uint32_t seq = tu_u32(w, 1);
  if (u->has_seq && seq != u->last_seq && seq != u->last_seq + 1) {
    // A gap: the whole list again, from the last sequence applied.
    tu_query_room_info(u, u->last_seq);
  } else {
    u->last_seq = seq;
    u->has_seq = true;
  }
  for (mx_pb_message* a : list) {
    uint64_t uin = tu_u64(a, 1);
    if (uin == 0 || uin == u->own)
      continue;
    uint32_t location = tu_u32(a, 2), flag1 = tu_u32(a, 3), flag2 = tu_u32(a, 4);
    if (flag1 == 2) {
      tu_queue_location(u, location, uin, true);
      mx_av_tracks_remove_in(u->channel, uin, false);
      mx_av_tracks_remove_in(u->channel, uin, true);
      tu_mark_made(u, uin, false, false);
      tu_mark_made(u, uin, true, false);
      u->members.erase(uin);
      continue;
    }
    if (flag1 == 3 && tu_u32(a, 6) == 1) {
      // Entered again: its tracks go quietly (no stream events) and are made again by the
      // update that follows.
      for (bool share : {false, true}) {
        mx_cell* t = mx_cell_find_child(u->channel, tu_in_id(share, uin).c_str());
        if (!t)
          continue;
        mx_variant_s* silent = mx_variant_new_bool(true);
        mx_cell_param_set(t, "silent", silent);
        mx_variant_release(silent);
        MX_LOGI("=====>[TRACK-USER] set track(%s) silent.", t->id);
      }
      mx_av_tracks_remove_in(u->channel, uin, false);
      mx_av_tracks_remove_in(u->channel, uin, true);
      tu_mark_made(u, uin, false, false);
      tu_mark_made(u, uin, true, false);
      u->members.erase(uin);
    }
    tu_queue_location(u, location, uin, false);
    tu_update(u, uin, flag2, 0, location, false);
  }
  tu_apply(u);
  return 0;
}

int32_t tu_on_auto_recv(void* ctx, void* data) {
  Users* u = tu_of(static_cast<mx_cell*>(ctx));
  auto* list = static_cast<mx_variant_s*>(data);
  if (!u || mx_variant_type(list) != MX_VT_ARRAY)
    return MX_EINVAL;
  uint32_t n = mx_variant_array_size(list);
  MX_LOGI("=====>[TRACK-USER] set_auto_tracks list count:%u", n);
  for (uint32_t i = 0; i < n; ++i) {
    mx_variant_s* e = mx_variant_array_peek(list, i);
    uint64_t uin = mx_vdict_get_uint64(e, "uin", 0);
    uint32_t flag = mx_vdict_get_uint32(e, "flag", 0);
    uint32_t location = mx_vdict_get_uint32(e, "location_id", 0);
    MX_LOGI("=====>[TRACK-USER] set_auto_tracks info[%u] uin[%" PRIu64
            "] video[%u] sub_video[%u] flag[%u]",
            i, uin, tu_is_video(flag) ? 1u : 0u, tu_is_share(flag) ? 1u : 0u, flag);
    if (uin == 0 || uin == u->own)
      continue;
    tu_queue_location(u, location, uin, false);
    tu_update(u, uin, flag, mx_vdict_get_uint32(e, "terminal_type", 0), location, true);
  }
  tu_apply(u);
  return 0;
}

// Core thread: packets of members whose track did not exist yet when they arrived.
void tu_cycle_once(mx_cell* cell) {
  Users* u = tu_of(cell);
  if (!u)
    return;
  std::vector<mx_frame_packet*> waiting;
  {
    std::lock_guard<std::mutex> g(u->lock);
    waiting.swap(u->waiting);
  }
  for (mx_frame_packet* p : waiting) {
    const uint32_t kind = (p->ssrc >> 12) & 0xF;
    const bool share = kind == 7;
    uint64_t uin = 0;
    bool made = false;
    {
      std::lock_guard<std::mutex> g(u->lock);
      auto it = u->locations.find(static_cast<uint16_t>(p->ssrc >> 16));
      if (it != u->locations.end()) {
        uin = it->second;
        made = (share ? u->made_share : u->made_video)[uin];
      }
    }
    if (uin && !made) {
      MX_LOGI("=====>[VIDEO-IN] %" PRIu64 " auto recv start!", uin);
      mx_variant_s* info = tu_info(uin, 0, share ? 0x10 : 0x1, false);
      mx_vdict_set_uint32(info, "ssrc", p->ssrc);
      mx_av_tracks_add_in(u->channel, info, p->ssrc >> 16, share);
      mx_variant_release(info);
      tu_mark_made(u, uin, share, true);
      mx_av_tracks_start(u->channel, 2, 2, uin, share, true);
    }
    if (uin && u->deliver && u->deliver->s_in)
      mx_signal_emit(u->deliver->s_in, p);
    mx_frame_packet_unref(p);
  }
  int lan = -1;
  {
    std::lock_guard<std::mutex> g(u->lock);
    std::swap(lan, u->lan_seen);
  }
  if (lan >= 0)
    tu_apply_lan(u, lan == 1);
  if (!u->share_view_wanted && u->lan_uin && u->lan_uin != u->share_uin) {
    MX_LOGI("=====>[TRACK-USER] sub video %" PRIu64 " removed but hold by LAN, close directly.",
            u->lan_uin);
    tu_remove_share(u, u->lan_uin);
    u->lan_uin = 0;
  }
}

// "enabled" of "lan-relay" ({"recv", "send"}), set on whichever thread the relay's channel
// heard its peer: noted here and applied by the core cycle.
int32_t tu_on_lan_enabled(void* ctx, void* data) {
  auto* u = static_cast<Users*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  const bool recv = p && mx_vdict_get_bool(p->value, "recv", false);
  {
    std::lock_guard<std::mutex> g(u->lock);
    u->lan_seen = recv ? 1 : 0;
  }
  mx_core_cell_notify(u->cell);
  return 0;
}

void tu_forget_relay(Users* u);

int32_t tu_on_relay_destroy(void* ctx, void*) {
  tu_forget_relay(static_cast<Users*>(ctx));
  return 0;
}

void tu_watch_relay(Users* u) {
  mx_cell* relay = mx_cell_find("lan-relay");
  mx_property* p = relay ? mx_cell_property_find(relay, "enabled") : nullptr;
  if (!p)
    return;
  u->relay = relay;
  mx_property_watch(p, tu_on_lan_enabled, u);
  mx_cell_signal_bind_ctx(relay, "s_destroy", tu_on_relay_destroy, u);
  tu_on_lan_enabled(u, p);
}

void tu_forget_relay(Users* u) {
  if (!u->relay)
    return;
  if (mx_property* p = mx_cell_property_find(u->relay, "enabled"))
    mx_property_unwatch(p, tu_on_lan_enabled, u);
  mx_cell_signal_unbind(u->relay, "s_destroy", tu_on_relay_destroy, u);
  u->relay = nullptr;
}

void* tu_new(mx_cell* cell) {
  auto* u = new (std::nothrow) Users();
  if (u)
    u->cell = cell;
  return u;
}

void tu_destroy(mx_cell* cell) {
  Users* u = tu_of(cell);
  if (!u)
    return;
  tu_forget_relay(u);
  for (mx_frame_packet* p : u->waiting)
    mx_frame_packet_unref(p);
  mx_variant_release(u->share_info);
  delete u;
  cell->priv = nullptr;
}

int32_t tu_setup(mx_cell* cell, mx_variant_s*) {
  Users* u = tu_of(cell);
  if (!u)
    return MX_EFAIL;
  u->session = cell->parent;
  u->channel = u->session ? u->session->parent : nullptr;
  u->deliver = u->channel ? mx_cell_find_child(u->channel, "packet-deliver") : nullptr;
  u->own = tu_own_uin();
  u->auto_recv = tu_pref_auto_recv();
  if (!mx_cell_signal_bind_ctx(cell, "s_auto_recv", tu_on_auto_recv, cell) ||
      !mx_cell_signal_bind_ctx(cell, "s_req_view", tu_on_req_view, cell))
    return MX_EFAIL;
  // The room's audio selection (request 127) is handed on here for an audio road to take.
  if (!mx_cell_signal_get(cell, "s_sel_audio") && !mx_cell_signal_new(cell, "s_sel_audio"))
    return MX_EFAIL;
  tu_watch_relay(u);
  return 0;
}

// ---- out tracks' "enabled"

int32_t tu_out_enabled(void* ctx, void* data) {
  auto* stream = static_cast<mx_cell*>(ctx);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (mx_variant_type(v) != MX_VT_DICT || !mx_vdict_peek(v, "enabled")) {
    mx_error_printf(__FILE__, __LINE__, "start_video_out_track", 2, "invalid param");
    return MX_EPARAM;
  }
  bool on = mx_vdict_get_bool(v, "enabled", false);
  mx_variant_s* arg = mx_variant_new_dict();
  mx_vdict_set_bool(arg, "enabled", on);
  mx_vdict_set_int32(arg, "index", mx_vdict_get_int32(stream->params, "index", 0));
  mx_cell* channel = stream->parent;
  mx_cell* session = channel ? mx_cell_find_child(channel, "session") : nullptr;
  int32_t rt = 0;
  if (mx_av_start_out_track_hook) {
    rt = mx_av_start_out_track_hook(session, arg);
  } else {
    // The room is not asked for the stream (its av-state requests are not installed): the
    // track starts and stops at once, and says so.
    MX_LOGW("[STREAM] '%s': the room's av-state request is not sent; the track %s directly.",
            stream->id, on ? "starts" : "stops");
    rt = on ? mx_cell_cycle_start(stream) : (mx_cell_cycle_stop(stream), 0);
  }
  mx_variant_release(arg);
  MX_LOGI(on ? "[STREAM] start track[%s]." : "[STREAM] stop track[%s].", stream->id);
  return rt;
}

}  // namespace

uint32_t mx_av_track_ssrc(uint32_t location, uint32_t low) {
  // The member's 16-bit location fills the upper half.
  return location == 0 ? 0 : ((location & 0xFFFF) << 16) + low;
}

int32_t mx_av_tracks_create_default(mx_cell* channel, uint32_t location) {
  mx_cell* session = channel ? mx_cell_find_child(channel, "session") : nullptr;
  // Tracks live in a channel: a session under another parent (a test program's own road) has
  // none to make.
  if (!session || channel->cls != &mx_channel_class)
    return 0;
  const uint64_t uin = tu_own_uin();
  auto out = [&](int32_t type, int32_t source, uint32_t low) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_int32(p, "type", type);
    mx_vdict_set_int32(p, "source-type", source);
    mx_vdict_set_int32(p, "direct", 1);
    mx_vdict_set_uint64(p, "uin", uin);
    mx_vdict_set_uint32(p, "ssrc", mx_av_track_ssrc(location, low));
    tu_numbered_by(p, session);
    return p;
  };
  MX_LOGI("[STREAM] add out track[%s.video_out].", channel->id);
  mx_variant_s* v = out(2, 1, kMxAvOwnVideo);
  mx_variant_s* c = tu_codec("video_codec", uin, 1);
  mx_vdict_set_str(c, "codec", "encode");
  tu_set_owned(v, "codec", c);
  if (tu_add(channel, "video-out", v) != 0) {
    MX_LOGE("[STREAM] add out track[%s.video_out] failed.", channel->id);
    return MX_EFAIL;
  }
  mx_variant_s* a = out(3, 0, kMxAvOwnAux);
  c = tu_codec("auxiliary-msg-valve", uin, 0);
  mx_vdict_set_bool(c, "out", true);
  tu_set_owned(a, "codec", c);
  if (tu_add(channel, "aux-msg-out-stream", a) == 0)
    MX_LOGI("[STREAM] added out track[%s.aux-msg-out] successfully.", channel->id);
  else
    MX_LOGE("[STREAM] failed to add out track[%s.aux-msg-out].", channel->id);
  tu_watch_enabled(channel, "video-out", tu_out_enabled);
  MX_LOGI("[STREAM] add out track[%s.sub_video_out].", channel->id);
  mx_variant_s* s = out(2, 2, kMxAvOwnShare);
  mx_vdict_set_int32(s, "index", 1);
  c = tu_codec("video_codec", uin, 2);
  mx_vdict_set_str(c, "codec", "encode");
  mx_vdict_set_bool(c, "sub_video", true);
  tu_set_owned(s, "codec", c);
  if (tu_add(channel, "sub-video-out", s) != 0) {
    MX_LOGE("[STREAM] add out track[%s.sub_video_out] failed.", channel->id);
    return MX_EFAIL;
  }
  tu_watch_enabled(channel, "sub-video-out", tu_out_enabled);
  if (tu_audio_engine()) {
    mx_variant_s* au = out(1, 0, kMxAvOwnAudio);
    c = tu_codec("codec.ulvix", uin, 0);
    mx_vdict_set_bool(c, "encode", true);
    tu_set_owned(au, "codec", c);
    if (tu_add(channel, "audio-out", au) == 0) {
      MX_LOGI("[STREAM] added out track[%s.audio-out].", channel->id);
      tu_watch_enabled(channel, "audio-out", tu_audio_enabled);
      tu_tell_audio_engine(channel, "audio-out");
    } else {
      MX_LOGE("[STREAM] failed to add out track[%s.audio-out].", channel->id);
    }
  }
  return 0;
}

int32_t mx_av_tracks_add_in(mx_cell* channel, mx_variant_s* info, uint32_t location, bool share) {
  const uint64_t uin = mx_vdict_get_uint64(info, "uin", 0);
  auto in = [&](int32_t type, int32_t index, uint32_t low, int32_t source) {
    mx_variant_s* p = mx_variant_copy(nullptr, info);
    mx_vdict_set_int32(p, "type", type);
    mx_vdict_set_int32(p, "index", index);
    mx_vdict_set_int32(p, "direct", 2);
    mx_vdict_set_uint32(p, "ssrc", mx_av_track_ssrc(location & 0xFFFF, low));
    mx_vdict_set_int32(p, "source-type", source);
    mx_vdict_set(p, "info", info);
    return p;
  };
  auto add = [&](const std::string& id, mx_variant_s* p) {
    if (mx_cell_find_child(channel, id.c_str())) {
      mx_variant_release(p);
      return 0;  // an existing track is left alone
    }
    const bool video = mx_vdict_get_int32(p, "type", 0) == 2;
    int32_t rt = tu_add(channel, id, p);
    if (rt == 0 && video)
      tu_watch_enabled(channel, id.c_str(), tu_in_enabled);
    if (rt == 0)
      MX_LOGI("[STREAM] add in track[%s.%s.%" PRIu64 "].", channel->id, id.c_str(), uin);
    else
      MX_LOGD("[STREAM] add in track[%s.%s.%" PRIu64 "] failed.", channel->id, id.c_str(), uin);
    return rt;
  };
  if (!share) {
    mx_variant_s* p = in(2, 0, kMxAvVideo, 1);
    mx_variant_s* c = tu_codec("video_codec", uin, 1);
    mx_vdict_set_str(c, "codec", "decode");
    mx_vdict_set_bool(c, "sub_video", false);
    tu_set_owned(p, "codec", c);
    return add(tu_in_id(false, uin), p);
  }
  int32_t source = mx_vdict_get_bool(info, "has_screen_share", false) ? 2
                   : mx_vdict_get_bool(info, "has_media_file", false) ? 4
                                                                      : 0;
  mx_variant_s* p = in(2, 1, kMxAvShare, source);
  mx_variant_s* c = tu_codec("video_codec", uin, source);
  mx_vdict_set_str(c, "codec", "decode");
  mx_vdict_set_bool(c, "sub_video", true);
  tu_set_owned(p, "codec", c);
  int32_t rt = add(tu_in_id(true, uin), p);
  mx_variant_s* a = in(3, 0, kMxAvAux, 0);
  c = tu_codec("auxiliary-msg-valve", uin, 0);
  mx_vdict_set_bool(c, "out", false);
  tu_set_owned(a, "codec", c);
  add(tu_aux_in_id(uin), a);
  if (tu_audio_engine() && !mx_cell_find_child(channel, tu_audio_in_id(uin).c_str())) {
    mx_variant_s* au = in(1, 0, kMxAvAudio, 0);
    c = tu_codec("codec.ulvix", uin, 0);
    mx_vdict_set_bool(c, "encode", false);
    tu_set_owned(au, "codec", c);
    const std::string id = tu_audio_in_id(uin);
    if (add(id, au) == 0) {
      tu_watch_enabled(channel, id.c_str(), tu_audio_enabled);
      tu_tell_audio_engine(channel, id);
    }
  }
  return rt;
}

int32_t mx_av_tracks_remove_in(mx_cell* channel, uint64_t uin, bool share) {
  std::string id = tu_in_id(share, uin);
  int32_t rt = MX_ENOTFOUND;
  if (mx_cell_find_child(channel, id.c_str())) {
    MX_LOGI("[STREAM] remove in track[%s.%s.%" PRIu64 "].", channel->id, id.c_str(), uin);
    rt = mx_channel_remove_stream(channel, id.c_str()) == 0 ? 0 : MX_ENOTFOUND;
  }
  if (share) {
    std::string audio = tu_audio_in_id(uin);
    if (mx_cell_find_child(channel, audio.c_str())) {
      MX_LOGI("[STREAM] remove in track[%s.%s.%" PRIu64 "].", channel->id, audio.c_str(), uin);
      mx_channel_remove_stream(channel, audio.c_str());
    }
    std::string aux = tu_aux_in_id(uin);
    if (mx_cell_find_child(channel, aux.c_str())) {
      MX_LOGI("[STREAM] remove in track[%s.%s.%" PRIu64 "].", channel->id, aux.c_str(), uin);
      mx_channel_remove_stream(channel, aux.c_str());
    }
  }
  return rt;
}

int32_t mx_av_tracks_start(mx_cell* channel,
                           int32_t type,
                           int32_t direct,
                           uint64_t uin,
                           bool share,
                           bool start) {
  if (type == 1)
    return 0;
  std::vector<std::string> ids;
  if (direct == 1) {
    ids.push_back(tu_out_id(type, share));
  } else {
    ids.push_back(type == 3 ? tu_aux_in_id(uin) : tu_in_id(share, uin));
    if (share && type == 2)
      ids.push_back(tu_aux_in_id(uin));
  }
  mx_cell* first = mx_cell_find_child(channel, ids[0].c_str());
  if (!first)
    return MX_ENOTFOUND;
  if (start && mx_cell_is_started(first))
    return MX_EBUSY;
  for (const std::string& id : ids) {
    mx_cell* t = mx_cell_find_child(channel, id.c_str());
    if (!t)
      continue;
    if (start) {
      MX_LOGI("[STREAM] start track[%s.%s.%" PRIu64 "].", channel->id, id.c_str(), uin);
      int32_t rt = mx_cell_cycle_start(t);
      if (rt != 0 && rt != MX_EPENDING)
        mx_stream_fire_event(t, 2, rt, "start failed!");
    } else {
      MX_LOGI("[STREAM] stop track[%s.%s.%" PRIu64 "].", channel->id, id.c_str(), uin);
      mx_cell_cycle_stop(t);
    }
  }
  return 0;
}

int32_t mx_av_track_users_create(mx_cell* session) {
  mx_cell* users = nullptr;
  int32_t rt = mx_cell_create(session, &users, "av.track.users", "users", nullptr);
  if (rt != 0 || !users)
    return rt ? rt : MX_EFAIL;
  users->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);  // started when connected
  return 0;
}

int32_t mx_av_track_users_on_connected(mx_cell* session, uint32_t location) {
  mx_cell* channel = session ? session->parent : nullptr;
  int32_t rt = mx_av_tracks_create_default(channel, location);
  if (rt != 0) {
    MX_LOGE("[SESSION] %s create default tracks failed[%d].", session->id, rt);
    return MX_EFAIL;
  }
  if (mx_cell* users = mx_cell_find_child(session, "users")) {
    users->flags |= MX_CELL_AUTO_START;
    if (!mx_cell_is_started(users))
      mx_cell_cycle_start(users);
  }
  return 0;
}

uint64_t mx_av_track_users_route(mx_cell* users, mx_frame_packet* p, uint32_t kind) {
  Users* u = tu_of(users);
  if (!u || !p)
    return 0;
  const uint16_t location = static_cast<uint16_t>(p->ssrc >> 16);
  const bool share = kind == 7;
  uint64_t uin = 0;
  bool made = false;
  {
    std::lock_guard<std::mutex> g(u->lock);
    for (auto& [loc, entry] : u->location_queue) {
      if (entry.second)
        u->locations.erase(loc);
      else
        u->locations[loc] = entry.first;
    }
    u->location_queue.clear();
    auto it = u->locations.find(location);
    if (it == u->locations.end())
      return 0;  // an unknown location routes nothing
    uin = it->second;
    // Message and audio tracks come with the member's share (audio from the audio engine): they
    // are never made on a packet's arrival.
    made = kind == 14 || kind == 1 || (share ? u->made_share : u->made_video)[uin];
    if (!made && u->auto_recv) {
      mx_frame_packet_ref(p);
      u->waiting.push_back(p);
    }
  }
  if (made) {
    if (u->deliver && u->deliver->s_in)
      mx_signal_emit(u->deliver->s_in, p);
  } else if (u->auto_recv) {
    mx_core_cell_notify(users);
  } else {
    return 0;  // no track and none to be made
  }
  return uin;
}

int32_t mx_av_track_users_register_handlers() {
  for (auto [id, fn] : {std::pair<uint32_t, int32_t (*)(void*, mx_msg*)>{268, tu_on_room_info},
                        {281, tu_on_inc_sync},
                        {335, tu_on_push_list}}) {
    if (int32_t rt = mx_av_msg_set_handler(12, id, fn))
      return rt;
  }
  return mx_av_msg_set_handler(14, 20, tu_on_view_answer);
}

const mx_cell_class mx_av_track_users_class = {
    "av.track.users", tu_new, tu_destroy, tu_setup, nullptr, tu_cycle_once, nullptr};
