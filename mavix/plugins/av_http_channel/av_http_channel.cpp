#include "plugins/av_http_channel/av_http_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_tea.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "plugins/av_protos/av_msg_format.h"
#include "plugins/http/mx_http_conn.h"

namespace {

struct service {
  uint32_t id;
  const char* setting;  // key of its command text in "sso"
  bool uses_endpoint;
};

// In the order a response's command text is matched.
const service kServices[8] = {
    {0, "cmd-multi-app", true},  {1, "cmd-multi-info", true}, {2, "cmd-putinfo", false},
    {3, "cmd-report", false},    {4, "cmd-ptt", false},       {5, "cmd-ptt-report", false},
    {7, "cmd-report-dc", false}, {6, "cmd-log", false},
};

int32_t service_of(uint16_t family) {
  switch (family) {
    case 7:
      return 0;
    case 22:
      return 2;
    case 23:
      return 7;
    default:
      return -1;
  }
}

struct driver;

struct request {
  mx_cell* child;
  driver* drv;
  std::vector<mx_msg*> queue;
  uint16_t family;
};

struct driver {
  mx_cell* cell = nullptr;
  uint32_t seq = 0;
  std::map<uint16_t, mx_msg_disp_table*> handlers[8];
  std::string endpoint;
  std::list<request*> open;
  std::list<request*> connected;
  std::vector<mx_msg*> failed;
  std::list<request*> finished;
  uint32_t counter = 0;
  mx_property* sso = nullptr;
};

driver* http_channel_drv_of(mx_cell* cell) {
  return cell ? static_cast<driver*>(cell->priv) : nullptr;
}

// ---- Settings.

std::string sso_text(driver* d, const char* key) {
  mx_variant_s* v = d->sso ? mx_property_peek(d->sso) : nullptr;
  const char* text = v ? mx_vdict_get_str(v, key, "") : "";
  std::string s = text ? text : "";
  mx_variant_release(v);
  return s;
}

bool test_env() {
  mx_cell* net = mx_cell_find("preference.net");
  mx_property* p = net ? mx_cell_property_find(net, "test-env") : nullptr;
  mx_variant_s* v = p ? mx_property_peek(p) : nullptr;
  bool on = v && mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v);
  mx_variant_release(v);
  return on;
}

std::string default_endpoint(driver* d) {
  return sso_text(d, test_env() ? "url-test" : "url-default");
}

void account_of(uint32_t* appid, uint64_t* identifier) {
  *appid = 0;
  *identifier = 0;
  mx_core* c = mx_core_get();
  mx_cell* preference = c && c->root ? mx_cell_find_child(c->root, "preference") : nullptr;
  mx_variant_s* account = nullptr;
  if (preference) {
    if (mx_property* p = mx_cell_property_find(preference, "account"))
      account = mx_property_peek(p);
    else if ((account = mx_vdict_peek(preference->params, "account")))
      mx_variant_retain(account);
  }
  if (account) {
    *appid = mx_vdict_get_uint32(account, "appid", 0);
    *identifier = mx_vdict_get_uint64(account, "identifier", 0);
  }
  mx_variant_release(account);
}

bool sso_key(driver* d, uint8_t key[16]) {
  std::string hex = sso_text(d, "key");
  return mx_sso_parse_key(hex.c_str(), key);
}

// Watches writes of "sso": the property comes with the new value in place; a refusal keeps
// the old one.
int32_t on_sso_update(void* ctx, void* data) {
  auto* d = static_cast<driver*>(ctx);
  auto* p = static_cast<mx_property*>(data);
  mx_variant_s* v = p ? p->value : nullptr;
  if (!v || mx_variant_type(v) != MX_VT_DICT)
    return MX_EPARAM;
  const char* url = mx_vdict_get_str(v, "url", nullptr);
  if (url && *url) {
    mx_http_url parts;
    if (!mx_http_parse_url(url, &parts)) {
      MX_LOGE("url %s is invalid", url);
      return MX_EPARAM;
    }
    d->endpoint = url;
  } else {
    d->endpoint.clear();
  }
  return 0;
}

