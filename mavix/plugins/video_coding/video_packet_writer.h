// Turns one encoded frame into packages: cuts frames above 150000 bytes into pieces when the
// stream asks for it, sizes the data packages per frame class (I: frame types 0 and 4, SP: 3,
// P: 1, 2 and 7), adds XOR or Reed-Solomon FEC packages, lays each package out as a package
// record with the legacy video package header, and hands the records to the packet sender.
// One writer per encoder control, called on the encoder's output path only; no lock.
#pragma once

#include <cstdint>

#include "core/mx_stat.h"

struct RSFEC;
struct VideoPacketSender;
struct mx_video_config;
struct mx_video_pkg_record;

constexpr int32_t kMxMaxSingleSndFrameSize = 150000;
constexpr int32_t kMxVideoPkgMtuDefault = 1300;
constexpr uint32_t kMxVideoPkgHandOnMax = 1400;  // a larger record stops its piece

// The frame encoder control hands over for every encoded frame.
struct mx_video_send_frame {
  const uint8_t* data;
  int32_t size;
  uint32_t timestamp;  // ms
  uint8_t angle;
  uint8_t sub_type;
  uint8_t gidx;
  uint8_t fidx;
  int32_t gop_type;
  int32_t frame_type;
  int32_t ftype_n;
  int32_t qp;
  uint8_t quality;
  uint16_t crop_x, crop_y;
  int32_t width, height;
  int32_t priority;
  int32_t gop7_ref_index;  // reference index that encoder control gives for GOP type 7
  int32_t ref_index;       // written back by the writer
  uint8_t hw_encoder;
  uint8_t dpb_info;      // m_nSrvEncDPBInfoFlg
  int32_t pre_enc_skip;  // nTPPreEncSkipFrmNum
};

enum { kMxFecClassI = 0, kMxFecClassSP = 1, kMxFecClassP = 2 };

struct VideoPacketWriter {
  int32_t codec_type;
  int32_t Mtu[3];  // I, SP, P
  int32_t FecPercent[3];
  int32_t FecMinPkg[3];
  int32_t MinPkgSize[3];
  int32_t fec_type[3];
  RSFEC* coder;
  uint8_t* buffer;  // the records of the current piece, reused
  uint32_t buffer_cap;
  uint8_t* data_bodies[200];
  uint8_t* fec_bodies[128];
  VideoPacketSender* sender;
  mx_video_config* config;
  uint8_t config_changed;
  uint8_t started;
  int32_t last_key_index;
  int32_t last_sp_index;
  int32_t gop7_ref_index;
  mx_stat_window bytes_window;    // bytes handed to the sender per frame
  mx_stat_window package_window;  // the size of each package handed to the sender
};

// The writer's send figures.
struct mx_video_writer_stat {
  uint32_t bitrate_kbps;      // bytes window sum rate x 8 / 1000
  uint32_t fps_x10;           // frames per second x 10
  uint64_t total_bytes;       // bytes sent since the start
  uint32_t mean_package;      // mean package size
  uint32_t packages_per_sec;  // packages per second
};

// The records of one piece: `count` records laid out one after another from `first`, each a
// descriptor followed by its package bytes.
struct mx_video_pkg_run {
  uint8_t* first;
  int32_t count;
  bool send_twice;
};
// The record after `record` in a run.
mx_video_pkg_record* mx_video_pkg_run_next(mx_video_pkg_record* record);

void mx_video_packet_writer_init(VideoPacketWriter* writer,
                                 VideoPacketSender* sender,
                                 mx_video_config* config);
void Reset(VideoPacketWriter* writer, int32_t codec_type, int32_t fps, int32_t bitrate_kbps);
void mx_video_packet_writer_stop(VideoPacketWriter* writer);
void mx_video_packet_writer_destroy(VideoPacketWriter* writer);
// The encoder control's configuration-changed mark: the next Packetize re-reads the MTUs and
// FEC arguments.
void mx_video_packet_writer_mark_changed(VideoPacketWriter* writer);
// 0, or -1 for a null frame.
int32_t Packetize(VideoPacketWriter* writer, mx_video_send_frame* frame);
void SetFecParam(VideoPacketWriter* writer,
                 const int32_t percent[3],
                 const int32_t min_count[3],
                 const int32_t min_size[3]);
int32_t GetRefIndex(VideoPacketWriter* writer,
                    int32_t frame_type,
                    int32_t fidx,
                    int32_t gop_type,
                    bool hw_encoder,
                    bool last_piece);
int32_t GetRealEncBitrate(VideoPacketWriter* writer, int32_t bitrate, int32_t flag);
mx_video_writer_stat GetStat(VideoPacketWriter* writer);

// One piece of a frame packetised into the writer's buffer (nothing is sent). Packetize calls
// it for every piece; tests read its records directly.
struct mx_video_piece {
  const uint8_t* data;
  int32_t length;
  int32_t cut_count;
  int32_t cut_index;
  int32_t fec_type;
  const uint8_t* tlvs;  // the info part's TLVs, TLV 3 excluded
  int32_t tlv_length;
};
mx_video_pkg_run PacketizeCut(VideoPacketWriter* writer,
                              mx_video_send_frame* frame,
                              const mx_video_piece* piece);
