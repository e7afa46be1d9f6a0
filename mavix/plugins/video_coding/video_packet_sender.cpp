#include "plugins/video_coding/video_packet_sender.h"

VideoPacketSender::~VideoPacketSender() {
  Stop(this);
}

void mx_video_packet_sender_init(VideoPacketSender* sender,
                                 void* owner,
                                 mx_video_pkg_send_fn send,
                                 mx_video_config* config) {
  if (!sender)
    return;
  sender->running = 0;
  sender->owner = owner;
  sender->send = send;
  sender->config = config;
}

bool Start(VideoPacketSender* sender) {
  if (!sender)
    return false;
  sender->running = 1;
  return true;
}

void Stop(VideoPacketSender* sender) {
  if (sender)
    sender->running = 0;
}

bool SendPkt(VideoPacketSender* sender,
             const mx_video_pkg_record* record,
             uint32_t length,
             bool /*queued: every package goes at once*/) {
  if (!sender || !record || length > kMxVideoPkgSendMax || !sender->running || !sender->send)
    return false;
  sender->send(sender->owner, record, length);
  return true;
}