int32_t on_sso_read(void* ctx, void* /*data*/) {
  auto* d = static_cast<driver*>(ctx);
  mx_variant_s* v = d->sso ? mx_property_peek(d->sso) : nullptr;
  if (v && mx_variant_type(v) == MX_VT_DICT) {
    std::string url = d->endpoint.empty() ? default_endpoint(d) : d->endpoint;
    mx_vdict_set_str(v, "url", url.c_str());
    for (const char* key : {"cmd-multi-app", "cmd-multi-info"}) {
      if (!mx_vdict_contains(v, key))
        mx_vdict_set_str(v, key, "");
    }
  }
  mx_variant_release(v);
  return 0;
}

// ---- Dispatch.

void dispatch(driver* d, mx_msg* m) {
  int32_t slot = service_of(m->family);
  if (slot < 0) {
    MX_LOGW("unknown service type, msg type:%d", m->family);
    return;
  }
  auto it = d->handlers[slot].find(m->family);
  if (it == d->handlers[slot].end()) {
    MX_LOGW("handle not exists, msg type:%d", m->family);
    return;
  }
  mx_msg_disp_emit(it->second, m);
}

void fail_message(driver* d, mx_msg* m, int32_t code) {
  m->status = code;
  dispatch(d, m);
}

// ---- Packing.

int32_t encode_body(mx_msg* m) {
  switch (m->family) {
    case 7:
      return mx_frame_encode_app(m, mx_msg_get_desc(m->family, m->id));
    case 22:
      return mx_frame_encode_pb_body(m);
    case 23:
      return mx_frame_encode_report(m);
    default:
      MX_LOGE("unknown type(%d)", m->family);
      return MX_EINVAL;
  }
}

int32_t pack(driver* d, mx_msg* m) {
  int32_t slot = service_of(m->family);
  if (slot < 0) {
    MX_LOGE("unknown type(%d)", m->family);
    return MX_EINVAL;
  }
  m->seq = ++d->seq;
  mx_sso_request r;
  r.seq = m->seq;
  account_of(&r.appid, &r.account);
  r.command = sso_text(d, kServices[slot == 7 ? 6 : slot].setting);
  uint8_t key[16];
  int32_t rt = 0;
  if (r.command.empty()) {
    MX_LOGE("no command text configured for service %d", slot);
    rt = MX_EFAIL;
  } else if (!sso_key(d, key)) {
    MX_LOGE("no sso key configured");
    rt = MX_EFAIL;
  }
  mx_buffer_pos* p = mx_msg_pos(m);
  if (rt == 0) {
    p->read = p->write = p->start;
    rt = encode_body(m);
  }
  if (rt == 0) {
    r.body.assign(reinterpret_cast<const char*>(p->read), static_cast<size_t>(p->write - p->read));
    std::string frame = mx_sso_pack(r, key);
    if (frame.empty() || frame.size() > static_cast<size_t>(p->end - p->start)) {
      rt = MX_EFAIL;
    } else {
      memcpy(p->start, frame.data(), frame.size());
      p->read = p->start;
      p->write = p->start + frame.size();
    }
  }
  memset(key, 0, sizeof key);
  MX_LOGI("pack msg seq:%u, appid:%u, uin:%llu, cmd_type:%d, rt:%d size:%u", m->seq, r.appid,
          static_cast<unsigned long long>(r.account), slot, rt, mx_msg_len(m));
  if (rt != 0)
    MX_LOGE("fail to pack msg");
  return rt;
}

// ---- Requests.

request* find_request(std::list<request*>& list, mx_cell* child) {
  for (request* r : list) {
    if (r->child == child)
      return r;
  }
  return nullptr;
}

void remove_request(std::list<request*>& list, request* r) {
  list.remove(r);
}

int32_t on_child_conn(void* ctx, void* data);
int32_t on_child_response(void* ctx, void* data);
int32_t on_child_preparse(void* ctx, void* data);

void free_request(request* r) {
  for (mx_msg* m : r->queue)
    mx_msg_unref(m);
  r->queue.clear();
  if (r->child) {
    mx_cell_signal_unbind(r->child, "s_conn", on_child_conn, r);
    mx_cell_signal_unbind(r->child, "s_response", on_child_response, r);
    mx_cell_signal_unbind(r->child, "s_preparse", on_child_preparse, r);
    mx_cell_cycle_stop(r->child);
    mx_cell_destroy_child(r->drv->cell, r->child);
  }
  delete r;
}

