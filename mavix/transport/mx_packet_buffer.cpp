#include "transport/mx_packet_buffer.h"

#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_rate.h"
#include "base/mx_string.h"
#include "mavix/src/mavix_types.h"

namespace {

constexpr int32_t kMaxSlots = 32000;

int32_t span_of(const mx_packet_buffer* b) {
  return static_cast<uint16_t>(b->end - b->first);
}

mx_packet_slot* slot_at(mx_packet_buffer* b, int32_t index) {
  return &b->slots[(b->head + index) % b->capacity];
}

void release_slot(mx_packet_buffer* b, mx_packet_slot* s) {
  if (!s->packet)
    return;
  mx_frame_packet* p = s->packet;
  s->packet = nullptr;
  --b->count;
  if (b->release)
    b->release(p);
}

void release_span(mx_packet_buffer* b) {
  int32_t span = span_of(b);
  for (int32_t i = 0; i < span && b->count > 0; ++i)
    release_slot(b, slot_at(b, i));
}

void reset_at_end(mx_packet_buffer* b) {
  b->count = 0;
  b->head = 0;
  b->first = b->end;
  b->last_taken = b->end;
}

// Moves the front over empty slots to the next packet; an empty span resets the buffer.
void advance_to_occupied(mx_packet_buffer* b) {
  while (b->first != b->end && !b->slots[b->head].packet) {
    b->head = (b->head + 1) % b->capacity;
    ++b->first;
  }
  if (b->first == b->end)
    reset_at_end(b);
}

}  // namespace

mx_packet_buffer* mx_packet_buffer_new(const char* name, int32_t capacity) {
  if (capacity <= 0 || capacity > kMaxSlots)
    capacity = kMaxSlots;
  auto* b = static_cast<mx_packet_buffer*>(mx_mem_alloc(sizeof(mx_packet_buffer)));
  if (!b)
    return nullptr;
  b->slots = static_cast<mx_packet_slot*>(
      mx_mem_alloc(sizeof(mx_packet_slot) * static_cast<size_t>(capacity)));
  b->name = mx_strdup(name ? name : "");
  if (!b->slots || !b->name) {
    mx_mem_free(b->slots);
    free(b->name);
    mx_mem_free(b);
    return nullptr;
  }
  b->capacity = capacity;
  b->seq_newer = mx_seq16_newer;
  b->time_newer = mx_seq32_newer;
  b->flags = 0x1;
  return b;
}

void mx_packet_buffer_free(mx_packet_buffer* b) {
  if (!b)
    return;
  mx_packet_buffer_clear(b);
  mx_mem_free(b->slots);
  free(b->name);
  mx_mem_free(b);
}

void mx_packet_buffer_set_ref(mx_packet_buffer* b,
                              mx_frame_packet* (*ref)(mx_frame_packet*),
                              void (*release)(mx_frame_packet*)) {
  if (!b)
    return;
  b->ref = ref;
  b->release = release;
}

int32_t mx_packet_buffer_insert(mx_packet_buffer* b, uint16_t s, uint32_t t, mx_frame_packet* p) {
  if (!b || !p)
    return MX_EFAIL;
  // A full span makes room below (a newer number drops the oldest slots); an insert that is
  // refused takes nothing out.
  bool was_empty = b->count == 0;
  mx_packet_slot* slot = nullptr;
  if (!was_empty && b->seq_newer(b->first, s)) {
    if (!(b->flags & 0x1) && b->discard_threshold && b->time_newer(b->discard_threshold, t))
      return MX_EFAIL;
    if (static_cast<uint16_t>(b->end - s) > b->capacity)
      return MX_EFAIL;
    int32_t back = static_cast<uint16_t>(b->first - s);
    b->head = ((b->head - back) % b->capacity + b->capacity) % b->capacity;
    b->first = s;
    b->last_taken = s;
    slot = &b->slots[b->head];
  } else if (!was_empty) {
    int32_t d = static_cast<uint16_t>(s - b->first);
    if (d >= b->capacity) {
      mx_packet_buffer_drop_front(b, d - b->capacity + 1);
      was_empty = b->count == 0;
    }
    if (!was_empty)
      slot = slot_at(b, static_cast<uint16_t>(s - b->first));
  }
  if (was_empty) {
    b->first = s;
    b->last_taken = s;
    b->end = static_cast<uint16_t>(s + 1);
    b->head = 0;
    slot = &b->slots[0];
  } else if (b->seq_newer(static_cast<uint16_t>(s + 1), b->end)) {
    b->end = static_cast<uint16_t>(s + 1);
  }
  release_slot(b, slot);
  slot->seq = s;
  slot->time = t;
  slot->packet = b->ref ? b->ref(p) : p;
  ++b->count;
  return 0;
}

