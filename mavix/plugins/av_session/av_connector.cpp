#include "plugins/av_session/av_connector.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/mx_file.h"
#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "core/mx_stat.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_session.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/av_protos/cs0x01_0x02.h"
#include "plugins/av_protos/int_msgs.h"
#include "plugins/av_session/av_cryptor.h"
#include "plugins/av_session/av_lan_link.h"
#include "plugins/av_session/av_session_ctrl.h"
#include "rtp/mx_rtp.h"
#include "transport/mx_frame_packet.h"

namespace {

constexpr int64_t kSilenceCheckUs = 30LL * 1000 * 1000;
constexpr int64_t kSilenceLimitS = 60;
constexpr int64_t kCpuSampleUs = 2LL * 1000 * 1000;
constexpr uint32_t kCreateRoomFlag = 0x4000000;
constexpr uint32_t kS2CCommonChannelRes = 357;
constexpr uint32_t kConfStatusCmd = 5;
constexpr uint32_t kConfStatusEnterSucc = 1;
const char kConfMasterBusiness[] = "{\"Str_uc_params\":{\"uc_biz_type\":1000}}";

mx_av_connector* av_connector_of(mx_cell* cell) {
  return cell ? static_cast<mx_av_connector*>(cell->priv) : nullptr;
}

mx_av_connector* av_connector_of(mx_connector* c) {
  return reinterpret_cast<mx_av_connector*>(c);
}

// A preference value (a new reference), or null.
mx_variant_s* pref(const char* path) {
  return mx_cast_get_property(path);
}

int32_t pref_int(const char* path, int32_t fallback) {
  mx_variant_s* v = pref(path);
  int32_t x = fallback;
  if (v && (mx_variant_type(v) == MX_VT_INT32 || mx_variant_type(v) == MX_VT_UINT32 ||
            mx_variant_type(v) == MX_VT_BOOL))
    x = mx_variant_get_int32(v);
  mx_variant_release(v);
  return x;
}

bool pref_bool(const char* path) {
  mx_variant_s* v = pref(path);
  bool x = v && mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v);
  mx_variant_release(v);
  return x;
}

void free_points(mx_av_ap* p) {
  while (p) {
    mx_av_ap* next = p->next;
    mx_mem_free(p);
    p = next;
  }
}

void append_point(mx_av_connector* c, uint32_t address, uint16_t port, uint8_t flags) {
  auto* p = static_cast<mx_av_ap*>(mx_mem_alloc(sizeof(mx_av_ap)));
  if (!p)
    return;
  p->address = address;
  p->port = port;
  p->flags = flags;
  mx_av_ap** tail = &c->points;
  while (*tail)
    tail = &(*tail)->next;
  *tail = p;
}

int32_t count_points(const mx_av_connector* c) {
  int32_t n = 0;
  for (mx_av_ap* p = c->points; p; p = p->next)
    ++n;
  return n;
}

// A fresh head context from the room info: the messages that hold the old one keep it.
void rebuild_head_info(mx_av_connector* c) {
  mx_av_head_info* h = mx_av_head_info_new();
  if (!h)
    return;
  h->relation_id = c->room.relation_id;
  h->room_num = c->room.room_num;
  h->account = c->account;
  h->location = c->location;
  h->key = c->room.key ? mx_string_new_len(c->room.key->buf, c->room.key->len) : nullptr;
  mx_av_head_info_unref(c->head_info);
  c->head_info = h;
}

void free_room_info(mx_av_room_info* r) {
  mx_string_free(r->key);
  mx_string_free(r->auth_buffer);
  mx_string_free(r->business_id);
  mx_string_free(r->extra);
  memset(r, 0, sizeof(*r));
}

mx_string* copy_text(const char* text) {
  return (text && *text) ? mx_string_new(text) : nullptr;
}

// An account field that may hold bytes (the auth buffer is the room's key bytes, with no
// terminating zero): copied by its length, a text or a buffer alike.
mx_string* copy_bytes(mx_variant_s* v) {
  const char tag = mx_variant_type(v);
  const void* bytes = tag == MX_VT_BUFFER   ? mx_variant_get_buf(v)
                      : tag == MX_VT_STRING ? static_cast<const void*>(mx_variant_get_str(v))
                                            : nullptr;
  const uint32_t n = bytes ? mx_variant_length(v) : 0;
  return n ? mx_string_new_len(static_cast<const char*>(bytes), static_cast<int32_t>(n)) : nullptr;
}

// Auth type 2: the ticket is made here from the account and the host's 16-byte secret key,
// which is neither kept nor logged.
mx_string* local_ticket(const mx_av_connector* c, const mx_av_room_info* r, mx_variant_s* auth) {
  mx_variant_s* key = mx_vdict_peek(auth, "secret_key");
  const char tag = mx_variant_type(key);
  const void* bytes = tag == MX_VT_BUFFER   ? mx_variant_get_buf(key)
                      : tag == MX_VT_STRING ? static_cast<const void*>(mx_variant_get_str(key))
                                            : nullptr;
  mx_session_ticket_info info{};
  if (!bytes || mx_variant_length(key) != sizeof info.secret_key) {
    MX_LOGE("[AV_CONNECTOR] the secret key is not %zu bytes; the query goes without a ticket.",
            sizeof info.secret_key);
    return nullptr;
  }
  info.app_id = c->app_id;
  info.relation_id = r->relation_id;
  info.account = c->account;
  info.account_type = mx_vdict_get_uint32(auth, "account_type", 0);
  memcpy(info.secret_key, bytes, sizeof info.secret_key);
  info.expiry_s = mx_vdict_get_int32(auth, "expire_time", 1800);
  info.auth_bits = static_cast<uint32_t>(r->auth_bits);
  mx_string* ticket = mx_session_ticket(&info);
  memset(info.secret_key, 0, sizeof info.secret_key);
  return ticket;
}

