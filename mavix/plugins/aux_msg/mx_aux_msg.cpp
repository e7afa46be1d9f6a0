#include "plugins/aux_msg/mx_aux_msg.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "base/mx_variant_dump.h"
#include "core/mx_cell.h"
#include "core/mx_module.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_rtp_packetizer.h"

int32_t mx_aux_fragment(mx_aux_frag_sender* s,
                        const uint8_t* data,
                        int32_t length,
                        int32_t (*emit)(void*, const uint8_t*, int32_t),
                        void* context) {
  if (!s || (!data && length > 0) || length < 0)
    return MX_EFAIL;
  bool ok = true;
  if (length > kMxAuxBufLimit) {
    MX_LOGE("data length(%d) exceeds the buf limit(%d)", length, kMxAuxBufLimit);
    ok = false;
  }
  int32_t count = (length + kMxAuxFragSize - 1) / kMxAuxFragSize;
  if (ok && count > kMxAuxFragLimit) {
    MX_LOGE("fragment count(%d) exceeds the limit(%d)", count, kMxAuxFragLimit);
    ok = false;
  }
  if (!ok) {
    MX_LOGE("Failed to load data to fragment");
    return MX_EFAIL;
  }
  if (length == 0)
    return MX_EFAIL;
  // The data sits behind room for one header; each header goes in front of its payload.
  memcpy(s->buf + kMxAuxFragHeader, data, static_cast<size_t>(length));
  s->count = static_cast<uint8_t>(count);
  s->frag_len = static_cast<uint16_t>((length + count - 1) / count);
  s->pos = kMxAuxFragHeader;
  s->end = kMxAuxFragHeader + length;
  s->index = 0;
  bool emitted = false;
  while (s->pos < s->end) {
    int32_t n = s->end - s->pos < s->frag_len ? s->end - s->pos : s->frag_len;
    uint8_t* h = s->buf + s->pos - kMxAuxFragHeader;
    memcpy(h, "frag", 4);
    h[4] = static_cast<uint8_t>(s->count << 4 | (s->index & 0xF));
    h[5] = static_cast<uint8_t>(n >> 8);
    h[6] = static_cast<uint8_t>(n);
    int32_t rc = emit ? emit(context, h, kMxAuxFragHeader + n) : 0;
    if (rc != 0)
      return rc;
    emitted = true;
    s->pos += n;
    ++s->index;
  }
  return emitted ? MX_OK : MX_EFAIL;
}

namespace {

void aux_reset(mx_aux_frag_receiver* r) {
  r->assembled = 0;
  r->expected_last = 0;
  r->next_index = 0;
  r->expected_seq = 0;
  r->in_progress = false;
}

}  // namespace

int32_t mx_aux_reassemble(mx_aux_frag_receiver* r,
                          const uint8_t* f,
                          int32_t length,
                          uint16_t seq,
                          const uint8_t** out,
                          int32_t* out_len) {
  if (!r || !f || length <= kMxAuxFragHeader)
    return MX_EFAIL;
  if (memcmp(f, "frag", 4) != 0) {
    MX_LOGE("Invalid fragment packet signature");
    return MX_EFAIL;
  }
  int32_t n = f[5] << 8 | f[6];
  if (length != n + kMxAuxFragHeader) {
    MX_LOGE("packet actual length(%d) is not equal to the declared length in header(%d)",
            length - kMxAuxFragHeader, n);
    return MX_EFAIL;
  }
  int32_t count = f[4] >> 4;
  int32_t index = f[4] & 0xF;
  // A count of 0 or an index past the count cannot belong to any message.
  if (count == 0 || index >= count) {
    MX_LOGE("invalid fragment count(%d) or index(%d)", count, index);
    aux_reset(r);
    return MX_EFAIL;
  }
  if (r->in_progress && seq != r->expected_seq) {
    MX_LOGE("expected net packet seq(%d), but revieved(%d)", r->expected_seq, seq);
    aux_reset(r);
    return MX_EFAIL;
  }
  if (!r->in_progress) {
    r->assembled = 0;
    r->next_index = 0;
    r->expected_last = count - 1;
    r->expected_seq = seq;
    r->in_progress = true;
  }
  if (count != r->expected_last + 1) {
    MX_LOGE("expected fragment with count(%d), but revieved(%d)", r->expected_last + 1, count);
    aux_reset(r);
    return MX_EFAIL;
  }
  if (index != r->next_index) {
    MX_LOGE("expected fragment with index(%d), but revieved(%d)", r->next_index, index);
    aux_reset(r);
    return MX_EFAIL;
  }
  if (r->assembled + n > kMxAuxBufLimit) {
    aux_reset(r);
    return MX_EFAIL;
  }
  memcpy(r->buf + r->assembled, f + kMxAuxFragHeader, static_cast<size_t>(n));
  r->assembled += n;
  if (index != r->expected_last) {
    ++r->next_index;
    ++r->expected_seq;
    return MX_EFAIL;  // kept; no message yet
  }
  int32_t total = r->assembled;
  aux_reset(r);
  if (total == 0) {
    MX_LOGE("failed to retrieve data from assembly context");
    return MX_EFAIL;
  }
  if (out)
    *out = r->buf;
  if (out_len)
    *out_len = total;
  return 0;
}