int32_t on_child_conn(void* ctx, void* data) {
  auto* r = static_cast<request*>(ctx);
  driver* d = r->drv;
  auto code = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  if (code == 0) {
    if (find_request(d->open, r->child)) {
      remove_request(d->open, r);
      d->connected.push_back(r);
    }
    mx_core_cell_notify(d->cell);
    return 0;
  }
  if (code == -206)
    MX_LOGI("http channel connection reach end");
  else
    MX_LOGW("http channel connection rt(%d)", code);
  std::vector<mx_msg*> queue;
  queue.swap(r->queue);
  for (mx_msg* m : queue) {
    MX_LOGW("conn fail, fire msg type(%u) id(%u) seq(%u)", m->family, m->id, m->seq);
    fail_message(d, m, code);
    mx_msg_unref(m);
  }
  remove_request(d->open, r);
  remove_request(d->connected, r);
  if (std::find(d->finished.begin(), d->finished.end(), r) == d->finished.end())
    d->finished.push_back(r);
  mx_core_cell_notify(d->cell);
  return 0;
}

int32_t on_child_response(void* ctx, void* data) {
  auto* r = static_cast<request*>(ctx);
  auto* v = static_cast<mx_variant_s*>(data);
  auto* m = static_cast<mx_msg*>(mx_vdict_get_ptr(v, "body", nullptr));
  if (!m)
    return MX_EPARAM;
  if (mx_vdict_get_bool(v, "ipv6", false))
    m->flags |= MX_MSG_IPV6;
  MX_LOGI("http response type(%d) seq(%u) err(%d)", m->family, m->seq,
          mx_vdict_get_int32(v, "err", 0));
  dispatch(r->drv, m);
  return 0;
}

const char* response_error(int32_t rc) {
  switch (rc) {
    case -3:
      return "tea decrypt failed";
    case -4:
      return "invalid sso len";
    case -5:
      return "sso decode error (head length)";
    case -6:
      return "sso decode error (length)";
    default:
      return "read sso head fail";
  }
}

int32_t on_child_preparse(void* ctx, void* data) {
  auto* r = static_cast<request*>(ctx);
  driver* d = r->drv;
  auto* v = static_cast<mx_variant_s*>(data);
  auto* m = static_cast<mx_msg*>(mx_vdict_get_ptr(v, "msg", nullptr));
  uint32_t head_len = mx_vdict_get_uint32(v, "head_len", 0);
  if (!m)
    return MX_EFAIL;
  mx_buffer_pos* p = mx_msg_pos(m);
  uint32_t len = mx_msg_len(m);
  int32_t rt = 0;
  if (len == 0) {
    MX_LOGW("empty buf");
    rt = MX_EFAIL;
  } else if (len < head_len) {
    MX_LOGW("invalid buf len expected(%d) but(%d)", static_cast<int32_t>(head_len),
            static_cast<int32_t>(len));
    rt = MX_EFAIL;
  }
  mx_sso_response rsp;
  uint8_t key[16];
  if (rt == 0 && !sso_key(d, key)) {
    MX_LOGE("no sso key configured");
    rt = MX_EFAIL;
  }
  if (rt == 0) {
    p->read += head_len;
    rt = mx_sso_unpack(p->read, mx_msg_len(m), key, &rsp);
    memset(key, 0, sizeof key);
    if (rt != 0)
      MX_LOGW("read sso rsp body failed(%d)", rt);
    MX_LOGI("sso unpack rt(%d)", rt);
    if (rt != 0)
      MX_LOGW("sso res:%s", response_error(rt));
  }
  if (rt == 0) {
    int32_t slot = -1;
    for (const service& s : kServices) {
      std::string text = sso_text(d, s.setting);
      if (!text.empty() && rsp.command.compare(0, text.size(), text) == 0) {
        slot = static_cast<int32_t>(s.id);
        break;
      }
    }
    if (rsp.body.empty() && slot >= 0) {
      MX_LOGW("sso rsp body is null");
      rt = MX_EFAIL;
    } else if (rsp.body.size() > static_cast<size_t>(p->end - p->start)) {
      rt = MX_EFAIL;
    } else {
      memcpy(p->start, rsp.body.data(), rsp.body.size());
      p->read = p->start;
      p->write = p->start + rsp.body.size();
      // The HTTP layer marked the response read; its body is decoded from here.
      m->flags &= ~MX_MSG_DECODED;
      if (slot == 0) {
        m->family = 10;
        m->id = 2;
        rt = mx_frame_decode_app(m);
        MX_LOGI("app cs preparse rt(%d)", rt);
        if (rt == 0 && !(m->flags & MX_MSG_DECODED)) {
          const mx_msg_desc* desc = mx_msg_get_desc(m->family, m->id);
          rt = desc && desc->codec ? desc->codec(nullptr, m, 0) : MX_EFAIL;
          if (rt == 0)
            m->flags |= MX_MSG_DECODED;
        }
      } else if (slot == 2) {
        m->family = 22;
        m->id = 7013;
        rt = mx_frame_decode_putinfo(m);
        MX_LOGI("putinfo preparse rt(%d)", rt);
      } else if (slot == 7) {
        m->family = 23;
        m->id = 9000;
        rt = mx_frame_decode_report(m);
        MX_LOGI("report preparse rt(%d)", rt);
      } else {
        // An answer to a command this channel does not know reaches no handler.
        MX_LOGW("unknown sso command in response");
        m->family = 0;
      }
      if (rt == 0)
        m->seq = rsp.seq;
    }
  }
  MX_LOGI("http parse msg rt(%d)", rt);
  if (rt != 0)
    p->read = p->start;
  return rt;
}

