#include "plugins/av_session/av_sess_qos.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_config/brondel_ctrl.h"
#include "plugins/av_session/av_pb_fields.h"
#include "plugins/av_session/av_session.h"

namespace {

constexpr uint32_t kStoreBytes = 300;
constexpr uint32_t kCreateRoom = 265;
constexpr uint32_t kGetInRoom = 269;
constexpr uint32_t kChangeAbility = 441;
// Rows of the embedded schema's parts.
constexpr uint32_t kAbilityOption = 6514;
constexpr uint32_t kGeneralLimit = 6501;
constexpr uint32_t kCpuLimit = 6500;
constexpr uint32_t kAudioLimit = 6502;
constexpr uint32_t kVideoLimit = 6507;
constexpr uint32_t kVideoCodecLimit = 6505;
constexpr uint32_t kSpeciParam = 6511;
constexpr uint32_t kSpeciVid = 6509;
constexpr uint32_t kSpeciAud = 6508;
constexpr uint32_t kSpeciUdt = 6510;

mx_av_qos_holder* holder_of(mx_cell* cell) {
  return cell ? static_cast<mx_av_qos_holder*>(cell->priv) : nullptr;
}

mx_cell* qos_channel_of(mx_av_qos_holder* h) {
  mx_cell* session = h->cell->parent;
  return session ? session->parent : nullptr;
}

mx_cell* track_of(mx_av_qos_holder* h, bool sub) {
  mx_cell* ch = qos_channel_of(h);
  return ch ? mx_cell_find_child(ch, sub ? "sub-video-out" : "video-out") : nullptr;
}

// ---- the ability description

void set_str(mx_pb_message* w, uint32_t n, const char* text) {
  mx_variant_set_str(mx_pb_message_field(w, n), text ? text : "");
}

void general_limit(mx_av_qos_holder* h, mx_pb_message* g) {
  mx_pb_message* cpu = mx_pb_sub(g, 1, kCpuLimit);
  mx_variant_s* c = mx_cast_get_property("driver.sys_info.cpu");
  set_str(cpu, 1, mx_vdict_get_str(c, "name", ""));
  mx_pb_set_u32(cpu, 2, mx_vdict_get_uint32(c, "frequency", 0));
  mx_pb_set_u32(cpu, 3, mx_vdict_get_uint32(c, "num", 0));
  mx_pb_set_u64(cpu, 4, mx_vdict_get_uint64(c, "id", 0));
  mx_pb_set_u64(cpu, 5, mx_vdict_get_uint64(c, "instruction_set", 0));
  mx_pb_set_u32(cpu, 6, mx_vdict_get_uint32(c, "l2_cache", 0));
  mx_pb_set_u32(cpu, 7, mx_vdict_get_uint32(c, "l3_cache", 0));
  static const char* const kTexts[] = {"manufacturer", "product", "model", "fingerprint", "os_ver"};
  for (uint32_t i = 0; i < 5; ++i)
    set_str(cpu, 8 + i, mx_vdict_get_str(c, kTexts[i], ""));
  mx_variant_release(c);
  auto num = [](const char* path, uint32_t fallback) {
    mx_variant_s* v = mx_cast_get_property(path);
    uint32_t x = v && mx_variant_type(v) != MX_VT_NULL ? mx_variant_get_uint32(v) : fallback;
    mx_variant_release(v);
    return x;
  };
  auto text = [](const char* path, mx_pb_message* w, uint32_t n) {
    mx_variant_s* v = mx_cast_get_property(path);
    const char* s = mx_variant_type(v) == MX_VT_STRING ? mx_variant_get_str(v) : "";
    mx_variant_set_str(mx_pb_message_field(w, n), s);
    mx_variant_release(v);
  };
  mx_pb_set_u32(g, 2, num("driver.sys_info.network_type", 0));
  mx_pb_set_u32(g, 3, num("driver.sys_info.terminal_type", 0));
  mx_pb_set_u32(g, 4, 0);
  text("driver.sys_info.os_version", g, 5);
  mx_pb_set_u32(g, 6, num("driver.sys_info.link_type", 1));
  text("driver.sys_info.sdk_version_text", g, 7);
  MX_LOGD("\n sdk_version_text:%s", mx_variant_get_str(mx_pb_message_field(g, 7)));
  mx_pb_set_u32(g, 8, static_cast<uint32_t>(h->role_type));
}

int32_t qos_pref(const char* path) {
  mx_variant_s* v = mx_cast_get_property(path);
  int32_t x = -1;
  if (v && (mx_variant_type(v) == MX_VT_INT32 || mx_variant_type(v) == MX_VT_UINT32))
    x = mx_variant_get_int32(v);
  else if (v && mx_variant_type(v) == MX_VT_BOOL)
    x = mx_variant_get_bool(v) ? 1 : 0;
  mx_variant_release(v);
  return x;
}

void set_if(mx_pb_message* w, uint32_t n, int32_t x) {
  if (x != -1)
    mx_pb_set_u32(w, n, static_cast<uint32_t>(x));
}

void video_limit(mx_pb_message* v) {
  mx_variant_s* sv = mx_cast_get_property("preference.stream.sub-video");
  mx_variant_s* screen = mx_cast_get_property("driver.sys_info.screen");
  uint32_t w = 0, h = 0;
  mx_av_qos_screen_size(mx_vdict_get_uint32(sv, "width", 0), mx_vdict_get_uint32(sv, "height", 0),
                        mx_vdict_get_uint32(screen, "width", 0),
                        mx_vdict_get_uint32(screen, "height", 0), &w, &h);
  mx_variant_release(sv);
  mx_variant_release(screen);
  mx_pb_set_u32(v, 2, w);
  mx_pb_set_u32(v, 3, h);
  for (uint32_t n : {4u, 5u, 6u, 8u})
    mx_pb_set_u32(v, n, 0);
  mx_pb_set_u32(v, 7, 2);
  mx_pb_set_u32(v, 18, 2);
  for (uint32_t n : {15u, 16u, 17u})
    mx_pb_set_u32(v, n, 1);
  uint32_t flags = (qos_pref("preference.video.hw-enc") > 0 ? 1 : 0) |
                   (qos_pref("preference.video.hw-dec") > 0 ? 2 : 0) |
                   (qos_pref("preference.video.sub-hw-enc") > 0 ? 4 : 0) |
                   (qos_pref("preference.video.sub-hw-dec") > 0 ? 8 : 0);
  mx_pb_set_u32(v, 19, flags);
  mx_variant_s* caps = mx_cast_get_property("driver.sys_info.videocodeccaps");
  static const uint32_t kOrder[9] = {1, 2, 4, 3, 5, 6, 7, 8, 9};
  for (uint32_t i = 0; mx_variant_type(caps) == MX_VT_ARRAY && i < mx_variant_array_size(caps);
       ++i) {
    mx_variant_s* e = mx_variant_array_peek(caps, i);
    mx_pb_message* l = mx_pb_add_item(v, 9, kVideoCodecLimit);
    for (uint32_t k = 0; k < 9 && mx_variant_type(e) == MX_VT_ARRAY; ++k)
      mx_pb_set_u32(l, kOrder[k], mx_varray_get_uint32(e, k));
  }
  mx_variant_release(caps);
}

void speci_param(mx_pb_message* s) {
  mx_pb_message* v = mx_pb_sub(s, 2, kSpeciVid);
  mx_pb_set_u32(v, 1, 5);
  set_if(v, 2, qos_pref("preference.video.format_fix_width"));
  set_if(v, 3, qos_pref("preference.video.format_fix_height"));
  set_if(v, 4, qos_pref("preference.video.fps"));
  int32_t minkbps = qos_pref("preference.video.minkbps"),
          maxkbps = qos_pref("preference.video.maxkbps");
  if (minkbps == maxkbps)
    set_if(v, 5, minkbps);
  set_if(v, 6, qos_pref("preference.video.maxqp"));
  set_if(v, 7, qos_pref("preference.video.minqp"));
  set_if(v, 8, qos_pref("preference.video.fqueue_time"));
  set_if(v, 9, qos_pref("preference.video.qclear"));
  mx_pb_set_u32(v, 10, 0);
  set_if(v, 11, qos_pref("preference.video.anti_dropout"));
  set_if(v, 12, qos_pref("preference.video.format_max_width"));
  set_if(v, 13, qos_pref("preference.video.format_max_height"));
  set_if(v, 14, maxkbps);
  set_if(v, 15, minkbps);
  set_if(v, 16, qos_pref("preference.video.small_video_upload"));
  set_if(v, 17, qos_pref("preference.video.live_adapt"));
  set_if(v, 18, qos_pref("preference.role-type"));

  mx_pb_message* a = mx_pb_sub(s, 3, kSpeciAud);
  set_if(a, 1, qos_pref("preference.audio.codec_prof"));
  set_if(a, 2, qos_pref("preference.audio.sample_rate"));
  set_if(a, 3, qos_pref("preference.audio.channel"));
  set_if(a, 4, qos_pref("preference.audio.frame"));
  int32_t kbps = qos_pref("preference.audio.kbps");
  if (kbps > 8000)
    MX_LOGE("audio kbps maybe wrong %d", kbps);
  if (kbps > 0)
    mx_pb_set_u32(a, 5, static_cast<uint32_t>(kbps) * 1000);
  else if (kbps == 0)
    mx_pb_set_u32(a, 5, 0);

  mx_pb_message* u = mx_pb_sub(s, 1, kSpeciUdt);
  int32_t max_delay = qos_pref("preference.net.rc_max_delay");
  int32_t init_delay = qos_pref("preference.net.rc_init_delay");
  set_if(u, 2, qos_pref("preference.net.rc_anti_dropout"));
  mx_pb_set_u32(u, 3, 1);
  if (max_delay != -1 && init_delay != -1) {
    mx_pb_set_u32(u, 1, static_cast<uint32_t>(max_delay));
    mx_pb_set_u32(u, 4, static_cast<uint32_t>(init_delay > max_delay ? max_delay : init_delay));
  }
}

int32_t on_ability(void* ctx, void* data) {
  auto* h = static_cast<mx_av_qos_holder*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  mx_pb_message* req = mx_pb_message_of(m);
  uint32_t id = req ? mx_pb_message_id(req) : 0;
  if (id != kCreateRoom && id != kGetInRoom && id != kChangeAbility)
    return MX_EPARAM;
  mx_pb_message* opt = mx_pb_message_new(kAbilityOption, 0);
  if (!opt)
    return MX_ENOMEM;
  general_limit(h, mx_pb_sub(opt, 1, kGeneralLimit));
  mx_pb_message* audio = mx_pb_sub(opt, 2, kAudioLimit);
  for (uint32_t n : {1u, 2u, 3u})
    mx_pb_set_u32(audio, n, 0);
  video_limit(mx_pb_sub(opt, 3, kVideoLimit));
  speci_param(mx_pb_sub(opt, 4, kSpeciParam));
  if (char* text = mx_pb_message_to_text(opt)) {
    MX_LOGD("%s", text);
    free(text);
  }
  mx_pb_message_set_message(req, 1, opt);
  return 0;
}

// ---- quality pushes

void capture_pref(bool sub, const uint32_t* rec) {
  const char* path = sub ? "preference.screen-capture" : "preference.camera";
  mx_variant_s* old = mx_cast_get_property(path);
  mx_variant_s* d = mx_variant_new_dict();
  if (mx_variant_type(old) == MX_VT_DICT)
    mx_variant_copy(d, old);
  mx_variant_release(old);
  mx_vdict_set_uint32(d, "fps", rec[kQosFps]);
  if (rec[kQosWidth] && rec[kQosHeight]) {
    mx_vdict_set_uint32(d, "width", rec[kQosWidth]);
    mx_vdict_set_uint32(d, "height", rec[kQosHeight]);
  }
  int32_t rt = mx_cast_set_property(path, d);
  if (rt != 0)
    MX_LOGI("set camera params rt %d", rt);
  mx_variant_release(d);
}

// Applies records (one, or big then small) to a sending track; `which` per record: 0 big,
// 1 small, 2 sub; null records are kept from the store.
void qos_apply(mx_av_qos_holder* h,
               bool sub,
               uint32_t* big,
               uint32_t* small,
               uint32_t major,
               uint32_t mini) {
  mx_cell* track = track_of(h, sub);
  if (!track) {
    MX_LOGW("track is NULL.");
    return;
  }
  mx_cell* codec = mx_cell_find_child(track, "codec");
  if (!codec) {
    MX_LOGW("no codec found in track %s", track->id);
    return;
  }
  MX_LOGD("track %s apply video qos subvideo %d", track->id, sub ? 1 : 0);
  // The codec reads a whole record (the store's size), so the block handed over is that long.
  uint32_t block[kStoreBytes / 4] = {};
  uint32_t* store = sub ? h->sub_store : h->video_store;
  memcpy(block, store, 2 * kQosWords * 4);
  if (big)
    memcpy(block, big, kQosWords * 4);
  if (small)
    memcpy(block + kQosWords, small, kQosWords * 4);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "src", "srv");
  mx_vdict_set_bool(d, "udt", h->udt);
  mx_vdict_set_ptr(d, "qos", block);
  mx_vdict_set_uint32(d, "major-seq", major);
  mx_vdict_set_uint32(d, "mini-seq", mini);
  int32_t rt = mx_cell_signal_emit(codec, "s_video_qos", d);
  mx_variant_release(d);
  if (rt != 0 && rt != MX_ENOHANDLER)
    MX_LOGE("set video qos failed %d", rt);
  if (sub) {
    memcpy(h->sub_store, block, kQosWords * 4);
    MX_LOGI("sub video qos update %u->%u", h->sub_version, h->push_count);
    h->sub_version = h->push_count;
  } else {
    if (big) {
      memcpy(h->video_store, big, kQosWords * 4);
      MX_LOGI("big video qos update %u->%u", h->big_version, h->push_count);
      h->big_version = h->push_count;
    }
    if (small) {
      memcpy(h->video_store + kQosWords, small, kQosWords * 4);
      MX_LOGI("small video qos update %u->%u", h->small_version, h->push_count);
      h->small_version = h->push_count;
    }
  }
  const uint32_t* first = sub ? block : (big ? big : nullptr);
  if (first && first[kQosEngine] > 1 && track->priv)
    capture_pref(sub, first);
}

