#include "transport/mx_rtp_packetizer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_rtp_ext.h"
#include "rtp/mx_video_pkg_header.h"
#include "transport/mx_frame_packet.h"

namespace {

// Per-site counter: every call when the level is on, else every hundredth.
bool rtpz_log_due(std::atomic<uint32_t>* counter, int level) {
  uint32_t n = counter->fetch_add(1, std::memory_order_relaxed);
  return mx_log_enabled(level) || n % 100 == 0;
}

uint16_t rtpz_h16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

void rtpz_wr32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void rtpz_add_seq_ext(mx_frame_packet* packet) {
  uint16_t seq = static_cast<uint16_t>(packet->seq);
  mx_rtp_ext_add(packet, 1, &seq, 2);
}

void rtpz_video_send(mx_packetizer* p, void* input) {
  mx_rtp_video_pack(p->cell, static_cast<const mx_video_pkg_record*>(input));
}

void rtpz_msg_send(mx_packetizer* p, void* input) {
  mx_rtp_msg_pack(p->cell, static_cast<const mx_byte_range*>(input));
}

void rtpz_audio_send(mx_packetizer* p, void* input) {
  mx_rtp_audio_pack(p->cell, static_cast<const mx_audio_pkg*>(input));
}

void rtpz_msg_recv(mx_packetizer* p, void* input) {
  if (p->cell->s_out)
    mx_signal_emit(p->cell->s_out, input);
}

// Frame collector: received packets of payload type 102 join the current list until one
// with the M bit; the list holds a reference of each.
bool rtpz_collect(mx_cell*, void** current, mx_frame_packet* packet) {
  auto* list = static_cast<std::vector<mx_frame_packet*>*>(*current);
  if (!list) {
    list = new (std::nothrow) std::vector<mx_frame_packet*>();
    if (!list)
      return false;
    *current = list;
  }
  list->push_back(mx_frame_packet_ref(packet));
  return packet->header && (packet->header[1] & 0x80);
}

// Decoding happens behind the jitter buffer: a collected list only gives its references back.
int32_t rtpz_release_collected(mx_cell*, void* input, mx_media_frame**) {
  auto* list = static_cast<std::vector<mx_frame_packet*>*>(input);
  if (!list)
    return 0;
  for (mx_frame_packet* pk : *list)
    mx_frame_packet_unref(pk);
  delete list;
  return 0;
}

bool rtpz_accept_all(mx_cell*, void**, mx_frame_packet*) {
  return true;
}

int32_t rtpz_conf(void*, void*) {
  return 0;
}

void* rtpz_new(mx_cell* cell) {
  auto* r = new (std::nothrow) mx_rtp_packetizer();
  if (!r)
    return nullptr;
  mx_packetizer_init(cell, r);
  return static_cast<mx_packetizer*>(r);
}

void rtpz_destroy(mx_cell* cell) {
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r)
    return;
  rtpz_release_collected(cell, r->current, nullptr);
  r->current = nullptr;
  mx_rtp_source_free(r->source);
  delete r;
  cell->priv = nullptr;
}

