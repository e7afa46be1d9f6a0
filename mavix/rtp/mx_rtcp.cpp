#include "rtp/mx_rtcp.h"

#include <cstring>
#include <mutex>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_time.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "rtp/mx_twcc.h"
#include "transport/mx_frame_packet.h"

namespace {

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

template <typename T>
mx_rtcp_object* make_of(uint32_t header, int32_t) {
  T* o = new (std::nothrow) T();
  if (o)
    o->header = header;
  return o;
}
template <typename T>
void free_of(mx_rtcp_object* o) {
  delete static_cast<T*>(o);
}

// Unpackers.

int32_t unpack_ij(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* ij = static_cast<mx_rtcp_ij*>(o);
  if (mx_rtcp_reader_left(r) < 4)
    return MX_EFAIL;
  for (int i = 0; i < mx_rtcp_count(o); ++i) {
    uint32_t v;
    if (!mx_rtcp_read_u32(r, &v))
      return MX_EFAIL;
    ij->jitter.push_back(v);
  }
  return 0;
}

int32_t unpack_sdes(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* sdes = static_cast<mx_rtcp_sdes*>(o);
  for (int i = 0; i < mx_rtcp_count(o) && mx_rtcp_reader_left(r) > 8; ++i) {
    uint32_t ssrc;
    uint8_t type, len;
    mx_rtcp_read_u32(r, &ssrc);
    mx_rtcp_read_u8(r, &type);
    mx_rtcp_read_u8(r, &len);
    if (mx_rtcp_reader_left(r) < len)
      return MX_EFAIL;
    if (type == 1 && sdes->items.size() <= 30)
      sdes->items.push_back({ssrc, std::string(reinterpret_cast<const char*>(r->p), len)});
    r->p += len;
    // Items end on a 32-bit boundary (counted from the item's type byte).
    int32_t skip = ((len + 2 + 3) & ~3) - (len + 2);
    if (mx_rtcp_reader_left(r) < skip)
      break;
    r->p += skip;
  }
  return 0;
}

int32_t unpack_bye(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* bye = static_cast<mx_rtcp_bye*>(o);
  for (int i = 0; i < mx_rtcp_count(o); ++i) {
    uint32_t v;
    if (!mx_rtcp_read_u32(r, &v))
      return MX_EFAIL;
    bye->ssrcs.push_back(v);
  }
  uint8_t len;
  if (mx_rtcp_read_u8(r, &len) && len > 0 && len <= mx_rtcp_reader_left(r)) {
    bye->reason.assign(reinterpret_cast<const char*>(r->p), len);
    r->p += len;
  }
  return 0;
}

int32_t unpack_app(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* app = static_cast<mx_rtcp_app*>(o);
  app->subtype = mx_rtcp_count(o);
  if (!mx_rtcp_read_u32(r, &app->ssrc) || !mx_rtcp_read_u32(r, &app->name))
    return MX_EFAIL;
  app->data.assign(r->p, r->end);
  r->p = r->end;
  return 0;
}

int32_t unpack_nack(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* n = static_cast<mx_rtcp_nack*>(o);
  if (!mx_rtcp_read_u32(r, &n->sender_ssrc) || !mx_rtcp_read_u32(r, &n->media_ssrc))
    return MX_EFAIL;
  bool any = false;
  while (mx_rtcp_reader_left(r) >= 4) {
    uint16_t pid, blp;
    mx_rtcp_read_u16(r, &pid);
    mx_rtcp_read_u16(r, &blp);
    any = true;
    n->lost.push_back(pid);
    for (int i = 0; i < 16; ++i) {
      if (blp & (1u << i))
        n->lost.push_back(static_cast<uint16_t>(pid + i + 1));
    }
  }
  return any ? MX_OK : MX_EFAIL;
}

int32_t pack_nack(mx_rtcp_object* o, mx_msg_writer* w, mx_msg*) {
  auto* n = static_cast<mx_rtcp_nack*>(o);
  if (mx_msg_writer_len(w) + 8 + 4 * n->items.size() > w->room)
    return MX_EFAIL;
  mx_msg_write_u32(w, n->sender_ssrc);
  mx_msg_write_u32(w, n->media_ssrc);
  for (auto& [pid, blp] : n->items) {
    mx_msg_write_u16(w, pid);
    mx_msg_write_u16(w, blp);
  }
  return 0;
}

int32_t unpack_fir(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* f = static_cast<mx_rtcp_fir*>(o);
  if (!mx_rtcp_read_u32(r, &f->sender_ssrc) || !mx_rtcp_read_u32(r, &f->media_ssrc))
    return MX_EFAIL;
  while (mx_rtcp_reader_left(r) >= 8) {
    mx_rtcp_fir::item it{};
    uint32_t rest;
    mx_rtcp_read_u32(r, &it.ssrc);
    mx_rtcp_read_u32(r, &rest);
    it.seq = static_cast<uint8_t>(rest >> 24);
    f->items.push_back(it);
  }
  return 0;
}

int32_t unpack_fb5(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* f = static_cast<mx_rtcp_fb5*>(o);
  return mx_rtcp_read_u32(r, &f->sender_ssrc) && mx_rtcp_read_u32(r, &f->media_ssrc) ? MX_OK
                                                                                     : MX_EFAIL;
}

int32_t xr_error(int type) {
  MX_LOGE("rtcp xr unpack(%d) error(%d).", type, -1);
  return MX_EFAIL;
}

int32_t unpack_xr(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* xr = static_cast<mx_rtcp_xr*>(o);
  if (!mx_rtcp_read_u32(r, &xr->ssrc))
    return MX_EFAIL;
  while (mx_rtcp_reader_left(r) > 4) {
    uint8_t bt, reserved;
    uint16_t words;
    mx_rtcp_read_u8(r, &bt);
    mx_rtcp_read_u8(r, &reserved);
    mx_rtcp_read_u16(r, &words);
    int32_t bytes = words * 4;
    if (bytes > mx_rtcp_reader_left(r))
      return MX_EFAIL;
    mx_rtcp_reader block{r->p, r->p + bytes};
    r->p += bytes;
    if (bt == 4) {
      if (words != 2)
        return xr_error(4);
      mx_rtcp_read_u32(&block, &xr->ntp_sec);
      mx_rtcp_read_u32(&block, &xr->ntp_frac);
      xr->has_rrtr = true;
    } else if (bt == 5) {
      for (int32_t i = 0; i < bytes / 12; ++i) {
        mx_rtcp_xr::dlrr d{};
        if (!mx_rtcp_read_u32(&block, &d.ssrc) || !mx_rtcp_read_u32(&block, &d.last_rr) ||
            !mx_rtcp_read_u32(&block, &d.delay))
          return xr_error(5);
        xr->dlrrs.push_back(d);
      }
    } else if (bt == 42) {
      for (int32_t i = 0; i < words / 4; ++i) {
        uint8_t b;
        uint32_t v;
        if (!mx_rtcp_read_u8(&block, &b) || !mx_rtcp_read_u24(&block, &v))
          return xr_error(42);
        xr->items42.push_back({static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 0xF), v});
      }
    }
  }
  return 0;
}