void read_udt(mx_av_qos_holder* h, mx_pb_message* p) {
  // Field numbers in record order; the up table (15) is 64-bit and takes two words.
  static const uint8_t kFields[] = {1,  2,  3,  4,  5,  6,  7,  8,  38, 9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37};
  struct Default {
    uint8_t field;
    int64_t value;
  };
  static const Default kDefaults[] = {{12, 1},  {13, 500}, {14, 80}, {15, 0x101040A14},
                                      {16, 5},  {17, 20},  {18, 4},  {23, 4000},
                                      {25, -1}, {29, -1},  {35, -1}, {36, -1}};
  mx_av_udt_params& u = h->udt_params;
  memset(&u, 0, sizeof u);
  uint32_t i = 0;
  for (uint8_t f : kFields) {
    int64_t x = 0;
    for (const Default& d : kDefaults) {
      if (d.field == f)
        x = d.value;
    }
    if (mx_pb_has(p, f))
      x = f == 15 ? static_cast<int64_t>(mx_pb_u64(p, f)) : mx_pb_u32(p, f);
    if (f == 15) {
      u.w[i++] = static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32);
      u.w[i++] = static_cast<uint32_t>(x);
    } else {
      u.w[i++] = static_cast<uint32_t>(x);
    }
    if (f == 9 && x != 0)
      h->udt = true;
  }
}

