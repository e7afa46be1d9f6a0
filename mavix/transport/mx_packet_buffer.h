// The ring of packets keyed by 16-bit sequence numbers that the packet sender, the packet
// history and the jitter buffer keep. No lock of its own: one thread, or its owner's lock.
#pragma once

#include <cstdint>

struct mx_frame_packet;

struct mx_packet_slot {
  uint16_t seq;
  uint32_t time;
  mx_frame_packet* packet;
};

struct mx_packet_buffer {
  char* name;
  int32_t capacity;
  bool (*seq_newer)(uint16_t a, uint16_t b);
  bool (*time_newer)(uint32_t a, uint32_t b);
  mx_frame_packet* (*ref)(mx_frame_packet*);
  void (*release)(mx_frame_packet*);
  int32_t count;
  int32_t head;
  uint16_t first;
  uint16_t end;
  uint16_t last_taken;
  int32_t limit;
  uint32_t discard_threshold;
  uint8_t flags;  // bit 0: emptied as a whole
  mx_packet_slot* slots;
};

using mx_packet_visit_fn = void (*)(void* context, mx_frame_packet* packet);

// Capacity 0 or above 32000 gives 32000.
mx_packet_buffer* mx_packet_buffer_new(const char* name, int32_t capacity);
void mx_packet_buffer_free(mx_packet_buffer* b);
void mx_packet_buffer_set_ref(mx_packet_buffer* b,
                              mx_frame_packet* (*ref)(mx_frame_packet*),
                              void (*release)(mx_frame_packet*));
int32_t mx_packet_buffer_insert(mx_packet_buffer* b,
                                uint16_t seq,
                                uint32_t time,
                                mx_frame_packet* packet);
mx_frame_packet* mx_packet_buffer_find(mx_packet_buffer* b, uint16_t seq);
// The packet `index` slots after the oldest (new reference); null for an empty slot. *status is
// -1 when the index lies outside the span, else 0.
mx_frame_packet* mx_packet_buffer_at(mx_packet_buffer* b, int32_t index, int32_t* status);
int32_t mx_packet_buffer_pop(mx_packet_buffer* b, mx_frame_packet** out);
int32_t mx_packet_buffer_count(const mx_packet_buffer* b);
// Sequence numbers covered from the oldest to one past the newest.
int32_t mx_packet_buffer_span(const mx_packet_buffer* b);
void mx_packet_buffer_discard_before(mx_packet_buffer* b,
                                     uint32_t time,
                                     mx_packet_visit_fn visit,
                                     void* context);
void mx_packet_buffer_drop_front(mx_packet_buffer* b, int32_t n);
void mx_packet_buffer_clear(mx_packet_buffer* b);
void mx_packet_buffer_set_limit(mx_packet_buffer* b, int32_t value);
