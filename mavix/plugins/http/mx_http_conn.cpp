#include "plugins/http/mx_http_conn.h"

#include <http_parser.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "base/mx_call.h"
#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_time.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_connection.h"
#include "net/mx_dispatcher.h"
#include "net/mx_msg.h"
#include "net/mx_net_channel.h"

namespace {

constexpr int32_t kEof = -4095;  // libuv's UV_EOF
constexpr uint32_t kMaxRequestTimeoutMs = 60000;

struct http_conn;

struct outstanding {
  mx_msg* body;
  mx_msg* request;  // the serialised HTTP request, cloned for each resend
  uint32_t seq;
  uint32_t tries;
  int32_t timer;
  mx_call* call;
  int64_t sent_ms;
  http_conn* conn;
};

struct http_conn {
  mx_cell* cell;
  std::string name;
  std::string url;
  mx_http_url parts;
  std::vector<uint32_t> req_timeouts;
  int32_t req_retry = 3;
  std::vector<uint32_t> conn_timeouts;
  std::vector<uint32_t> conn_intervals;
  int32_t conn_retry = 1;
  uint32_t attempt = 0;
  int64_t start_ms = 0;
  int32_t code = 0;
  bool report_pending = false;
  int32_t reason = 0;
  uint32_t status = 0;
  std::map<uint32_t, outstanding*> requests;
  std::vector<uint32_t> timed_out;
  std::vector<std::pair<std::string, std::string>> headers;
  mx_cell* child = nullptr;
  mx_net_channel* channel = nullptr;
  mx_signal* s_conn = nullptr;
  mx_signal* s_response = nullptr;
  mx_signal* s_preparse = nullptr;
  bool connected_once = false;
  bool keep_alive = false;
  bool reconnect_pending = false;
  bool timeouts_pending = false;
  bool ipv6 = false;
  int32_t connect_timer = -1;
  int32_t retry_timer = -1;
  mx_call* connect_call = nullptr;
  mx_call* retry_call = nullptr;
};

std::atomic<uint32_t> g_channel_counter{0};

http_conn* http_conn_of(mx_cell* cell) {
  return cell ? static_cast<http_conn*>(cell->priv) : nullptr;
}

int64_t http_now_ms() {
  return mx_time_now_ms();
}

void* http_code_data(int32_t code) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

std::string list_text(const std::vector<uint32_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i)
      s += ",";
    s += std::to_string(v[i]);
  }
  return s + "]";
}

// A list of n ms values from params, each entry defaulting to `fallback`.
std::vector<uint32_t> read_list(mx_variant_s* params,
                                const char* key,
                                size_t n,
                                uint32_t fallback) {
  std::vector<uint32_t> out(n, fallback);
  mx_variant_s* a = mx_vdict_peek(params, key);
  if (a && mx_variant_type(a) == MX_VT_ARRAY) {
    for (uint32_t i = 0; i < n && i < mx_variant_array_size(a); ++i)
      out[i] = static_cast<uint32_t>(mx_varray_get_int32(a, i));
  }
  return out;
}

int32_t http_int_param(mx_variant_s* params, const char* key, int32_t fallback) {
  int64_t v = 0;
  return mx_vdict_get_integer(params, key, &v) ? static_cast<int32_t>(v) : fallback;
}

void timer_cancel(int32_t* id) {
  if (*id >= 0)
    mx_net_timers_get()->cancel(*id);
  *id = -1;
}

int32_t timer_arm(mx_call** call, void (*fn)(void*, mx_variant_s*), void* ctx, uint32_t ms) {
  if (!*call)
    *call = mx_call_new(fn, ctx, "");
  if (!*call)
    return -1;
  return mx_net_timers_get()->add(*call, static_cast<int64_t>(ms) * 1000);
}

void free_outstanding(outstanding* o) {
  timer_cancel(&o->timer);
  mx_call_free(o->call);
  mx_msg_unref(o->request);
  mx_msg_unref(o->body);
  delete o;
}