int32_t on_push(void* ctx, void* data) {
  auto* h = static_cast<mx_av_qos_holder*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  mx_pb_message* push = mx_pb_message_of(m);
  if (!push)
    return MX_EINVAL;
  if (m->seq == h->last_push_seq) {
    MX_LOGW("repeat qos %u", m->seq);
  } else {
    h->last_push_seq = m->seq;
    ++h->push_count;
  }
  if (mx_pb_message* net = mx_pb_message_get_message(push, 3))
    read_udt(h, mx_pb_message_get_message(net, 1));
  mx_pb_message* vc = mx_pb_message_get_message(push, 2);
  if (!vc)
    return 0;
  uint32_t rec[3][kQosWords] = {};
  bool present[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    mx_pb_message* view = mx_pb_message_get_message(vc, i + 1);
    if (!view)
      continue;
    uint32_t words[39];
    mx_qos_read_view(view, words);
    mx_av_qos_map_view(words, rec[i]);
    present[i] = true;
  }
  if (present[2] && rec[2][kQosHeight])
    rec[2][kQosHeight] = (rec[2][kQosHeight] + 3) / 4 * 4;
  if (present[0] || present[1])
    qos_apply(h, false, present[0] ? rec[0] : nullptr, present[1] ? rec[1] : nullptr,
              present[0] ? h->push_count : h->big_version,
              present[1] ? h->push_count : h->small_version);
  if (present[2])
    qos_apply(h, true, rec[2], nullptr, h->push_count, 0);
  return 0;
}