int32_t pack_xr(mx_rtcp_object* o, mx_msg_writer* w, mx_msg*) {
  auto* xr = static_cast<mx_rtcp_xr*>(o);
  if (!mx_msg_write_u32(w, xr->ssrc))
    return MX_EFAIL;
  if (xr->has_rrtr) {
    if (mx_msg_writer_len(w) + 4 > w->room)
      return MX_EFAIL;
    mx_msg_write_u8(w, 4);
    mx_msg_write_u8(w, 0);
    mx_msg_write_u16(w, 2);
    if (mx_msg_writer_len(w) + 8 > w->room) {
      MX_LOGE("rtcp xr pack rr error(%d).", -1);
      return MX_EFAIL;
    }
    mx_msg_write_u32(w, xr->ntp_sec);
    mx_msg_write_u32(w, xr->ntp_frac);
  }
  if (!xr->dlrrs.empty()) {
    if (mx_msg_writer_len(w) + 4 > w->room)
      return MX_EFAIL;
    mx_msg_write_u8(w, 5);
    mx_msg_write_u8(w, 0);
    mx_msg_write_u16(w, static_cast<uint16_t>(3 * xr->dlrrs.size()));
    if (mx_msg_writer_len(w) + 12 * xr->dlrrs.size() > w->room) {
      MX_LOGE("rtcp xr pack dlrr error(%d).", -1);
      return MX_EFAIL;
    }
    for (const auto& d : xr->dlrrs) {
      mx_msg_write_u32(w, d.ssrc);
      mx_msg_write_u32(w, d.last_rr);
      mx_msg_write_u32(w, d.delay);
    }
  }
  return 0;
}

