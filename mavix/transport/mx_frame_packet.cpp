#include "transport/mx_frame_packet.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"

namespace {

std::atomic<int64_t> g_live_packets{0};
std::atomic<int64_t (*)()> g_clock{nullptr};

// The record of a message, from its descriptor's constructor or as a zeroed block.
mx_frame_packet* make_record(mx_msg* m, const mx_msg_desc* d) {
  void* body = d->body_new ? d->body_new(m, d) : mx_mem_alloc(d->body_size);
  if (!body)
    return nullptr;
  auto* p = static_cast<mx_frame_packet*>(body);
  p->message = m;
  mx_dlist_init(&p->sender_link);
  mx_dlist_init(&p->global_link);
  m->body = p;
  g_live_packets.fetch_add(1, std::memory_order_relaxed);
  return p;
}

}  // namespace

mx_frame_packet* mx_frame_packet_alloc(uint32_t type) {
  if (type == 0) {
    MX_LOGD("invalid frame packet id %d:%d", kMxFramePacketFamily, type);
    return nullptr;
  }
  const mx_msg_desc* d = mx_msg_get_desc(kMxFramePacketFamily, type);
  if (!d || (!d->body_new && d->body_size == 0)) {
    MX_LOGD("invalid frame packet entry %d:%d", kMxFramePacketFamily, type);
    return nullptr;
  }
  mx_msg* m = mx_msg_alloc();
  if (!m) {
    MX_LOGE("not enough memory!");
    return nullptr;
  }
  m->family = kMxFramePacketFamily;
  m->id = type;
  m->name = d->name;
  mx_frame_packet* p = make_record(m, d);
  if (!p)
    mx_msg_unref(m);
  return p;
}

mx_frame_packet* mx_frame_packet_new(mx_msg* m, uint32_t type) {
  if (!m || type == 0) {
    MX_LOGD("invalid frame packet type/id %d:%d", kMxFramePacketFamily, type);
    return nullptr;
  }
  const mx_msg_desc* d = mx_msg_get_desc(kMxFramePacketFamily, type);
  if (!d || (!d->body_new && d->body_size == 0)) {
    MX_LOGD("invalid frame packet entry %d:%d", kMxFramePacketFamily, type);
    return nullptr;
  }
  if (m->body) {  // a record made before belongs to the message and goes with it
    if (d->release)
      d->release(m);
    m->body = nullptr;
  }
  m->family = kMxFramePacketFamily;
  m->id = type;
  m->name = d->name;
  return make_record(m, d);
}

mx_frame_packet* mx_frame_packet_ref(mx_frame_packet* p) {
  if (p)
    mx_msg_ref(p->message);
  return p;
}

void mx_frame_packet_unref(mx_frame_packet* p) {
  if (p)
    mx_msg_unref(p->message);
}

int32_t mx_frame_packet_media_kind(const mx_frame_packet* p) {
  if (!p)
    return 2;
  int32_t pt = p->payload_type;
  if (pt == 102)
    return 0;
  if (pt == 100 || (pt >= 111 && pt <= 120))
    return 1;
  return 2;
}

int32_t mx_frame_packet_set_payload(mx_frame_packet* p, const void* bytes, int32_t length) {
  if (!p || length < 0 || (length > 0 && !bytes))
    return MX_EINVAL;
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  if (static_cast<int64_t>(pos->end - pos->write) < length) {
    MX_LOGW("payload size(%d) too large!", length);
    return MX_EINVAL;
  }
  if (length)
    memcpy(pos->write, bytes, static_cast<size_t>(length));
  p->payload = pos->write;
  p->payload_len = length;
  pos->write += length;
  return 0;
}

int64_t mx_frame_packet_live_count() {
  return g_live_packets.load(std::memory_order_relaxed);
}

void mx_frame_packet_live_dec() {
  g_live_packets.fetch_sub(1, std::memory_order_relaxed);
}

int64_t mx_transport_now_ms() {
  int64_t (*clock)() = g_clock.load(std::memory_order_relaxed);
  return clock ? clock() : mx_time_now_ms();
}

void mx_transport_clock_set(int64_t (*now_ms)()) {
  g_clock.store(now_ms, std::memory_order_relaxed);
}
