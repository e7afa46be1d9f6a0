// Byte buffers: one allocation holding the header and an inline data area.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_buffer_pos {
  uint8_t* read;
  uint8_t* write;
  uint8_t* start;
  uint8_t* end;
};

struct mx_buffer {
  mx_buffer* next;
  mx_buffer_pos* pos;  // points at `p`, so readers and writers can move the positions
  mx_buffer_pos p;
  uint8_t data[];
};

// read = write = start = data, end = data + size; null without memory.
mx_buffer* mx_buffer_new(size_t size);
// Back to the state of a new buffer of `size` data bytes.
void mx_buffer_reset(mx_buffer* buffer, size_t size);
void mx_buffer_free(mx_buffer* buffer);