mx_rtcp_handler g_types[256];
mx_rtcp_handler g_rtpfb[32];
std::once_flag g_tables_once;

void fill_tables() {
  g_types[195] = {195, 4, make_of<mx_rtcp_ij>, free_of<mx_rtcp_ij>, nullptr, unpack_ij};
  g_types[202] = {202, 8, make_of<mx_rtcp_sdes>, free_of<mx_rtcp_sdes>, nullptr, unpack_sdes};
  g_types[203] = {203, 4, make_of<mx_rtcp_bye>, free_of<mx_rtcp_bye>, nullptr, unpack_bye};
  g_types[204] = {204, 12, make_of<mx_rtcp_app>, free_of<mx_rtcp_app>, nullptr, unpack_app};
  g_types[205] = {205, 8, nullptr, nullptr, nullptr, nullptr};  // by FMT below
  g_types[207] = {207, 12, make_of<mx_rtcp_xr>, free_of<mx_rtcp_xr>, pack_xr, unpack_xr};
  g_rtpfb[1] = {205, 12, make_of<mx_rtcp_nack>, free_of<mx_rtcp_nack>, pack_nack, unpack_nack};
  g_rtpfb[4] = {205, 16, make_of<mx_rtcp_fir>, free_of<mx_rtcp_fir>, nullptr, unpack_fir};
  g_rtpfb[5] = {205, 8, make_of<mx_rtcp_fb5>, free_of<mx_rtcp_fb5>, nullptr, unpack_fb5};
  g_rtpfb[15] = mx_twcc_handler;
}

void free_object(mx_rtcp_object* o) {
  if (!o)
    return;
  const mx_rtcp_handler* h = mx_rtcp_handler_for(mx_rtcp_type(o), mx_rtcp_count(o));
  if (h && h->free)
    h->free(o);
}

mx_msg* new_compound_msg() {
  mx_msg* m = mx_msg_alloc();
  if (!m)
    return nullptr;
  m->family = kMxFramePacketFamily;
  m->id = kMxRtcpMsgId;
  m->name = "stream.rtcp";
  return m;
}

void chain_append(mx_msg** first, mx_msg** last, mx_msg* m) {
  m->flags |= MX_MSG_ENCODED;
  mx_msg_buffer(m)->next = nullptr;
  if (*last)
    mx_msg_buffer(*last)->next = mx_msg_buffer(m);
  else
    *first = m;
  *last = m;
}

void due_decision(mx_rtcp_session* s, const mx_frame_packet* p) {
  int64_t now = mx_transport_now_ms();
  bool key = p && p->key_frame && !(s->flags & MX_RTCP_AUDIO);
  int64_t t = key ? now + 100 : now;
  if (t < s->last_report + s->interval)
    return;
  if (key) {
    if (s->key_frame_mark)
      return;
    s->key_frame_mark = true;
  } else {
    s->key_frame_mark = false;
  }
  s->interval = 0;
}

}  // namespace

bool mx_rtcp_read_u8(mx_rtcp_reader* r, uint8_t* v) {
  if (r->end - r->p < 1)
    return false;
  *v = *r->p++;
  return true;
}
bool mx_rtcp_read_u16(mx_rtcp_reader* r, uint16_t* v) {
  if (r->end - r->p < 2)
    return false;
  *v = be16(r->p);
  r->p += 2;
  return true;
}
bool mx_rtcp_read_u24(mx_rtcp_reader* r, uint32_t* v) {
  if (r->end - r->p < 3)
    return false;
  *v = static_cast<uint32_t>(r->p[0]) << 16 | static_cast<uint32_t>(r->p[1]) << 8 | r->p[2];
  r->p += 3;
  return true;
}
bool mx_rtcp_read_u32(mx_rtcp_reader* r, uint32_t* v) {
  if (r->end - r->p < 4)
    return false;
  *v = be32(r->p);
  r->p += 4;
  return true;
}
int32_t mx_rtcp_reader_left(const mx_rtcp_reader* r) {
  return static_cast<int32_t>(r->end - r->p);
}

uint32_t mx_rtcp_header_word(uint8_t type, uint8_t count) {
  return 0x80000000u | static_cast<uint32_t>(count & 0x1F) << 24 |
         static_cast<uint32_t>(type) << 16;
}