int32_t build_room_info(mx_av_connector* c, mx_variant_s* account) {
  mx_av_room_info* r = &c->room;
  r->relation_id = mx_vdict_get_uint32(account, "relation-id", 0);
  if (r->relation_id == 0)
    return MX_EINVAL;
  r->service_type = 6;
  r->account_type = 7;
  r->auth_bits = ~0ull;
  r->encrypt_type = 1;
  mx_variant_s* auth = mx_vdict_peek(account, "auth-info");
  if (mx_variant_type(auth) == MX_VT_DICT) {
    r->auth_bits = mx_vdict_get_uint64(auth, "auth_bits", ~0ull);
    r->encrypt_type = mx_vdict_get_int32(auth, "encrypt_type", 1);
    int32_t type = mx_vdict_get_int32(auth, "auth_type", 0);
    if (type == 1) {
      r->auth_buffer = copy_bytes(mx_vdict_peek(auth, "auth_buffer"));
      r->business_id = copy_text(mx_vdict_get_str(auth, "business_identifier", nullptr));
    } else if (type == 2) {
      r->auth_buffer = local_ticket(c, r, auth);
    }
  }
  if (mx_variant_s* extra = pref("preference.extra-data")) {
    if (mx_variant_type(extra) == MX_VT_STRING)
      r->extra = copy_text(mx_variant_get_str(extra));
    mx_variant_release(extra);
  }
  r->scheme = pref_int("preference.scheme", 0);
  r->role_type = pref_int("preference.role-type", 0);
  r->flags = 0x3;
  return 0;
}

// ---- ending a join

void stream_stop(mx_av_connector* c, int32_t result) {
  if (c->profile_report) {
    int32_t v = result;
    mx_cell_signal_emit(c->profile_report, "s_stream_stop", &v);
  }
}

void run(mx_av_connector* c, int32_t result) {
  mx_connector_run(c->base.cell, result);
}

// ---- room query

int32_t on_query_done(void* ctx, void* data);
int32_t on_query_error(void* ctx, void* data);

// A failed room query always ends the join: the host hears of it on "event.system".
void post_query_error(mx_av_connector* c, const char* text) {
  mx_variant_s* ev = mx_variant_new_dict();
  mx_vdict_set_int32(ev, "type", 3);
  mx_vdict_set_int32(ev, "err", MX_EROOM_QUERY);
  mx_vdict_set_str(ev, "err-msg", text ? text : "");
  MX_EVENT_FIRE("event.system", ev, nullptr);
  mx_variant_release(ev);
  stream_stop(c, MX_EROOM_QUERY);
}

void query_failed(mx_av_connector* c, const char* text) {
  post_query_error(c, text);
  run(c, MX_EROOM_QUERY);
}

void query_not_sent(mx_cell* cell) {
  if (mx_av_connector* c = av_connector_of(cell))
    query_failed(c, "room query not sent");
}

void register_query(mx_av_connector* c, bool on) {
  if (!c->app_channel || c->query_registered == on)
    return;
  for (int32_t id : {2, 1}) {
    mx_variant_s* a = mx_variant_array_pack(
        "bii**", on, 7, id, reinterpret_cast<void*>(id == 2 ? on_query_done : on_query_error),
        static_cast<void*>(c));
    mx_cell_signal_emit(c->app_channel, "s_reg", a);
    mx_variant_release(a);
  }
  c->query_registered = on;
}

int32_t on_query_done(void* ctx, void* data) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (!m || m->seq != c->query_seq)
    return 0;
  MX_LOGI("app query -> done spent %u ms",
          static_cast<uint32_t>(mx_time_tick_ms() - c->query_start_ms));
  register_query(c, false);
  auto* rsp = static_cast<mx_cs0102_rsp*>(m->body);
  MX_LOGI("[AV_CONNECTOR] '%s' query room done[%d].", c->base.cell->id, m->status);
  if (rsp && rsp->prefix.result != 0) {
    const char* text = rsp->prefix.text ? rsp->prefix.text->buf : nullptr;
    if (text)
      MX_LOGE("query room fail errcode(%d) errmsg(%s)", rsp->prefix.result, text);
    else
      MX_LOGE("query room fail errcode(%d)", rsp->prefix.result);
    query_failed(c, text);
    return 0;
  }
  if (rsp) {
    if (rsp->key) {
      mx_string_free(c->room.key);
      c->room.key = mx_string_new_len(rsp->key->buf, rsp->key->len);
    }
    rebuild_head_info(c);
    for (mx_access_point* p = rsp->points; p; p = p->next)
      append_point(c, p->address, p->port, p->type ? 1 : 0);
  }
  c->base.retry_limit = count_points(c);
  if (!c->points) {
    MX_LOGE("[AV_CONNECTOR] '%s' query room gave no access point.", c->base.cell->id);
    stream_stop(c, MX_EROOM_QUERY);
    run(c, MX_EROOM_QUERY);
    return 0;
  }
  run(c, 0);
  return 0;
}

// Every query that ends here ends the join: a failed query is never reported as success.
int32_t on_query_error(void* ctx, void* data) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (!m || m->seq != c->query_seq)
    return 0;
  register_query(c, false);
  MX_LOGI("[AV_CONNECTOR] '%s' query room error[%d].", c->base.cell->id, m->status);
  c->end_result = 0;
  mx_av_stats_end(c);
  query_failed(c, "room query failed");
  return 0;
}

