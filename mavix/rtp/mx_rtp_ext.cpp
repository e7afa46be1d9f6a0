#include "rtp/mx_rtp_ext.h"

#include <cstring>

#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"

namespace {

constexpr const char* kPrivateUri = "urn:mavix:params:rtp-hdrext:private";

uint16_t ext_be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
uint32_t ext_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | be24(p + 1);
}

// Every writer fails the same way: the log line names the row.
template <int Id>
int32_t no_room() {
  MX_LOGE("write rtp extension(%d) failed!", Id);
  return MX_EFAIL;
}

template <typename T>
bool fits(int32_t dest_size) {
  return dest_size >= static_cast<int32_t>(sizeof(T));
}

// Rows 1, 3, 9.
int32_t parse_u16(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 2 || !fits<uint16_t>(size))
    return MX_EFAIL;
  *static_cast<uint16_t*>(dest) = ext_be16(v);
  return 0;
}
template <int Id>
int32_t write_u16(mx_msg_writer* w, const void* value) {
  return mx_msg_write_u16(w, *static_cast<const uint16_t*>(value)) ? 0 : no_room<Id>();
}

int32_t parse_playout(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 3 || !fits<mx_rtp_ext_playout>(size))
    return MX_EFAIL;
  uint32_t x = be24(v);
  mx_rtp_ext_playout out{static_cast<uint16_t>(x >> 12), static_cast<uint16_t>(x & 0xFFF)};
  if (out.min > out.max)
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_playout*>(dest) = out;
  return 0;
}
int32_t write_playout(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_playout*>(value);
  uint32_t x = static_cast<uint32_t>(v->min & 0xFFF) << 12 | (v->max & 0xFFF);
  return mx_msg_write_u24(w, x) ? 0 : no_room<2>();
}

// Rows 4, 19.
int32_t parse_u8(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 1 || !fits<uint8_t>(size))
    return MX_EFAIL;
  *static_cast<uint8_t*>(dest) = v[0];
  return 0;
}
template <int Id>
int32_t write_u8(mx_msg_writer* w, const void* value) {
  return mx_msg_write_u8(w, *static_cast<const uint8_t*>(value)) ? 0 : no_room<Id>();
}

int32_t parse_video_basic(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 6 || !fits<mx_rtp_ext_video_basic>(size))
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_video_basic*>(dest) = {ext_be16(v), v[2], v[3], ext_be16(v + 4)};
  return 0;
}
int32_t write_video_basic(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_video_basic*>(value);
  if (mx_msg_writer_len(w) + 6 > w->room)
    return no_room<5>();
  mx_msg_write_u16(w, v->a);
  mx_msg_write_u8(w, v->gop_index);
  mx_msg_write_u8(w, v->frame_index);
  mx_msg_write_u16(w, v->d);
  return 0;
}

// Rows 6, 8, 13: two bytes as they stand.
int32_t parse_two(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 2 || size < 2)
    return MX_EFAIL;
  memcpy(dest, v, 2);
  return 0;
}
template <int Id>
int32_t write_two(mx_msg_writer* w, const void* value) {
  return mx_msg_write_bytes(w, value, 2) ? 0 : no_room<Id>();
}

int32_t parse_video_ext2(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 8 || !fits<mx_rtp_ext_video_ext2>(size))
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_video_ext2*>(dest) = {v[0], ext_be16(v + 1), ext_be16(v + 3), v[5], v[6],
                                                v[7]};
  return 0;
}
int32_t write_video_ext2(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_video_ext2*>(value);
  if (mx_msg_writer_len(w) + 8 > w->room)
    return no_room<7>();
  mx_msg_write_u8(w, v->a);
  mx_msg_write_u16(w, v->b);
  mx_msg_write_u16(w, v->c);
  mx_msg_write_u8(w, v->d);
  mx_msg_write_u8(w, v->e);
  mx_msg_write_u8(w, v->f);
  return 0;
}