int32_t on_hello(void* ctx, void* data) {
  auto* h = static_cast<mx_av_qos_holder*>(ctx);
  auto* a = static_cast<mx_variant_s*>(data);
  if (mx_variant_type(a) != MX_VT_ARRAY || mx_variant_array_size(a) < 2)
    return MX_EINVAL;
  uint32_t rtt = mx_varray_get_uint32(a, 0);
  uint16_t loss = mx_varray_get_uint16(a, 1);
  h->video->heartbeat(rtt, loss, h->video_store);
  h->sub->heartbeat(rtt, loss, h->sub_store);
  h->loss = loss;
  return 0;
}

int32_t on_share_mode(void* ctx, void*) {
  auto* h = static_cast<mx_av_qos_holder*>(ctx);
  int32_t mode = 0;
  h->sub->share_mode(&mode);
  return 0;
}

void tips_line(mx_string* t, const char* src, uint32_t version, const uint32_t* r) {
  mx_string_append_format(
      t,
      "[Src:%s[%u], EncType:[%u], HWAcc:[%u]%ux%u, BR:%ukbps@%ufps, GType:%u, GoP:%u, "
      "QP:[%u-%u], MTU:I/SP/P=%u/%u/%u, FEC:I/SP/P/OutBand=%u/%u/%u/%u, Pkg:I/SP/P=%u/%u/%u, "
      "PkgSize:I/SP/P=%u/%u/%u ]\r\n",
      src, version, r[kQosEngine], r[kQosHwAcc], r[kQosWidth], r[kQosHeight], r[kQosBitrate],
      r[kQosFps], r[kQosGopType], r[kQosGop], r[kQosMinQp], r[kQosMaxQp], r[kQosMtuI], r[kQosMtuSp],
      r[kQosMtuP], r[kQosFecI], r[kQosFecSp], r[kQosFecP], r[27], r[kQosFecMinI], r[kQosFecMinSp],
      r[kQosFecMinP], r[kQosPkgMinI], r[kQosPkgMinSp], r[kQosPkgMinP]);
}