int32_t hex_value(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

mx_string* from_hex(const char* text) {
  size_t n = text ? strlen(text) : 0;
  if (n == 0 || n % 2)
    return nullptr;
  mx_string* s = mx_string_new_cap(static_cast<int32_t>(n / 2 + 1));
  if (!s)
    return nullptr;
  for (size_t i = 0; i < n; i += 2) {
    int32_t hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      mx_string_free(s);
      return nullptr;
    }
    s->buf[i / 2] = static_cast<char>(hi << 4 | lo);
  }
  s->len = static_cast<int32_t>(n / 2);
  s->buf[s->len] = 0;
  return s;
}

// Direct mode: the access points and key come from the host's settings.
int32_t direct_mode(mx_av_connector* c, mx_variant_s* ap) {
  mx_string* key = from_hex(mx_vdict_get_str(ap, "key", nullptr));
  if (!key)
    return MX_EACCESS_KEY;
  mx_string_free(c->room.key);
  c->room.key = key;
  rebuild_head_info(c);
  bool v6 = mx_vdict_get_int32(ap, "ipv6", 0) != 0;
  mx_variant_s* list = mx_vdict_peek(ap, "access-list");
  uint32_t n = mx_variant_type(list) == MX_VT_ARRAY ? mx_variant_array_size(list) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    mx_variant_s* e = mx_variant_array_peek(list, i);
    in_addr a{};
    if (inet_pton(AF_INET, mx_vdict_get_str(e, "ip", ""), &a) != 1)
      continue;
    append_point(
        c, a.s_addr, static_cast<uint16_t>(mx_vdict_get_int32(e, "port", 0)),
        static_cast<uint8_t>((mx_vdict_get_int32(e, "type", 0) != 0 ? 1 : 0) | (v6 ? 2 : 0)));
  }
  c->base.retry_limit = count_points(c);
  mx_core_cell_notify(c->base.cell);
  return MX_EPENDING;
}

int32_t start_query(mx_av_connector* c) {
  MX_LOGI("connector update -> cycle start spent %ums, cycle start -> app query %u ms",
          static_cast<uint32_t>(c->base.start_ms - c->base.setup_ms),
          static_cast<uint32_t>(mx_time_tick_ms() - c->base.start_ms));
  mx_av_stats_reset(&c->stats);
  c->lan_flags |= kMxAvLanQuery;  // the report gate
  rebuild_head_info(c);
  c->base.state = MX_CONNECTOR_CONNECTING;
  MX_LOGI("[AV_CONNECTOR] '%s' query room start.", c->base.cell->id);
  if (c->profile_report)
    mx_cell_signal_emit(c->profile_report, "s_stream_start", nullptr);
  c->end_result = 3;
  mx_av_stats_join(c);
  c->query_start_ms = mx_time_tick_ms();
  mx_variant_s* ap = pref("preference.net.access-point");
  if (mx_variant_type(ap) == MX_VT_DICT && mx_vdict_get_bool(ap, "enable", false)) {
    int32_t rt = direct_mode(c, ap);
    mx_variant_release(ap);
    return rt;
  }
  mx_variant_release(ap);
  if (!c->app_channel) {
    MX_LOGE("[AV_CONNECTOR] no application channel for the room query.");
    return MX_EROOM_QUERY;
  }
  auto* q = static_cast<mx_cs0102_req*>(mx_av_msg_new_body(1, 0));
  if (!q)
    return MX_ENOMEM;
  q->service_type = c->room.service_type;
  q->account_type = c->room.account_type;
  q->relation_id = c->room.relation_id;
  q->app_id = c->app_id;
  q->auth_bits = c->room.auth_bits;
  if (c->room.auth_buffer)
    q->auth_buffer = mx_string_new_len(c->room.auth_buffer->buf, c->room.auth_buffer->len);
  if (c->room.business_id)
    q->business_id = mx_string_new_len(c->room.business_id->buf, c->room.business_id->len);
  q->encrypt_type = static_cast<uint32_t>(c->room.encrypt_type);
  q->room_info_flag = c->room.flags & 1;
  if (c->room.extra)
    q->extra = mx_string_new_len(c->room.extra->buf, c->room.extra->len);
  q->client_version = mx_client_version_code();
  mx_msg* m = q->prefix.message;
  m->flags |= MX_MSG_KEEP_SEQ;
  mx_av_head_info_ref(c->head_info);
  q->prefix.head_info = c->head_info;
  register_query(c, true);
  int32_t sent = mx_cell_signal_emit(c->app_channel, "s_send", m);
  c->query_seq = m->seq;
  mx_msg_unref(m);
  if (sent != 0 && sent != MX_EPENDING) {
    // Refused at once (no service address or key set): no answer will ever come.
    MX_LOGE("[AV_CONNECTOR] '%s' room query not sent[%d].", c->base.cell->id, sent);
    // The join ends from the core cycle, as it does when the query fails later.
    register_query(c, false);
    c->end_result = 0;
    mx_cell_timer_start(c->base.cell, query_not_sent, 0);
  }
  MX_LOGI("mavix(%s) appid(%u), account(%llu), relation_id(%u)", mx_version_build_text(), c->app_id,
          static_cast<unsigned long long>(c->account), c->room.relation_id);
  return MX_EPENDING;
}

int32_t on_loader_done(void* ctx, void* data);

void unwatch_loader(mx_av_connector* c) {
  if (!c->loader_watched)
    return;
  mx_cell* loader = mx_cell_find("driver.loader");
  if (mx_property* p = loader ? mx_cell_property_find(loader, "loader_done") : nullptr)
    mx_property_unwatch(p, on_loader_done, c);
  c->loader_watched = false;
}

