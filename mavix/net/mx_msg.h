// Network messages: a reference-counted header at the start of a byte buffer followed by its
// payload, the descriptor registry with per-family sequence numbers and a received-message
// window, big-endian readers and writers, received byte chains and the per-connection queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/mx_buffer.h"

struct mx_lock;
struct mx_msg;
struct mx_string;
struct mx_tree;
struct mx_slist;

enum : uint32_t {
  MX_MSG_RETRY_MASK = 0xF,
  MX_MSG_INTERVAL_MASK = 0xF0,
  MX_MSG_LATEST_ONLY = 0x100,
  MX_MSG_NO_CACHE = 0x200,
  MX_MSG_NO_WINDOW = 0x400,
  MX_MSG_PB_BODY = 0x1000,
  MX_MSG_KEEP_SEQ = 0x4000,
  MX_MSG_RAW = 0x8000,
  MX_MSG_NOTIFY_SENT = 0x10000,
  MX_MSG_ENCODED = 0x20000,
  MX_MSG_DECODED = 0x40000,
  MX_MSG_SERVER = 0x100000,
  MX_MSG_OWNS_TEXT = 0x200000,
  MX_MSG_OWN_ADDR = 0x400000,
  MX_MSG_IPV6 = 0x800000,
  MX_MSG_LAN_RELAY = 0x1000000,
  MX_MSG_URGENT = 0x2000000,
  MX_MSG_TLS_RECORD = 0x4000000,
};

// Retransmissions left and their interval in seconds, as the flags carry them.
constexpr uint32_t mx_msg_retry_flags(uint32_t retries, uint32_t interval_s) {
  return (retries & 0xF) | ((interval_s & 0xF) << 4);
}

struct mx_msg_desc {
  const char* name;
  uint32_t id;  // a table ends at its first row with id 0
  uint32_t rsp_id;
  uint32_t body_size;
  void* (*body_new)(mx_msg* message, const mx_msg_desc* desc);
  void (*release)(mx_msg* message);
  int32_t (*codec)(void* channel, mx_msg* message, int32_t encode);
  int32_t (*handler)(void* user, mx_msg* message);
  uint32_t server_initiated : 1;
};

struct mx_msg {
  std::atomic<uint64_t> refcount;
  uint16_t family;
  uint32_t id;
  uint16_t sub;
  // The account (tinyid) of the member a received media package comes from; 0 unknown.
  uint64_t sender;
  uint32_t rsp_id;
  uint16_t rsp_sub;
  uint32_t seq;
  uint32_t aux;
  const char* name;
  // The record: from the descriptor's body_new, released by its release; without a release,
  // a block from mx_mem_alloc that the last unref gives to mx_mem_free.
  void* body;
  mx_msg* request;
  void* transport;
  uint64_t recv_time_us;
  int32_t status;
  uint32_t transport_word;
  uint16_t transport_half;
  uint32_t transport_seq;
  uint8_t queued;
  uint32_t flags;
  // Sender of a received datagram, or the destination when MX_MSG_OWN_ADDR is set (a
  // sockaddr_in or sockaddr_in6).
  alignas(8) uint8_t addr[28];
};

// Payload bytes of a message taken from the core's cache.
constexpr int kMxMsgHeaderSize = (sizeof(mx_msg) + 15) & ~15;
constexpr int kMxMsgCacheRoom = 1576 - kMxMsgHeaderSize;
constexpr uint32_t kMxMsgFamilySlots = 10048;

mx_buffer* mx_msg_buffer(const mx_msg* message);
mx_buffer_pos* mx_msg_pos(mx_msg* message);
// The message whose header sits at the front of a message buffer.
mx_msg* mx_buffer_msg(mx_buffer* buffer);
uint8_t* mx_msg_data(mx_msg* message);  // first readable payload byte
uint32_t mx_msg_len(const mx_msg* message);
uint32_t mx_msg_room(const mx_msg* message);  // free bytes behind the write position

mx_msg* mx_msg_alloc();
mx_msg* mx_msg_new(uint32_t payload_size);
mx_msg* mx_msg_clone(const mx_msg* message);
void mx_msg_ref(mx_msg* message);
void mx_msg_unref(mx_msg* message);
// Pops a buffer of a connection's receive pool (refilled from the core 16 at a time).
mx_msg* mx_msg_from_pool(mx_buffer** pool);
int64_t mx_msg_live_count();
void mx_msg_set_flags(mx_msg* message, uint32_t flags);  // adds the bits
uint32_t mx_msg_seq(const mx_msg* message);

// Registry.
struct mx_msg_seq_state {
  uint32_t counter;
  uint16_t random;
  mx_tree* window;
  int64_t last_sweep_us;
  mx_slist* sweep;
};

struct mx_msg_family {
  uint32_t first_id;
  mx_msg_seq_state* state;
  const mx_msg_desc* slots[kMxMsgFamilySlots];
};

int32_t mx_msg_register(uint16_t family,
                        uint32_t first_id,
                        int32_t count,
                        const mx_msg_desc* table);
