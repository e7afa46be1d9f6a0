#include "transport/mx_receive_path.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_core.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_bitrate_ctrl.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_frame_transport.h"
#include "transport/mx_packet_history.h"

mx_feedback_report* mx_feedback_report_new(uint32_t ssrc,
                                           uint16_t type,
                                           uint16_t value,
                                           uint32_t size) {
  auto* r = new (std::nothrow) mx_feedback_report();
  if (!r)
    return nullptr;
  r->ssrc = ssrc;
  r->type = type;
  r->value = value;
  r->inline_bytes.assign(size, 0);
  r->data = size ? r->inline_bytes.data() : nullptr;
  return r;
}

void mx_feedback_report_unref(mx_feedback_report* r) {
  if (!r || r->refs.fetch_sub(1) != 1)
    return;
  if (r->release)
    r->release(r->data);
  delete r;
}

// Packet deliver.
namespace {

mx_packet_deliver* deliver_of(mx_cell* cell) {
  return cell ? static_cast<mx_packet_deliver*>(cell->priv) : nullptr;
}

uint32_t rpath_packet_ssrc(mx_frame_packet* p) {
  if (p->ssrc)
    return p->ssrc;
  uint32_t ssrc = 0;
  mx_rtp_get_ssrc(p->message, &ssrc);
  return ssrc;
}

void deliver_run(mx_thread_pool*, mx_pool_task* task) {
  auto* cell = static_cast<mx_cell*>(task->data);
  mx_packet_deliver* d = deliver_of(cell);
  if (!d)
    return;
  std::deque<mx_frame_packet*> batch;
  {
    std::lock_guard<std::mutex> g(d->queue_lock);
    batch.swap(d->queue);
  }
  for (mx_frame_packet* p : batch) {
    mx_packet_deliver_one(d, p);
    mx_frame_packet_unref(p);
  }
}

int32_t deliver_on_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_packet_deliver* d = deliver_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!d || !p)
    return MX_EFAIL;
  if (!cell->pool || !cell->pool_task) {  // without a pool the emitter's thread delivers
    mx_packet_deliver_one(d, p);
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(d->queue_lock);
    if (!d->open)
      return MX_EFAIL;
    if (d->queue.size() >= 40960) {
      MX_LOGE("signal(%s) data overflow!", "s_in");
      return MX_EFAIL;
    }
    d->queue.push_back(mx_frame_packet_ref(p));
  }
  mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  return 0;
}

int32_t deliver_on_reg(void* ctx, void* data) {
  mx_packet_deliver* d = deliver_of(static_cast<mx_cell*>(ctx));
  auto* v = static_cast<mx_variant_s*>(data);
  if (!d || mx_variant_type(v) != MX_VT_DICT)
    return MX_EFAIL;
  auto* receiver = static_cast<mx_cell*>(mx_vdict_get_ptr(v, "receiver", nullptr));
  uint32_t ssrc = mx_vdict_get_uint32(v, "ssrc", 0);
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  if (!receiver || ssrc == 0) {
    MX_LOGD("unreg ssrc(%u).", ssrc);
    d->regs.erase(ssrc);
    return 0;
  }
  auto* parser = static_cast<mx_cell*>(mx_vdict_get_ptr(v, "parser", nullptr));
  auto* fb = static_cast<mx_cell*>(mx_vdict_get_ptr(v, "s_feedback", nullptr));
  d->regs[ssrc] = {ssrc, receiver, parser ? mx_cell_signal_get(parser, "s_parse") : nullptr,
                   fb ? mx_cell_signal_get(fb, "s_feedback") : nullptr};
  MX_LOGD("reg ssrc(%u).", ssrc);
  if ((ssrc & 0xF000) == 0x1000) {
    auto it = d->init_delays.find(ssrc);
    if (it == d->init_delays.end()) {
      d->init_delays[ssrc] = 0;
    } else if (mx_cell* codec = mx_cell_find_child(receiver->parent, "codec")) {
      int32_t delay = it->second;
      mx_cell_signal_emit(codec, "s_update_init_delay", &delay);
    }
  }
  return 0;
}

mx_cell* deliver_codec_of(const mx_deliver_reg& reg) {
  return reg.receiver && reg.receiver->parent ? mx_cell_find_child(reg.receiver->parent, "codec")
                                              : nullptr;
}

