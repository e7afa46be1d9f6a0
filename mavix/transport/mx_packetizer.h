// The packetizer base ("packetizer"): media frames become frame packets on the send side and
// packets become frames on the receive side, through the function slots a specialised class
// fills before setup; inputs are handled one at a time on the pool task (asynchronous) or at
// once on the emitter's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct mx_cell;
struct mx_cell_class;
struct mx_frame_packet;
struct mx_media_frame;
struct mx_variant_s;

enum : uint8_t {
  MX_PACKETIZER_ASYNC = 0x1,
  MX_PACKETIZER_SEND = 0x2,
  MX_PACKETIZER_RECV = 0x4,
};

struct mx_packetizer {
  mx_cell* cell;
  mx_cell* send_ctrl;
  mx_cell* recv_ctrl;
  std::mutex lock;  // the input queue
  std::deque<void*> queue;
  void* current;  // receive side: the input being joined
  uint32_t ssrc;
  int32_t payload_offset;
  int32_t header_offset;
  int32_t (*packetize)(mx_cell* cell, mx_media_frame* frame, std::vector<mx_frame_packet*>* out);
  int32_t (*parse)(void* context, void* data);  // bound to "s_parse"
  int32_t (*depacketize)(mx_cell* cell, void* input, mx_media_frame** out);
  bool (*accept)(mx_cell* cell, void** current, mx_frame_packet* packet);
  bool queued_hold_packets;
  void (*send_handler)(mx_packetizer* p, void* input);
  void (*recv_handler)(mx_packetizer* p, void* input);
  uint8_t mode;
  bool wants_async;  // decided at start, when the cell has its pool
  bool open;
};

// For a specialised class's new entry: back pointer, cell flags and the pool callback.
void mx_packetizer_init(mx_cell* cell, mx_packetizer* p);
int32_t mx_packetizer_setup(mx_cell* cell, mx_variant_s* params);
int32_t mx_packetizer_start(mx_cell* cell);
void mx_packetizer_stop(mx_cell* cell);
// Handles one queued input; true while more are waiting.
bool mx_packetizer_run_one(mx_packetizer* p);

extern const mx_cell_class mx_packetizer_class;