void mx_rtcp_tables_init() {
  std::call_once(g_tables_once, fill_tables);
}

const mx_rtcp_handler* mx_rtcp_handler_for(uint8_t type, uint8_t fmt) {
  mx_rtcp_tables_init();
  const mx_rtcp_handler* h = type == 205 ? &g_rtpfb[fmt & 0x1F] : &g_types[type];
  return h->make ? h : nullptr;
}

void mx_rtcp_parsed_free(mx_rtcp_parsed* parsed) {
  if (!parsed)
    return;
  for (mx_rtcp_object* o : parsed->objects)
    free_object(o);
  delete parsed;
}

mx_rtcp_session* mx_rtcp_new(uint32_t ssrc, bool audio) {
  mx_rtcp_tables_init();
  auto* s = new (std::nothrow) mx_rtcp_session();
  if (!s)
    return nullptr;
  s->ssrc = ssrc;
  s->flags = audio ? MX_RTCP_AUDIO : MX_RTCP_VIDEO;
  s->interval = audio ? 500 : 50;
  s->last_report = mx_transport_now_ms();
  return s;
}

void mx_rtcp_reset(mx_rtcp_session* s) {
  if (!s)
    return;
  s->flags &= ~(MX_RTCP_SENDER_STATS | MX_RTCP_RECEIVER_STATS);
  s->packets_sent = 0;
  s->payload_sent = 0;
  mx_rate_free(s->payload_rate);
  s->payload_rate = nullptr;
  s->sender_info = {};
  s->block = {};
  free_object(s->xr);
  s->xr = nullptr;
  free_object(s->twcc);
  s->twcc = nullptr;
  for (mx_rtcp_object* o : s->queue)
    free_object(o);
  s->queue.clear();
}

void mx_rtcp_free(mx_rtcp_session* s) {
  if (!s)
    return;
  mx_rtcp_reset(s);
  delete s;
}

void mx_rtcp_on_sent(mx_rtcp_session* s, const mx_frame_packet* p) {
  if (!s || !p)
    return;
  int64_t now = mx_transport_now_ms();
  if (!(s->flags & MX_RTCP_SENDER_STATS)) {
    s->payload_rate = mx_rate_new(1000, 10, 8000);
    s->flags |= MX_RTCP_SENDER_STATS;
  }
  s->last_rtp_ts = p->rtp_time;
  s->last_capture_ms = p->capture_time;
  ++s->packets_sent;
  s->payload_sent += static_cast<uint32_t>(p->payload_len);
  if (s->payload_rate)
    mx_rate_add(s->payload_rate, p->payload_len, now);
  due_decision(s, p);
}

void mx_rtcp_on_received(mx_rtcp_session* s, const mx_frame_packet* p) {
  if (!s || !p)
    return;
  s->flags |= MX_RTCP_RECEIVER_STATS;
  due_decision(s, p);
}