int32_t parse_fec(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 8 || !fits<mx_rtp_ext_fec>(size))
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_fec*>(dest) = {v[0], v[1], ext_be16(v + 2), ext_be16(v + 4),
                                         ext_be16(v + 6)};
  return 0;
}
int32_t write_fec(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_fec*>(value);
  if (mx_msg_writer_len(w) + 8 > w->room)
    return no_room<10>();
  mx_msg_write_u8(w, v->redundant);
  mx_msg_write_u8(w, v->index);
  mx_msg_write_u16(w, v->first_seq);
  mx_msg_write_u16(w, v->source_count);
  mx_msg_write_u16(w, v->bits);
  return 0;
}

int32_t parse_u32(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 4 || !fits<uint32_t>(size))
    return MX_EFAIL;
  *static_cast<uint32_t*>(dest) = ext_be32(v);
  return 0;
}
int32_t write_u32(mx_msg_writer* w, const void* value) {
  return mx_msg_write_u32(w, *static_cast<const uint32_t*>(value)) ? 0 : no_room<11>();
}

int32_t parse_audio_temp(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 8 || !fits<mx_rtp_ext_audio_temp>(size))
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_audio_temp*>(dest) = {ext_be16(v), ext_be16(v + 2), ext_be32(v + 4)};
  return 0;
}
int32_t write_audio_temp(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_audio_temp*>(value);
  if (mx_msg_writer_len(w) + 8 > w->room)
    return no_room<12>();
  mx_msg_write_u16(w, v->a);
  mx_msg_write_u16(w, v->b);
  mx_msg_write_u32(w, v->c);
  return 0;
}

// Rows 15 and 17 read a 24-bit value.
int32_t parse_u24(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 3 || !fits<uint32_t>(size))
    return MX_EFAIL;
  *static_cast<uint32_t*>(dest) = be24(v);
  return 0;
}
int32_t write_u24(mx_msg_writer* w, const void* value) {
  return mx_msg_write_u24(w, *static_cast<const uint32_t*>(value)) ? 0 : no_room<15>();
}

int32_t parse_audio_level(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 1 || !fits<mx_rtp_ext_audio_level>(size))
    return MX_EFAIL;
  *static_cast<mx_rtp_ext_audio_level*>(dest) = {static_cast<uint8_t>(v[0] >> 7),
                                                 static_cast<uint8_t>(v[0] & 0x7F)};
  return 0;
}
int32_t write_audio_level(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_audio_level*>(value);
  uint8_t b = static_cast<uint8_t>((v->voice ? 0x80 : 0) | (v->level & 0x7F));
  return mx_msg_write_u8(w, b) ? 0 : no_room<16>();
}

int32_t write_abs_send_time(mx_msg_writer* w, const void* value) {
  int64_t t = *static_cast<const int64_t*>(value);
  uint32_t x = static_cast<uint32_t>(((t * 32768) + 62) / 125) & 0xFFFFFF;
  return mx_msg_write_u24(w, x) ? 0 : no_room<17>();
}

int32_t parse_orientation(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n != 1 || !fits<int32_t>(size))
    return MX_EFAIL;
  *static_cast<int32_t*>(dest) = (v[0] & 3) * 90;
  return 0;
}
int32_t write_orientation(mx_msg_writer* w, const void* value) {
  int32_t deg = *static_cast<const int32_t*>(value);
  uint8_t b = deg == 270 ? 3 : deg == 180 ? 2 : deg == 90 ? 1 : 0;
  return mx_msg_write_u8(w, b) ? 0 : no_room<18>();
}

int32_t parse_timing(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if ((n != 13 && n != 12) || !fits<mx_rtp_ext_timing>(size))
    return MX_EFAIL;
  mx_rtp_ext_timing out{};
  const uint8_t* p = v;
  if (n == 13)
    out.flags = *p++;
  for (uint16_t& x : out.values) {
    x = ext_be16(p);
    p += 2;
  }
  *static_cast<mx_rtp_ext_timing*>(dest) = out;
  return 0;
}
int32_t write_timing(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_timing*>(value);
  if (mx_msg_writer_len(w) + 13 > w->room)
    return no_room<20>();
  mx_msg_write_u8(w, v->flags);
  for (uint16_t x : v->values)
    mx_msg_write_u16(w, x);
  return 0;
}