int32_t on_loader_done(void* ctx, void* data) {
  auto* c = static_cast<mx_av_connector*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  int32_t value = p && p->value ? mx_variant_get_int32(p->value) : 0;
  if (value == MX_EPENDING)
    return 0;
  unwatch_loader(c);
  if (value != 0) {
    run(c, value);
    return 0;
  }
  int32_t rt = start_query(c);
  if (rt != MX_EPENDING)
    run(c, rt);
  return 0;
}

// ---- steps

int32_t init_step(mx_connector* base) {
  mx_av_connector* c = av_connector_of(base);
  mx_cell* loader = mx_cell_find("driver.loader");
  mx_property* p = loader ? mx_cell_property_find(loader, "loader_done") : nullptr;
  if (p && mx_property_get_int32(p) == MX_EPENDING) {
    mx_property_watch(p, on_loader_done, c);
    c->loader_watched = true;
    return MX_EPENDING;
  }
  if (p && mx_property_get_int32(p) != 0)
    return mx_property_get_int32(p);
  return start_query(c);
}

int32_t prepare_step(mx_connector* base) {
  mx_av_connector* c = av_connector_of(base);
  mx_av_ap* p = c->points;
  if (!p)
    return MX_EFAIL;
  c->points = p->next;
  p->next = nullptr;
  mx_mem_free(c->current);
  c->current = p;
  bool tcp = p->flags & 1;
  bool v6 = p->flags & 2;
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = p->address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_int32(d, "msg-min", static_cast<int32_t>(kMxFrameMinRead));
  mx_vdict_set_ptr(d, "partial", reinterpret_cast<void*>(mx_frame_partial));
  mx_vdict_set_str(d, "name", "av-connector-conn");
  mx_vdict_set_str(d, "url", text);
  mx_vdict_set_uint16(d, "port", p->port);
  mx_vdict_set_int32(d, "ssl-retry", 2);
  mx_vdict_set_int32(d, "ssl-retry-interval", 600);
  if (v6)
    mx_vdict_set_bool(d, "ipv4_conv", true);
  mx_vdict_set_str(d, "protocol", tcp ? "tcp" : "udp");
  if (!tcp) {
    mx_vdict_set_int32(d, "retry_interval", 500);
    mx_vdict_set_int32(d, "retry_conn", 2);
    c->lan_flags &= static_cast<uint8_t>(~kMxAvLanSecure);
    mx_cryptor_unref(c->cryptor);
    c->cryptor = nullptr;
    if (pref_bool("preference.ssl-connection")) {
      c->cryptor = mx_av_cryptor_new(c, c->head_info);
      if (!c->cryptor)
        return MX_ENOMEM;
      mx_vdict_set_bool(d, "ssl-client", true);
      mx_vdict_set_ptr(d, "cryptor", c->cryptor);
      mx_vdict_set_bool(d, "ssl-once", true);
      c->lan_flags |= kMxAvLanSecure;
    }
  }
  MX_LOGI("[CONNECTOR] '%s' use interface svr[%s:%d:%s-%s].", base->cell->id, text, p->port,
          tcp ? "tcp" : "udp", v6 ? "ipv6" : "ipv4");
  // The host's own checks of the media path need the access point the room gave.
  if (mx_property* at = mx_cell_property_find(base->cell, "access-point")) {
    mx_variant_s* v = mx_variant_new_dict();
    mx_vdict_set_str(v, "ip", text);
    mx_vdict_set_uint32(v, "port", p->port);
    mx_vdict_set_str(v, "protocol", tcp ? "tcp" : "udp");
    mx_property_set_value(at, v);
    mx_variant_release(v);
  }
  int32_t rt = mx_cell_signal_emit(base->channel->cell, "s_update", d);
  mx_variant_release(d);
  return rt < 0 && rt != MX_ENOHANDLER ? rt : 0;
}

int32_t create_room_step(mx_connector* base) {
  mx_av_connector* c = av_connector_of(base);
  MX_LOGI("query room done -> create room spent %u ms",
          static_cast<uint32_t>(mx_time_tick_ms() - c->query_start_ms));
  MX_LOGI("[AV_CONNECTOR] '%s' create room start. %s", base->cell->id, mx_version_build_text());
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(265, 0));
  if (!body)
    return MX_ENOMEM;
  mx_msg* m = body->message;
  uint32_t auto_recv = pref_bool("preference.auto-recv") ? 1 : 0;
  mx_variant_set_uint32(mx_pb_message_field(m, 3), auto_recv);
  mx_variant_set_uint32(mx_pb_message_field(m, 5), auto_recv);
  int32_t scheme = c->room.scheme;
  mx_variant_set_uint32(mx_pb_message_field(m, 6), static_cast<uint32_t>(scheme == 5 ? 4 : scheme));
  mx_variant_set_uint32(mx_pb_message_field(m, 13), scheme == 5 ? 2 : 1);
  if (mx_variant_s* buss = pref("preference.business-custom-data")) {
    if (mx_variant_type(buss) == MX_VT_STRING && !c->conf_master)
      mx_variant_set_str(mx_pb_message_field(m, 12), mx_variant_get_str(buss));
    mx_variant_release(buss);
  }
  if (c->conf_master) {
    mx_variant_set_bool(mx_pb_message_field(m, 10), true);
    mx_variant_set_str(mx_pb_message_field(m, 12), kConfMasterBusiness);
  }
  if (c->lan_flags & kMxAvLanSecure) {
    MX_LOGI("[AV_CONNECTOR] '%s' ssl use cipher(%d).", base->cell->id, 1);
    mx_variant_set_int32(mx_pb_message_field(m, 503), 1);  // CRYPTO_TYPE_AES
  }
  if (mx_cell* session = base->cell->parent) {
    if (mx_cell* qos = mx_cell_find_child(session, "qos"))
      mx_cell_signal_emit(qos, "s_ability", m);
  }
  m->flags = (m->flags & ~static_cast<uint32_t>(MX_MSG_RETRY_MASK)) | kCreateRoomFlag | 3;
  c->create_start_ms = mx_time_tick_ms();
  int32_t rt = mx_av_connector_send(c, m);
  mx_msg_unref(m);
  return rt == 0 ? MX_EPENDING : rt;
}

