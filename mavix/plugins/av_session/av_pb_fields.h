// Small readers and writers of protocol-buffer fields that the session's control cells share.
#pragma once

#include <cstdint>

#include "base/mx_variant.h"
#include "plugins/av_common/av_pb_message.h"

// A scalar field as unsigned 32-bit, `fallback` when absent.
inline uint32_t mx_pb_u32(mx_pb_message* w, uint32_t n, uint32_t fallback = 0) {
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (!f || f->kind != mx_pb_field::SCALAR || !f->value || mx_variant_type(f->value) == MX_VT_NULL)
    return fallback;
  return mx_variant_get_uint32(f->value);
}

inline uint64_t mx_pb_u64(mx_pb_message* w, uint32_t n) {
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (!f || f->kind != mx_pb_field::SCALAR || !f->value || mx_variant_type(f->value) == MX_VT_NULL)
    return 0;
  return mx_variant_get_uint64(f->value);
}

inline bool mx_pb_has(mx_pb_message* w, uint32_t n) {
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (!f)
    return false;
  return f->kind != mx_pb_field::SCALAR || (f->value && mx_variant_type(f->value) != MX_VT_NULL);
}

inline void mx_pb_set_u32(mx_pb_message* w, uint32_t n, uint32_t x) {
  mx_variant_set_uint32(mx_pb_message_field(w, n), x);
}

inline void mx_pb_set_u64(mx_pb_message* w, uint32_t n, uint64_t x) {
  mx_variant_set_uint64(mx_pb_message_field(w, n), x);
}

// The entries of a repeated field of messages (none when absent).
inline uint32_t mx_pb_count(mx_pb_message* w, uint32_t n) {
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (!f || f->kind != mx_pb_field::REPEATED)
    return 0;
  return static_cast<uint32_t>(static_cast<mx_pb_repeated*>(f)->items.size());
}

inline mx_pb_message* mx_pb_item(mx_pb_message* w, uint32_t n, uint32_t i) {
  mx_pb_field* f = w ? mx_pb_message_get_field(w, n) : nullptr;
  if (!f || f->kind != mx_pb_field::REPEATED)
    return nullptr;
  auto* r = static_cast<mx_pb_repeated*>(f);
  return i < r->items.size() && r->items[i] ? r->items[i]->wrapper() : nullptr;
}

// A new sub-message of the row `id` in the repeated field n (made when absent); owned by w.
inline mx_pb_message* mx_pb_add_item(mx_pb_message* w, uint32_t n, uint32_t id) {
  if (!w)
    return nullptr;
  mx_pb_field* f = mx_pb_message_get_field(w, n);
  if (!f || f->kind != mx_pb_field::REPEATED) {
    f = new mx_pb_repeated();
    mx_pb_message_set_field(w, n, f);
  }
  mx_pb_message* sub = mx_pb_message_new(id, 0);
  if (sub)
    static_cast<mx_pb_repeated*>(f)->items.push_back(sub);
  return sub;
}

// The sub-message under n, made (of the row `id`) when absent; owned by w.
inline mx_pb_message* mx_pb_sub(mx_pb_message* w, uint32_t n, uint32_t id) {
  if (mx_pb_message* m = mx_pb_message_get_message(w, n))
    return m;
  mx_pb_message* sub = mx_pb_message_new(id, 0);
  if (sub)
    mx_pb_message_set_message(w, n, sub);
  return sub;
}