int32_t mx_rtcp_build(mx_rtcp_session* s, mx_msg** out) {
  if (!s || !out)
    return MX_EFAIL;
  int64_t now = mx_transport_now_ms();
  if (now < s->last_report + s->interval)
    return 0;
  bool sender = s->flags & MX_RTCP_SENDER_STATS;
  bool receiver = s->flags & MX_RTCP_RECEIVER_STATS;
  if (!sender && !receiver)
    return 0;
  mx_msg* first = nullptr;
  mx_msg* last = nullptr;
  mx_msg* cur = nullptr;
  int32_t rc = 0;
  if (sender) {
    mx_ntp_time ntp = mx_time_now_ntp();
    uint32_t clock = (s->flags & MX_RTCP_AUDIO) ? 8 : 90;
    uint32_t elapsed = static_cast<uint32_t>(now) - s->last_capture_ms;
    s->sender_info = {s->ssrc,         ntp.seconds,
                      ntp.fraction,    s->last_rtp_ts + elapsed * clock,
                      s->packets_sent, s->payload_sent};
  }
  if (receiver)
    s->block = {s->ssrc, 0, 0, 0, 0};
  cur = new_compound_msg();
  if (!cur)
    return MX_EFAIL;
  {
    mx_msg_writer w;
    mx_msg_writer_init(&w, mx_msg_pos(cur));
    uint8_t type = sender ? 200 : 201;
    uint8_t count = receiver ? 1 : 0;
    uint32_t body = (sender ? 24 : 4) + (receiver ? 24 : 0);
    mx_msg_write_u32(&w, mx_rtcp_header_word(type, count) | (body / 4));
    if (sender) {
      const mx_rtcp_sender_info& si = s->sender_info;
      for (uint32_t v : {si.ssrc, si.ntp_sec, si.ntp_frac, si.rtp_ts, si.packets, si.octets})
        mx_msg_write_u32(&w, v);
    } else {
      mx_msg_write_u32(&w, s->ssrc);
    }
    if (receiver) {
      mx_msg_write_u32(&w, s->block.ssrc);
      for (int i = 0; i < 5; ++i)
        mx_msg_write_u32(&w, 0);  // lost, highest sequence, jitter, LSR and DLSR are not kept
    }
    cur->sub = type;
  }
  bool cur_has_packets = true;
  while (!s->queue.empty()) {
    mx_rtcp_object* o = s->queue.front();
    const mx_rtcp_handler* h = mx_rtcp_handler_for(mx_rtcp_type(o), mx_rtcp_count(o));
    if (!h || !h->pack) {
      s->queue.pop_front();
      free_object(o);
      continue;
    }
    if (!cur) {
      cur = new_compound_msg();
      cur_has_packets = false;
      if (!cur) {
        MX_LOGW("not enough memory for rtcp msg.");
        rc = -1;
        break;
      }
    }
    if (mx_msg_room(cur) < static_cast<uint32_t>(h->min_body + 4)) {
      chain_append(&first, &last, cur);
      cur = nullptr;
      continue;
    }
    mx_buffer_pos* pos = mx_msg_pos(cur);
    uint8_t* start = pos->write;
    mx_msg_writer w;
    mx_msg_writer_init(&w, pos);
    mx_msg_write_u32(&w, 0);
    mx_msg_writer body;
    mx_msg_writer_init(&body, pos);
    if (h->pack(o, &body, cur) != 0) {
      pos->write = start;
      if (cur_has_packets) {
        chain_append(&first, &last, cur);
        cur = nullptr;
        continue;  // the object again, in a new message
      }
      MX_LOGW("rtcp(%d:%d) pack failed, maybe too big!", mx_rtcp_type(o), mx_rtcp_count(o));
    } else {
      uint32_t len = mx_msg_writer_len(&body);
      uint32_t word = 0x80000000u | (o->header & 0x3F000000u) |
                      static_cast<uint32_t>(mx_rtcp_type(o)) << 16 | (len / 4);
      put32(start, word);
      cur_has_packets = true;
    }
    s->queue.pop_front();
    free_object(o);
  }
  if (cur) {
    if (cur_has_packets)
      chain_append(&first, &last, cur);
    else
      mx_msg_unref(cur);
  }
  *out = first;
  s->last_report = now;
  int64_t base = 500;
  if (!(s->flags & MX_RTCP_AUDIO)) {
    int64_t h = 500;
    int32_t r = sender && s->payload_rate ? mx_rate_get(s->payload_rate, now) : 0;
    if (sender && r >= 1000)
      h = 360000 / (r / 1000);
    base = h < 50 ? h : 50;
  }
  s->interval = base * (mx_rand() % 3) / 2;
  return rc;
}