int32_t on_s_in(void* ctx, void* data) {
  return mx_av_connector_send(static_cast<mx_av_connector*>(ctx), static_cast<mx_msg*>(data));
}

int32_t raw_handler(mx_connector* base, mx_msg* m) {
  return mx_av_connector_on_packet(av_connector_of(base), m);
}

void silence_check(mx_cell* cell);

void cpu_sample(mx_cell* cell) {
  if (mx_av_connector* c = av_connector_of(cell)) {
    mx_av_stats_cpu_sample(c);
    mx_cell_timer_start(cell, cpu_sample, kCpuSampleUs);
  }
}

void stop_timers(mx_av_connector* c) {
  mx_cell_timer_stop(c->base.cell, silence_check);
  mx_cell_timer_stop(c->base.cell, cpu_sample);
}

int32_t leave_step(mx_connector* base) {
  mx_av_connector* c = av_connector_of(base);
  MX_LOGI("[AV_CONNECTOR] leave room.");
  mx_stat_set(c->stats.sets[kMxAvStatSession], "disconnect_timestamp",
              static_cast<uint64_t>(mx_time_now_s()));
  stream_stop(c, 0);  // the profile's report reads the sets first
  mx_av_stats_reset(&c->stats);
  c->lan_flags &= static_cast<uint8_t>(~kMxAvLanQuery);
  stop_timers(c);
  c->in_room = false;
  base->dispatcher->flags |= MX_DISPATCHER_FORWARD;
  base->dispatcher->auto_reply = nullptr;
  mx_connector_set_handler_context(base, base);
  mx_connector_set_raw_handler(base, nullptr);
  if (mx_cell* session = base->cell->parent)
    mx_signal_disconnect(session->s_in, on_s_in, c);
  auto* b = static_cast<mx_int_pair*>(mx_av_msg_new_body(17, 0));
  if (!b)
    return MX_ENOMEM;
  b->a = 0;
  mx_msg* m = b->prefix.message;
  int32_t rt = mx_av_connector_send(c, m);
  mx_msg_unref(m);
  if (rt != 0 && rt != MX_EPENDING)
    MX_LOGW("[AV_CONNECTOR] '%s' leave request not sent[%d].", base->cell->id, rt);
  return rt == 0 || rt == MX_EPENDING ? MX_EPENDING : rt;
}

void silence_check(mx_cell* cell) {
  mx_av_connector* c = av_connector_of(cell);
  if (!c || !cell->parent || !c->base.channel)
    return;
  mx_lock_lock(c->base.lock);
  int64_t last = c->base.last_recv_s;
  mx_lock_unlock(c->base.lock);
  int64_t now = mx_time_now_s();
  MX_LOGD("[AV_CONNECTOR] countdown timeout, last recv(%llu), curr(%llu)",
          static_cast<unsigned long long>(last), static_cast<unsigned long long>(now));
  if (last != 0 && last + kSilenceLimitS < now) {
    MX_LOGW("[AV_CONNECTOR] last recv(%llu) + 60s < curr(%llu), disconnect on timeout.",
            static_cast<unsigned long long>(last), static_cast<unsigned long long>(now));
    c->end_result = 1;
    mx_av_stats_end(c);
    stream_stop(c, MX_ETIMEDOUT);
    run(c, MX_ETIMEDOUT);
    return;
  }
  mx_cell_timer_start(cell, silence_check, kSilenceCheckUs);
}

// The room's requests are answered by the session's active connector.
int32_t session_auto_reply(void* ctx, mx_msg* req) {
  auto* s = static_cast<mx_session*>(ctx);
  return s && s->connector ? mx_av_connector_auto_reply(av_connector_of(s->connector), req)
                           : MX_EFAIL;
}

// The media cipher of the create-room reply (msg_app_crypto_param): key and salt are secrets,
// never logged.
void negotiate_cipher(mx_av_connector* c, mx_msg* m) {
  const char* id = c->base.cell->id;
  mx_pb_message* w = mx_pb_message_of(m);
  mx_pb_message* param = w ? mx_pb_message_get_message(w, 500) : nullptr;
  auto bytes = [param](uint32_t n, uint32_t* len) -> const uint8_t* {
    mx_variant_s* v = param ? mx_pb_message_field(param, n) : nullptr;
    const char tag = mx_variant_type(v);
    const void* b = tag == MX_VT_BUFFER   ? mx_variant_get_buf(v)
                    : tag == MX_VT_STRING ? static_cast<const void*>(mx_variant_get_str(v))
                                          : nullptr;
    *len = b ? mx_variant_length(v) : 0;
    return *len ? static_cast<const uint8_t*>(b) : nullptr;
  };
  uint32_t key_len = 0, salt_len = 0;
  const uint8_t* key = bytes(2, &key_len);
  const uint8_t* salt = bytes(4, &salt_len);
  mx_variant_s* t = param ? mx_pb_message_field(param, 1) : nullptr;
  const int32_t type = t && mx_variant_type(t) != MX_VT_NULL ? mx_variant_get_int32(t) : 0;
  if (!param || !key || !salt)
    MX_LOGW("[AV_CONNECTOR] '%s' ssl server key incorrect.", id);
  else if (type != 1 && type != 2)
    MX_LOGW("[AV_CONNECTOR] '%s' ssl unsupported cipher(%d).", id, type);
  if (param && key && salt && (type == 1 || type == 2))
    MX_LOGI("[AV_CONNECTOR] '%s' connector use cipher(%d).", id, type);
  c->cipher_type =
      mx_av_cryptor_negotiate(c->cryptor, param ? type : 0, key, key_len, salt, salt_len);
}