void start_request(driver* d, mx_msg* m) {
  int32_t slot = service_of(m->family);
  std::string url;
  if (slot >= 0 && kServices[slot == 7 ? 6 : slot].uses_endpoint && !d->endpoint.empty())
    url = d->endpoint;
  else
    url = default_endpoint(d);
  if (url.empty()) {
    MX_LOGE("no sso endpoint configured");
    mx_msg_ref(m);
    d->failed.push_back(m);
    mx_core_cell_notify(d->cell);
    return;
  }
  mx_variant_s* params = mx_variant_new_dict();
  mx_vdict_set_str(params, "name", "http-channel");
  mx_vdict_set_str(params, "url", url.c_str());
  mx_vdict_set_bool(params, "keep_alive", false);
  mx_vdict_set_int32(params, "req_retry", 1);
  auto list = [&](const char* key, int32_t a, int32_t b) {
    mx_variant_s* l = mx_variant_new_array();
    mx_varray_add_int32(l, a);
    mx_varray_add_int32(l, b);
    mx_vdict_set(params, key, l);
    mx_variant_release(l);
  };
  list("req_retry_timeout", 5000, 10000);
  mx_vdict_set_int32(params, "conn_retry", 1);
  list("conn_timeout", 5000, 9000);
  list("conn_retry_interval", 0, 1000);
  mx_vdict_set_int32(params, "ssl-retry-interval", 3000);
  mx_vdict_set_int32(params, "ssl-retry", 3);
  mx_vdict_set_int32(params, "msg_size", 1024);
  mx_vdict_set_int32(params, "msg_min", 64);
  char id[48];
  snprintf(id, sizeof id, "http-%d-%u", m->family, d->counter++);
  mx_cell* child = nullptr;
  int32_t rt = mx_cell_create(d->cell, &child, "network.http", id, params);
  mx_variant_release(params);
  MX_LOGI("create http channel msg type:%d, cmd:'%s' sso:'%s'", m->family,
          sso_text(d, kServices[slot == 7 ? 6 : slot].setting).c_str(), url.c_str());
  if (rt != 0 || !child) {
    MX_LOGE("create http channel failed %d", rt);
    if (child) {
      mx_cell_cycle_stop(child);
      mx_cell_destroy_child(d->cell, child);
    }
    mx_msg_ref(m);
    d->failed.push_back(m);
    mx_core_cell_notify(d->cell);
    return;
  }
  child->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  auto* r = new request{child, d, {}, m->family};
  mx_cell_signal_bind_ctx(child, "s_conn", on_child_conn, r);
  mx_cell_signal_bind_ctx(child, "s_response", on_child_response, r);
  mx_cell_signal_bind_ctx(child, "s_preparse", on_child_preparse, r);
  d->open.push_back(r);
  mx_msg_ref(m);
  r->queue.push_back(m);
  rt = mx_cell_cycle_start(child);
  if (rt != 0 && rt != MX_EPENDING) {
    d->open.remove(r);
    std::vector<mx_msg*> queue;
    queue.swap(r->queue);
    free_request(r);
    for (mx_msg* q : queue)
      d->failed.push_back(q);
    mx_core_cell_notify(d->cell);
  }
}