mx_cell* deliver_arq_of(const mx_deliver_reg& reg) {
  if (mx_frame_transport* ft = mx_frame_transport_of(reg.receiver))
    return ft->audio_arq;
  return nullptr;
}

// The audio device manager's signals, passed on to every registered stream's codec.
int32_t deliver_on_audio_dec(void* ctx, void*) {
  mx_packet_deliver* d = deliver_of(static_cast<mx_cell*>(ctx));
  if (!d)
    return MX_EFAIL;
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  for (auto& [ssrc, reg] : d->regs) {
    auto it = d->init_delays.find(ssrc);
    if (mx_cell* codec = deliver_codec_of(reg))
      mx_cell_signal_emit(codec, "s_audio_rend_callback",
                          it == d->init_delays.end() ? nullptr : &it->second);
  }
  return 0;
}

int32_t deliver_on_audio_qos(void* ctx, void* data) {
  mx_packet_deliver* d = deliver_of(static_cast<mx_cell*>(ctx));
  if (!d || !data)
    return MX_EFAIL;
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  for (auto& [ssrc, reg] : d->regs) {
    if (mx_cell* arq = deliver_arq_of(reg))
      mx_cell_signal_emit(arq, "s_audio_qos_arq", data);
    if (mx_cell* codec = deliver_codec_of(reg))
      mx_cell_signal_emit(codec, "s_audio_qos_codec", data);
  }
  return 0;
}

int32_t deliver_to_codecs(mx_packet_deliver* d, const char* name, void* data) {
  if (!d)
    return MX_EFAIL;
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  for (auto& [ssrc, reg] : d->regs) {
    if (mx_cell* codec = deliver_codec_of(reg))
      mx_cell_signal_emit(codec, name, data);
  }
  return 0;
}

int32_t deliver_on_arq_delay(void* ctx, void* data) {
  return deliver_to_codecs(deliver_of(static_cast<mx_cell*>(ctx)), "s_audio_jitter_arqdelay", data);
}

int32_t deliver_on_fec_delay(void* ctx, void* data) {
  return deliver_to_codecs(deliver_of(static_cast<mx_cell*>(ctx)), "s_audio_jitter_fecdelay", data);
}

// The channel's own deliver cell tells the audio device manager where received audio goes.
void deliver_tell_audio_device(mx_cell* cell, bool present) {
  if (!cell || !mx_str_equal(cell->id, "packet-deliver"))
    return;
  mx_cell* managers = mx_cell_find_child(mx_cell_find(""), "device-manager");
  if (mx_cell* dev = mx_cell_find_child(managers, "audio-device"))
    mx_cell_signal_emit(dev, "s_update_deliver_cell", present ? cell : nullptr);
}

void* deliver_new(mx_cell* cell) {
  auto* d = new (std::nothrow) mx_packet_deliver();
  if (d)
    mx_packet_deliver_init(cell, d);
  return d;
}

void deliver_destroy(mx_cell* cell) {
  mx_packet_deliver* d = deliver_of(cell);
  if (!d)
    return;
  deliver_tell_audio_device(cell, false);
  for (mx_frame_packet* p : d->queue)
    mx_frame_packet_unref(p);
  delete d;
  cell->priv = nullptr;
}

int32_t deliver_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_packet_deliver_setup(cell, params);
}

int32_t deliver_start(mx_cell* cell) {
  mx_packet_deliver* d = deliver_of(cell);
  if (!d)
    return MX_EFAIL;
  {
    std::lock_guard<std::mutex> g(d->queue_lock);
    d->open = true;
  }
  deliver_tell_audio_device(cell, true);
  return 0;
}

void deliver_stop(mx_cell* cell) {
  mx_packet_deliver* d = deliver_of(cell);
  if (!d)
    return;
  std::deque<mx_frame_packet*> left;
  {
    std::lock_guard<std::mutex> g(d->queue_lock);
    d->open = false;
    left.swap(d->queue);
  }
  for (mx_frame_packet* p : left)
    mx_frame_packet_unref(p);
  deliver_tell_audio_device(cell, false);
}

}  // namespace

void mx_packet_deliver_init(mx_cell* cell, mx_packet_deliver* d) {
  d->cell = cell;
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN_LOCKED;
  cell->pool_run = deliver_run;
}