int32_t mx_msg_set_family_state(uint16_t family, mx_msg_seq_state* state);
mx_msg_seq_state* mx_msg_family_state(uint16_t family);
const mx_msg_desc* mx_msg_get_desc(uint16_t family, uint32_t id);
uint16_t mx_msg_family_of(uint32_t id);
void mx_msg_family_free(mx_msg_family* entry);
mx_msg_seq_state* mx_msg_seq_state_new();
void mx_msg_seq_state_free(mx_msg_seq_state* state);
uint32_t mx_msg_seq_next(mx_msg* message);
bool mx_msg_seen(mx_msg_seq_state* state, const mx_msg* message);
// Records the message's key; false when it is a duplicate within the window.
bool mx_msg_mark_seen(mx_msg_seq_state* state, const mx_msg* message);
// The window's clock (µs); tests drive it. Null restores the monotonic clock.
void mx_msg_window_clock_set(int64_t (*now_us)());

// Reader and writer: big-endian, bound to a message's positions.
struct mx_msg_reader {
  const uint8_t* data;
  uint8_t** pos;
  uint32_t offset;
  int32_t size;
};

struct mx_msg_writer {
  uint8_t* data;
  uint8_t** pos;
  uint32_t base;
  uint32_t room;
  uint32_t length;
};

bool mx_msg_reader_init(mx_msg_reader* r, mx_buffer_pos* pos);
bool mx_msg_read_u8(mx_msg_reader* r, uint8_t* out);
bool mx_msg_read_u16(mx_msg_reader* r, uint16_t* out);
bool mx_msg_read_u24(mx_msg_reader* r, uint32_t* out);
bool mx_msg_read_u32(mx_msg_reader* r, uint32_t* out);
bool mx_msg_read_u64(mx_msg_reader* r, uint64_t* out);
bool mx_msg_read_i32(mx_msg_reader* r, int32_t* out);
bool mx_msg_read_i64(mx_msg_reader* r, int64_t* out);
bool mx_msg_read_bytes(mx_msg_reader* r, const uint8_t** out, int32_t n);
bool mx_msg_reader_skip(mx_msg_reader* r, int32_t n);
int32_t mx_msg_reader_pos(const mx_msg_reader* r);

bool mx_msg_writer_init(mx_msg_writer* w, mx_buffer_pos* pos);
uint32_t mx_msg_writer_len(const mx_msg_writer* w);
uint32_t mx_msg_writer_pos(const mx_msg_writer* w);
uint8_t* mx_msg_writer_data(const mx_msg_writer* w);
bool mx_msg_writer_advance(mx_msg_writer* w, uint32_t n);
bool mx_msg_write_skip(mx_msg_writer* w, uint32_t n);
bool mx_msg_write_u8(mx_msg_writer* w, uint8_t v);
bool mx_msg_write_u16(mx_msg_writer* w, uint16_t v);
bool mx_msg_write_u24(mx_msg_writer* w, uint32_t v);
bool mx_msg_write_u32(mx_msg_writer* w, uint32_t v);
bool mx_msg_write_u64(mx_msg_writer* w, uint64_t v);
bool mx_msg_write_i32(mx_msg_writer* w, int32_t v);
bool mx_msg_write_i64(mx_msg_writer* w, int64_t v);
bool mx_msg_write_bytes(mx_msg_writer* w, const void* data, uint32_t n);
bool mx_msg_write_lbytes(mx_msg_writer* w, const mx_string* text);
bool mx_msg_write_buffer(mx_msg_writer* w, const mx_buffer* buffer);
uint32_t mx_msg_write_pad(mx_msg_writer* w, uint32_t unit, uint8_t fill);

// Chains of message buffers (linked through next) forming one byte stream.
uint32_t mx_chain_length(const mx_buffer* chain);
mx_string* mx_chain_copy(const mx_buffer* chain, uint32_t offset, uint32_t n);
int32_t mx_chain_drop(mx_buffer** chain, uint32_t n);
mx_msg* mx_msg_cut(mx_buffer** chain, uint32_t n);
void mx_chain_free(mx_buffer* chain);  // releases every message buffer of the chain

enum : uint8_t {
  MX_MSG_QUEUE_DROP_RECEIVED = 0x1,
  MX_MSG_QUEUE_SINGLE_LIST = 0x2,
};

struct mx_msg_queue {
  uint32_t expected;
  mx_msg* current;
  mx_buffer* raw;
  mx_lock* wr_lock;
  uint32_t pending;
  uint32_t urgent;
  uint32_t dropped;
  mx_buffer* head;
  mx_buffer* inflight;
  mx_buffer* tail;
  mx_buffer* urgent_head;
  mx_buffer* urgent_tail;
  mx_lock* rd_lock;
  mx_buffer* received_head;
  mx_buffer* received_tail;
  uint8_t flags;
};

constexpr uint32_t kMxMsgQueueDropAbove = 32768;
constexpr uint32_t kMxMsgQueueDropTo = 4096;

bool mx_msg_queue_push(mx_msg_queue* q, mx_msg* message);
bool mx_msg_queue_commit(mx_msg_queue* q);
void mx_msg_queue_clear(mx_msg_queue* q);
// Takes the whole received list (under the read lock); the caller releases each message.
mx_msg* mx_msg_queue_take_received(mx_msg_queue* q);
// The message linked behind `message` in a queue list, or null.
mx_msg* mx_msg_next(mx_msg* message);