void clear_map(http_conn* h) {
  for (auto& e : h->requests)
    free_outstanding(e.second);
  h->requests.clear();
  h->timed_out.clear();
}

void emit_response(http_conn* h, int32_t err, uint32_t status, mx_msg* body) {
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_bool(d, "ipv6", h->ipv6);
  mx_vdict_set_int32(d, "err", err);
  mx_vdict_set_uint32(d, "status", status);
  mx_variant_s* header = mx_variant_new_dict();
  mx_vdict_set(d, "header", header);
  mx_variant_release(header);
  mx_vdict_set_ptr(d, "body", body);
  mx_signal_emit(h->s_response, d);
  mx_variant_release(d);
}

// Fails one request: its handler gets the body back with the reason as result.
void fail_request(http_conn* h, outstanding* o) {
  timer_cancel(&o->timer);
  mx_msg* body = o->body;
  MX_LOGW("'%s' response failed msg type:%u id:%u seq:%u ntry:%d reason:%d elapse:%u",
          h->name.c_str(), body->family, body->id, o->seq, static_cast<int32_t>(o->tries),
          h->reason, static_cast<uint32_t>(http_now_ms() - o->sent_ms));
  body->status = h->reason;
  emit_response(h, h->reason, h->status, body);
}

void fail_all(http_conn* h) {
  std::map<uint32_t, outstanding*> all;
  all.swap(h->requests);
  for (auto& e : all) {
    fail_request(h, e.second);
    free_outstanding(e.second);
  }
}

int32_t resend(http_conn* h, outstanding* o) {
  if (!h->channel)
    return MX_EFAIL;
  mx_msg* copy = mx_msg_clone(o->request);
  if (!copy)
    return MX_ENOMEM;
  copy->flags |= MX_MSG_ENCODED;
  int32_t rt = mx_net_channel_send(h->channel, copy);
  mx_msg_unref(copy);
  return rt;
}

void on_request_timeout(void* context, mx_variant_s*);

uint32_t request_timeout_ms(http_conn* h, uint32_t attempt) {
  uint32_t ms = attempt < h->req_timeouts.size() ? h->req_timeouts[attempt] : 5000;
  return std::min(ms, kMaxRequestTimeoutMs);
}

// The time-out step of one request: resend while tries are left, else queue it as timed out.
void request_timeout(http_conn* h, outstanding* o) {
  timer_cancel(&o->timer);
  int32_t rt = 0;
  if (o->tries < static_cast<uint32_t>(h->req_retry)) {
    rt = resend(h, o);
    if (rt == 0 || rt == MX_EPENDING) {
      ++o->tries;
      uint32_t ms = request_timeout_ms(h, o->tries);
      o->timer = timer_arm(&o->call, on_request_timeout, o, ms);
      MX_LOGI("'%s' resend msg rt:%d type:%u id:%u seq:%u ntry:%u:%u set timeout:%u",
              h->name.c_str(), rt, o->body->family, o->body->id, o->seq, o->tries,
              static_cast<uint32_t>(h->req_retry), ms);
      return;
    }
    o->body->status = MX_EFAIL;
  } else {
    o->body->status = MX_ETIMEDOUT;
  }
  MX_LOGW("'%s' timeout msg rt:%d type:%u id:%u seq:%u ntry:%u", h->name.c_str(), rt,
          o->body->family, o->body->id, o->seq, o->tries);
  h->timed_out.push_back(o->seq);
  h->timeouts_pending = true;
  mx_core_cell_notify(h->cell);
}

void on_request_timeout(void* context, mx_variant_s*) {
  auto* o = static_cast<outstanding*>(context);
  o->timer = -1;
  request_timeout(o->conn, o);
}

// ---- HTTP responses.

struct measure_state {
  bool headers_done = false;
  uint64_t content_length = 0;
  uint32_t status = 0;
};