void video_info(mx_av_qos_holder* h, mx_cell* track, const uint32_t* r, int32_t type) {
  mx_cell* session = h->cell->parent;
  mx_cell* reporter = session ? mx_cell_find_child(session, "reporter") : nullptr;
  if (!reporter)
    return;
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint64(d, "uin", mx_vdict_get_uint64(track->params, "uin", 0));
  mx_vdict_set_uint32(d, "value", r[kQosBitrate]);
  mx_vdict_set_int32(d, "video_type", type);
  mx_cell_signal_emit(reporter, "s_video_info", d);
  mx_variant_release(d);
}

int32_t on_tips(void* ctx, void* data) {
  auto* h = static_cast<mx_av_qos_holder*>(ctx);
  auto* t = static_cast<mx_string*>(data);
  if (!t)
    return MX_EINVAL;
  const uint32_t* big = h->video_store;
  const uint32_t* small = h->video_store + kQosWords;
  const uint32_t* sub = h->sub_store;
  mx_string_append_cstr(t, "=======QoS Info=======\r\n");
  if ((big[0] | small[0] | sub[0]) > 1)
    mx_string_append_cstr(t, "VideoQos:");
  mx_cell* main_track = track_of(h, false);
  mx_cell* sub_track = track_of(h, true);
  if (big[0] > 1) {
    tips_line(t, "Big", h->big_version, big);
    if (main_track)
      video_info(h, main_track, big, 0);
  }
  if (small[0] > 1)
    tips_line(t, "Sml", h->small_version, small);
  if (sub[0] > 1 && sub_track && mx_cell_is_started(sub_track)) {
    tips_line(t, "Sub", h->sub_version, sub);
    video_info(h, sub_track, sub, 2);
  }
  if (h->udt)
    mx_string_append_format(t, "UDTQos:[Mode:[%u], Sendq:[%u], Recvq:[%u]]\r\n",
                            h->udt_params.w[21], h->udt_params.w[0], h->udt_params.w[7]);
  return 0;
}