int32_t mx_packet_deliver_setup(mx_cell* cell, void* params) {
  (void)params;
  mx_packet_deliver* d = deliver_of(cell);
  if (!d || !cell->s_in)
    return MX_EFAIL;
  if (cell->pool_task)
    cell->pool_task->data = cell;  // the drain finds its cell through the task
  if (!mx_cell_signal_bind_locked(cell, "s_reg", deliver_on_reg))
    return MX_EFAIL;
  if (mx_signal_connect(cell->s_in, deliver_on_in, cell) != 0)
    return MX_EFAIL;
  if (!mx_cell_signal_bind(cell, "s_do_audio_dec", deliver_on_audio_dec) ||
      !mx_cell_signal_bind(cell, "s_do_audio_qos", deliver_on_audio_qos) ||
      !mx_cell_signal_bind(cell, "s_set_audio_arqdelay", deliver_on_arq_delay) ||
      !mx_cell_signal_bind(cell, "s_set_audio_fecdelay", deliver_on_fec_delay))
    return MX_EFAIL;
  deliver_tell_audio_device(cell, true);
  return 0;
}

void mx_packet_deliver_one(mx_packet_deliver* d, mx_frame_packet* p) {
  if (!p) {
    MX_LOGE("check failed: packet. ");
    return;
  }
  ++d->packets;
  if (d->lan_countdown > 0)
    --d->lan_countdown;
  if (p->message && (p->message->flags & MX_MSG_LAN_RELAY))
    ++d->lan_packets;
  if (d->packets > 50) {
    if (static_cast<double>(d->lan_packets) / d->packets > 0.2)
      d->lan_countdown = 500;
    d->packets = 0;
    d->lan_packets = 0;
  }
  if (d->dispatch)
    d->dispatch(d->cell, p);
  else
    mx_packet_deliver_dispatch(d->cell, p);
}

int32_t mx_packet_deliver_dispatch(mx_cell* cell, mx_frame_packet* p) {
  mx_packet_deliver* d = deliver_of(cell);
  if (!d || !p)
    return MX_EFAIL;
  uint32_t ssrc = rpath_packet_ssrc(p);
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  auto it = d->regs.find(ssrc);
  if (it == d->regs.end())
    return MX_ENOTFOUND;
  const mx_deliver_reg& reg = it->second;
  if (!p->feedback && reg.parser) {
    // A packet its stream's parser refuses is not handed on.
    int32_t rc = mx_signal_emit(reg.parser, p);
    if (rc < 0 && rc != MX_ENOHANDLER)
      return rc;
  }
  if (p->feedback) {
    if (reg.feedback)
      mx_signal_emit(reg.feedback, p);
    return 0;
  }
  if (reg.receiver && reg.receiver->s_in)
    mx_signal_emit(reg.receiver->s_in, p);
  return 0;
}

void mx_feedback_report_acks(const mx_feedback_report* report, mx_signal* range, mx_signal* ack) {
  // The inline fields: sender SSRC, media SSRC, base number, status count, ...
  if (range && report->inline_bytes.size() >= 16) {
    uint32_t w[2];
    memcpy(w, report->data + 8, sizeof w);
    mx_twcc_range r{static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1])};
    mx_signal_emit(range, &r);
  }
  for (size_t i = 0; ack && i + 1 < report->words.size(); i += 2) {
    mx_twcc_ack a{static_cast<uint16_t>(report->words[i]), report->words[i + 1]};
    mx_signal_emit(ack, &a);
  }
}

int32_t mx_packet_deliver_feedback(mx_cell* cell, mx_feedback_report* report) {
  mx_packet_deliver* d = deliver_of(cell);
  if (!d || !report)
    return MX_EFAIL;
  std::lock_guard<std::recursive_mutex> g(d->reg_lock);
  auto it = d->regs.find(report->ssrc);
  if (it == d->regs.end()) {
    // Transport feedback acknowledges the channel's packets whatever their stream: that of a
    // stream stopped meanwhile (a paused cast) still reaches the send control, else its last
    // packets before the stop would count as lost and raise every packet's latency budget.
    mx_cell* ctrl = report->type == 205 && report->value == 15 && cell->parent
                        ? mx_cell_find_child(cell->parent, "send-ctrl")
                        : nullptr;
    mx_signal* ack = ctrl ? mx_cell_signal_get(ctrl, "s_ack_packet") : nullptr;
    if (!ack)
      return 150;
    mx_feedback_report_acks(report, mx_cell_signal_get(ctrl, "s_ack_range"), ack);
    return 0;
  }
  if (it->second.feedback)
    mx_signal_emit(it->second.feedback, report);
  return 0;
}

