// Profile items, their dump-file form and the report message tree made from them.
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mx_file.h"
#include "base/mx_log.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"
#include "mavix/src/mavix_types.h"
#include "plugins/av_profile/av_profile.h"

const char* const mx_profile_item_names[MX_PROFILE_ITEM_COUNT] = {"common",
                                                                  "system",
                                                                  "session",
                                                                  "netinfo",
                                                                  "capture",
                                                                  "audio_device",
                                                                  "audio_preprocessing",
                                                                  "audio_quality",
                                                                  "video_send",
                                                                  "video_recv",
                                                                  "video_experience"};

bool mx_profile_item_is_array(int item) {
  return item >= MX_PROFILE_VIDEO_SEND && item < MX_PROFILE_ITEM_COUNT;
}

mx_profile_items::mx_profile_items() {
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i)
    value[i] = mx_profile_item_is_array(i) ? mx_variant_new_array() : nullptr;
}

mx_profile_items::~mx_profile_items() {
  for (mx_variant_s* v : value)
    mx_variant_release(v);
}

void mx_profile_items::reset() {
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i) {
    mx_variant_release(value[i]);
    value[i] = mx_profile_item_is_array(i) ? mx_variant_new_array() : nullptr;
  }
}

int32_t mx_profile_items::update(mx_variant_s* dict) {
  const char* scope =
      mx_variant_type(dict) == MX_VT_DICT ? mx_vdict_get_str(dict, "scope", nullptr) : nullptr;
  if (!scope)
    return MX_EINVAL;
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i) {
    if (strcmp(scope, mx_profile_item_names[i]) != 0)
      continue;
    if (mx_profile_item_is_array(i)) {
      mx_variant_array_append(value[i], dict);
    } else {
      mx_variant_release(value[i]);
      value[i] = mx_variant_retain(dict);
    }
    return 0;
  }
  return MX_EINVAL;
}

void mx_profile_items::dump_to_log() const {
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i) {
    mx_variant_s* v = value[i];
    bool unset = !v || (mx_profile_item_is_array(i) && mx_variant_array_size(v) == 0);
    if (unset) {
      MX_LOGE("dump profile item \"%-25s\": profile not set", mx_profile_item_names[i]);
      continue;
    }
    char* text = mx_variant_to_json_text(v);
    MX_LOGE("dump profile item \"%-25s\": %s", mx_profile_item_names[i], text ? text : "");
    free(text);
  }
}

namespace {

struct JsonTarget {
  json_t* object;
};

void put_member(const mx_string* key, mx_variant_s* v, void* user) {
  auto* t = static_cast<JsonTarget*>(user);
  std::string k(key->buf, static_cast<size_t>(key->len));
  switch (mx_variant_type(v)) {
    case MX_VT_STRING: {
      const char* s = mx_variant_get_str(v);
      json_object_set_new(t->object, k.c_str(), json_string(s ? s : ""));
      break;
    }
    case MX_VT_INT64:
      json_object_set_new(t->object, k.c_str(), json_integer(mx_variant_get_int64(v)));
      break;
    case MX_VT_UINT64:
      // The same 64 bits as a signed number, as the text form writes them.
      json_object_set_new(t->object, k.c_str(),
                          json_integer(static_cast<json_int_t>(mx_variant_get_uint64(v))));
      break;
    default:
      break;
  }
}

json_t* items_object_of(const mx_variant_s* dict) {
  json_t* o = json_object();
  if (mx_variant_type(dict) == MX_VT_DICT) {
    JsonTarget t{o};
    mx_vdict_foreach(dict, put_member, &t);
  }
  return o;
}

mx_variant_s* dict_of(const json_t* o) {
  mx_variant_s* d = mx_variant_new_dict();
  const char* key;
  json_t* v;
  json_object_foreach(const_cast<json_t*>(o), key, v) {
    if (json_is_string(v))
      mx_vdict_set_str(d, key, json_string_value(v));
    else if (json_is_integer(v))
      mx_vdict_set_int64(d, key, json_integer_value(v));
  }
  return d;
}

}  // namespace