int on_headers_complete(http_parser* p) {
  auto* s = static_cast<measure_state*>(p->data);
  s->headers_done = true;
  s->status = p->status_code;
  s->content_length = p->content_length == ULLONG_MAX ? 0 : p->content_length;
  return 0;
}

int32_t http_partial(mx_connection*, mx_buffer* chain, uint32_t*) {
  uint32_t have = mx_chain_length(chain);
  if (have == 0)
    return 0;
  mx_string* s = mx_chain_copy(chain, 0, have);
  if (!s)
    return -1;
  uint32_t head = 0;
  uint32_t content = 0;
  uint32_t status = 0;
  int32_t rc = mx_http_measure(s->buf, have, &head, &content, &status);
  mx_string_free(s);
  if (rc <= 0)
    return rc;
  uint64_t total = static_cast<uint64_t>(head) + content;
  if (total > INT32_MAX)
    return -1;
  return static_cast<int32_t>(total);
}

int32_t decode_only_flag(mx_net_channel*, mx_msg* m) {
  m->flags |= MX_MSG_DECODED;
  return 0;
}

void start_channel(http_conn* h);

void on_connect_timeout(void* context, mx_variant_s*) {
  auto* h = static_cast<http_conn*>(context);
  h->connect_timer = -1;
  MX_LOGW("'%s' connect timeout, elapse:%u", h->name.c_str(),
          static_cast<uint32_t>(http_now_ms() - h->start_ms));
  if (h->child)
    mx_cell_cycle_stop(h->child);
  h->code = MX_ETIMEDOUT;
  h->report_pending = true;
  mx_core_cell_notify(h->cell);
}

void on_retry_timer(void* context, mx_variant_s*) {
  auto* h = static_cast<http_conn*>(context);
  h->retry_timer = -1;
  start_channel(h);
}

uint32_t conn_timeout_ms(http_conn* h) {
  return h->attempt < h->conn_timeouts.size() ? h->conn_timeouts[h->attempt] : 5000;
}

void start_channel(http_conn* h) {
  if (!h->child)
    return;
  mx_cell_cycle_stop(h->child);
  int32_t rt = mx_cell_cycle_start(h->child);
  h->channel = static_cast<mx_net_channel*>(h->child->priv);
  if (rt == 0 || rt == MX_EPENDING) {
    uint32_t ms = conn_timeout_ms(h);
    timer_cancel(&h->connect_timer);
    h->connect_timer = timer_arm(&h->connect_call, on_connect_timeout, h, ms);
    MX_LOGI("'%s' start channel with timeout:%u", h->name.c_str(), ms);
    return;
  }
  MX_LOGW("'%s' start channel failed %d", h->name.c_str(), rt);
  h->code = rt;
  h->report_pending = true;
  mx_core_cell_notify(h->cell);
}

void reconnect(http_conn* h) {
  ++h->attempt;
  uint32_t wait = h->attempt < h->conn_intervals.size() ? h->conn_intervals[h->attempt] : 1000;
  MX_LOGI("'%s' connect retry %u:%u interval:%u elapse:%u", h->name.c_str(), h->attempt,
          static_cast<uint32_t>(h->conn_retry), wait,
          static_cast<uint32_t>(http_now_ms() - h->start_ms));
  timer_cancel(&h->retry_timer);
  h->retry_timer = timer_arm(&h->retry_call, on_retry_timer, h, wait);
}

const char* conn_error_text(int32_t code) {
  switch (code) {
    case -3008:
      return "network unreachable";
    case -3007:
      return "no address associated with hostname";
    case -3003:
      return "request canceled";
    case -89:
      return "operation canceled";
    case -60:
      return "ETIMEDOUT";
    case -13:
      return "permission denied";
    default:
      return "connection failed";
  }
}

