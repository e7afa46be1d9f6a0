#include "plugins/codec/mx_nal.h"

#include <cstdlib>
#include <cstring>

void mx_bitreader_init(mx_bitreader* r, const uint8_t* data, size_t length) {
  r->start = data;
  r->current = data;
  r->end = data + length;
  r->bits_left = 8;
}

uint32_t mx_bitreader_read_bit(mx_bitreader* r) {
  uint32_t bit = 0;
  --r->bits_left;
  if (r->current < r->end)
    bit = (*r->current >> r->bits_left) & 1u;
  if (r->bits_left == 0) {
    ++r->current;
    r->bits_left = 8;
  }
  return bit;
}

uint32_t mx_bitreader_read_bits(mx_bitreader* r, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 1) | mx_bitreader_read_bit(r);
  return v;
}

uint32_t mx_bitreader_read_u8(mx_bitreader* r) {
  if (r->bits_left == 8 && r->current < r->end)
    return *r->current++;
  return mx_bitreader_read_bits(r, 8);
}

bool mx_bitreader_at_end(const mx_bitreader* r) {
  return r->current >= r->end;
}

uint32_t mx_bitreader_read_ue(mx_bitreader* r) {
  int zeros = 0;
  while (zeros < 32 && !mx_bitreader_at_end(r) && mx_bitreader_read_bit(r) == 0)
    ++zeros;
  uint64_t v = (uint64_t{1} << zeros) - 1 + mx_bitreader_read_bits(r, zeros);
  return v > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(v);
}

