// The legacy video package header: the header every coded video package starts with, turned into
// the seven blocks that travel as RTP header extensions (parse, sending side) and rebuilt from
// them (build, receiving side). Pure functions; the blocks are one allocation the caller frees.
#pragma once

#include <cstdint>

// How the encoder hands one package on: the descriptor, then the package bytes.
struct __attribute__((packed)) mx_video_pkg_record {
  uint32_t length;      // package bytes (header and payload)
  uint8_t* header;      // base byte 0
  uint8_t* index;       // base byte 6
  uint8_t* typed;       // base byte 12
  uint8_t* info;        // info part, package index 0 only
  uint32_t header_len;  // bytes before the payload
};

// Block sizes, in the value layout of their header extensions (16-bit fields in host order).
constexpr int kMxPkgCommonBytes = 1;
constexpr int kMxPkgBasicBytes = 6;
constexpr int kMxPkgExt1Bytes = 4;
constexpr int kMxPkgExt2Bytes = 11;
constexpr int kMxPkgTempBytes = 4;
constexpr int kMxPkgCutBytes = 2;
constexpr int kMxPkgFecBytes = 8;
constexpr int kMxPkgBlockBytes = kMxPkgCommonBytes + kMxPkgBasicBytes + kMxPkgExt1Bytes +
                                 kMxPkgExt2Bytes + kMxPkgTempBytes + kMxPkgCutBytes +
                                 kMxPkgFecBytes;
// The largest header build writes: base, three typed parts, info part with three TLVs.
constexpr int kMxPkgHeaderMax = 48;

struct mx_video_pkg_blocks {
  uint8_t* av_common;
  uint8_t* video_basic;
  uint8_t* video_ext_1;
  uint8_t* video_ext_2;  // null unless package index 0
  uint8_t* av_temp;
  uint8_t* big_video_cut;
  uint8_t* fec;
};

// -1 (out untouched) without a record, header, index bytes, typed parts it announces, the info
// part of package index 0, or memory. On success out->av_common is the allocation (free()).
int32_t mx_video_pkg_header_parse(const mx_video_pkg_record* record,
                                  uint16_t frame_seq,
                                  mx_video_pkg_blocks* out);
// Rebuilds the header into a zeroed kMxPkgHeaderMax-byte block (out->header, free()); adds its
// length to out->length. -1 on a null argument or without memory.
int32_t mx_video_pkg_header_build(const mx_video_pkg_blocks* blocks,
                                  uint8_t sub_type,
                                  mx_video_pkg_record* out);