int32_t on_channel_conn(void* ctx, void* data) {
  auto* h = static_cast<http_conn*>(ctx);
  auto code = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
  uint32_t elapse = static_cast<uint32_t>(http_now_ms() - h->start_ms);
  if (code == 0) {
    mx_net_channel_set_partial(h->channel, http_partial);
    MX_LOGI("'%s' connect success, elapse:%ums", h->name.c_str(), elapse);
    timer_cancel(&h->connect_timer);
    h->attempt = 0;
    if (h->channel && h->channel->conn)
      h->ipv6 = h->channel->conn->ipv4_conv != 0;
    if (h->connected_once) {
      MX_LOGI("'%s' reconnected, try resend all msgs:%d", h->name.c_str(),
              static_cast<int32_t>(h->requests.size()));
      std::vector<outstanding*> all;
      for (auto& e : h->requests)
        all.push_back(e.second);
      for (outstanding* o : all)
        request_timeout(h, o);
    } else {
      h->connected_once = true;
      MX_LOGI("'%s' notify connected", h->name.c_str());
      mx_signal_emit(h->s_conn, http_code_data(0));
    }
    mx_core_cell_notify(h->cell);
    return 0;
  }
  if (code == kEof || code == MX_ECLOSED) {
    MX_LOGI("'%s' connection read reach end, elapse:%ums msgs:%u", h->name.c_str(), elapse,
            static_cast<uint32_t>(h->requests.size()));
  } else {
    MX_LOGW("'%s' %s:%d, elapse:%ums msgs:%u", h->name.c_str(), conn_error_text(code), code, elapse,
            static_cast<uint32_t>(h->requests.size()));
  }
  timer_cancel(&h->connect_timer);
  if (!h->requests.empty()) {
    MX_LOGW("'%s' send msg error", h->name.c_str());
    for (auto& e : h->requests) {
      timer_cancel(&e.second->timer);
      MX_LOGI("'%s' reset msg type:%u id:%u seq:%u", h->name.c_str(), e.second->body->family,
              e.second->body->id, e.second->seq);
    }
    h->reconnect_pending = true;
  } else {
    h->code = (code == kEof || code == MX_ECLOSED) ? -206 : MX_EFAIL;
    h->report_pending = true;
  }
  mx_core_cell_notify(h->cell);
  return 0;
}

int32_t on_channel_read(void* ctx, void* data) {
  auto* h = static_cast<http_conn*>(ctx);
  auto* m = static_cast<mx_msg*>(data);
  uint32_t head = 0;
  uint32_t content = 0;
  uint32_t status = 0;
  int32_t rc = mx_http_measure(reinterpret_cast<const char*>(mx_msg_data(m)), mx_msg_len(m), &head,
                               &content, &status);
  MX_LOGI("'%s' on http channel read erroce:%d status:%u headlen:%u contentlen:%u", h->name.c_str(),
          rc == 1 ? 0 : rc, status, head, content);
  int32_t rt = 0;
  if (rc != 1) {
    MX_LOGW("'%s' parse http head fail:%d", h->name.c_str(), rc);
    rt = MX_EFAIL;
  } else if (status != 200) {
    MX_LOGW("'%s' http status:%d", h->name.c_str(), static_cast<int32_t>(status));
    rt = MX_EFAIL;
  } else {
    mx_variant_s* d = mx_variant_new_dict();
    mx_vdict_set_ptr(d, "msg", m);
    mx_vdict_set_uint32(d, "head_len", head);
    mx_vdict_set_uint32(d, "content_len", content);
    rt = mx_signal_emit(h->s_preparse, d);
    mx_variant_release(d);
    if (rt == 0) {
      auto it = h->requests.find(m->seq);
      if (it == h->requests.end()) {
        MX_LOGW("'%s' seq:%u has already response", h->name.c_str(), m->seq);
        return MX_ENOTFOUND;
      }
      outstanding* o = it->second;
      h->requests.erase(it);
      MX_LOGI("'%s' response msg seq:%d elapse:%u remain msgs:%d", h->name.c_str(),
              static_cast<int32_t>(m->seq), static_cast<uint32_t>(http_now_ms() - o->sent_ms),
              static_cast<int32_t>(h->requests.size()));
      free_outstanding(o);
      emit_response(h, 0, status, m);
      return 0;
    }
    MX_LOGW("'%s' http body preparse failed:%d", h->name.c_str(), rt);
  }
  h->status = status;
  h->reason = MX_EFAIL;
  fail_all(h);
  return rt;
}

