// Looking into H.264 and HEVC elementary streams without decoding them: an MSB-first bit reader
// with the Exp-Golomb codes, an Annex B start-code scanner that splits a buffer into NAL units
// and reads their headers, emulation-prevention removal, the slice peek and the frame types.
#pragma once

#include <cstddef>
#include <cstdint>

struct mx_bitreader {
  const uint8_t* start;
  const uint8_t* current;
  const uint8_t* end;
  int32_t bits_left;  // of the current byte, 8 down to 1
};

// Reads past the end yield zero bits and keep advancing; nothing fails.
void mx_bitreader_init(mx_bitreader* r, const uint8_t* data, size_t length);
uint32_t mx_bitreader_read_bit(mx_bitreader* r);
uint32_t mx_bitreader_read_bits(mx_bitreader* r, int n);  // n <= 32
uint32_t mx_bitreader_read_u8(mx_bitreader* r);
// ue(v) saturates at 0xffffffff, se(v) at the int32 range (32 leading zeros and more).
uint32_t mx_bitreader_read_ue(mx_bitreader* r);
int32_t mx_bitreader_read_se(mx_bitreader* r);
int64_t mx_bitreader_bits_left(const mx_bitreader* r);  // negative after over-reading
bool mx_bitreader_at_end(const mx_bitreader* r);

constexpr int kMxNalUnitsMax = 1024;

struct mx_nal_unit {
  const uint8_t* start;        // first byte of the start code
  uint64_t size;               // start code included, up to the next unit or the buffer's end
  uint64_t start_code_length;  // 3 or 4
  uint8_t header[8];
};

// H.264: [0] type [1] forbidden [2] nal_ref_idc [3] type.
// HEVC: [0] type [1] forbidden [2] type [3] nuh_layer_id [4] nuh_temporal_id_plus1.
using mx_nal_header_reader = int (*)(uint8_t* header, mx_bitreader* r);
// What a header reader returns.
enum mx_nal_header_result {
  MX_NAL_HEADER_OK = 0,
  MX_NAL_HEADER_SHORT = -1,        // fewer bits left than the header takes; nothing written
  MX_NAL_HEADER_FORBIDDEN = -2,    // forbidden_zero_bit set
  MX_NAL_HEADER_NO_TEMPORAL = -3,  // HEVC: nuh_temporal_id_plus1 is 0
};

struct mx_nal_scanner {
  const uint8_t* data;
  uint64_t length;
  uint64_t position;
  mx_nal_unit units[kMxNalUnitsMax];
  int32_t count;
  int32_t capacity;
  uint8_t end_reached;
  mx_nal_header_reader read_header;
};

void mx_nal_scanner_init_h264(mx_nal_scanner* s);
void mx_nal_scanner_init_hevc(mx_nal_scanner* s);
void mx_nal_scanner_reset(mx_nal_scanner* s, const uint8_t* data, uint64_t length);
// mx_nal_scanner_next: the buffer holds no further unit.
constexpr int32_t kMxNalNoUnit = -2;

// The unit after `index` (-1 for the first) or kMxNalNoUnit; with `complete` its size is known
// on return.
// A buffer holding more units than the table keeps the rest of the buffer in the last entry.
int32_t mx_nal_scanner_next(mx_nal_scanner* s, int32_t index, bool complete);
const mx_nal_unit* mx_nal_scanner_get(const mx_nal_scanner* s, int32_t index);
void mx_nal_scanner_release(mx_nal_scanner* s);

int mx_nal_read_header_h264(uint8_t* header, mx_bitreader* r);
int mx_nal_read_header_hevc(uint8_t* header, mx_bitreader* r);

// Copies `*source_length` bytes less the emulation-prevention bytes into `destination` (which
// holds at least `*source_length`), stopping at an embedded start code; on return
// `*source_length` holds the bytes consumed. Returns the bytes written.
size_t mx_nal_extract_rbsp(const uint8_t* source,
                           size_t* source_length,
                           uint8_t* destination,
                           size_t* written);

struct mx_byte_buffer {
  uint8_t* data;
  uint64_t capacity;
};
bool mx_byte_buffer_reserve(mx_byte_buffer* b, uint64_t size);
void mx_byte_buffer_free(mx_byte_buffer* b);

// Reads first_mb_in_slice and slice_type from the bytes after a slice's NAL header byte.
bool mx_h264_peek_slice(const uint8_t* data,
                        size_t length,
                        uint32_t* first_mb,
                        uint32_t* slice_type);

enum mx_h264_frame_type : int32_t {
  MX_H264_FRAME_NONE = 0,
  MX_H264_FRAME_IDR = 1,
  MX_H264_FRAME_I = 2,
  MX_H264_FRAME_P = 3,
  MX_H264_FRAME_B = 4,
  MX_H264_FRAME_SP = 5,
  MX_H264_FRAME_SI = 6,
};
int32_t mx_h264_frame_type_of_slice(uint32_t slice_type);
const char* mx_h264_frame_type_name(int32_t type);
