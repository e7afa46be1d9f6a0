// Classes "av_profile" (the observer) and "profile_report" (the quality report).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "base/mx_file.h"
#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_variant.h"
#include "core/mx_cast.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_front.h"
#include "plugins/av_profile/av_profile.h"
#include "plugins/av_profile/av_profile_msg.h"

namespace {

struct observer {
  mx_cell* cell;
  mx_profile_items items;
};

struct report {
  mx_cell* cell;
  mx_cell* channel;  // "driver.network.app_channel", found once
  uint32_t seq;
  uint32_t flags;     // bit 0: a stream started since the last report
  bool pending_read;  // a channel was created: read the file left by an earlier run
  bool registered;
  observer* obs;  // kept: the path lookups refuse while the engine shuts down
};

// ---- Observer.

int32_t observer_update(void* context, void* data) {
  auto* o = static_cast<observer*>(context);
  return o->items.update(static_cast<mx_variant_s*>(data));
}

void* observer_new(mx_cell* cell) {
  auto* o = new (std::nothrow) observer;
  if (!o)
    return nullptr;
  o->cell = cell;
  mx_cell_signal_bind_ctx(cell, "s_update", observer_update, o);
  mx_cell_signal_new(cell, "s_report_start");
  return o;
}

void observer_destroy(mx_cell* cell) {
  delete static_cast<observer*>(cell->priv);
  cell->priv = nullptr;
}

// ---- Report.

// "appid" of "preference.account", read without the path front so that it also works during
// the teardown.
uint32_t appid() {
  mx_core* c = mx_core_get();
  mx_cell* preference = c && c->root ? mx_cell_find_child(c->root, "preference") : nullptr;
  mx_variant_s* account = preference ? mx_vdict_peek(preference->params, "account") : nullptr;
  return account ? mx_vdict_get_uint32(account, "appid", 0) : 0;
}

void delete_file() {
  std::string path = mx_profile_dump_path(appid());
  if (!path.empty())
    mx_file_remove(path.c_str());
}

void write_file(const mx_profile_items& items) {
  std::string path = mx_profile_dump_path(appid());
  if (path.empty())
    return;
  FILE* out = mx_file_open(path.c_str(), "wb");
  if (!out) {
    MX_LOGE("quality report not kept: %s cannot be written", path.c_str());
    return;
  }
  const std::string text = mx_profile_items_to_json(items);
  const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
  if (fclose(out) != 0 || !written)
    MX_LOGE("quality report not kept whole: %s", path.c_str());
}

bool read_file(mx_profile_items* items) {
  std::string path = mx_profile_dump_path(appid());
  if (path.empty())
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream ss;
  ss << in.rdbuf();
  return mx_profile_items_from_json(ss.str(), items);
}

int64_t relay_delay() {
  mx_variant_s* v = mx_cast_get_property("lan-relay.clock-calibration");
  int64_t delay = -1;
  if (v && mx_vdict_contains(v, "e2e-delay-avg-whole-process"))
    delay = mx_vdict_get_int64(v, "e2e-delay-avg-whole-process", 0);
  mx_variant_release(v);
  return delay;
}

const mx_report_schema* g_schema;

mx_msg* to_message(const mx_report_schema& s, const mx_report_msg& tree) {
  mx_msg* m = s.msg_new(tree.id, 0);
  if (!m)
    return nullptr;
  for (const auto& f : tree.fields) {
    if (mx_variant_s* slot = s.field(m, f.first))
      mx_variant_copy(slot, f.second);
  }
  // Sub-messages: a number seen once is a plain field, more than once a repeated one (the
  // receive channels, send infos and experiences are repeated and always go as lists).
  std::vector<uint32_t> done;
  for (const auto& c : tree.children) {
    uint32_t n = c.first;
    if (std::find(done.begin(), done.end(), n) != done.end())
      continue;
    done.push_back(n);
    bool repeated = (tree.id == 9000 && n == 12) || (tree.id == 9010 && n == 1) ||
                    (tree.id == 9018 && (n == 3 || n == 4));
    if (!repeated) {
      if (mx_msg* sub = to_message(s, *c.second))
        s.set_message(m, n, sub);
      continue;
    }
    mx_slist* list = nullptr;
    for (const auto& d : tree.children) {
      if (d.first != n)
        continue;
      if (mx_msg* sub = to_message(s, *d.second))
        list = mx_slist_append(list, sub);
    }
    s.set_field(m, n, list);
  }
  return m;
}

int32_t app_channel_respone(void* context, void* data);

mx_variant_s* reg_args(report* r, bool on) {
  return mx_variant_array_pack("bii**", on, 23, 9000, reinterpret_cast<void*>(app_channel_respone),
                               static_cast<void*>(r));
}

void unregister(report* r) {
  if (!r->registered || !r->channel)
    return;
  mx_variant_s* args = reg_args(r, false);
  mx_cell_signal_emit(r->channel, "s_reg", args);
  mx_variant_release(args);
  r->registered = false;
}

int32_t app_channel_respone(void* context, void* /*data*/) {
  auto* r = static_cast<report*>(context);
  unregister(r);
  mx_variant_s* event = mx_variant_new_dict();
  mx_vdict_set_int32(event, "type", 4);
  mx_vdict_set_str(event, "name", "report-finished");
  MX_EVENT_FIRE("event.channel", event, nullptr);
  mx_variant_release(event);
  delete_file();
  return 0;
}

void make_and_send(report* r, const mx_profile_items& items) {
  std::unique_ptr<mx_report_msg> tree = mx_profile_make_report(items, relay_delay());
  if (!tree)
    return;
  const mx_report_schema* s = mx_report_schema_get();
  if (!s) {
    MX_LOGW("no signalling layer in this build: quality report kept in its file");
    return;
  }
  mx_msg* message = to_message(*s, *tree);
  if (!message)
    return;
  if (mx_log_enabled(5) && s->to_text) {
    char* text = s->to_text(message);
    MX_LOG(5, "\n%s", text ? text : "");
    free(text);
  }
  if (!r->channel)
    r->channel = mx_cell_find("driver.network.app_channel");
  if (!r->channel) {
    s->unref(message);
    return;
  }
  if (s->set_flags)
    s->set_flags(message, 0x4000);
  mx_variant_s* args = reg_args(r, true);
  mx_cell_signal_emit(r->channel, "s_reg", args);
  mx_variant_release(args);
  r->registered = true;
  mx_cell_signal_emit(r->channel, "s_send", message);
  if (s->seq)
    r->seq = s->seq(message);
  s->unref(message);
}

// Writes the items to the file and, unless `send` is false, reports them.
void finish(report* r, bool send) {
  observer* o = r->obs;
  if (!o)
    return;
  mx_cell_signal_emit(o->cell, "s_report_start", nullptr);
  o->items.dump_to_log();
  delete_file();
  write_file(o->items);
  if (send)
    make_and_send(r, o->items);
  o->items.reset();
}

int32_t on_stream_start(void* context, void* /*data*/) {
  static_cast<report*>(context)->flags |= 1;
  return 0;
}

int32_t on_stream_stop(void* context, void* /*data*/) {
  auto* r = static_cast<report*>(context);
  r->flags &= ~1u;
  finish(r, true);
  return 0;
}

int32_t on_shutdown(void* context, void* /*data*/) {
  auto* r = static_cast<report*>(context);
  if (r->flags & 1) {
    r->flags &= ~1u;
    finish(r, false);
  }
  return 0;
}

int32_t on_channel_state(void* context, void* data) {
  auto* r = static_cast<report*>(context);
  auto* v = static_cast<mx_variant_s*>(data);
  if (v && mx_variant_type(v) == MX_VT_BOOL && mx_variant_get_bool(v)) {
    r->pending_read = true;
    mx_core_cell_notify(r->cell);
  }
  return 0;
}

void* profile_report_new(mx_cell* cell) {
  auto* r = new (std::nothrow) report{cell, nullptr, 0, 0, false, false, nullptr};
  if (!r)
    return nullptr;
  mx_cell_signal_bind_ctx(cell, "s_shutdown", on_shutdown, r);
  mx_cell_signal_bind_ctx(cell, "s_stream_start", on_stream_start, r);
  mx_cell_signal_bind_ctx(cell, "s_stream_stop", on_stream_stop, r);
  return r;
}

int32_t report_setup(mx_cell* cell, mx_variant_s* /*params*/) {
  auto* r = static_cast<report*>(cell->priv);
  if (mx_cell* o = mx_cell_find("profile.observer"))
    r->obs = static_cast<observer*>(o->priv);
  mx_cell* event = mx_cell_find("event");
  if (!event)
    return 0;
  mx_cell_signal_bind_ctx(event, "channel-state", on_channel_state, cell->priv);
  return 0;
}

void report_once(mx_cell* cell) {
  auto* r = static_cast<report*>(cell->priv);
  if (!r || !r->pending_read)
    return;
  r->pending_read = false;
  observer* o = r->obs;
  if (!o)
    return;
  if (!read_file(&o->items)) {
    delete_file();
    return;
  }
  o->items.dump_to_log();
  make_and_send(r, o->items);
  o->items.reset();
}

void report_stop(mx_cell* cell) {
  if (auto* r = static_cast<report*>(cell->priv))
    unregister(r);
}

void profile_report_destroy(mx_cell* cell) {
  auto* r = static_cast<report*>(cell->priv);
  if (r) {
    if (mx_cell* event = mx_cell_find("event"))
      mx_cell_signal_unbind(event, "channel-state", on_channel_state, r);
  }
  delete r;
  cell->priv = nullptr;
}

int32_t report_start(mx_cell* /*cell*/) {
  return 0;
}

}  // namespace

const mx_report_schema* mx_report_schema_get() {
  if (g_schema)
    return g_schema;
  static const mx_report_schema linked = {mx_av_msg_new,
                                          mx_pb_message_field,
                                          mx_pb_message_set_message,
                                          mx_pb_message_set_field,
                                          mx_pb_message_to_text,
                                          mx_msg_set_flags,
                                          mx_msg_seq,
                                          mx_msg_unref};
  bool available = mx_av_msg_new && mx_pb_message_field && mx_pb_message_set_message &&
                   mx_pb_message_set_field && mx_msg_unref;
  return available ? &linked : nullptr;
}

void mx_report_schema_set(const mx_report_schema* schema) {
  g_schema = schema;
}

const mx_cell_class mx_profile_observer_class = {
    "av_profile", observer_new, observer_destroy, nullptr, nullptr, nullptr, nullptr};
const mx_cell_class mx_profile_report_class = {
    "profile_report", profile_report_new, profile_report_destroy, report_setup, report_start,
    report_once,      report_stop};