int32_t parse_frame_marking(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if ((n != 1 && n != 3) || !fits<mx_rtp_ext_frame_marking>(size))
    return MX_EFAIL;
  mx_rtp_ext_frame_marking out{};
  out.s = (v[0] >> 7) & 1;
  out.e = (v[0] >> 6) & 1;
  out.i = (v[0] >> 5) & 1;
  out.d = (v[0] >> 4) & 1;
  if (n == 3) {
    out.b = (v[0] >> 3) & 1;
    out.tid = v[0] & 7;
    out.lid = v[1];
    out.tl0picidx = v[2];
  } else {
    out.tid = 0xFF;
    out.lid = 0xFF;
  }
  *static_cast<mx_rtp_ext_frame_marking*>(dest) = out;
  return 0;
}
int32_t write_frame_marking(mx_msg_writer* w, const void* value) {
  auto* v = static_cast<const mx_rtp_ext_frame_marking*>(value);
  if (mx_msg_writer_len(w) + 3 > w->room)
    return no_room<21>();
  uint8_t b = static_cast<uint8_t>((v->s & 1) << 7 | (v->e & 1) << 6 | (v->i & 1) << 5 |
                                   (v->d & 1) << 4 | (v->b & 1) << 3 | (v->tid & 7));
  mx_msg_write_u8(w, b);
  mx_msg_write_u8(w, v->lid);
  mx_msg_write_u8(w, v->tl0picidx);
  return 0;
}

// Rows 22 to 25: texts of 1 to 16 bytes.
int32_t parse_text(const uint8_t* v, int32_t n, void* dest, int32_t size) {
  if (n < 1 || v[0] == 0 || size <= n)
    return MX_EFAIL;
  memcpy(dest, v, static_cast<size_t>(n));
  static_cast<char*>(dest)[n] = 0;
  return 0;
}
template <int Id>
int32_t write_text(mx_msg_writer* w, const void* value) {
  const char* s = static_cast<const char*>(value);
  size_t n = s ? strlen(s) : 0;
  if (n == 0 || n > 16)
    return MX_EFAIL;
  return mx_msg_write_bytes(w, s, static_cast<uint32_t>(n)) ? 0 : no_room<Id>();
}

constexpr const char* kTwccUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

}  // namespace

const mx_rtp_ext_desc mx_rtp_ext_registry[kMxRtpExtRows] = {
    {nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"transport_sequence_number", kTwccUri, 1, 2, parse_u16, write_u16<1>},
    {"playout_delay_limits", "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay", 2, 3,
     parse_playout, write_playout},
    {"sending_timestamp", kPrivateUri, 3, 2, parse_u16, write_u16<3>},
    {"av_common", kPrivateUri, 4, 1, parse_u8, write_u8<4>},
    {"video_basic", kPrivateUri, 5, 6, parse_video_basic, write_video_basic},
    {"video_ext_1", kPrivateUri, 6, 2, parse_two, write_two<6>},
    {"video_ext_2", kPrivateUri, 7, 8, parse_video_ext2, write_video_ext2},
    {"audio_basic", kPrivateUri, 8, 2, parse_two, write_two<8>},
    {"audio_energy", kPrivateUri, 9, 2, parse_u16, write_u16<9>},
    {"fec", kPrivateUri, 10, 8, parse_fec, write_fec},
    {"av_temp", kPrivateUri, 11, 4, parse_u32, write_u32},
    {"audio_temp", kPrivateUri, 12, 8, parse_audio_temp, write_audio_temp},
    {"big_video_cut", kPrivateUri, 13, 2, parse_two, write_two<13>},
    {"reserved", kPrivateUri, 14, 0, nullptr, nullptr},
    {"transmission_offset", "urn:ietf:params:rtp-hdrext:toffset", 15, 3, parse_u24, write_u24},
    {"audio_level", "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 16, 1, parse_audio_level,
     write_audio_level},
    {"absolute_sendtime", "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", 17, 3,
     parse_u24, write_abs_send_time},
    {"video_orientation", "urn:3gpp:video-orientation", 18, 1, parse_orientation,
     write_orientation},
    {"video_content_type_extension",
     "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type", 19, 1, parse_u8,
     write_u8<19>},
    {"video_timing_extension", "http://www.webrtc.org/experiments/rtp-hdrext/video-timing", 20, 13,
     parse_timing, write_timing},
    {"frame_marking", "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07", 21, 3,
     parse_frame_marking, write_frame_marking},
    {"rtp_stream_id", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", 22, 16, parse_text,
     write_text<22>},
    {"repaired_rtp_stream_id", "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id", 23, 16,
     parse_text, write_text<23>},
    {"rtp_mid", "urn:ietf:params:rtp-hdrext:sdes:mid", 24, 16, parse_text, write_text<24>},
    {"generic_frame_desc", "urn:ietf:params:rtp-hdrext:sdes:generic-frame-desc", 25, 16, parse_text,
     write_text<25>},
};