// ---- The s_request slot.

int32_t on_request(void* ctx, void* data) {
  auto* h = static_cast<http_conn*>(ctx);
  auto* d = static_cast<mx_variant_s*>(data);
  if (!d || mx_variant_type(d) != MX_VT_DICT || !h->connected_once || !h->channel)
    return MX_EINVAL;
  const char* method = mx_vdict_get_str(d, "method", "");
  std::string verb;
  if (!strcmp(method, "get") || !strcmp(method, "GET")) {
    verb = "GET";
  } else if (!strcmp(method, "post") || !strcmp(method, "POST")) {
    verb = "POST";
  } else {
    MX_LOGW("unknown http method");
    return MX_EINVAL;
  }
  auto* body = static_cast<mx_msg*>(mx_vdict_get_ptr(d, "body", nullptr));
  char head[512];
  int n = snprintf(head, sizeof head, "%s %s HTTP/1.1\r\nHost: %s:%d\r\n", verb.c_str(),
                   h->url.c_str(), h->parts.host.c_str(), h->parts.port);
  std::string text(head, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof head - 1) : 0);
  if (mx_variant_s* extra = mx_vdict_peek(d, "head")) {
    mx_vdict_foreach(
        extra,
        [](const mx_string* key, mx_variant_s* value, void* user) {
          auto* hh = static_cast<http_conn*>(user);
          std::string k(key->buf, key->len);
          std::string v = mx_variant_type(value) == MX_VT_STRING ? mx_variant_get_str(value) : "";
          for (auto& e : hh->headers) {
            if (e.first == k) {
              MX_LOGD("merge http header key(%s), value(%s)", k.c_str(), v.c_str());
              e.second = v;
              return;
            }
          }
          hh->headers.emplace_back(k, v);
        },
        h);
  }
  uint32_t body_len = body ? mx_msg_len(body) : 0;
  for (auto& e : h->headers) {
    if (e.first != "Content-Length")
      text += e.first + ": " + e.second + "\r\n";
  }
  text += "Content-Length: " + std::to_string(body_len) + "\r\n\r\n";
  mx_msg* req = mx_msg_new(static_cast<uint32_t>(text.size()) + body_len);
  if (!req)
    return MX_ENOMEM;
  mx_buffer_pos* p = mx_msg_pos(req);
  memcpy(p->write, text.data(), text.size());
  p->write += text.size();
  if (body_len) {
    memcpy(p->write, mx_msg_data(body), body_len);
    p->write += body_len;
  }
  uint32_t seq = body ? body->seq : 0;
  if (h->keep_alive && seq == 0)
    MX_LOGW(
        "keep alive mode should provide a valid sequence or we don't know how to handle "
        "timeout");
  req->flags |= MX_MSG_ENCODED;
  req->seq = seq;
  // The head only: the body may carry what a log must not show.
  MX_LOGD("'%s' send http request:len:%d str(\n%s)", h->name.c_str(),
          static_cast<int32_t>(mx_msg_len(req)), text.c_str());
  mx_msg* copy = mx_msg_clone(req);
  int32_t rt = copy ? mx_net_channel_send(h->channel, copy) : MX_ENOMEM;
  mx_msg_unref(copy);
  if (rt != 0 && rt != MX_EPENDING) {
    mx_msg_unref(req);
    return rt;
  }
  auto it = h->requests.find(seq);
  if (it != h->requests.end()) {
    MX_LOGW("'%s' msg:%d exists, remove old", h->name.c_str(), static_cast<int32_t>(seq));
    free_outstanding(it->second);
    h->requests.erase(it);
  }
  auto* o = new outstanding{body, req, seq, 0, -1, nullptr, http_now_ms(), h};
  mx_msg_ref(body);
  h->requests[seq] = o;
  uint32_t ms = request_timeout_ms(h, 0);
  o->timer = timer_arm(&o->call, on_request_timeout, o, ms);
  MX_LOGI("'%s' send msg %u id:%u seq:%u set timeout:%u", h->name.c_str(), body ? body->family : 0u,
          body ? body->id : 0u, seq, ms);
  return rt;
}