// ---- LAN relay

void lan_apply(mx_av_qos_holder* h, mx_variant_s* v) {
  h->lan_send = mx_vdict_get_bool(v, "send", false);
  h->lan_tcp = mx_vdict_get_bool(v, "tcp", false);
  mx_cell* track = track_of(h, true);
  if (!track) {
    MX_LOGW("track is NULL.");
    return;
  }
  if (!mx_cell_is_started(track)) {
    MX_LOGW("track %s is not running.", track->id);
    return;
  }
  mx_cell* codec = mx_cell_find_child(track, "codec");
  if (!codec) {
    MX_LOGW("track %s no codec.", track->id);
    return;
  }
  if (h->lan_send && h->lan_tcp) {
    h->sub_store[kQosFecI] = h->sub_store[kQosFecSp] = h->sub_store[kQosFecP] = 0;
  }
  bool send = h->lan_send;
  mx_cell_signal_emit(codec, "s_video_lanrelay", &send);
}

int32_t on_lan_enabled(void* ctx, void* data) {
  auto* p = static_cast<mx_property*>(data);
  lan_apply(static_cast<mx_av_qos_holder*>(ctx), p ? p->value : nullptr);
  return 0;
}

void lan_unwatch(mx_av_qos_holder* h);

int32_t on_lan_destroy(void* ctx, void*) {
  lan_unwatch(static_cast<mx_av_qos_holder*>(ctx));
  return 0;
}

void lan_unwatch(mx_av_qos_holder* h) {
  mx_cell* relay = h->relay;
  if (!relay)
    return;
  h->relay = nullptr;
  if (mx_property* p = mx_cell_property_find(relay, "enabled"))
    mx_property_unwatch(p, on_lan_enabled, h);
  mx_cell_signal_unbind(relay, "s_destroy", on_lan_destroy, h);
}

void lan_watch(mx_av_qos_holder* h) {
  mx_cell* relay = mx_cell_find("lan-relay");
  mx_property* p = relay ? mx_cell_property_find(relay, "enabled") : nullptr;
  if (!p)
    return;
  mx_property_watch(p, on_lan_enabled, h);
  mx_cell_signal_bind_ctx(relay, "s_destroy", on_lan_destroy, h);
  h->relay = relay;
  if (mx_vdict_get_bool(p->value, "send", false))
    lan_apply(h, p->value);
}

// ---- class entries

void* qos_new(mx_cell* cell) {
  auto* h = static_cast<mx_av_qos_holder*>(mx_mem_alloc(sizeof(mx_av_qos_holder)));
  if (h)
    h->cell = cell;
  return h;
}

void qos_destroy(mx_cell* cell) {
  mx_av_qos_holder* h = holder_of(cell);
  if (!h)
    return;
  lan_unwatch(h);
  delete h->video;
  delete h->sub;
  mx_mem_free(h->video_store);
  mx_mem_free(h->sub_store);
  mx_mem_free(h);
  cell->priv = nullptr;
}