int32_t mx_rtp_ext_add(mx_frame_packet* p, int32_t id, const void* value, int32_t length) {
  if (!p || !p->header || !value)
    return MX_EFAIL;
  if (id < 1 || id > kMxRtpExtOneByteMax) {
    MX_LOGW("rtp extension id %d has no one-byte form.", id);
    return MX_EFAIL;
  }
  const mx_rtp_ext_desc& d = mx_rtp_ext_registry[id];
  if (length < 1 || length > d.value_bytes || !d.write) {
    MX_LOGW("extension too big.");
    return MX_EFAIL;
  }
  mx_buffer_pos* pos = mx_msg_pos(p->message);
  uint8_t* mark = pos->write;
  bool opened = false;
  if (!(p->header[0] & 0x10)) {
    if (pos->end - pos->write < 4 + length + 1) {
      MX_LOGW("too many rtp extensions.");
      return MX_EFAIL;
    }
    uint8_t* w = pos->write;
    w[0] = 0xBE;
    w[1] = 0xDE;
    w[2] = 0;
    w[3] = 0;
    pos->write += 4;
    p->header[0] |= 0x10;
    p->rtp.ext_profile = 0xBEDE;
    p->rtp.ext_bytes = 0;
    p->rtp.ext_data = pos->write;
    opened = true;
  }
  if (pos->write + length + 1 >= pos->end) {
    MX_LOGW("too many rtp extensions.");
    if (opened) {  // nothing of this call stays
      pos->write = mark;
      p->header[0] &= static_cast<uint8_t>(~0x10);
      p->rtp.ext_profile = 0;
      p->rtp.ext_data = nullptr;
    }
    return MX_EFAIL;
  }
  uint8_t* element = pos->write;
  *pos->write++ = static_cast<uint8_t>(id << 4 | (length - 1));
  mx_msg_writer w;
  mx_msg_writer_init(&w, pos);
  // A value of another size than declared would misalign every later element: undone.
  if (d.write(&w, value) != 0 || mx_msg_writer_len(&w) != static_cast<uint32_t>(length)) {
    pos->write = opened ? mark : element;
    if (opened) {
      p->header[0] &= static_cast<uint8_t>(~0x10);
      p->rtp.ext_profile = 0;
      p->rtp.ext_data = nullptr;
    }
    return MX_EFAIL;
  }
  p->rtp.slots[id].length = static_cast<uint8_t>(length);
  p->rtp.slots[id].value = element + 1;
  if (id == 1)
    p->transport_seq_slot = element + 1;
  else if (id == 2)
    p->latency_slot = element + 1;
  p->header_len = static_cast<int32_t>(pos->write - pos->read);
  p->rtp.ext_bytes += static_cast<uint32_t>(length + 1);
  return 0;
}

int32_t mx_rtp_ext_get(const mx_rtp_ext_slot* slots, int32_t id, void* dest, int32_t dest_size) {
  if (!slots || id < 1 || id >= kMxRtpExtSlots || !slots[id].length)
    return MX_ENOTFOUND;
  const mx_rtp_ext_desc& d = mx_rtp_ext_registry[id];
  if (!d.parse || !dest)
    return MX_EFAIL;
  return d.parse(slots[id].value, slots[id].length, dest, dest_size);
}