// Packet receiver.
namespace {

mx_packet_receiver* receiver_of(void* cell) {
  return cell ? static_cast<mx_packet_receiver*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

mx_cell* rpath_channel_of(mx_cell* cell) {
  // receiver, frame transport, stream, channel
  return cell && cell->parent && cell->parent->parent ? cell->parent->parent->parent : nullptr;
}

int32_t receiver_on_in(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_packet_receiver* r = receiver_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!r || !p)
    return MX_EFAIL;
  if (r->recv_ctrl && r->recv_ctrl->s_in)
    mx_signal_emit(r->recv_ctrl->s_in, p);
  if (r->on_received)
    mx_signal_emit(r->on_received, p);
  MX_LOGD("receive packet: 0x%p, seq: %u, trans seq: %u, ts: %u, type: %u, ssrc: %u, len: %d.",
          static_cast<void*>(p), p->seq, p->transport_seq, p->rtp_time,
          static_cast<uint32_t>(p->payload_type), p->ssrc, p->payload_len);
  ++r->packets;
  r->bytes += static_cast<uint64_t>(p->payload_len);
  if (r->receive)
    return r->receive(cell, p);
  if (cell->s_out)
    mx_signal_emit(cell->s_out, p);
  return 0;
}

void* receiver_new(mx_cell* cell) {
  auto* r = new (std::nothrow) mx_packet_receiver();
  if (r)
    mx_packet_receiver_init(cell, r);
  return r;
}

void receiver_destroy(mx_cell* cell) {
  delete receiver_of(cell);
  cell->priv = nullptr;
}

int32_t receiver_setup(mx_cell* cell, mx_variant_s* params) {
  return mx_packet_receiver_setup(cell, params);
}

}  // namespace

void mx_packet_receiver_init(mx_cell* cell, mx_packet_receiver* r) {
  r->cell = cell;
  cell->flags |= MX_CELL_S_IN | MX_CELL_S_OUT;
}

int32_t mx_packet_receiver_setup(mx_cell* cell, void* params_v) {
  auto* params = static_cast<mx_variant_s*>(params_v);
  mx_packet_receiver* r = receiver_of(cell);
  if (!r)
    return MX_EFAIL;
  if (mx_vdict_get_bool(params, "video", false))
    r->kind |= MX_RECEIVER_VIDEO;
  if (mx_vdict_get_bool(params, "audio", false))
    r->kind |= MX_RECEIVER_AUDIO;
  if (mx_vdict_get_bool(params, "msg", false))
    r->kind |= MX_RECEIVER_MSG;
  mx_cell* channel = rpath_channel_of(cell);
  r->recv_ctrl = channel ? mx_cell_find_child(channel, "recv-ctrl") : nullptr;
  r->update_rtt = r->recv_ctrl ? mx_cell_signal_get(r->recv_ctrl, "s_update_rtt") : nullptr;
  r->feedback_out = mx_cell_signal_new(cell, "s_feedback_out");
  if (!r->feedback_out)
    return MX_EFAIL;
  if (r->feedback && !mx_cell_signal_bind_ctx(cell, "s_feedback", r->feedback, cell))
    return MX_EFAIL;
  if (r->kind & (MX_RECEIVER_AUDIO | MX_RECEIVER_VIDEO)) {
    // Sound that its decoder conceals is asked for again only while a resend can be of use.
    mx_variant_s* nack_params = mx_variant_new_dict();
    mx_vdict_set_bool(nack_params, "conceal-audio",
                      mx_vdict_get_bool(params, "conceal-audio", false));
    const int32_t made = mx_cell_create(cell, &r->nack, "nack-ctrl", "recv.nack-ctrl", nack_params);
    mx_variant_release(nack_params);
    if (made != 0)
      return MX_EFAIL;
    r->nack->flags |= MX_CELL_AUTO_START;  // runs while its receiver runs
    r->set_recv_rtt = mx_cell_signal_get(r->nack, "s_set_recv_rtt");
    r->on_received = mx_cell_signal_get(r->nack, "s_on_received_pkt");
    if (r->nack_request && !mx_cell_signal_bind_ctx(r->nack, "s_send_nack", r->nack_request, cell))
      return MX_EFAIL;
  }
  if (!cell->s_in || mx_signal_connect(cell->s_in, receiver_on_in, cell) != 0)
    return MX_EFAIL;
  return 0;
}

