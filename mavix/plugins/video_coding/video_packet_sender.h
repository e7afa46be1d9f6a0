// Hands each package record of a stream's packet writers at once, on the calling thread, to the
// stream encoder cell through its send callback; the cell forwards it towards the RTP video
// packetizer. One sender serves both encoders of a stream. No cache, no thread, no lock: the
// running flag is set and cleared by the cell.
#pragma once

#include <atomic>
#include <cstdint>

struct mx_video_config;
struct mx_video_pkg_record;

constexpr uint32_t kMxVideoPkgSendMax = 2000;  // bytes of the largest package handed on

using mx_video_pkg_send_fn = void (*)(void* owner,
                                      const mx_video_pkg_record* record,
                                      uint32_t length);

struct VideoPacketSender {
  virtual ~VideoPacketSender();
  std::atomic<uint8_t> running{0};  // set on the core thread, read on the codec worker
  void* owner = nullptr;
  mx_video_pkg_send_fn send = nullptr;
  mx_video_config* config = nullptr;
};

void mx_video_packet_sender_init(VideoPacketSender* sender,
                                 void* owner,
                                 mx_video_pkg_send_fn send,
                                 mx_video_config* config);
bool Start(VideoPacketSender* sender);
void Stop(VideoPacketSender* sender);
// False, and nothing sent, for a null record, a length above 2000 or a stopped sender;
// otherwise the callback has run when it returns.
bool SendPkt(VideoPacketSender* sender,
             const mx_video_pkg_record* record,
             uint32_t length,
             bool queued);