// ---- Cell class.

void* conn_new(mx_cell* cell) {
  auto* h = new (std::nothrow) http_conn;
  if (h)
    h->cell = cell;
  return h;
}

void conn_destroy(mx_cell* cell) {
  http_conn* h = http_conn_of(cell);
  if (!h)
    return;
  clear_map(h);
  timer_cancel(&h->connect_timer);
  timer_cancel(&h->retry_timer);
  mx_call_free(h->connect_call);
  mx_call_free(h->retry_call);
  if (h->child && h->channel) {
    mx_signal_disconnect(h->channel->s_conn, on_channel_conn, h);
    mx_signal_disconnect(h->channel->s_read, on_channel_read, h);
  }
  delete h;
  cell->priv = nullptr;
}

int32_t conn_setup(mx_cell* cell, mx_variant_s* params) {
  http_conn* h = http_conn_of(cell);
  if (!h)
    return MX_EFAIL;
  const char* name = mx_vdict_get_str(params, "name", nullptr);
  if (!name || !*name)
    MX_LOGW("should given a name to http connection");
  h->name = name ? name : "";
  const char* url = mx_vdict_get_str(params, "url", nullptr);
  if (!url || !*url) {
    MX_LOGE("url is empty!");
    return MX_EINVAL;
  }
  if (!mx_http_parse_url(url, &h->parts)) {
    MX_LOGE("'%s' url %s is invalid", h->name.c_str(), url);
    return MX_EINVAL;
  }
  h->url = url;
  h->keep_alive = mx_vdict_get_bool(params, "keep_alive", false);
  h->req_retry = std::max(0, http_int_param(params, "req_retry", 3));
  h->conn_retry = std::max(0, http_int_param(params, "conn_retry", 1));
  h->req_timeouts = read_list(params, "req_retry_timeout", h->req_retry + 1, 5000);
  h->conn_timeouts = read_list(params, "conn_timeout", h->conn_retry + 1, 5000);
  if (h->conn_retry > 0)
    h->conn_intervals = read_list(params, "conn_retry_interval", h->conn_retry + 1, 1000);
  MX_LOGI("request timeout:%s", list_text(h->req_timeouts).c_str());
  MX_LOGI("connection timeout:%s", list_text(h->conn_timeouts).c_str());
  MX_LOGI("connection retry interval:%s", list_text(h->conn_intervals).c_str());
  int32_t ssl_retry = http_int_param(params, "ssl-retry", 3);
  int32_t ssl_interval = http_int_param(params, "ssl-retry-interval", 3000);

  mx_variant_s* conn = mx_variant_new_dict();
  mx_vdict_set_str(conn, "type", "libuv");
  mx_vdict_set_str(conn, "name", h->name.c_str());
  mx_vdict_set_str(conn, "url", h->parts.host.c_str());
  mx_vdict_set_bool(conn, "url_addr", true);
  mx_vdict_set_int32(conn, "port", h->parts.port);
  uint32_t largest = *std::max_element(h->conn_timeouts.begin(), h->conn_timeouts.end());
  mx_vdict_set_int32(conn, "timeout", static_cast<int32_t>(std::max<uint32_t>(largest, 30000)));
  mx_vdict_set_str(conn, "protocol", "tcp");
  mx_vdict_set_bool(conn, "keep_alive", h->keep_alive);
  mx_vdict_set_int32(conn, "keep_interval", 30);
  mx_vdict_set_int32(conn, "msg_size", http_int_param(params, "msg_size", 4096));
  mx_vdict_set_int32(conn, "msg_min", http_int_param(params, "msg_min", 256));
  mx_vdict_set_int32(conn, "ssl-retry", ssl_retry);
  mx_vdict_set_int32(conn, "ssl-retry-interval", ssl_interval);
  mx_variant_s* child_params = mx_variant_new_dict();
  mx_vdict_set_str(child_params, "type", "net-channel");
  mx_vdict_set_bool(child_params, "ssl-client", h->parts.secure);
  mx_vdict_set(child_params, "connection", conn);
  mx_variant_release(conn);

  h->headers = {{"Accept", "*/*"},
                {"User-Agent", "mavix/0 CFNetwork/868.2 Darwin/16.7.0"},
                {"Content-Type", "application/x-www-form-urlencoded"},
                {"Connection", h->keep_alive ? "keep-alive" : "close"}};
  MX_LOGI(
      "'%s' update:ssl:%d keep_alive:%d, req_retry:%d, req_retry_timeout:%u, conn_retry:%d, "
      "ssl-retry:%d, ssl-retry-interval:%d",
      h->name.c_str(), h->parts.secure ? 1 : 0, h->keep_alive ? 1 : 0, h->req_retry,
      h->req_timeouts[0], h->conn_retry, ssl_retry, ssl_interval);

  char id[32];
  snprintf(id, sizeof id, "http-chn-%u", g_channel_counter.fetch_add(1) + 1);
  int32_t rt = mx_cell_create(cell, &h->child, "net-channel", id, child_params);
  mx_variant_release(child_params);
  if (rt != 0 || !h->child) {
    MX_LOGE("'%s' create channel %s failed %d", h->name.c_str(), id, rt);
    h->child = nullptr;
    return MX_EFAIL;
  }
  h->child->flags &= static_cast<uint16_t>(~MX_CELL_AUTO_START);
  MX_LOGI("'%s' create channel %s", h->name.c_str(), id);
  h->channel = static_cast<mx_net_channel*>(h->child->priv);
  mx_signal_connect(h->channel->s_conn, on_channel_conn, h);
  mx_signal_connect(h->channel->s_read, on_channel_read, h);
  h->channel->decode = decode_only_flag;
  h->s_conn = mx_cell_signal_new(cell, "s_conn");
  h->s_response = mx_cell_signal_new(cell, "s_response");
  h->s_preparse = mx_cell_signal_new(cell, "s_preparse");
  mx_cell_signal_bind_ctx(cell, "s_request", on_request, h);
  return 0;
}