mx_variant_s* mx_aux_msg_make(const char* buz_id, mx_variant_s* data) {
  if (!buz_id || !*buz_id || !data)
    return nullptr;
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "buz_id", buz_id);
  mx_vdict_set_uint8(d, "data_type", 1);
  mx_vdict_set(d, "data", data);
  return d;
}

namespace {

int32_t aux_encode_fail(const char* text) {
  if (text)
    MX_LOGE("%s", text);
  MX_LOGE("auxiliray message length %d", 0);
  return MX_EFAIL;
}

}  // namespace

int32_t mx_aux_encode(mx_variant_s* dict, uint8_t* out) {
  if (mx_variant_type(dict) != MX_VT_DICT || !out)
    return aux_encode_fail(nullptr);
  uint8_t type = mx_vdict_get_uint8(dict, "data_type", 0);
  if (type == 0 || type == 255)
    return aux_encode_fail("invalid \"data_type\"");
  const char* id = mx_vdict_get_str(dict, "buz_id", nullptr);
  if (!id)
    return aux_encode_fail("missing \"buz_id\" field");
  size_t id_len = strlen(id) % 256;
  if (id_len == 0)
    return aux_encode_fail("invalid \"buz_id\" length");
  mx_variant_s* data = mx_vdict_peek(dict, "data");
  if (!data)
    return aux_encode_fail("missing \"data\" field");
  uint8_t* dump = nullptr;
  size_t dump_len = type == 1 ? mx_variant_dump_bin(&dump, data) : 0;
  if (!dump || dump_len == 0) {
    free(dump);
    return aux_encode_fail("failed to serialize the payload");
  }
  uLongf zlen = compressBound(static_cast<uLong>(dump_len));
  auto* z = static_cast<uint8_t*>(malloc(zlen));
  if (!z || compress2(z, &zlen, dump, static_cast<uLong>(dump_len), 1) != Z_OK) {
    free(z);
    free(dump);
    return aux_encode_fail("data compressing failed");
  }
  free(dump);
  int64_t total = 4 + static_cast<int64_t>(id_len) + static_cast<int64_t>(zlen);
  if (total >= kMxAuxMsgLimit) {
    MX_LOGE("message length(%d) exceeded the limit(%d)", static_cast<int32_t>(total),
            kMxAuxMsgLimit);
    free(z);
    return aux_encode_fail(nullptr);
  }
  out[0] = type;
  out[1] = static_cast<uint8_t>(id_len);
  out[2] = static_cast<uint8_t>(dump_len >> 8);
  out[3] = static_cast<uint8_t>(dump_len);
  memcpy(out + 4, id, id_len);
  memcpy(out + 4 + id_len, z, zlen);
  free(z);
  MX_LOGD("auxiliray message length %d", static_cast<int32_t>(total));
  return static_cast<int32_t>(total);
}

mx_variant_s* mx_aux_decode(const mx_aux_input* in) {
  if (!in || !in->bytes || in->length <= 0)
    return nullptr;
  const uint8_t* b = in->bytes;
  int32_t len = in->length;
  const char* failure = nullptr;
  int32_t id_len = len >= 5 ? b[1] : 0;
  if (len < 5 || id_len >= len - 4) {
    MX_LOGE("failed to unpack the auxiliary message");
    return nullptr;
  }
  std::string id(reinterpret_cast<const char*>(b + 4), static_cast<size_t>(id_len));
  uint32_t declared = static_cast<uint32_t>(b[2] << 8 | b[3]);
  // The message came in at most 9600 bytes; its data is unpacked into no more than that.
  uint8_t* dump = nullptr;
  uLongf dump_len = declared;
  if (declared == 0 || declared > static_cast<uint32_t>(kMxAuxBufLimit) ||
      !(dump = static_cast<uint8_t*>(malloc(declared)))) {
    failure = "failed to malloc the payload buffer";
  } else if (uncompress(dump, &dump_len, b + 4 + id_len, static_cast<uLong>(len - 4 - id_len)) !=
             Z_OK) {
    failure = "failed to uncompress the data";
  }
  mx_variant_s* data = nullptr;
  if (!failure && (b[0] != 1 || !(data = mx_variant_from_dump(dump, dump_len))))
    failure = "";
  free(dump);
  if (failure) {
    if (*failure)
      MX_LOGE("%s", failure);
    MX_LOGE("failed to unpack the auxiliary message");
    return nullptr;
  }
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_uint8(d, "data_type", b[0]);
  mx_vdict_set_str(d, "buz_id", id.c_str());
  mx_vdict_set(d, "data", data);
  mx_variant_release(data);
  mx_vdict_set_uint64(d, "uin", in->uin);
  return d;
}