int32_t mx_rtcp_parse(mx_frame_packet* p) {
  if (!p || !p->message)
    return MX_EFAIL;
  const uint8_t* d = mx_msg_data(p->message);
  int64_t len = mx_msg_len(p->message);
  if (len < 5)
    return MX_EFAIL;
  if (d[1] == 206)
    return 0;
  if (!p->rtcp) {
    p->rtcp = new (std::nothrow) mx_rtcp_parsed();
    if (!p->rtcp)
      return MX_EFAIL;
  }
  mx_rtcp_parsed* out = p->rtcp;
  int64_t off = 0;
  uint8_t type = d[1];
  if (type == 200 || type == 201) {
    int64_t plen = (be16(d + 2) + 1) * 4;
    if (plen > len)
      return MX_EFAIL;
    int64_t at = 4;
    if (type == 200) {
      if (plen - at < 24)
        return MX_EFAIL;
      mx_rtcp_sender_info& si = out->sender_info;
      uint32_t* f[] = {&si.ssrc, &si.ntp_sec, &si.ntp_frac, &si.rtp_ts, &si.packets, &si.octets};
      for (int i = 0; i < 6; ++i)
        *f[i] = be32(d + at + 4 * i);
      out->has_sender_info = true;
      at += 24;
    }
    int count = d[0] & 0x1F;
    if (count > 0) {
      if (type == 200) {
        out->reporter_ssrc = out->sender_info.ssrc;
      } else {
        if (plen - at < 4)
          return MX_EFAIL;
        out->reporter_ssrc = be32(d + at);
        at += 4;
      }
      for (int i = 0; i < count; ++i) {
        if (plen - at < 24)
          return MX_EFAIL;
        const uint8_t* b = d + at;
        out->blocks.push_back({be32(b), be32(b + 8), be32(b + 12), be32(b + 16), be32(b + 20)});
        at += 24;
      }
    }
    off = plen;
  }
  while (len - off > 4) {
    const uint8_t* h = d + off;
    int64_t plen = (be16(h + 2) + 1) * 4;
    if (off + plen > len)
      return MX_EFAIL;
    off += plen;
    uint8_t t = h[1];
    uint8_t count = h[0] & 0x1F;
    if (t == 206)
      continue;
    const mx_rtcp_handler* hd = mx_rtcp_handler_for(t, count);
    int32_t body = static_cast<int32_t>(plen - 4);
    if (!hd || !hd->unpack || body < hd->min_body)
      continue;
    mx_rtcp_object* o = hd->make(be32(h), body);
    if (!o)
      return MX_ERTP_MEM;
    mx_rtcp_reader r{h + 4, h + plen};
    int32_t rc = hd->unpack(o, &r);
    if (rc != 0) {
      hd->free(o);
      return rc;
    }
    out->objects.push_back(o);
  }
  return 0;
}

int32_t mx_rtcp_queue_nack(mx_rtcp_session* s, const uint16_t* lost, int32_t n) {
  if (!s || !lost || n <= 0)
    return MX_EFAIL;
  auto* nack = static_cast<mx_rtcp_nack*>(make_of<mx_rtcp_nack>(mx_rtcp_header_word(205, 1), 0));
  if (!nack)
    return MX_EFAIL;
  nack->sender_ssrc = 0;
  nack->media_ssrc = s->ssrc;
  for (int32_t i = 0; i < n; ++i) {
    uint16_t t = lost[i];
    if (!nack->items.empty()) {
      auto& [pid, blp] = nack->items.back();
      uint16_t d = static_cast<uint16_t>(t - pid);
      if (d >= 1 && d <= 16) {
        blp = static_cast<uint16_t>(blp | 1u << (d - 1));
        continue;
      }
    }
    nack->items.emplace_back(t, 0);
  }
  s->queue.push_front(nack);
  s->interval = 0;
  return 0;
}

int32_t mx_rtcp_xr_set_rrtr(mx_rtcp_session* s, uint32_t ntp_sec, uint32_t ntp_frac) {
  if (!s)
    return MX_EFAIL;
  if (!s->xr) {
    s->xr = static_cast<mx_rtcp_xr*>(make_of<mx_rtcp_xr>(mx_rtcp_header_word(207, 0), 0));
    if (!s->xr)
      return MX_EFAIL;
    s->xr->ssrc = s->ssrc;
  }
  s->xr->has_rrtr = true;
  s->xr->ntp_sec = ntp_sec;
  s->xr->ntp_frac = ntp_frac;
  return 0;
}

int32_t mx_rtcp_xr_add_dlrr(mx_rtcp_session* s, uint32_t ssrc, uint32_t last_rr, uint32_t delay) {
  if (!s)
    return MX_EFAIL;
  if (!s->xr) {
    s->xr = static_cast<mx_rtcp_xr*>(make_of<mx_rtcp_xr>(mx_rtcp_header_word(207, 0), 0));
    if (!s->xr)
      return MX_EFAIL;
    s->xr->ssrc = s->ssrc;
  }
  if (s->xr->dlrrs.size() >= 32)
    return MX_EFAIL;
  s->xr->dlrrs.push_back({ssrc, last_rr, delay});
  return 0;
}

void mx_rtcp_xr_flush(mx_rtcp_session* s) {
  if (!s || !s->xr)
    return;
  s->queue.push_back(s->xr);
  s->xr = nullptr;
}

void mx_rtcp_free_chain(mx_msg* m) {
  while (m) {
    mx_msg* next = mx_msg_next(m);
    mx_buffer* b = mx_msg_buffer(m);
    b->next = nullptr;
    mx_msg_unref(m);
    m = next;
  }
}