int32_t http_channel_on_send(void* ctx, void* data) {
  auto* d = static_cast<driver*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  if (!m || service_of(m->family) < 0)
    return MX_EINVAL;
  int32_t rt = pack(d, m);
  if (rt != 0)
    return rt;
  start_request(d, m);
  return MX_EPENDING;
}

int32_t http_channel_on_reg(void* ctx, void* data) {
  auto* d = static_cast<driver*>(ctx);
  auto* a = static_cast<mx_variant_s*>(data);
  int8_t add = 0;
  int32_t family = 0;
  int32_t id = 0;
  void* handler = nullptr;
  void* context = nullptr;
  if (mx_variant_array_unpack(a, "bii**", &add, &family, &id, &handler, &context) != 5)
    return MX_EFAIL;
  int32_t slot = service_of(static_cast<uint16_t>(family));
  if (slot < 0 || !handler)
    return MX_EFAIL;
  auto fn = reinterpret_cast<mx_signal_fn>(handler);
  auto& tables = d->handlers[slot];
  auto it = tables.find(static_cast<uint16_t>(family));
  if (add) {
    if (id < 0 || static_cast<uint32_t>(id) >= kMxMsgFamilySlots)
      return MX_EFAIL;
    if (it == tables.end())
      it = tables
               .emplace(static_cast<uint16_t>(family),
                        mx_msg_disp_table_new(static_cast<uint16_t>(family)))
               .first;
    if (!it->second || !mx_msg_disp_connect(it->second, static_cast<uint32_t>(id), fn, context))
      return MX_EFAIL;
    return 0;
  }
  if (it != tables.end())
    mx_msg_disp_disconnect(it->second, static_cast<uint32_t>(id), fn, context);
  return 0;
}

// ---- Cell class.

void* drv_new(mx_cell* cell) {
  auto* d = new (std::nothrow) driver;
  if (d)
    d->cell = cell;
  return d;
}

void drv_stop(mx_cell* cell) {
  driver* d = http_channel_drv_of(cell);
  if (!d)
    return;
  for (auto* list : {&d->open, &d->connected, &d->finished}) {
    std::list<request*> all;
    all.swap(*list);
    for (request* r : all)
      free_request(r);
  }
  for (mx_msg* m : d->failed)
    mx_msg_unref(m);
  d->failed.clear();
}

void drv_destroy(mx_cell* cell) {
  driver* d = http_channel_drv_of(cell);
  if (!d)
    return;
  drv_stop(cell);
  // The preferences may be gone before this cell at shutdown: the property is looked up
  // through the tree, not trusted.
  mx_core* c = mx_core_get();
  mx_cell* preference = c && c->root ? mx_cell_find_child(c->root, "preference") : nullptr;
  mx_cell* net = preference ? mx_cell_find_child(preference, "net") : nullptr;
  mx_property* sso = net ? mx_cell_property_find(net, "sso") : nullptr;
  if (sso && sso == d->sso) {
    mx_property_unwatch(sso, on_sso_update, d);
    if (sso->read)
      mx_signal_disconnect(sso->read, on_sso_read, d);
  }
  for (auto& tables : d->handlers) {
    for (auto& e : tables)
      mx_msg_disp_table_free(e.second);
  }
  delete d;
  cell->priv = nullptr;
}

