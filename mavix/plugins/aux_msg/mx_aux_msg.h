// Auxiliary messages: business dicts compressed into byte messages and back, dispatched by
// business id ("auxiliary-msg-processor"), and byte messages cut into "frag" fragments for the
// RTP message stream and joined again ("auxiliary-msg-valve").
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct mx_cell_class;
struct mx_signal;
struct mx_variant_s;

constexpr int32_t kMxAuxBufLimit = 9600;
constexpr int32_t kMxAuxFragSize = 640;
constexpr int32_t kMxAuxFragLimit = 15;
constexpr int32_t kMxAuxMsgLimit = 16384;
constexpr int32_t kMxAuxFragHeader = 7;

// A received message as the reassembler hands it to the decoder.
struct mx_aux_input {
  uint64_t uin;
  const uint8_t* bytes;
  int32_t length;
};

struct mx_aux_frag_sender {
  uint8_t buf[kMxAuxFragHeader + kMxAuxBufLimit];
  int32_t pos = 0;
  int32_t end = 0;
  int32_t index = 0;
  uint8_t count = 0;
  uint16_t frag_len = 0;
};

struct mx_aux_frag_receiver {
  uint8_t buf[kMxAuxBufLimit];
  int32_t assembled = 0;
  int32_t expected_last = 0;
  int32_t next_index = 0;
  uint16_t expected_seq = 0;
  bool in_progress = false;
};

// Fragmenting: each fragment (header and payload) goes to emit in order; a non-zero emit
// result stops and is returned. -1 when the message does not fit or nothing was emitted.
int32_t mx_aux_fragment(mx_aux_frag_sender* s,
                        const uint8_t* data,
                        int32_t length,
                        int32_t (*emit)(void* context, const uint8_t* fragment, int32_t length),
                        void* context);
// One received fragment; 0 with *out/*out_len set when a message is complete, else -1.
int32_t mx_aux_reassemble(mx_aux_frag_receiver* r,
                          const uint8_t* fragment,
                          int32_t length,
                          uint16_t seq,
                          const uint8_t** out,
                          int32_t* out_len);

// The processor's two directions: a business dict into message bytes (into out, at most
// kMxAuxMsgLimit bytes; the total, or -1), and message bytes into a business dict (or null).
int32_t mx_aux_encode(mx_variant_s* dict, uint8_t* out);
mx_variant_s* mx_aux_decode(const mx_aux_input* in);
// {"buz_id", "data_type" = 1, "data"}, or null for an empty id or missing data.
mx_variant_s* mx_aux_msg_make(const char* buz_id, mx_variant_s* data);

struct mx_aux_processor {
  std::mutex lock;  // "auxiliary-handler-map-lock"
  std::map<std::string, mx_signal*> handlers;
  uint8_t* out = nullptr;  // kMxAuxMsgLimit bytes while started
  bool outgoing = false;
};

// Registration of a business id's signal (the "buz_signals" update): 0, -1 or -104.
int32_t mx_aux_register(mx_aux_processor* p, mx_variant_s* value);

extern const mx_cell_class mx_aux_processor_class;
extern const mx_cell_class mx_aux_valve_class;