int32_t rtpz_setup(mx_cell* cell, mx_variant_s* params) {
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r)
    return MX_EFAIL;
  r->uin = mx_vdict_get_uint64(params, "uin", 0);
  if (mx_vdict_get_bool(params, "audio", false)) {
    r->media = 2;
    r->payload_type = static_cast<int32_t>(mx_vdict_get_uint32(params, "payload", 111));
    // One frame is one packet, packed where the codec hands it on.
    mx_vdict_set_bool(params, "async", false);
    r->send_handler = rtpz_audio_send;
    r->recv_handler = rtpz_msg_recv;
    r->parse = mx_rtp_audio_unpack;
    r->accept = rtpz_accept_all;
  } else if (mx_vdict_get_bool(params, "video", false)) {
    r->media = 1;
    r->payload_type = static_cast<int32_t>(mx_vdict_get_uint32(params, "payload", 102));
    mx_vdict_set_bool(params, "async", false);
    r->send_handler = rtpz_video_send;
    switch (r->payload_type) {
      case 102:
        r->parse = mx_rtp_video_unpack;
        r->accept = rtpz_collect;
        r->depacketize = rtpz_release_collected;
        break;
      case 96:
      case 97:
        break;
      default:
        return MX_EFAIL;
    }
  } else if (mx_vdict_get_bool(params, "msg", false)) {
    r->media = 3;
    mx_vdict_set_bool(params, "async", false);
    r->payload_type = static_cast<int32_t>(mx_vdict_get_uint32(params, "payload", 94));
    r->recv_handler = rtpz_msg_recv;
    r->send_handler = rtpz_msg_send;
    r->parse = mx_rtp_msg_unpack;
    r->accept = rtpz_accept_all;
  } else {
    return MX_EFAIL;
  }
  if (!mx_cell_signal_bind(cell, "s_conf", rtpz_conf))
    return MX_EFAIL;
  r->rate_start = 0;
  r->rate_bytes = 0;
  r->source = mx_rtp_source_new(mx_vdict_get_uint32(params, "ssrc", 0), r->payload_type, 0);
  if (!r->source)
    return MX_ERTP_MEM;
  return mx_packetizer_setup(cell, params);
}

int32_t rtpz_start(mx_cell* cell) {
  if (mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell))
    r->frame_first_seq = 0;
  return mx_packetizer_start(cell);
}

}  // namespace

mx_rtp_packetizer* mx_rtp_packetizer_of(mx_cell* cell) {
  if (!cell || !cell->priv || !cell->cls || !mx_str_equal(cell->cls->name, "packetizer.rtp"))
    return nullptr;
  return static_cast<mx_rtp_packetizer*>(static_cast<mx_packetizer*>(cell->priv));
}

int32_t mx_rtp_video_pack(mx_cell* cell, const mx_video_pkg_record* pkg) {
  static std::atomic<uint32_t> rate_log{0}, alloc_log{0}, header_log{0};
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r || !pkg || !pkg->header || !pkg->index || pkg->header_len > pkg->length)
    return MX_EFAIL;
  if (pkg->index[0] == 0)
    r->frame_first_seq = r->source->seq;
  mx_video_pkg_blocks b{};
  if (mx_video_pkg_header_parse(pkg, r->frame_first_seq, &b) != 0)
    return MX_EFAIL;
  int64_t now = mx_transport_now_ms();
  r->rate_bytes += pkg->length;
  if (r->rate_start == 0)
    r->rate_start = now;
  if (now > r->rate_start && now - r->rate_start >= 1001) {
    const auto rate = static_cast<uint32_t>(r->rate_bytes * 8 / (now - r->rate_start));
    r->packing_rate.store(rate, std::memory_order_relaxed);
    if (rtpz_log_due(&rate_log, 5))
      MX_LOGI("congestion ctrl measurement[video_packing_rate]@ %llu @ %u",
              static_cast<unsigned long long>(now), rate);
    r->rate_start = now;
    r->rate_bytes = 0;
  }
  mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
  if (!p) {
    if (rtpz_log_due(&alloc_log, 2))
      MX_LOGE("fatal error: can not create new rtp packet.");
    free(b.av_common);
    return 2;
  }
  mx_rtp_write_header(r->source, p, -1, 0);
  p->ssrc = r->source->ssrc;
  mx_rtp_next_seq(r->source, p);
  rtpz_add_seq_ext(p);
  mx_rtp_ext_playout budget{0, 0};
  mx_rtp_ext_add(p, 2, &budget, 3);
  uint8_t kind = b.av_common[0];
  mx_rtp_ext_add(p, 4, &kind, 1);
  if (kind == 0 || kind == 4) {
    p->key_frame = 1;
    p->priority = 2;
  } else {
    p->priority = 4;
  }
  mx_rtp_ext_video_basic basic{rtpz_h16(b.video_basic), b.video_basic[2], b.video_basic[3],
                               rtpz_h16(b.video_basic + 4)};
  mx_rtp_ext_add(p, 5, &basic, 6);
  mx_rtp_ext_add(p, 6, b.video_ext_1, 2);
  if (b.video_ext_1[0] & 0x20)
    r->send_marks.ext1_bit_seen = 1;
  if (const uint8_t* e = b.video_ext_2) {
    mx_rtp_ext_video_ext2 ext2{e[0], rtpz_h16(e + 4), rtpz_h16(e + 6), e[8], e[9], e[10]};
    mx_rtp_ext_add(p, 7, &ext2, 8);
    if (ext2.b && ext2.c)
      r->send_marks.ext2_pair_seen = 1;
    if (e[9])
      r->send_marks.ext2_byte_seen = 1;
    if (e[0] & 0x60)
      r->send_marks.ext2_bits_seen = 1;
  }
  mx_rtp_ext_fec fec{b.fec[0], b.fec[1], rtpz_h16(b.fec + 2), rtpz_h16(b.fec + 4),
                     rtpz_h16(b.fec + 6)};
  mx_rtp_ext_add(p, 10, &fec, 8);
  if (fec.index >= fec.source_count)
    p->fec_packet = 1;
  uint32_t capture;
  memcpy(&capture, b.av_temp, 4);
  mx_rtp_ext_add(p, 11, &capture, 4);
  mx_rtp_ext_add(p, 13, b.big_video_cut, 2);
  if (b.big_video_cut[0])
    r->send_marks.cut_seen = 1;
  free(b.av_common);
  int32_t rc = mx_rtp_set_payload(p, pkg->header + pkg->header_len,
                                  static_cast<int32_t>(pkg->length - pkg->header_len));
  if (rc != 0) {
    mx_frame_packet_unref(p);
    return MX_EFAIL;
  }
  mx_msg_set_flags(p->message, MX_MSG_RAW | MX_MSG_ENCODED);
  p->message->seq = p->seq;
  p->message->aux = p->seq;
  p->transport_seq = static_cast<uint16_t>(p->seq);
  p->capture_time = capture;
  p->rtp_time = capture * 90u;
  rtpz_wr32(p->header + 4, p->rtp_time);
  if (rtpz_log_due(&header_log, 5))
    MX_LOGD(
        "Video header transition: [legacy / standard] header length = [%u / %u] bytes, "
        "frm_type = %u.",
        pkg->header_len + 42, static_cast<uint32_t>(p->header_len), kind);
  if (cell->s_out)
    mx_signal_emit(cell->s_out, p);
  mx_frame_packet_unref(p);
  return 0;
}