int32_t mx_bitreader_read_se(mx_bitreader* r) {
  uint64_t k = mx_bitreader_read_ue(r);
  int64_t v = (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
  if (v > INT32_MAX)
    return INT32_MAX;
  return static_cast<int32_t>(v);
}

int64_t mx_bitreader_bits_left(const mx_bitreader* r) {
  return (r->end - r->current) * 8 + r->bits_left - 8;
}

namespace {

void scanner_init(mx_nal_scanner* s, mx_nal_header_reader reader) {
  memset(s, 0, sizeof *s);
  s->capacity = kMxNalUnitsMax;
  s->read_header = reader;
}

void close_last(mx_nal_scanner* s) {
  if (s->count > 0) {
    mx_nal_unit* last = &s->units[s->count - 1];
    last->size = static_cast<uint64_t>(s->data + s->length - last->start);
  }
  s->end_reached = 1;
}

int32_t scanner_scan(mx_nal_scanner* s) {
  if (s->end_reached)
    return kMxNalNoUnit;
  // The table is full: the last unit runs to the end of the buffer.
  if (s->count >= s->capacity) {
    close_last(s);
    return kMxNalNoUnit;
  }
  const uint8_t* d = s->data;
  while (s->position + 3 < s->length) {
    uint8_t third = d[s->position + 2];
    if (third >= 2) {
      s->position += 3;
    } else if (third == 1 && d[s->position] == 0 && d[s->position + 1] == 0) {
      uint64_t p = s->position;
      mx_nal_unit* u = &s->units[s->count];
      if (p > 0 && d[p - 1] == 0) {
        u->start = d + p - 1;
        u->start_code_length = 4;
      } else {
        u->start = d + p;
        u->start_code_length = 3;
      }
      u->size = 0;
      memset(u->header, 0, sizeof u->header);
      if (s->read_header) {
        mx_bitreader r;
        mx_bitreader_init(&r, d + p + 3, s->length - p - 3);
        s->read_header(u->header, &r);
      }
      if (s->count > 0) {
        mx_nal_unit* prev = &s->units[s->count - 1];
        prev->size = static_cast<uint64_t>(u->start - prev->start);
      }
      s->position += 3;
      return s->count++;
    } else {
      s->position += 1;
    }
  }
  close_last(s);
  return kMxNalNoUnit;
}

}  // namespace

void mx_nal_scanner_init_h264(mx_nal_scanner* s) {
  scanner_init(s, mx_nal_read_header_h264);
}

void mx_nal_scanner_init_hevc(mx_nal_scanner* s) {
  scanner_init(s, mx_nal_read_header_hevc);
}

void mx_nal_scanner_reset(mx_nal_scanner* s, const uint8_t* data, uint64_t length) {
  s->data = data;
  s->length = data ? length : 0;
  s->count = 0;
  s->end_reached = 0;
  s->position = 0;
}

int32_t mx_nal_scanner_next(mx_nal_scanner* s, int32_t index, bool complete) {
  if (index < -1)
    return index;
  if (index < s->count - 1) {
    int32_t result = index + 1;
    if (complete && index + 2 >= s->count && !s->end_reached)
      scanner_scan(s);
    return result;
  }
  int32_t result = scanner_scan(s);
  if (complete && !s->end_reached)
    scanner_scan(s);
  return result;
}

const mx_nal_unit* mx_nal_scanner_get(const mx_nal_scanner* s, int32_t index) {
  if (index < 0 || index >= s->count)
    return nullptr;
  return &s->units[index];
}

void mx_nal_scanner_release(mx_nal_scanner* /*s*/) {}

int mx_nal_read_header_h264(uint8_t* header, mx_bitreader* r) {
  if (mx_bitreader_bits_left(r) < 8)
    return MX_NAL_HEADER_SHORT;
  header[1] = static_cast<uint8_t>(mx_bitreader_read_bit(r));
  if (header[1])
    return MX_NAL_HEADER_FORBIDDEN;
  header[2] = static_cast<uint8_t>(mx_bitreader_read_bits(r, 2));
  header[3] = static_cast<uint8_t>(mx_bitreader_read_bits(r, 5));
  header[0] = header[3];
  return MX_NAL_HEADER_OK;
}

int mx_nal_read_header_hevc(uint8_t* header, mx_bitreader* r) {
  if (mx_bitreader_bits_left(r) < 16)
    return MX_NAL_HEADER_SHORT;
  header[1] = static_cast<uint8_t>(mx_bitreader_read_bit(r));
  if (header[1])
    return MX_NAL_HEADER_FORBIDDEN;
  header[2] = static_cast<uint8_t>(mx_bitreader_read_bits(r, 6));
  header[3] = static_cast<uint8_t>(mx_bitreader_read_bits(r, 6));
  header[4] = static_cast<uint8_t>(mx_bitreader_read_bits(r, 3));
  if (header[4] == 0)
    return MX_NAL_HEADER_NO_TEMPORAL;
  header[0] = header[2];
  return MX_NAL_HEADER_OK;
}

size_t mx_nal_extract_rbsp(const uint8_t* src,
                           size_t* source_length,
                           uint8_t* dst,
                           size_t* written) {
  size_t n = *source_length;
  size_t i = 0;
  size_t w = 0;
  bool stopped = false;
  while (i + 2 < n) {
    if (src[i + 2] > 3) {
      dst[w++] = src[i];
      dst[w++] = src[i + 1];
      dst[w++] = src[i + 2];
      i += 3;
    } else if (src[i] == 0 && src[i + 1] == 0 && src[i + 2] != 0) {
      if (src[i + 2] == 3) {
        dst[w++] = 0;
        dst[w++] = 0;
        i += 3;
      } else {
        stopped = true;  // an embedded start code ends the unit
        break;
      }
    } else {
      dst[w++] = src[i++];
    }
  }
  if (!stopped) {
    while (i < n)
      dst[w++] = src[i++];
  }
  *source_length = i;
  if (written)
    *written = w;
  return w;
}

bool mx_byte_buffer_reserve(mx_byte_buffer* b, uint64_t size) {
  if (!b || size == 0)
    return false;
  if (b->capacity >= size)
    return true;
  free(b->data);
  b->data = static_cast<uint8_t*>(malloc(size));
  b->capacity = b->data ? size : 0;
  return b->data != nullptr;
}

void mx_byte_buffer_free(mx_byte_buffer* b) {
  if (!b)
    return;
  free(b->data);
  b->data = nullptr;
  b->capacity = 0;
}

bool mx_h264_peek_slice(const uint8_t* data,
                        size_t length,
                        uint32_t* first_mb,
                        uint32_t* slice_type) {
  if (!data || length < 4)
    return false;
  mx_bitreader r;
  mx_bitreader_init(&r, data, length);
  uint32_t mb = mx_bitreader_read_ue(&r);
  if (first_mb)
    *first_mb = mb;
  if (slice_type)
    *slice_type = mx_bitreader_read_ue(&r);
  return true;
}

int32_t mx_h264_frame_type_of_slice(uint32_t slice_type) {
  static const int32_t kMap[5] = {MX_H264_FRAME_P, MX_H264_FRAME_B, MX_H264_FRAME_I,
                                  MX_H264_FRAME_P, MX_H264_FRAME_I};
  if (slice_type > 9)
    return MX_H264_FRAME_NONE;
  return kMap[slice_type % 5];
}

const char* mx_h264_frame_type_name(int32_t type) {
  static const char* const kNames[7] = {"NONE", "IDR", "I", "P", "B", "SP", "SI"};
  return (type >= 1 && type <= 6) ? kNames[type] : "NONE";
}