std::string mx_profile_items_to_json(const mx_profile_items& items) {
  json_t* root = json_object();
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i) {
    if (mx_profile_item_is_array(i)) {
      json_t* a = json_array();
      for (uint32_t k = 0; k < mx_variant_array_size(items.value[i]); ++k)
        json_array_append_new(a, items_object_of(mx_variant_array_peek(items.value[i], k)));
      json_object_set_new(root, mx_profile_item_names[i], a);
    } else {
      json_object_set_new(root, mx_profile_item_names[i], items_object_of(items.value[i]));
    }
  }
  char* text = json_dumps(root, JSON_COMPACT | JSON_PRESERVE_ORDER);
  std::string out = text ? text : "";
  free(text);
  json_decref(root);
  return out;
}

bool mx_profile_items_from_json(const std::string& text, mx_profile_items* items) {
  json_error_t error;
  json_t* root = json_loadb(text.data(), text.size(), 0, &error);
  if (!json_is_object(root)) {
    json_decref(root);
    return false;
  }
  mx_variant_s* read[MX_PROFILE_ITEM_COUNT] = {};
  bool ok = true;
  for (int i = 0; ok && i < MX_PROFILE_ITEM_COUNT; ++i) {
    json_t* member = json_object_get(root, mx_profile_item_names[i]);
    if (mx_profile_item_is_array(i)) {
      if (!json_is_array(member)) {
        ok = false;
        break;
      }
      read[i] = mx_variant_new_array();
      size_t k;
      json_t* e;
      json_array_foreach(member, k, e) {
        if (!json_is_object(e)) {
          ok = false;
          break;
        }
        mx_variant_s* d = dict_of(e);
        mx_variant_array_append(read[i], d);
        mx_variant_release(d);
      }
    } else {
      if (!json_is_object(member)) {
        ok = false;
        break;
      }
      // An empty object stands for an unset item.
      read[i] = json_object_size(member) ? dict_of(member) : nullptr;
    }
  }
  json_decref(root);
  if (!ok) {
    for (mx_variant_s* v : read)
      mx_variant_release(v);
    return false;
  }
  for (int i = 0; i < MX_PROFILE_ITEM_COUNT; ++i) {
    mx_variant_release(items->value[i]);
    items->value[i] = read[i];
  }
  return true;
}

std::string mx_profile_dump_path(uint32_t appid) {
  const char* docs = mx_documents_dir();
  if (!docs || !*docs)
    return {};
  char path[600];
  snprintf(path, sizeof path, "%s/%u_report_pb.dump", docs, appid);
  return path;
}

// ---- The report message tree.

mx_report_msg::~mx_report_msg() {
  for (auto& f : fields)
    mx_variant_release(f.second);
}

void mx_report_msg::set(uint32_t number, mx_variant_s* owned) {
  if (owned)
    fields.emplace_back(number, owned);
}

mx_report_msg* mx_report_msg::add(uint32_t number, uint32_t message_id) {
  children.emplace_back(number, std::make_unique<mx_report_msg>(message_id));
  return children.back().second.get();
}

const mx_variant_s* mx_report_msg::field(uint32_t number) const {
  for (const auto& f : fields) {
    if (f.first == number)
      return f.second;
  }
  return nullptr;
}

const mx_report_msg* mx_report_msg::child(uint32_t number, size_t index) const {
  for (const auto& c : children) {
    if (c.first == number && index-- == 0)
      return c.second.get();
  }
  return nullptr;
}

size_t mx_report_msg::count(uint32_t number) const {
  size_t n = 0;
  for (const auto& c : children)
    n += c.first == number;
  return n;
}