int32_t mx_rtp_msg_pack(mx_cell* cell, const mx_byte_range* range) {
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r || !range || range->length < 0)
    return MX_EFAIL;
  mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
  if (!p)
    return MX_EFAIL;
  mx_rtp_write_header(r->source, p, -1, 0);
  p->ssrc = r->source->ssrc;
  mx_rtp_next_seq(r->source, p);
  rtpz_add_seq_ext(p);
  if (mx_rtp_set_payload(p, range->data, range->length) != 0) {
    mx_frame_packet_unref(p);
    return MX_EFAIL;
  }
  p->transport_seq = static_cast<uint16_t>(p->seq);
  mx_msg_set_flags(p->message, MX_MSG_RAW | MX_MSG_ENCODED);
  p->message->sub = 14;
  p->message->seq = p->seq;
  p->message->aux = p->seq;
  p->capture_time = static_cast<uint32_t>(mx_transport_now_ms());
  if (cell->s_out)
    mx_signal_emit(cell->s_out, p);
  mx_frame_packet_unref(p);
  return 0;
}

int32_t mx_rtp_audio_pack(mx_cell* cell, const mx_audio_pkg* pkg) {
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r || !pkg || !pkg->data || pkg->length <= 0)
    return MX_EFAIL;
  mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
  if (!p)
    return MX_EFAIL;
  mx_rtp_write_header(r->source, p, -1, 0);
  p->ssrc = r->source->ssrc;
  mx_rtp_next_seq(r->source, p);
  rtpz_add_seq_ext(p);
  // The latency budget, as on video packets: the connector writes the packet's upstream
  // minimum and maximum there, and the receiver's QoE sets the sound's delay target from them.
  mx_rtp_ext_playout budget{0, 0};
  mx_rtp_ext_add(p, 2, &budget, 3);
  uint32_t capture = pkg->capture_ms;
  mx_rtp_ext_add(p, 11, &capture, 4);
  if (mx_rtp_set_payload(p, pkg->data, pkg->length) != 0) {
    mx_frame_packet_unref(p);
    return MX_EFAIL;
  }
  mx_msg_set_flags(p->message, MX_MSG_RAW | MX_MSG_ENCODED);
  p->message->seq = p->seq;
  p->message->aux = p->seq;
  p->transport_seq = static_cast<uint16_t>(p->seq);
  p->capture_time = capture;
  p->rtp_time = pkg->rtp_time;
  rtpz_wr32(p->header + 4, p->rtp_time);
  p->priority = 1;  // sound before pictures at the pacer
  if (cell->s_out)
    mx_signal_emit(cell->s_out, p);
  mx_frame_packet_unref(p);
  return 0;
}

