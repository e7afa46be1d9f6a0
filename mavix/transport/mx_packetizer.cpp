#include "transport/mx_packetizer.h"

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_media_frame.h"
#include "transport/mx_frame_packet.h"

namespace {

mx_packetizer* packetizer_of(mx_cell* cell) {
  return cell ? static_cast<mx_packetizer*>(cell->priv) : nullptr;
}

void release_input(mx_packetizer* p, void* input) {
  if (!input)
    return;
  if (p->mode & MX_PACKETIZER_SEND)
    mx_media_frame_unref(static_cast<mx_media_frame*>(input));
  else if (p->queued_hold_packets)
    mx_frame_packet_unref(static_cast<mx_frame_packet*>(input));
}

void default_send(mx_packetizer* p, void* input) {
  if (!p->packetize)
    return;
  std::vector<mx_frame_packet*> packets;
  auto* frame = static_cast<mx_media_frame*>(input);
  p->packetize(p->cell, frame, &packets);
  for (mx_frame_packet* pk : packets) {
    if (p->cell->s_out)
      mx_signal_emit(p->cell->s_out, pk);
    mx_frame_packet_unref(pk);
  }
  MX_LOGD("latency breakdown [frame packetized], ts(ms), capture_ts  %llu ",
          static_cast<unsigned long long>(mx_transport_now_ms()));
}

void default_recv(mx_packetizer* p, void* input) {
  if (p->accept && !p->accept(p->cell, &p->current, static_cast<mx_frame_packet*>(input)))
    return;  // kept by the specialised class
  if (!p->accept)
    p->current = input;
  mx_media_frame* frame = nullptr;
  if (p->depacketize)
    p->depacketize(p->cell, p->current, &frame);
  p->current = nullptr;
  if (frame) {
    if (p->cell->s_out)
      mx_signal_emit(p->cell->s_out, frame);
    mx_media_frame_unref(frame);
  }
}

void handle(mx_packetizer* p, void* input) {
  if (p->mode & MX_PACKETIZER_SEND)
    p->send_handler(p, input);
  else
    p->recv_handler(p, input);
}

void async_run(mx_thread_pool* pool, mx_pool_task* task) {
  auto* p = static_cast<mx_packetizer*>(task->data);
  if (mx_packetizer_run_one(p))
    mx_pool_task_schedule(__func__, __LINE__, pool, task, 0);
}

int32_t packetizer_on_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_packetizer* p = packetizer_of(cell);
  if (!p || !data)
    return MX_EFAIL;
  if (!(p->mode & MX_PACKETIZER_ASYNC)) {
    handle(p, data);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(p->lock);
    if (!p->open)
      return MX_EFAIL;
    if (p->mode & MX_PACKETIZER_SEND)
      mx_media_frame_ref(static_cast<mx_media_frame*>(data));
    else if (p->queued_hold_packets)
      mx_frame_packet_ref(static_cast<mx_frame_packet*>(data));
    p->queue.push_back(data);
  }
  if (cell->pool_task)
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  return 0;
}

void* packetizer_new(mx_cell* cell) {
  auto* p = new (std::nothrow) mx_packetizer();
  if (p)
    mx_packetizer_init(cell, p);
  return p;
}

void packetizer_destroy(mx_cell* cell) {
  delete packetizer_of(cell);
  cell->priv = nullptr;
}

}  // namespace

void mx_packetizer_init(mx_cell* cell, mx_packetizer* p) {
  p->cell = cell;
  p->payload_offset = 100;
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  cell->pool_run = async_run;
}

int32_t mx_packetizer_setup(mx_cell* cell, mx_variant_s* params) {
  mx_packetizer* p = packetizer_of(cell);
  if (!p)
    return MX_EFAIL;
  // packetizer, frame transport, stream, channel
  mx_cell* channel = cell->parent && cell->parent->parent ? cell->parent->parent->parent : nullptr;
  p->send_ctrl = channel ? mx_cell_find_child(channel, "send-ctrl") : nullptr;
  p->recv_ctrl = channel ? mx_cell_find_child(channel, "recv-ctrl") : nullptr;
  if (!p->send_ctrl || !p->recv_ctrl)
    return MX_EFAIL;
  p->mode = mx_vdict_get_bool(params, "send", false) ? MX_PACKETIZER_SEND : MX_PACKETIZER_RECV;
  p->ssrc = mx_vdict_get_uint32(params, "ssrc", 0);
  p->payload_offset = mx_vdict_get_int32(params, "payload-offset", 100);
  p->header_offset = mx_vdict_get_int32(params, "header-offset", 0);
  p->wants_async = mx_vdict_get_bool(params, "async", false);
  if (!p->send_handler)
    p->send_handler = default_send;
  if (!p->recv_handler)
    p->recv_handler = default_recv;
  if (!cell->s_in || mx_signal_connect(cell->s_in, packetizer_on_in, cell) != 0)
    return MX_EFAIL;
  if (p->parse && !mx_cell_signal_bind_ctx(cell, "s_parse", p->parse, cell))
    return MX_EFAIL;
  return 0;
}

int32_t mx_packetizer_start(mx_cell* cell) {
  mx_packetizer* p = packetizer_of(cell);
  if (!p)
    return MX_EFAIL;
  std::lock_guard<std::mutex> g(p->lock);
  // Asynchronous only with a pool to run on; the tree hands pools down at start.
  if (p->wants_async && cell->pool)
    p->mode |= MX_PACKETIZER_ASYNC;
  p->open = true;
  return 0;
}

void mx_packetizer_stop(mx_cell* cell) {
  mx_packetizer* p = packetizer_of(cell);
  if (!p)
    return;
  std::deque<void*> left;
  {
    std::lock_guard<std::mutex> g(p->lock);
    p->open = false;
    left.swap(p->queue);
  }
  for (void* input : left)  // pending inputs go to their release function
    release_input(p, input);
}

bool mx_packetizer_run_one(mx_packetizer* p) {
  void* input = nullptr;
  {
    std::lock_guard<std::mutex> g(p->lock);
    if (p->queue.empty())
      return false;
    input = p->queue.front();
    p->queue.pop_front();
  }
  handle(p, input);
  // With an accept function the queued reference went to the specialised class.
  if (p->mode & MX_PACKETIZER_SEND)
    mx_media_frame_unref(static_cast<mx_media_frame*>(input));
  else if (p->queued_hold_packets && !p->accept)
    mx_frame_packet_unref(static_cast<mx_frame_packet*>(input));
  std::lock_guard<std::mutex> g(p->lock);
  return !p->queue.empty();
}

const mx_cell_class mx_packetizer_class = {
    "packetizer",        packetizer_new, packetizer_destroy, mx_packetizer_setup,
    mx_packetizer_start, nullptr,        mx_packetizer_stop};