int32_t mx_aux_register(mx_aux_processor* p, mx_variant_s* v) {
  if (!mx_vdict_contains(v, "add") || !mx_vdict_contains(v, "buz_id"))
    return MX_EPARAM;
  if (!p)
    return MX_EFAIL;
  std::string id = mx_vdict_get_str(v, "buz_id", "");
  if (!mx_vdict_get_bool(v, "add", false)) {
    std::lock_guard<std::mutex> g(p->lock);
    p->handlers.erase(id);
    return 0;
  }
  auto* signal = static_cast<mx_signal*>(mx_vdict_get_ptr(v, "signal", nullptr));
  if (!signal)
    return MX_EPARAM;
  std::lock_guard<std::mutex> g(p->lock);
  if (p->handlers.count(id))
    return MX_EFAIL;
  p->handlers[id] = signal;
  return 0;
}

// The cells.
namespace {

mx_aux_processor* aux_proc_of(void* cell) {
  auto* c = static_cast<mx_cell*>(cell);
  return c ? static_cast<mx_aux_processor*>(c->priv) : nullptr;
}

int32_t aux_on_encode(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_aux_processor* p = aux_proc_of(cell);
  if (!p || !p->out)
    return aux_encode_fail(nullptr);
  int32_t total = mx_aux_encode(static_cast<mx_variant_s*>(data), p->out);
  if (total < 0)
    return MX_EFAIL;
  mx_byte_range range{p->out, total};
  return cell->s_out ? mx_signal_emit(cell->s_out, &range) : 0;
}

int32_t aux_on_decode(void* ctx, void* data) {
  mx_aux_processor* p = aux_proc_of(ctx);
  auto* in = static_cast<mx_aux_input*>(data);
  if (!p || !in || !in->bytes || in->length <= 0)
    return MX_EFAIL;
  mx_variant_s* d = mx_aux_decode(in);
  if (!d)
    return MX_EFAIL;
  const char* id = mx_vdict_get_str(d, "buz_id", nullptr);
  if (!id || !*id) {
    MX_LOGE("auxiliary msg invalid business id");
    mx_variant_release(d);
    return MX_EFAIL;
  }
  int32_t rc = 0;
  {
    std::lock_guard<std::mutex> g(p->lock);
    auto it = p->handlers.find(id);
    if (it != p->handlers.end() && it->second)
      rc = mx_signal_emit(it->second, d);
  }
  mx_variant_release(d);
  return rc;
}

int32_t aux_on_buz_signals(void* ctx, void* data) {
  auto* prop = static_cast<mx_property*>(data);
  mx_variant_s* v = prop ? mx_property_peek(prop) : nullptr;
  int32_t rc = mx_aux_register(aux_proc_of(ctx), v);
  mx_variant_release(v);
  return rc;
}

void* aux_proc_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  return new (std::nothrow) mx_aux_processor();
}

void aux_proc_destroy(mx_cell* cell) {
  mx_aux_processor* p = aux_proc_of(cell);
  if (p)
    free(p->out);
  delete p;
  cell->priv = nullptr;
}

int32_t aux_proc_setup(mx_cell* cell, mx_variant_s* params) {
  mx_aux_processor* p = aux_proc_of(cell);
  if (!p || !cell->s_in)
    return MX_EFAIL;
  p->outgoing = mx_vdict_get_bool(params, "out", false);
  if (p->outgoing) {
    mx_signal_connect(cell->s_in, aux_on_encode, cell);
  } else {
    mx_signal_connect(cell->s_in, aux_on_decode, cell);
    mx_property* prop = mx_cell_property_new(cell, "buz_signals", 3);
    if (prop)
      mx_property_watch(prop, aux_on_buz_signals, cell);
    else
      MX_LOGE("failed to add property \"buz_signals\"");
  }
  mx_signal_block(cell->s_in, true);
  if (cell->s_out)
    mx_signal_block(cell->s_out, true);
  return 0;
}

int32_t aux_proc_start(mx_cell* cell) {
  mx_aux_processor* p = aux_proc_of(cell);
  if (!p)
    return MX_EFAIL;
  if (!p->out)
    p->out = static_cast<uint8_t*>(malloc(kMxAuxMsgLimit));
  mx_signal_block(cell->s_in, false);
  if (cell->s_out)
    mx_signal_block(cell->s_out, false);
  return 0;
}