// The room's switches for this side's encoders (msg_ability_option_res): the hardware flag, and
// for the first connector whether the server may set the frame rate and the QP (both allowed
// when the reply says nothing).
void apply_ability_options(mx_msg* m, bool first) {
  mx_pb_message* w = mx_pb_message_of(m);
  mx_pb_message* ability = w ? mx_pb_message_get_message(w, 10) : nullptr;
  mx_pb_message* video = ability ? mx_pb_message_get_message(ability, 1) : nullptr;
  mx_pb_message* general = ability ? mx_pb_message_get_message(ability, 5) : nullptr;
  mx_variant_s* hw = video ? mx_pb_message_field(video, 1) : nullptr;
  if (hw && mx_variant_type(hw) != MX_VT_NULL) {
    const uint32_t flag = mx_variant_get_uint32(hw);
    MX_LOGI("hwacc_flag[0x%x].", flag);
    mx_variant_s* v = mx_variant_new_uint32(flag);
    mx_cast_set_property("preference.video.hwflag", v);
    mx_variant_release(v);
  }
  int32_t fps_flag = 1, qp_flag = 1;
  if (general) {
    mx_variant_s* e = mx_pb_message_field(general, 1);
    const uint32_t enable = e && mx_variant_type(e) != MX_VT_NULL ? mx_variant_get_uint32(e) : 0;
    fps_flag = static_cast<int32_t>(enable & 2);
    qp_flag = static_cast<int32_t>(enable & 4);
    MX_LOGI("VideoFpsFlg:%d,VideoQPFlg:%d", fps_flag, qp_flag);
  }
  if (!first)
    return;
  for (auto [path, flag] :
       {std::pair<const char*, int32_t>{"preference.video.server-fps-flag", fps_flag},
        {"preference.video.server-qp-flag", qp_flag}}) {
    mx_variant_s* v = mx_variant_new_int32(flag);
    mx_cast_set_property(path, v);
    mx_variant_release(v);
  }
}

// The members the room already shows (rpt_video_user_info) go to the track users.
void auto_recv_list(mx_cell* users, mx_msg* m) {
  mx_pb_message* w = mx_pb_message_of(m);
  mx_pb_field* f = w ? mx_pb_message_get_field(w, 11) : nullptr;
  mx_variant_s* list = mx_variant_new_array();
  if (f && f->kind == mx_pb_field::REPEATED) {
    for (mx_pb_field* item : static_cast<mx_pb_repeated*>(f)->items) {
      mx_pb_message* u = item ? item->wrapper() : nullptr;
      if (!u)
        continue;
      auto num = [u](uint32_t n) {
        mx_variant_s* v = mx_pb_message_field(u, n);
        return v && mx_variant_type(v) != MX_VT_NULL ? v : nullptr;
      };
      mx_variant_s* e = mx_variant_new_dict();
      mx_vdict_set_uint64(e, "uin", num(1) ? mx_variant_get_uint64(num(1)) : 0);
      mx_vdict_set_uint32(e, "flag", num(2) ? mx_variant_get_uint32(num(2)) : 0);
      mx_vdict_set_uint32(e, "terminal_type", num(4) ? mx_variant_get_uint32(num(4)) : 0);
      mx_vdict_set_uint32(e, "location_id", num(200) ? mx_variant_get_uint32(num(200)) : 0);
      mx_variant_array_append(list, e);
      mx_variant_release(e);
    }
  }
  mx_cell_signal_emit(users, "s_auto_recv", list);
  mx_variant_release(list);
}

