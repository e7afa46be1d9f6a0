// The receiving side of the video packages: one frame package gathers the packages of a frame
// (of a frame cut, for a cut frame), rebuilds lost data packages from the FEC packages (one
// parity package: XOR; more: the Reed-Solomon coder), and writes the finished frame into a
// FrameForDec record for the decoder. The video jitter buffer creates the frame packages and
// hands them the packages: mx_video_frame_pkg_write for ordinary packages, fec_dec for those
// of a two-frame FEC group (header byte 9 bit 7). A frame package belongs to the jitter
// buffer's input thread and takes no lock; a frame is delivered only when every data package
// is there, received or rebuilt.
//
// Each package is a message whose payload (read to write position) is the 12-byte base of the
// legacy header with the typed parts already removed, the info part in the first data package,
// the FEC extension in a two-frame FEC package, then the payload.
#pragma once

#include <atomic>
#include <cstdint>

struct RSFEC;
struct mx_media_packet;
struct mx_msg;

constexpr int32_t kMxFramePkgSlots = 255;

// One received coded frame, reference counted (mx_video_frame_record_*).
struct FrameForDec {
  FrameForDec* next;
  mx_media_packet* packet;  // used length = frame bytes
  uint64_t arrival_time;    // ms
  uint32_t angle;
  uint32_t gidx;
  uint32_t frame_type;
  uint32_t fidx;
  uint32_t timestamp;  // ms, capture time
  uint32_t ref_index;
  uint32_t codec_type;
  uint32_t quality;
  uint32_t trailer[2];
  uint16_t crop_x, crop_y;
  const uint8_t* second_frame;  // two-frame FEC groups: the later frame of the group
  uint32_t second_frame_len;
  uint32_t decode_flags;
  uint32_t nTpSkipfrmNum;
  uint32_t sort_key;
  uint8_t sub_type;
  uint64_t decoder_arrival_time;
};

using mx_video_frame_release_fn = void (*)(void* context, FrameForDec* record);

struct mx_video_frame_slot {
  int32_t index;   // -1 when empty
  int32_t length;  // body bytes
  int32_t recovered;
  mx_msg* msg;  // null: empty
};

// Frame package states.
enum { kMxFramePkgNew = 0, kMxFramePkgComplete = 2, kMxFramePkgBroken = 4 };

struct mx_video_frame_pkg {
  mx_video_frame_pkg* link;
  int32_t fidx;
  uint32_t timestamp;
  uint8_t sub_type;
  int32_t gidx;
  int32_t SigPkglen;
  int32_t frame_type;
  uint64_t creation_time;
  int32_t data_size;
  int32_t received;
  int32_t received_fec;
  int32_t m_nFecCount;
  int32_t m_nPkgCount;
  uint8_t info_flag;
  int32_t cut_count;
  int32_t nFrameCutSeq;
  int32_t fecIdx;
  int32_t largest;
  int32_t earlier[4];  // frame type, ignored, fidx, gidx of the earlier frame of a group
  int32_t fec_ext_size;
  int32_t LenDiff;
  int32_t DiffFlag;
  int32_t keep;
  uint8_t reported;
  RSFEC* coder;
  int32_t slot_limit;
  mx_video_frame_slot m_pRtpBuf[kMxFramePkgSlots];
  mx_video_frame_slot fec_slots[kMxFramePkgSlots];
  uint8_t recovered;
  uint8_t complete;
  int32_t m_nNetPkgType;
  mx_video_frame_pkg* linked;
};

mx_video_frame_pkg* mx_video_frame_pkg_new(int32_t fidx,
                                           int32_t gidx,
                                           int32_t pkg_len,
                                           int32_t cut_count,
                                           int32_t cut_index,
                                           int32_t frame_type,
                                           int32_t matrix_kind,
                                           uint8_t info_flag);
void mx_video_frame_pkg_free(mx_video_frame_pkg* pkg);
// Single-frame FEC mode. The outcome is the state (and the record on delivery).
void mx_video_frame_pkg_write(mx_video_frame_pkg* pkg, mx_msg* msg, FrameForDec* record);
// Two-frame FEC mode (packages whose header byte 9 has bit 7 set). A record that carries the
// earlier frame of a group gets the later one as its second frame: its bytes, followed by its
// own record, whose packet the last unref of the first record releases.
void fec_dec(mx_video_frame_pkg* pkg, mx_msg* msg, FrameForDec* record);
// Copies a complete frame cut to `dest` (at least data size bytes); *out_len gets its bytes.
void mx_video_frame_pkg_copy_cut(mx_video_frame_pkg* pkg,
                                 uint8_t* dest,
                                 int32_t* out_len,
                                 FrameForDec* record);

FrameForDec* mx_video_frame_record_new();
FrameForDec* mx_video_frame_record_ref(FrameForDec* record);
void mx_video_frame_record_unref(FrameForDec* record);
// Runs at the last unref, before the record's packet is dropped and the record freed; it may
// take the packet (clearing the field).
void mx_video_frame_record_set_release(FrameForDec* record,
                                       mx_video_frame_release_fn release,
                                       void* context);
