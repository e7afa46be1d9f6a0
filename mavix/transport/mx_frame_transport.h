// "frame-transport": one per track of a stream. It makes the track's transport cells (packetizer,
// optional FEC cell, jitter buffer, packet sender or receiver) as its children and the codec and
// filters beside it under the stream, and chains them into one pipeline whose ends become its own
// s_in and s_out, so that the stream links it like a single cell.
#pragma once

#include <cstdint>
#include <vector>

struct mx_cell;
struct mx_cell_class;
struct mx_signal;
struct mx_slist;
struct mx_variant_s;

enum : uint32_t {
  MX_FT_SELF = 0x1,  // the frame transport itself heads the pipeline (a specialised class's own
                     // s_in and s_out)
  MX_FT_AUDIO = 0x2,
  MX_FT_VIDEO = 0x4,
  MX_FT_MSG = 0x8,
  MX_FT_SEND = 0x10,
  MX_FT_RECV = 0x20,
};

struct mx_frame_transport {
  mx_cell* cell = nullptr;
  mx_cell* stream = nullptr;  // the parent, kept for unbinding in destroy
  uint32_t kind = 0;
  int32_t index = 0;
  uint32_t ssrc = 0;
  uint64_t uin = 0;
  mx_cell* stat = nullptr;  // the channel's "transport-stat", if any
  std::vector<mx_cell*> filters;
  mx_cell* codec = nullptr;
  mx_cell* packetizer = nullptr;
  mx_cell* fec = nullptr;
  mx_cell* road = nullptr;  // packet sender or packet receiver
  mx_cell* jitter = nullptr;
  mx_cell* audio_arq = nullptr;
  mx_signal* feedback_out = nullptr;  // the sender's or receiver's
  mx_variant_s* session = nullptr;    // from the packetizer's params (own reference)
  mx_slist* pipeline = nullptr;
  // The frame transport's own signals (a specialised class heading the pipeline makes them);
  // s_in and s_out of the cell point at the pipeline's ends while one is built.
  mx_signal* own_in = nullptr;
  mx_signal* own_out = nullptr;
  int32_t (*build)(mx_cell* cell) = nullptr;
};

mx_frame_transport* mx_frame_transport_of(mx_cell* cell);
// Unchains the current pipeline and chains the cells again in the order of the track's road.
int32_t mx_frame_transport_rebuild(mx_cell* cell);

extern const mx_cell_class mx_frame_transport_class;