int32_t conn_cycle_start(mx_cell* cell) {
  http_conn* h = http_conn_of(cell);
  if (!h || !h->child)
    return MX_EFAIL;
  h->connected_once = false;
  h->attempt = 0;
  h->start_ms = http_now_ms();
  start_channel(h);
  return MX_EPENDING;
}

void conn_cycle_once(mx_cell* cell) {
  http_conn* h = http_conn_of(cell);
  if (!h)
    return;
  if (h->reconnect_pending) {
    h->reconnect_pending = false;
    if (h->attempt < static_cast<uint32_t>(h->conn_retry)) {
      reconnect(h);
    } else {
      MX_LOGW("'%s' try max count, response %u msg timeout", h->name.c_str(),
              static_cast<uint32_t>(h->requests.size()));
      h->reason = MX_ETIMEDOUT;
      fail_all(h);
      h->connected_once = false;
      mx_cell_cycle_stop(cell);
      mx_signal_emit(h->s_conn, http_code_data(MX_ETIMEDOUT));
      return;
    }
  }
  if (h->timeouts_pending) {
    h->timeouts_pending = false;
    std::vector<uint32_t> due;
    due.swap(h->timed_out);
    for (uint32_t seq : due) {
      auto it = h->requests.find(seq);
      if (it == h->requests.end()) {
        MX_LOGI("'%s' seq:%u has already response", h->name.c_str(), seq);
        continue;
      }
      outstanding* o = it->second;
      h->requests.erase(it);
      h->reason = MX_ETIMEDOUT;
      MX_LOGW("'%s' handle timeout msg type:%d seq:%u", h->name.c_str(), o->body->family, seq);
      fail_request(h, o);
      free_outstanding(o);
    }
  }
  if (h->report_pending) {
    h->report_pending = false;
    if (!h->connected_once && h->attempt < static_cast<uint32_t>(h->conn_retry)) {
      reconnect(h);
      return;
    }
    if (h->code == -206)
      MX_LOGI("'%s' notify connect reach end", h->name.c_str());
    else
      MX_LOGW("'%s' notify connect rt:%d", h->name.c_str(), h->code);
    clear_map(h);
    h->connected_once = false;
    int32_t code = h->code;
    mx_cell_cycle_stop(cell);
    mx_signal_emit(h->s_conn, http_code_data(code));
  }
}