int32_t mx_rtp_audio_unpack(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* p = static_cast<mx_frame_packet*>(data);
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r || !p || !p->message)
    return MX_EFAIL;
  int32_t rc = mx_rtp_parse(p);
  if (rc != 0)
    return rc;
  uint16_t tseq;
  if (mx_rtp_ext_get(p->rtp.slots, 1, &tseq, sizeof tseq) == 0)
    p->transport_seq = tseq;
  uint32_t capture;
  if (mx_rtp_ext_get(p->rtp.slots, 11, &capture, sizeof capture) == 0)
    p->capture_time = capture;
  // Without the latency budget the QoE gives the packet no delay target of its own.
  mx_rtp_ext_playout budget;
  if (mx_rtp_ext_get(p->rtp.slots, 2, &budget, sizeof budget) == 0) {
    p->up_min = budget.min * 10;
    p->up_max = budget.max * 10;
  } else {
    p->up_min = -1;
    p->up_max = -1;
  }
  p->message->seq = p->seq;
  p->message->sender = r->uin;
  return 0;
}

int32_t mx_rtp_video_unpack(void* context, void* data) {
  auto* cell = static_cast<mx_cell*>(context);
  auto* p = static_cast<mx_frame_packet*>(data);
  mx_rtp_packetizer* r = mx_rtp_packetizer_of(cell);
  if (!r || !p)
    return MX_EFAIL;
  if (!r->recv_ctrl)
    return MX_EFAIL;
  const int32_t rc = mx_rtp_video_unpack_packet(p, &r->recv_marks);
  // The rebuilt package names its sender: the member of the track the packet was routed to.
  if (rc == 0 && p->message)
    p->message->sender = r->uin;
  return rc;
}