int32_t drv_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  driver* d = http_channel_drv_of(cell);
  if (!d)
    return MX_EFAIL;
  mx_cell* net = mx_cell_find("preference.net");
  if (!net) {
    MX_LOGE("preference.net not found");
    return MX_ENOTFOUND;
  }
  d->sso = mx_cell_property_find(net, "sso");
  if (!d->sso) {
    d->sso = mx_cell_property_new_dict(net, "sso", MX_PROPERTY_READABLE | MX_PROPERTY_WRITABLE);
    if (!d->sso)
      return MX_ENOMEM;
  } else {
    on_sso_update(d, d->sso);
  }
  mx_property_watch(d->sso, on_sso_update, d);
  mx_property_on_read(d->sso, on_sso_read, d);
  mx_cell_signal_bind_ctx(cell, "s_send", http_channel_on_send, d);
  mx_cell_signal_bind_ctx(cell, "s_reg", http_channel_on_reg, d);
  d->seq = static_cast<uint32_t>(mx_rand());
  MX_LOGI("sso start seq:%u", d->seq);
  return 0;
}

int32_t drv_start(mx_cell* /*cell*/) {
  return 0;
}

void drv_once(mx_cell* cell) {
  driver* d = http_channel_drv_of(cell);
  if (!d)
    return;
  for (request* r : std::vector<request*>(d->connected.begin(), d->connected.end())) {
    std::vector<mx_msg*> queue;
    queue.swap(r->queue);
    for (mx_msg* m : queue) {
      mx_variant_s* req = mx_variant_new_dict();
      mx_vdict_set_str(req, "method", "post");
      mx_vdict_set_ptr(req, "body", m);
      int32_t rt = mx_cell_signal_emit(r->child, "s_request", req);
      mx_variant_release(req);
      if (rt != 0 && rt != MX_EPENDING) {
        MX_LOGW("fail to fire signal 's_request', rt(%d)", rt);
        fail_message(d, m, MX_EFAIL);
      } else {
        MX_LOGI("http channel send ok");
      }
      mx_msg_unref(m);
    }
  }
  std::vector<mx_msg*> failed;
  failed.swap(d->failed);
  for (mx_msg* m : failed) {
    MX_LOGW("failed, fire msg type(%u) id(%u) seq(%u)", m->family, m->id, m->seq);
    fail_message(d, m, MX_EFAIL);
    mx_msg_unref(m);
  }
  std::list<request*> finished;
  finished.swap(d->finished);
  for (request* r : finished)
    free_request(r);
}

int32_t channel_module_open() {
  mx_cell_class_register(&mx_http_channel_driver_class);
  mx_cell* network = mx_cell_find("driver.network");
  mx_cell* cell = nullptr;
  int32_t rc =
      network ? mx_cell_create(network, &cell, "http_channel_driver_class", "app_channel", nullptr)
              : MX_ENOTFOUND;
  if (rc != 0)
    MX_LOGE("create network driver %s failed %d", "app_channel", rc);
  return rc;
}

void channel_module_close() {}

void http_channel_put_u32(std::string* s, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    s->push_back(static_cast<char>(v >> (8 * i)));
}

void put_lstring(std::string* s, const std::string& text) {
  http_channel_put_u32(s, static_cast<uint32_t>(text.size() + 4));
  s->append(text);
}

uint32_t http_channel_get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads an lstring at *at within n bytes: its length counts itself.
bool read_lstring(const uint8_t* data, uint32_t n, uint32_t* at, std::string* out) {
  if (n - *at < 4 || *at > n)
    return false;
  uint32_t len = http_channel_get_u32(data + *at);
  if (len < 4 || len - 4 > n - *at - 4)
    return false;
  out->assign(reinterpret_cast<const char*>(data + *at + 4), len - 4);
  *at += len;
  return true;
}

}  // namespace

std::string mx_sso_clear_header(uint64_t account, uint32_t total) {
  std::string s;
  http_channel_put_u32(&s, total);
  http_channel_put_u32(&s, 2000);
  s.push_back(2);
  http_channel_put_u32(&s, 4);
  s.push_back(30);
  put_lstring(&s, std::to_string(account));
  return s;
}