void conn_cycle_stop(mx_cell* cell) {
  http_conn* h = http_conn_of(cell);
  if (!h)
    return;
  timer_cancel(&h->connect_timer);
  timer_cancel(&h->retry_timer);
  if (h->child)
    mx_cell_cycle_stop(h->child);
  clear_map(h);
  h->connected_once = false;
  h->attempt = 0;
  mx_core_cell_purge(cell);
}

int32_t http_module_open() {
  return mx_cell_class_register(&mx_http_conn_class);
}

void http_module_close() {}

}  // namespace

bool mx_http_parse_url(const char* url, mx_http_url* out) {
  if (!url || !out)
    return false;
  http_parser_url u;
  http_parser_url_init(&u);
  if (http_parser_parse_url(url, strlen(url), 0, &u) != 0)
    return false;
  auto part = [&](int f) {
    return (u.field_set & (1 << f)) ? std::string(url + u.field_data[f].off, u.field_data[f].len)
                                    : std::string();
  };
  out->scheme = part(UF_SCHEMA);
  out->secure = out->scheme == "https" || out->scheme == "HTTPS";
  if (!out->secure && out->scheme != "http" && out->scheme != "HTTP")
    return false;
  out->host = part(UF_HOST);
  if (out->host.empty())
    return false;
  out->port = (u.field_set & (1 << UF_PORT)) ? u.port : (out->secure ? 443 : 80);
  out->path = part(UF_PATH);
  out->query = part(UF_QUERY);
  return true;
}

int32_t mx_http_measure(const char* data,
                        uint32_t n,
                        uint32_t* head_len,
                        uint32_t* content_len,
                        uint32_t* status) {
  if (!data || n == 0)
    return 0;
  // The head ends at the first empty line.
  const char* end = nullptr;
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      end = data + i + 4;
      break;
    }
  }
  if (!end)
    return n > 65536 ? -1 : 0;
  measure_state st;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = &st;
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_headers_complete = on_headers_complete;
  auto head = static_cast<size_t>(end - data);
  http_parser_execute(&parser, &settings, data, head);
  if (HTTP_PARSER_ERRNO(&parser) != HPE_OK || !st.headers_done) {
    MX_LOGW("http errno:%u", static_cast<uint32_t>(HTTP_PARSER_ERRNO(&parser)));
    return -1;
  }
  if (st.content_length > 16u * 1024 * 1024)
    return -1;
  *head_len = static_cast<uint32_t>(head);
  *content_len = static_cast<uint32_t>(st.content_length);
  *status = st.status;
  if (n < head + st.content_length)
    return 0;
  return 1;
}

const mx_cell_class mx_http_conn_class = {"network.http", conn_new,         conn_destroy,
                                          conn_setup,     conn_cycle_start, conn_cycle_once,
                                          conn_cycle_stop};

mx_module mx_http_module = {"module.http",       nullptr, "http module for mavix",
                            "media engine team", 0,       http_module_open,
                            http_module_close};