mx_frame_packet* mx_packet_buffer_find(mx_packet_buffer* b, uint16_t s) {
  if (!b || b->count == 0)
    return nullptr;
  int32_t d = static_cast<uint16_t>(s - b->first);
  if (d > b->capacity)
    return nullptr;
  if (s != b->first && (!b->seq_newer(s, b->first) || !b->seq_newer(b->end, s)))
    return nullptr;
  mx_packet_slot* slot = slot_at(b, d);
  if (!slot->packet || slot->seq != s)
    return nullptr;
  return b->ref ? b->ref(slot->packet) : slot->packet;
}

mx_frame_packet* mx_packet_buffer_at(mx_packet_buffer* b, int32_t index, int32_t* status) {
  if (status)
    *status = -1;
  if (!b || index < 0 || index >= span_of(b) || b->count == 0)
    return nullptr;
  if (status)
    *status = 0;
  mx_packet_slot* slot = slot_at(b, index);
  if (!slot->packet)
    return nullptr;
  return b->ref ? b->ref(slot->packet) : slot->packet;
}

int32_t mx_packet_buffer_pop(mx_packet_buffer* b, mx_frame_packet** out) {
  if (out)
    *out = nullptr;
  if (!b || b->count == 0)
    return MX_EFAIL;
  b->flags &= static_cast<uint8_t>(~0x1);
  if (b->last_taken != 0 && static_cast<uint16_t>(b->first - b->last_taken) > 1) {
    int32_t gap = static_cast<uint16_t>(b->first - b->last_taken) - 1;
    MX_LOGW("'%s' %d packet(s) maybe lost, range[%u:%u).", b->name, gap,
            static_cast<uint16_t>(b->last_taken + 1), b->first);
  }
  b->last_taken = b->first;
  mx_packet_slot* slot = &b->slots[b->head];
  mx_frame_packet* p = slot->packet;
  if (p && out)
    *out = b->ref ? b->ref(p) : p;
  release_slot(b, slot);
  b->head = (b->head + 1) % b->capacity;
  ++b->first;
  advance_to_occupied(b);
  if (!p) {
    MX_LOGE("'%s' get packet failed, range[%u:%u).", b->name, b->first, b->end);
    return MX_EFAIL;
  }
  return 0;
}

int32_t mx_packet_buffer_count(const mx_packet_buffer* b) {
  return b ? b->count : 0;
}

int32_t mx_packet_buffer_span(const mx_packet_buffer* b) {
  return b && b->count ? span_of(b) : 0;
}

void mx_packet_buffer_discard_before(mx_packet_buffer* b,
                                     uint32_t t,
                                     mx_packet_visit_fn visit,
                                     void* context) {
  if (!b)
    return;
  if (t == 0) {
    mx_packet_buffer_clear(b);
    return;
  }
  b->discard_threshold = t;
  b->flags &= static_cast<uint8_t>(~0x1);
  if (b->count == 0)
    return;
  int32_t passed = 0;
  uint16_t from = b->first;
  while (b->first != b->end) {
    mx_packet_slot* slot = &b->slots[b->head];
    if (slot->packet) {
      if (b->time_newer(slot->time, t)) {
        MX_LOGD("'%s' discard broken, pos(%d), ori(%u), ts(%u), ts_in(%u).", b->name, b->head,
                slot->seq, slot->time, t);
        break;
      }
      if (visit)
        visit(context, slot->packet);
      release_slot(b, slot);
    }
    b->head = (b->head + 1) % b->capacity;
    ++b->first;
    ++passed;
  }
  b->last_taken = b->first;
  if (b->first == b->end)
    reset_at_end(b);
  if (passed)
    MX_LOGD("'%s' discard %d slots, range[%u:%u), left(%d).", b->name, passed, from, b->first,
            b->count);
}

void mx_packet_buffer_drop_front(mx_packet_buffer* b, int32_t n) {
  if (!b || b->count == 0)
    return;
  if (n < 0 || n >= span_of(b)) {
    release_span(b);
    reset_at_end(b);
    b->flags |= 0x1;
    b->discard_threshold = 0;
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    release_slot(b, slot_at(b, i));
  b->head = (b->head + n) % b->capacity;
  b->first = static_cast<uint16_t>(b->first + n);
  advance_to_occupied(b);
}

void mx_packet_buffer_clear(mx_packet_buffer* b) {
  if (!b)
    return;
  if (b->count > 0)
    release_span(b);
  reset_at_end(b);
  b->flags |= 0x1;
  b->discard_threshold = 0;
}

void mx_packet_buffer_set_limit(mx_packet_buffer* b, int32_t value) {
  if (b)
    b->limit = value;
}