int32_t mx_packet_receiver_start(mx_cell* cell) {
  mx_packet_receiver* r = receiver_of(cell);
  if (!r)
    return MX_EFAIL;
  mx_cell* channel = rpath_channel_of(cell);
  r->recv_ctrl = channel ? mx_cell_find_child(channel, "recv-ctrl") : nullptr;
  r->update_rtt = r->recv_ctrl ? mx_cell_signal_get(r->recv_ctrl, "s_update_rtt") : nullptr;
  r->packets = 0;
  r->bytes = 0;
  return 0;
}

// Receive control.
namespace {

int32_t recv_ctrl_on_in(void* ctx, void* data) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(static_cast<mx_cell*>(ctx));
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!rc || !p)
    return MX_EFAIL;
  {
    std::lock_guard<std::mutex> g(rc->history_lock);
    mx_packet_history_onrecv(rc->history, p);
  }
  if (rc->after_recv)
    mx_signal_emit(rc->after_recv, p);
  return 0;
}

int32_t recv_ctrl_on_rtt(void* ctx, void* data) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(static_cast<mx_cell*>(ctx));
  if (!rc || !data)
    return MX_EFAIL;
  mx_net_state_add_rtt(rc->net, *static_cast<int64_t*>(data));
  ++rc->rtt_samples;
  return 0;
}

// The history expiry and the network report, each once a second on the transport clock.
void recv_ctrl_run(mx_thread_pool* pool, mx_pool_task* task) {
  auto* cell = static_cast<mx_cell*>(task->data);
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return;
  int64_t now = mx_transport_now_ms();
  if (now >= rc->next_history) {
    {
      std::lock_guard<std::mutex> g(rc->history_lock);
      mx_packet_history_expire(rc->history);
    }
    rc->next_history = now + 1000;
  }
  if (now >= rc->next_report) {
    mx_recv_ctrl_report(rc);
    rc->next_report = now + 1000;
  }
  if (!mx_cell_is_started(cell))
    return;
  int64_t due = std::min(rc->next_history, rc->next_report);
  mx_pool_task_schedule(__func__, __LINE__, pool, task,
                        static_cast<int32_t>(std::clamp<int64_t>(due - now, 0, 1000)));
}

void* recv_ctrl_new(mx_cell* cell) {
  auto* rc = new (std::nothrow) mx_recv_ctrl();
  if (!rc)
    return nullptr;
  rc->cell = cell;
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN;
  cell->pool_run = recv_ctrl_run;
  return rc;
}

void recv_ctrl_clear_pending(mx_recv_ctrl* rc) {
  for (auto& [seq, p] : rc->pending)
    mx_frame_packet_unref(p);
  rc->pending.clear();
}

void recv_ctrl_destroy(mx_cell* cell) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return;
  recv_ctrl_clear_pending(rc);
  mx_packet_history_free(rc->history);
  mx_net_state_free(rc->net);
  mx_histogram_free(rc->expected);
  mx_variant_release(rc->waiting_stat);
  delete rc;
  cell->priv = nullptr;
}

int32_t recv_ctrl_setup(mx_cell* cell, mx_variant_s*) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return MX_EFAIL;
  if (cell->pool_task)
    cell->pool_task->data = cell;  // the jobs find their cell through the task
  rc->net_stat = mx_cell_signal_new(cell, "s_net_stat");
  rc->after_recv = mx_cell_signal_new(cell, "s_after_recv");
  rc->history = mx_packet_history_new("history-recv", false);
  rc->net = mx_net_state_new(false);
  rc->expected = mx_histogram_new(5000, 3);
  if (!rc->net_stat || !rc->after_recv || !rc->history || !rc->net || !rc->expected)
    return MX_EFAIL;
  if (!cell->s_in || mx_signal_connect(cell->s_in, recv_ctrl_on_in, cell) != 0)
    return MX_EFAIL;
  if (!mx_cell_signal_bind(cell, "s_update_rtt", recv_ctrl_on_rtt))
    return MX_EFAIL;
  if (!mx_cell_property_new(cell, "recv-stat", 3))
    return MX_EFAIL;
  return 0;
}