int32_t mx_rtp_video_unpack_packet(mx_frame_packet* p, mx_rtp_feature_marks* marks) {
  static std::atomic<uint32_t> refused_log{0};
  if (!p || !p->message || !marks)
    return MX_EFAIL;
  // A packet the RTP parser refuses has no trustworthy extensions: dropped with its code.
  int32_t rc = mx_rtp_parse(p);
  if (rc != 0) {
    if (rtpz_log_due(&refused_log, 5))
      MX_LOGD("rtp packet refused(%d), ssrc = %u.", rc, p->ssrc);
    return rc;
  }
  const mx_rtp_ext_slot* slots = p->rtp.slots;
  uint16_t tseq;
  if (mx_rtp_ext_get(slots, 1, &tseq, sizeof tseq) == 0)
    p->transport_seq = tseq;
  mx_rtp_ext_playout budget;
  if (mx_rtp_ext_get(slots, 2, &budget, sizeof budget) == 0) {
    p->up_min = budget.min * 10;
    p->up_max = budget.max * 10;
  }
  p->message->seq = p->seq;
  uint8_t blocks[kMxPkgBlockBytes] = {};
  mx_video_pkg_blocks b{};
  uint8_t* w = blocks;
  b.av_common = w;
  w += kMxPkgCommonBytes;
  b.video_basic = w;
  w += kMxPkgBasicBytes;
  b.video_ext_1 = w;
  w += kMxPkgExt1Bytes;
  b.video_ext_2 = w;
  w += kMxPkgExt2Bytes;
  b.av_temp = w;
  w += kMxPkgTempBytes;
  b.big_video_cut = w;
  w += kMxPkgCutBytes;
  b.fec = w;
  uint8_t kind;
  if (mx_rtp_ext_get(slots, 4, &kind, 1) == 0) {
    b.av_common[0] = kind;
    if (kind == 0 || kind == 4)
      p->key_frame = 1;
  }
  mx_rtp_ext_video_basic basic;
  if (mx_rtp_ext_get(slots, 5, &basic, sizeof basic) == 0) {
    memcpy(b.video_basic, &basic.a, 2);
    b.video_basic[2] = basic.gop_index;
    b.video_basic[3] = basic.frame_index;
    memcpy(b.video_basic + 4, &basic.d, 2);
    p->gop_index = basic.gop_index;
    p->frame_index = basic.frame_index;
  }
  if (mx_rtp_ext_get(slots, 6, b.video_ext_1, 2) == 0 && (b.video_ext_1[0] & 0x20))
    marks->ext1_bit_seen = 1;
  mx_rtp_ext_video_ext2 ext2;
  if (mx_rtp_ext_get(slots, 7, &ext2, sizeof ext2) == 0) {
    uint8_t* e = b.video_ext_2;
    e[0] = ext2.a;
    memcpy(e + 4, &ext2.b, 2);
    memcpy(e + 6, &ext2.c, 2);
    e[8] = ext2.d;
    e[9] = ext2.e;
    e[10] = ext2.f;
    if (ext2.b && ext2.c)
      marks->ext2_pair_seen = 1;
    if (ext2.e)
      marks->ext2_byte_seen = 1;
    if (ext2.a & 0x60)
      marks->ext2_bits_seen = 1;
  }
  mx_rtp_ext_fec fec;
  if (mx_rtp_ext_get(slots, 10, &fec, sizeof fec) == 0) {
    b.fec[0] = fec.redundant;
    b.fec[1] = fec.index;
    memcpy(b.fec + 2, &fec.first_seq, 2);
    memcpy(b.fec + 4, &fec.source_count, 2);
    memcpy(b.fec + 6, &fec.bits, 2);
    p->fec_index = fec.index;
    p->fec_source_count = static_cast<uint8_t>(fec.source_count);
    p->fec_total = static_cast<uint8_t>(fec.redundant + p->fec_source_count);
    p->first_transport_seq = fec.first_seq;
    if (fec.index >= p->fec_source_count)
      p->fec_packet = 1;
  }
  p->retransmitted = (p->header[1] & 0x80) ? 1 : 0;
  uint32_t capture;
  if (mx_rtp_ext_get(slots, 11, &capture, sizeof capture) == 0) {
    memcpy(b.av_temp, &capture, 4);
    p->capture_time = capture;
  }
  if (mx_rtp_ext_get(slots, 13, b.big_video_cut, 2) == 0 && b.big_video_cut[0] &&
      b.big_video_cut[1])
    marks->cut_seen = 1;
  mx_video_pkg_record out{};
  if (mx_video_pkg_header_build(&b, static_cast<uint8_t>((p->ssrc >> 12) & 0xF), &out) != 0)
    return MX_EFAIL;
  // The header goes over the RTP header in front of the payload, and only where it fits.
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  if (pos->read - pos->start < static_cast<ptrdiff_t>(out.length)) {
    free(out.header);
    return MX_EFAIL;
  }
  pos->read -= out.length;
  memcpy(pos->read, out.header, out.length);
  free(out.header);
  return 0;
}

int32_t mx_rtp_msg_unpack(void*, void* data) {
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!p)
    return MX_EFAIL;
  int32_t rc = mx_rtp_parse(p);
  if (rc != 0)
    return rc;
  uint16_t tseq;
  if (mx_rtp_ext_get(p->rtp.slots, 1, &tseq, sizeof tseq) == 0)
    p->transport_seq = tseq;
  p->up_min = -1;
  p->up_max = -1;
  return 0;
}

const mx_cell_class mx_rtp_packetizer_class = {
    "packetizer.rtp", rtpz_new, rtpz_destroy, rtpz_setup, rtpz_start, nullptr, mx_packetizer_stop};