namespace {

// Any integer member as a signed 64-bit number; missing keys read as 0.
int64_t num(const mx_variant_s* d, const char* key) {
  const mx_variant_s* v = d ? mx_vdict_peek(d, key) : nullptr;
  switch (v ? mx_variant_type(v) : 0) {
    case MX_VT_BOOL:
      return mx_variant_get_bool(v);
    case MX_VT_INT8:
      return mx_variant_get_int8(v);
    case MX_VT_UINT8:
      return mx_variant_get_uint8(v);
    case MX_VT_INT16:
      return mx_variant_get_int16(v);
    case MX_VT_UINT16:
      return mx_variant_get_uint16(v);
    case MX_VT_INT32:
      return mx_variant_get_int32(v);
    case MX_VT_UINT32:
      return mx_variant_get_uint32(v);
    case MX_VT_INT64:
    case MX_VT_UINT64:
      return mx_variant_get_int64(v);
    default:
      return 0;
  }
}

const char* text(const mx_variant_s* d, const char* key) {
  const char* s = d ? mx_vdict_get_str(d, key, nullptr) : nullptr;
  return s ? s : "";
}

void i64(mx_report_msg* m, uint32_t n, const mx_variant_s* d, const char* key) {
  m->set(n, mx_variant_new_int64(num(d, key)));
}
void u64(mx_report_msg* m, uint32_t n, const mx_variant_s* d, const char* key) {
  m->set(n, mx_variant_new_uint64(static_cast<uint64_t>(num(d, key))));
}
void u32(mx_report_msg* m, uint32_t n, const mx_variant_s* d, const char* key) {
  m->set(n, mx_variant_new_uint32(static_cast<uint32_t>(num(d, key))));
}
void str(mx_report_msg* m, uint32_t n, const mx_variant_s* d, const char* key) {
  m->set(n, mx_variant_new_str(text(d, key)));
}

void fill_common(mx_report_msg* report, const mx_variant_s* common, const mx_variant_s* session) {
  mx_report_msg* basic = report->add(1, 9001);
  str(basic, 5, common, "apn_type");
  str(basic, 13, common, "app_version");
  str(basic, 3, common, "device_name");
  str(basic, 6, common, "os_type");
  i64(basic, 9, common, "app_id");
  i64(basic, 12, common, "sdk_version");
  i64(basic, 2, common, "platform");
  i64(basic, 4, common, "net_type");
  char uin[32];
  snprintf(uin, sizeof uin, "%llu", static_cast<unsigned long long>(num(session, "uin")));
  basic->set(10, mx_variant_new_str(uin));
  u64(basic, 11, session, "uin");
  i64(basic, 7, session, "scene");
  i64(basic, 8, session, "role_type");
  str(basic, 1, session, "client_wan_ip");

  mx_report_msg* room = report->add(2, 9002);
  i64(room, 1, session, "room_id_app");
  i64(room, 3, session, "room_id_ex");
  i64(room, 2, session, "room_id");
  i64(room, 4, session, "connect_timestamp");
  i64(room, 5, session, "disconnect_timestamp");
  i64(room, 6, session, "connect_state");
  i64(room, 7, session, "end_result");
  str(room, 8, session, "destination_ip");
  i64(room, 9, session, "decrption_fail_rate");

  mx_report_msg* web = report->add(11, 9012);
  str(web, 1, session, "role");
  i64(web, 2, session, "cipher_type");
}

void fill_net(mx_report_msg* report, const mx_variant_s* net) {
  mx_report_msg* m = report->add(3, 9003);
  static const struct {
    uint32_t n;
    const char* key;
  } rows[] = {{24, "net_protocol_dist"},
              {13, "avg_up_delay"},
              {2, "avg_send_loss"},
              {3, "avg_resent_rate"},
              {4, "avg_send_loss_recover"},
              {6, "avg_video_recv_loss"},
              {8, "avg_video_recv_loss_recover"},
              {9, "avg_audio_send_flow_rate"},
              {10, "avg_video_send_flow_rate"},
              {11, "avg_audio_recv_flow_rate"},
              {12, "avg_video_recv_flow_rate"},
              {15, "total_send_loss_dist"},
              {17, "video_recv_loss_dist"},
              {18, "audio_send_flow_rate_dist"},
              {19, "video_send_flow_rate_dist"},
              {20, "audio_recv_flow_rate_dist"},
              {21, "video_recv_flow_rate_dist"},
              {22, "up_delay_dist"},
              {23, "recv_jitter_dist"}};
  for (const auto& r : rows)
    i64(m, r.n, net, r.key);
  uint64_t gateway = (static_cast<uint64_t>(num(net, "ping_gateway_saddr")) & 0xffffffffu) |
                     (static_cast<uint64_t>(num(net, "avg_ping_gateway_rtt")) << 48);
  m->set(25, mx_variant_new_uint64(gateway));
}

void fill_system(mx_report_msg* report, const mx_variant_s* sys) {
  mx_report_msg* m = report->add(10, 9011);
  i64(m, 7, sys, "cpu_arch");
  i64(m, 6, sys, "cpu_freq");
  i64(m, 1, sys, "cpu_score");
  i64(m, 4, sys, "cpu_core_count");
  i64(m, 5, sys, "cpu_logic_count");
  i64(m, 2, sys, "cpu_rate");
  i64(m, 3, sys, "cpu_rate_sdk");
}

void fill_send(mx_report_msg* report, const mx_variant_s* list) {
  uint32_t n = mx_variant_array_size(list);
  if (n == 0)
    return;
  mx_report_msg* channel = report->add(9, 9010);
  for (uint32_t i = 0; i < n; ++i) {
    const mx_variant_s* e = mx_variant_array_peek(list, i);
    mx_report_msg* m = channel->add(1, 9009);
    i64(m, 1, e, "video_type");
    i64(m, 2, e, "enc_bitrate_avg");
    i64(m, 3, e, "enc_fps_avg");
    i64(m, 14, e, "enc_stutter_time");
    i64(m, 15, e, "enc_stutter_count");
    u64(m, 16, e, "i_request_cnt");
    u64(m, 17, e, "qos_bitrate_dist");
    u64(m, 18, e, "hw_enc_time");
    u64(m, 12, e, "enc_err_code");
    u64(m, 19, e, "codec_enc_time_percentage");
    u64(m, 20, e, "hd_bitrate_dist");
  }
}

struct RecvGroup {
  uint32_t key;
  const mx_variant_s* recv[3] = {};        // big, small, sub
  const mx_variant_s* experience[3] = {};  // by video type
};

const char* const kKinds[3] = {"big", "small", "sub"};

void fill_recv(mx_report_msg* report,
               const mx_variant_s* recv_list,
               const mx_variant_s* exp_list,
               int64_t e2e_delay) {
  std::vector<RecvGroup> groups;  // in the order the keys were first seen
  auto group_of = [&](uint32_t key) -> RecvGroup* {
    for (auto& g : groups) {
      if (g.key == key)
        return &g;
    }
    return nullptr;
  };
  for (uint32_t i = 0; i < mx_variant_array_size(recv_list); ++i) {
    const mx_variant_s* e = mx_variant_array_peek(recv_list, i);
    auto key = static_cast<uint32_t>(num(e, "key"));
    int64_t type = num(e, "video_type");
    RecvGroup* g = group_of(key);
    if (!g) {
      groups.push_back(RecvGroup{key});
      g = &groups.back();
    }
    if (type >= 0 && type < 3)
      g->recv[type] = e;
  }
  for (uint32_t i = 0; i < mx_variant_array_size(exp_list); ++i) {
    const mx_variant_s* e = mx_variant_array_peek(exp_list, i);
    auto key = static_cast<uint32_t>(num(e, "key"));
    int64_t type = num(e, "video_type");
    RecvGroup* g = group_of(key);
    if (!g) {
      MX_LOGE("the recv channel info not match experience, key = %u", key);
      continue;
    }
    if (type >= 0 && type < 3)
      g->experience[type] = e;
  }
  for (const RecvGroup& g : groups) {
    const mx_variant_s* first = g.recv[0] ? g.recv[0] : (g.recv[1] ? g.recv[1] : g.recv[2]);
    auto uin = static_cast<uint64_t>(num(first, "uin"));
    if (uin == 0)
      continue;
    mx_report_msg* channel = nullptr;
    for (size_t k = 0; k < report->count(12); ++k) {
      auto* c = const_cast<mx_report_msg*>(report->child(12, k));
      const mx_report_msg* basic = c->child(1);
      const mx_variant_s* u = basic ? basic->field(1) : nullptr;
      if (u && mx_variant_get_uint64(u) == uin)
        channel = c;
    }
    MX_LOGE("fill_pb_video_recv_info uin:(%llu)", static_cast<unsigned long long>(uin));
    if (!channel) {
      channel = report->add(12, 9018);
      channel->add(1, 9014)->set(1, mx_variant_new_uint64(uin));
    }
    for (int t = 0; t < 3; ++t) {
      const mx_variant_s* e = g.recv[t];
      if (!e)
        continue;
      MX_LOGE("fill_pb_video_recv_info video_recv_%s uin:(%llu)", kKinds[t],
              static_cast<unsigned long long>(uin));
      MX_LOG(5, "video_recv_%s decode_time:(%llu),hw_decode_time:(%llu)", kKinds[t],
             static_cast<unsigned long long>(num(e, "decode_time")),
             static_cast<unsigned long long>(num(e, "hw_decode_time")));
      mx_report_msg* m = channel->add(3, 9015);
      i64(m, 1, e, "video_type");
      i64(m, 14, e, "score_avg");
      i64(m, 15, e, "score_dist");
      i64(m, 4, e, "decode_bitrate_avg");
      i64(m, 5, e, "decode_fps_avg");
      i64(m, 10, e, "recv_resoluton_dist");
      i64(m, 17, e, "decode_time");
      i64(m, 18, e, "hw_decode_time");
    }
    for (int t = 0; t < 3; ++t) {
      const mx_variant_s* e = g.experience[t];
      if (!e)
        continue;
      MX_LOGE("fill_pb_video_recv_info video_experience_%s uin:(%llu)", kKinds[t],
              static_cast<unsigned long long>(uin));
      mx_report_msg* m = channel->add(4, 9016);
      i64(m, 1, e, "video_type");
      u32(m, 2, e, "video_render_frozen_time");
      u32(m, 3, e, "video_render_frozen_count");
      u32(m, 4, e, "first_frame_delay");
      u32(m, 5, e, "unsync_time");
      u32(m, 6, e, "unsync_count");
      i64(m, 7, e, "unsync_time_dist");
      if (t == 2 && e2e_delay >= 0)
        m->set(8, mx_variant_new_int64(e2e_delay));
    }
  }
}

}  // namespace

std::unique_ptr<mx_report_msg> mx_profile_make_report(const mx_profile_items& items,
                                                      int64_t e2e_delay) {
  const mx_variant_s* session = items.value[MX_PROFILE_SESSION];
  if (!session)
    return nullptr;
  auto report = std::make_unique<mx_report_msg>(9000);
  const mx_variant_s* common = items.value[MX_PROFILE_COMMON];
  if (common)
    fill_common(report.get(), common, session);
  else
    MX_LOGE("make_common_report vcommon or vsession is null");
  if (items.value[MX_PROFILE_NETINFO])
    fill_net(report.get(), items.value[MX_PROFILE_NETINFO]);
  if (items.value[MX_PROFILE_SYSTEM])
    fill_system(report.get(), items.value[MX_PROFILE_SYSTEM]);
  else
    MX_LOGE("make_system_report vsystem is null");
  fill_recv(report.get(), items.value[MX_PROFILE_VIDEO_RECV],
            items.value[MX_PROFILE_VIDEO_EXPERIENCE], e2e_delay);
  fill_send(report.get(), items.value[MX_PROFILE_VIDEO_SEND]);
  return report;
}