int32_t recv_ctrl_start(mx_cell* cell) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return MX_EFAIL;
  int64_t now = mx_transport_now_ms();
  rc->start_tick = now;
  rc->next_history = rc->next_report = now + 1000;
  {
    std::lock_guard<std::mutex> g(rc->history_lock);
    rc->net->window_start = -1;
  }
  if (cell->pool && cell->pool_task)
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 1000);
  return 0;
}

void recv_ctrl_once(mx_cell* cell) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return;
  mx_variant_s* waiting = nullptr;
  {
    std::lock_guard<std::mutex> g(rc->stat_lock);
    std::swap(waiting, rc->waiting_stat);
  }
  if (!waiting)
    return;
  mx_property_set_value(mx_cell_property_find(cell, "recv-stat"), waiting);
  mx_variant_release(waiting);
}

void recv_ctrl_stop(mx_cell* cell) {
  mx_recv_ctrl* rc = mx_recv_ctrl_of(cell);
  if (!rc)
    return;
  std::lock_guard<std::mutex> g(rc->pending_lock);
  recv_ctrl_clear_pending(rc);
}

}  // namespace

mx_recv_ctrl* mx_recv_ctrl_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !mx_str_equal(cell->cls->name, "recv-ctrl"))
    return nullptr;
  return static_cast<mx_recv_ctrl*>(cell->priv);
}

void mx_recv_ctrl_report(mx_recv_ctrl* rc) {
  if (!rc || !rc->history || !rc->net)
    return;
  mx_variant_s* d = mx_variant_new_dict();
  mx_variant_s* d2 = mx_variant_new_dict();
  mx_net_stat record;
  {
    std::lock_guard<std::mutex> g(rc->history_lock);
    int32_t start = rc->net->window_start;
    mx_vdict_set_int32(d, "seq_trans_start", start);
    mx_packet_history_stat(rc->history, d);
    rc->net->window_start = mx_vdict_get_int32(d, "seq_trans_start", start);
    mx_histogram_add(rc->expected, mx_vdict_get_uint16(d, "expected_recv", 0));
    mx_vdict_set_int32(d2, "seq_trans_start", start);
    mx_vdict_set_int32(d2, "seq_trans_move_forwards", mx_send_lagged_window(rc->expected));
    mx_vdict_set_bool(d2, "is_retrans_counted", true);
    mx_packet_history_stat(rc->history, d2);
    float loss = mx_vdict_get_float(d, "loss_rate", 0.0f);
    mx_vdict_set_float(d, "loss_pure", std::min(mx_vdict_get_float(d2, "loss_rate", loss), loss));
    mx_net_state_update(rc->net, d);
    record = *mx_net_state_stat(rc->net);
  }
  mx_signal_emit(rc->net_stat, &record);
  {
    std::lock_guard<std::mutex> g(rc->history_lock);
    mx_net_state_reset_window(rc->net);
  }
  {
    std::lock_guard<std::mutex> g(rc->stat_lock);
    mx_variant_release(rc->waiting_stat);
    rc->waiting_stat = mx_variant_retain(d);
  }
  mx_core_cell_notify(rc->cell);
  mx_variant_release(d2);
  mx_variant_release(d);
}

const mx_cell_class mx_packet_deliver_class = {"packet-deliver", deliver_new,   deliver_destroy,
                                               deliver_setup,    deliver_start, nullptr,
                                               deliver_stop};
const mx_cell_class mx_packet_receiver_class = {
    "packet-receiver",        receiver_new, receiver_destroy, receiver_setup,
    mx_packet_receiver_start, nullptr,      nullptr};
const mx_cell_class mx_recv_ctrl_class = {"recv-ctrl",     recv_ctrl_new,   recv_ctrl_destroy,
                                          recv_ctrl_setup, recv_ctrl_start, recv_ctrl_once,
                                          recv_ctrl_stop};