void room_entered(mx_av_connector* c, mx_msg* m) {
  mx_connector* base = &c->base;
  mx_cell* cell = base->cell;
  MX_LOGI("create room -> done spent %u ms, total %u ms",
          static_cast<uint32_t>(mx_time_tick_ms() - c->create_start_ms),
          static_cast<uint32_t>(mx_time_tick_ms() - base->start_ms));
  mx_cell* session = cell->parent;
  mx_cell* channel = session ? session->parent : nullptr;
  if (channel && !mx_cell_find_child(channel, "data-splitter")) {
    mx_cell* splitter = nullptr;
    if (mx_cell_create(channel, &splitter, "data-splitter", "data-splitter", nullptr) != 0 ||
        !splitter) {
      MX_LOGE("failed to create data splitter cell");
      return;
    }
  }
  MX_LOGI("[CONNECTOR] '%s' create room done[%d].", cell->id, m->status);
  mx_variant_s* t =
      mx_variant_new_uint32(static_cast<uint32_t>(mx_time_now_ms() - c->create_start_ms));
  mx_cell_param_set(base->channel->cell, "create_room_time", t);
  mx_variant_release(t);
  auto field = [m](uint32_t n) {
    mx_variant_s* v = mx_pb_message_field(m, n);
    return v && mx_variant_type(v) != MX_VT_NULL ? mx_variant_get_uint32(v) : 0u;
  };
  if (c->cryptor)
    negotiate_cipher(c, m);
  c->location = field(4);
  c->room.room_num = field(2);
  c->room.client_seq = field(1);
  c->room.flag = field(5);
  c->room.create_time = field(3);
  c->room.acc_type = field(12);
  c->room.client_ip = field(13);
  c->room_id = c->room.room_num;
  c->room_id_ex = (static_cast<uint64_t>(mx_time_now_s()) << 32) | c->room.room_num;
  rebuild_head_info(c);
  char destination[INET_ADDRSTRLEN] = "";
  if (c->current) {
    in_addr a{};
    a.s_addr = c->current->address;
    inet_ntop(AF_INET, &a, destination, sizeof destination);
  }
  mx_av_stats_entered(c, destination, c->room.client_ip);
  bool first = !(base->flags & MX_CONNECTOR_BACK);
  apply_ability_options(m, first);
  // The room is entered: the relay's host channel is bound anew to the address the machine has
  // now (it keeps its port, which the room's other member may already have).
  if (first && c->lan_relay)
    mx_cell_signal_emit(c->lan_relay, "s_rebind", nullptr);
  if (first && session) {
    base->dispatcher->flags &= ~MX_DISPATCHER_FORWARD;
    mx_connector_set_handler_context(base, session->priv);
    base->dispatcher->auto_reply = session_auto_reply;
  }
  c->deliver = channel ? mx_cell_find_child(channel, "packet-deliver") : nullptr;
  c->users = session ? mx_cell_find_child(session, "users") : nullptr;
  if (first && c->users)
    auto_recv_list(c->users, m);
  mx_cell* send_ctrl = channel ? mx_cell_find_child(channel, "send-ctrl") : nullptr;
  c->on_sent = send_ctrl ? mx_cell_signal_get(send_ctrl, "s_on_sent") : nullptr;
  mx_connector_set_raw_handler(base, raw_handler);
  // Only the session's active connector sends what the session is given.
  if (session && first)
    mx_signal_connect(session->s_in, on_s_in, c);
  c->in_room = true;
  if (first)
    mx_av_lan_entered(c);
  mx_cell_timer_start(cell, silence_check, kSilenceCheckUs);
  mx_cell_timer_start(cell, cpu_sample, kCpuSampleUs);
  if (first) {
    auto* q = static_cast<mx_msg_body*>(mx_av_msg_new_body(267, 0));
    if (q) {
      mx_variant_set_uint32(mx_pb_message_field(q->message, 1), 0);
      mx_av_connector_send(c, q->message);
      mx_msg_unref(q->message);
    }
  }
  run(c, 0);
}

}  // namespace

// ---- public operations

int32_t mx_av_connector_on_response(mx_av_connector* c, mx_msg* m) {
  if (!c || !m)
    return MX_EINVAL;
  switch (m->id) {
    case 265:  // the request itself comes back when its retransmissions ran out
    case 266:
      if (m->status != 0 || m->id == 265) {
        MX_LOGW("[AV_CONNECTOR] '%s' create room failed[%d].", c->base.cell->id,
                m->status ? m->status : MX_ETIMEDOUT);
        run(c, m->status ? m->status : MX_ETIMEDOUT);
        return 0;
      }
      room_entered(c, m);
      return 0;
    case 17:
    case 18:
      MX_LOGI("[AV_CONNECTOR] '%s' leave room done[%d].", c->base.cell->id, m->status);
      mx_core_cell_notify(c->base.cell);
      return 0;
    default:
      if (m->status != 0)
        run(c, m->status);
      return 0;
  }
}

int32_t mx_av_connector_on_common_channel(void* user, mx_msg* m) {
  auto* session = static_cast<mx_session*>(user);
  MX_LOGI("[AV_CONNECTOR] S2CCommonChannelReq_handler");
  if (!session || !m)
    return MX_EINVAL;
  mx_variant_s* cmd = mx_pb_message_field(m, 1);
  uint32_t sub = cmd && mx_variant_type(cmd) != MX_VT_NULL ? mx_variant_get_uint32(cmd) : 0;
  mx_pb_message* w = mx_pb_message_of(m);
  mx_pb_message* conf = w ? mx_pb_message_get_message(w, 5) : nullptr;
  if (sub != kConfStatusCmd || !conf) {
    MX_LOGI("CMD_S2C_COMMON_CHANNEL_REQ conf_channel_cmd(%d)", static_cast<int32_t>(sub));
    return 0;
  }
  mx_variant_s* st = mx_pb_message_field(conf, 1);
  bool has = st && mx_variant_type(st) != MX_VT_NULL;
  uint32_t status = has ? mx_variant_get_uint32(st) : 0;
  MX_LOGI("CMD_S2C_COMMON_CHANNEL_REQ uint32_conf_status(%d)", static_cast<int32_t>(status));
  if (has && status == kConfStatusEnterSucc) {
    MX_LOGE("uint32_conf_status == CONF_STATUS_ENTER_SUCC");
    return 0;
  }
  MX_LOGI("uint32_conf_status != CONF_STATUS_ENTER_SUCC, leave room");
  mx_connector* c = session->connector;
  if (c && c->state == MX_CONNECTOR_BYE)
    mx_core_cell_notify(c->cell);
  return 0;
}

void mx_av_connector_take_session(mx_av_connector* c, bool take) {
  mx_connector* base = c ? &c->base : nullptr;
  mx_cell* session = base ? base->cell->parent : nullptr;
  if (!session)
    return;
  if (!take) {
    mx_signal_disconnect(session->s_in, on_s_in, c);
    return;
  }
  base->dispatcher->auto_reply = session_auto_reply;
  mx_signal_connect(session->s_in, on_s_in, c);
}