std::string mx_sso_pack(const mx_sso_request& r, const uint8_t key[16]) {
  if (r.command.size() > 255)
    return std::string();
  std::string block;
  http_channel_put_u32(&block, static_cast<uint32_t>(50 + r.command.size()));
  http_channel_put_u32(&block, r.seq);
  http_channel_put_u32(&block, 0);
  for (int i = 0; i < 4; ++i)
    block.push_back(static_cast<char>(r.appid >> (8 * i)));
  block.append(12, '\0');
  http_channel_put_u32(&block, 4);
  put_lstring(&block, r.command);
  http_channel_put_u32(&block, 4);
  http_channel_put_u32(&block, 4);
  http_channel_put_u32(&block, 4);
  block.push_back(0);
  block.push_back(2);
  http_channel_put_u32(&block, static_cast<uint32_t>(r.body.size() + 4));
  block.append(r.body);
  std::string enciphered(mx_tea_encrypted_len(block.size()), '\0');
  size_t out_len = 0;
  mx_tea_encrypt(reinterpret_cast<const uint8_t*>(block.data()), block.size(), key,
                 reinterpret_cast<uint8_t*>(&enciphered[0]), &out_len);
  if (out_len == 0)
    return std::string();
  enciphered.resize(out_len);
  std::string head = mx_sso_clear_header(r.account, 0);
  std::string frame =
      mx_sso_clear_header(r.account, static_cast<uint32_t>(head.size() + enciphered.size()));
  return frame + enciphered;
}

int32_t mx_sso_unpack(const uint8_t* data,
                      uint32_t n,
                      const uint8_t key[16],
                      mx_sso_response* out) {
  if (!data || !out || n < 14) {
    MX_LOGW("read sso head fail(%d)", -1);
    return -1;
  }
  uint32_t total = http_channel_get_u32(data);
  uint32_t at = 10;
  std::string ident;
  if (!read_lstring(data, n, &at, &ident)) {
    MX_LOGW("read sso head fail(%d)", -1);
    return -1;
  }
  if (total < at || total > n) {
    MX_LOGW("read sso head fail(%d)", -2);
    return -2;
  }
  std::vector<uint8_t> plain(total - at);
  size_t plain_len = plain.size();
  if (!mx_tea_decrypt(data + at, total - at, key, plain.data(), &plain_len)) {
    MX_LOGW("tea decrypt failed, decrypted len(%u)", static_cast<uint32_t>(total - at));
    return -3;
  }
  const uint8_t* b = plain.data();
  auto len = static_cast<uint32_t>(plain_len);
  if (len < 12) {
    MX_LOGW("invalid sso len rsplen(%u) sso_body_len(%u)", len, 12u);
    return -4;
  }
  uint32_t head_len = http_channel_get_u32(b);
  if (head_len > len) {
    MX_LOGW("invalid sso len rsplen(%u) sso_body_len(%u)", len, head_len);
    return -4;
  }
  out->seq = http_channel_get_u32(b + 4);
  out->result = static_cast<int32_t>(http_channel_get_u32(b + 8));
  uint32_t pos = 12;
  if (!read_lstring(b, len, &pos, &out->text) || !read_lstring(b, len, &pos, &out->command) ||
      !read_lstring(b, len, &pos, &out->extra) || len - pos < 4) {
    MX_LOGW("sso decode error len(%u) remain(%d)", pos, static_cast<int32_t>(len - pos));
    return -6;
  }
  pos += 4;
  if (pos != head_len) {
    MX_LOGW("sso decode error expect_rsplen(%u) rsplen(%u)", head_len, pos);
    return -5;
  }
  if (!read_lstring(b, len, &pos, &out->body)) {
    MX_LOGW("sso decode error len(%u) remain(%d)", pos, static_cast<int32_t>(len - pos));
    return -6;
  }
  return 0;
}

bool mx_sso_parse_key(const char* hex, uint8_t key[16]) {
  if (!hex || strlen(hex) != 32)
    return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (int j = 0; j < 2; ++j) {
      char c = hex[2 * i + j];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    key[i] = static_cast<uint8_t>(v);
  }
  return true;
}

const mx_cell_class mx_http_channel_driver_class = {
    "http_channel_driver_class", drv_new, drv_destroy, drv_setup, drv_start, drv_once, drv_stop};

mx_module mx_av_http_channel_module = {
    "av_http_channel_module", nullptr, "http channel driver module for mavix",
    "media engine team",      0,       channel_module_open,
    channel_module_close};