void aux_proc_stop(mx_cell* cell) {
  mx_aux_processor* p = aux_proc_of(cell);
  if (!p)
    return;
  mx_signal_block(cell->s_in, true);
  if (cell->s_out)
    mx_signal_block(cell->s_out, true);
  free(p->out);
  p->out = nullptr;
}

struct AuxValve {
  bool outgoing = false;
  mx_aux_frag_sender* sender = nullptr;
  mx_aux_frag_receiver* receiver = nullptr;
};

AuxValve* aux_valve_of(void* cell) {
  auto* c = static_cast<mx_cell*>(cell);
  return c ? static_cast<AuxValve*>(c->priv) : nullptr;
}

int32_t aux_emit_fragment(void* ctx, const uint8_t* f, int32_t n) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_byte_range range{f, n};
  return cell->s_out ? mx_signal_emit(cell->s_out, &range) : 0;
}

int32_t aux_on_fragment(void* ctx, void* data) {
  AuxValve* v = aux_valve_of(ctx);
  auto* range = static_cast<mx_byte_range*>(data);
  if (!v || !v->sender || !range)
    return MX_EFAIL;
  return mx_aux_fragment(v->sender, range->data, range->length, aux_emit_fragment, ctx);
}

int32_t aux_on_reassemble(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  AuxValve* v = aux_valve_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!v || !v->receiver || !p || !p->message)
    return MX_EFAIL;
  const uint8_t* bytes = nullptr;
  int32_t len = 0;
  if (mx_aux_reassemble(v->receiver, mx_msg_data(p->message),
                        static_cast<int32_t>(mx_msg_len(p->message)), static_cast<uint16_t>(p->seq),
                        &bytes, &len) != 0)
    return MX_EFAIL;
  // The sending user's id: the message's first transport bookkeeping word.
  mx_aux_input in{reinterpret_cast<uint64_t>(p->message->transport), bytes, len};
  return cell->s_out ? mx_signal_emit(cell->s_out, &in) : 0;
}

void* aux_valve_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  return new (std::nothrow) AuxValve();
}

void aux_valve_free_state(AuxValve* v) {
  delete v->sender;
  delete v->receiver;
  v->sender = nullptr;
  v->receiver = nullptr;
}

void aux_valve_destroy(mx_cell* cell) {
  AuxValve* v = aux_valve_of(cell);
  if (v)
    aux_valve_free_state(v);
  delete v;
  cell->priv = nullptr;
}

int32_t aux_valve_setup(mx_cell* cell, mx_variant_s* params) {
  AuxValve* v = aux_valve_of(cell);
  if (!v || !cell->s_in)
    return MX_EFAIL;
  v->outgoing = mx_vdict_get_bool(params, "out", false);
  mx_signal_connect(cell->s_in, v->outgoing ? aux_on_fragment : aux_on_reassemble, cell);
  mx_signal_block(cell->s_in, true);
  if (cell->s_out)
    mx_signal_block(cell->s_out, true);
  return 0;
}

int32_t aux_valve_start(mx_cell* cell) {
  AuxValve* v = aux_valve_of(cell);
  if (!v)
    return MX_EFAIL;
  if (v->outgoing && !v->sender)
    v->sender = new (std::nothrow) mx_aux_frag_sender();
  if (!v->outgoing && !v->receiver)
    v->receiver = new (std::nothrow) mx_aux_frag_receiver();
  mx_signal_block(cell->s_in, false);
  if (cell->s_out)
    mx_signal_block(cell->s_out, false);
  return 0;
}

void aux_valve_stop(mx_cell* cell) {
  AuxValve* v = aux_valve_of(cell);
  if (!v)
    return;
  mx_signal_block(cell->s_in, true);
  if (cell->s_out)
    mx_signal_block(cell->s_out, true);
  aux_valve_free_state(v);
}

int32_t aux_module_open() {
  if (mx_cell_class_register(&mx_aux_processor_class) != 0)
    return MX_EFAIL;
  return mx_cell_class_register(&mx_aux_valve_class);
}

void aux_module_close() {}

mx_module g_aux_module = {"mx auxiliary message module",
                          nullptr,
                          "Auxiliary message module for mavix",
                          "",
                          0,
                          aux_module_open,
                          aux_module_close};

__attribute__((constructor)) void install_aux_module() {
  mx_module_install(&g_aux_module);
}

}  // namespace

const mx_cell_class mx_aux_processor_class = {"auxiliary-msg-processor",
                                              aux_proc_new,
                                              aux_proc_destroy,
                                              aux_proc_setup,
                                              aux_proc_start,
                                              nullptr,
                                              aux_proc_stop};
const mx_cell_class mx_aux_valve_class = {"auxiliary-msg-valve", aux_valve_new,   aux_valve_destroy,
                                          aux_valve_setup,       aux_valve_start, nullptr,
                                          aux_valve_stop};