int32_t mx_av_connector_auto_reply(mx_av_connector* c, mx_msg* req) {
  if (!c || !req || req->rsp_id == 0)
    return MX_EINVAL;
  auto* body = static_cast<mx_msg_body*>(mx_av_msg_new_body(req->rsp_id, req->rsp_sub));
  if (!body)
    return MX_EFAIL;
  mx_msg* rsp = body->message;
  rsp->seq = req->seq;
  rsp->flags |= MX_MSG_KEEP_SEQ;
  if (rsp->id == kS2CCommonChannelRes) {
    mx_variant_s* cmd = mx_pb_message_field(req, 1);
    uint32_t sub = cmd && mx_variant_type(cmd) != MX_VT_NULL ? mx_variant_get_uint32(cmd) : 0;
    if (sub == kConfStatusCmd)
      mx_variant_set_uint32(mx_pb_message_field(rsp, 2), kConfStatusCmd);
    MX_LOGI("[MSG] sess_auto_reply_push CMD_S2C_COMMON_CHANNEL_REQ sub_cmd [%u] seq [%u].", sub,
            rsp->seq);
  }
  int32_t rt = mx_av_connector_send(c, rsp);
  mx_msg_unref(rsp);
  return rt;
}

void* mx_av_connector_new(mx_cell* cell) {
  auto* c = static_cast<mx_av_connector*>(mx_mem_alloc(sizeof(mx_av_connector)));
  if (!c)
    return nullptr;
  c->base.cell = cell;
  if (mx_av_stats_init(&c->stats) != 0) {
    mx_av_stats_free(&c->stats);
    mx_mem_free(c);
    return nullptr;
  }
  return c;
}

void mx_av_connector_destroy(mx_cell* cell) {
  mx_av_connector* c = av_connector_of(cell);
  if (!c)
    return;
  unwatch_loader(c);
  register_query(c, false);
  mx_av_head_info_unref(c->head_info);
  c->head_info = nullptr;
  mx_av_lan_detach(c);
  mx_cryptor_unref(c->cryptor);
  c->cryptor = nullptr;
  free_room_info(&c->room);
  free_points(c->points);
  c->points = nullptr;
  mx_mem_free(c->current);
  c->current = nullptr;
  if (mx_cell* observer = mx_cell_find("profile.observer"))
    mx_cell_signal_unbind(observer, "s_report_start", mx_av_connector_report, c);
  mx_av_stats_free(&c->stats);
  mx_connector_destroy(cell);
}

int32_t mx_av_connector_setup(mx_cell* cell, mx_variant_s* params) {
  mx_av_connector* c = av_connector_of(cell);
  if (!c)
    return MX_EFAIL;
  mx_variant_s* account = pref("preference.account");
  c->app_id = mx_vdict_get_uint32(account, "appid", 0);
  c->account = mx_vdict_get_uint64(account, "identifier", 0);
  c->conf_master = mx_vdict_get_bool(account, "conf_master", false);
  int32_t rt = build_room_info(c, account);
  mx_variant_release(account);
  if (rt != 0) {
    MX_LOGE("[AV_CONNECTOR] no relation id in the account.");
    return rt;
  }
  if (!mx_cell_property_find(cell, "access-point") &&
      !mx_cell_property_new_dict(cell, "access-point", MX_PROPERTY_READABLE))
    return MX_ENOMEM;
  c->message_seq = static_cast<uint32_t>(mx_rand());
  c->packet_seq = static_cast<uint16_t>(mx_rand());
  c->app_channel = mx_cell_find("driver.network.app_channel");
  c->profile_report = mx_cell_find("profile.report");
  if (mx_cell* observer = mx_cell_find("profile.observer"))
    mx_cell_signal_bind_ctx(observer, "s_report_start", mx_av_connector_report, c);
  rt = mx_connector_setup(cell, params);
  if (rt != 0)
    return rt;
  if (mx_vdict_get_bool(params, "redirect", false)) {
    c->base.flags |= MX_CONNECTOR_BACK;
    c->base.channel->direct = 0;
  } else {
    mx_av_lan_attach(c);
  }
  c->base.init = init_step;
  c->base.prepare = prepare_step;
  c->base.handshake = create_room_step;
  c->base.bye = leave_step;
  c->base.channel->encode = mx_frame_encode;
  c->base.channel->decode = mx_frame_decode;
  if (c->base.channel_sent)
    mx_signal_connect(c->base.channel_sent, mx_av_connector_on_sent, c);
  if (c->base.channel->s_recovered)
    mx_signal_connect(c->base.channel->s_recovered, mx_av_connector_force_keyframes, c);
  mx_msg_dispatcher* d = c->base.dispatcher;
  d->flags |= MX_DISPATCHER_FORWARD;
  d->forward = [](void* ctx, mx_msg* m) -> int32_t {
    return mx_av_connector_on_response(av_connector_of(static_cast<mx_connector*>(ctx)), m);
  };
  return 0;
}

void mx_av_connector_cycle_stop(mx_cell* cell) {
  mx_av_connector* c = av_connector_of(cell);
  if (c) {
    register_query(c, false);
    unwatch_loader(c);
    mx_cell_timer_stop(cell, query_not_sent);
    if (c->base.channel && c->base.channel->s_recovered)
      mx_signal_disconnect(c->base.channel->s_recovered, mx_av_connector_force_keyframes, c);
  }
  mx_connector_cycle_stop(cell);
}

const mx_cell_class mx_av_connector_class = {"av_connector",
                                             mx_av_connector_new,
                                             mx_av_connector_destroy,
                                             mx_av_connector_setup,
                                             mx_connector_cycle_start,
                                             mx_connector_cycle_once,
                                             mx_av_connector_cycle_stop};