int32_t qos_setup(mx_cell* cell, mx_variant_s* params) {
  mx_av_qos_holder* h = holder_of(cell);
  if (!h)
    return MX_EFAIL;
  h->role_type = mx_vdict_get_int32(params, "role_type", 0);
  h->video = new (std::nothrow) client::VideoQosStrategy();
  h->sub = new (std::nothrow) client::SubScreenQosStrategy();
  h->video_store = static_cast<uint32_t*>(mx_mem_alloc(kStoreBytes));
  h->sub_store = static_cast<uint32_t*>(mx_mem_alloc(kStoreBytes));
  if (!h->video || !h->sub || !h->video_store || !h->sub_store)
    return MX_ENOMEM;
  memset(h->video_store, 0, kStoreBytes);
  memset(h->sub_store, 0, kStoreBytes);
  mx_cell_signal_bind_ctx(cell, "s_hello", on_hello, h);
  mx_cell_signal_bind_ctx(cell, "s_ability", on_ability, h);
  mx_cell_signal_bind_ctx(cell, "s_qos_push", on_push, h);
  mx_cell_signal_bind_ctx(cell, "s_tips", on_tips, h);
  mx_cell_signal_bind_ctx(cell, "s_get_share_mode", on_share_mode, h);
  for (auto [key, store] :
       {std::pair{"video_qos", h->video_store}, {"sub_video_qos", h->sub_store}}) {
    mx_variant_s* v = mx_variant_new_ptr(store);
    mx_cell_param_set(cell, key, v);
    mx_variant_release(v);
  }
  lan_watch(h);
  return 0;
}

}  // namespace

void mx_av_qos_map_view(const uint32_t view[39], uint32_t out[kQosWords]) {
  // The reader's word of each ViewStruct field number.
  auto word = [view](uint32_t field) -> uint32_t {
    if (field == 1)
      return view[0];
    if (field == 2)
      return view[1];
    if (field == 3)
      return view[3];
    if (field == 4)
      return view[2];
    if (field <= 30)
      return view[field - 1];
    if (field == 33 || field == 34)
      return view[field - 3];
    if (field >= 36 && field <= 41)
      return view[field - 3];
    return 0;
  };
  static const uint8_t kFields[kQosWords] = {2,  4,  3,  5,  6,  15, 7,  8,  13, 14, 9,
                                             12, 18, 19, 10, 11, 17, 20, 21, 22, 23, 24,
                                             25, 16, 37, 29, 33, 34, 36, 38, 39, 40, 41};
  for (uint32_t i = 0; i < kQosWords; ++i)
    out[i] = word(kFields[i]);
}

void mx_av_qos_screen_size(uint32_t pw,
                           uint32_t ph,
                           uint32_t sw,
                           uint32_t sh,
                           uint32_t* ow,
                           uint32_t* oh) {
  if (pw && ph) {
    *ow = pw;
    *oh = ph;
    return;
  }
  uint32_t w = sw > sh ? sw : sh, h = sw > sh ? sh : sw;
  if (w > 1920 || h > 1200) {
    if (static_cast<uint64_t>(h) * 1920 < static_cast<uint64_t>(w) * 1200) {
      h = static_cast<uint32_t>(static_cast<uint64_t>(h) * 1920 / w);
      w = 1920;
    } else {
      w = static_cast<uint32_t>(static_cast<uint64_t>(w) * 1200 / h);
      h = 1200;
    }
  }
  *ow = w;
  *oh = h;
}

int32_t mx_av_sess_qos_on_push(void* session, mx_msg* m) {
  mx_av_session_ctrl* ctrl = mx_av_session_ctrl_of(session);
  if (!ctrl || !ctrl->quality || !m)
    return MX_EINVAL;
  return mx_cell_signal_emit(ctrl->quality, "s_qos_push", m);
}

const mx_cell_class mx_av_sess_qos_class = {"av.sess.qos", qos_new, qos_destroy, qos_setup,
                                            nullptr,       nullptr, nullptr};
