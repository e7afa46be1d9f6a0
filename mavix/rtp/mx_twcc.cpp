#include "rtp/mx_twcc.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"

namespace {

constexpr int64_t kRefPeriodUs = (int64_t{1} << 24) * 64000;
constexpr int32_t kMaxRun = 255;  // a run closes here and goes on in a new chunk

// Per-packet log sites: every call at level D, else every hundredth.
bool rate_limited(std::atomic<uint32_t>* counter, int level) {
  uint32_t n = counter->fetch_add(1, std::memory_order_relaxed);
  return mx_log_enabled(level) || n % 100 == 0;
}

uint16_t run_chunk(uint8_t status, int32_t run) {
  return static_cast<uint16_t>((status & 3) << 13 | (run & 0x1FFF));
}

uint16_t one_bit_chunk(const uint8_t* st, int32_t n) {
  uint16_t c = 0x8000;
  for (int32_t i = 0; i < n && i < 14; ++i)
    c = static_cast<uint16_t>(c | (st[i] & 1) << (13 - i));
  return c;
}

uint16_t two_bit_chunk(const uint8_t* st, int32_t n) {
  uint16_t c = 0xC000;
  for (int32_t i = 0; i < n && i < 7; ++i)
    c = static_cast<uint16_t>(c | (st[i] & 3) << (12 - 2 * i));
  return c;
}

void recompute_marks(mx_twcc_feedback* fb) {
  fb->all_equal = true;
  fb->has_two = false;
  for (int i = 0; i < fb->npending; ++i) {
    if (fb->pending[i] != fb->pending[0])
      fb->all_equal = false;
    if (fb->pending[i] == 2)
      fb->has_two = true;
  }
}

int32_t add_status(mx_twcc_feedback* fb, uint8_t v) {
  int32_t c = fb->npending;
  if (fb->status_count == 0xFFFF)
    return MX_EFAIL;
  if (fb->size + v + (c == 0 ? 2 : 0) > 262144)
    return MX_EFAIL;
  auto keep = [fb](uint8_t x) {
    if (fb->npending == 0)
      fb->size += 2;
    if (fb->npending < 14)
      fb->pending[fb->npending] = x;
    ++fb->npending;
  };
  if (c < 7 || (c <= 13 && v != 2 && !fb->has_two)) {
    keep(v);
  } else if (fb->all_equal && v == fb->pending[0] && c < kMaxRun) {
    ++fb->npending;  // the run grows; only the first fourteen are stored
  } else {
    if (fb->all_equal) {
      fb->chunks.push_back(run_chunk(fb->pending[0], c));
      fb->npending = 0;
    } else if (c == 14) {
      fb->chunks.push_back(one_bit_chunk(fb->pending, 14));
      fb->npending = 0;
    } else {
      fb->chunks.push_back(two_bit_chunk(fb->pending, 7));
      for (int i = 7; i < c; ++i)
        fb->pending[i - 7] = fb->pending[i];
      fb->npending = static_cast<uint8_t>(c - 7);
    }
    fb->size += 2;
    recompute_marks(fb);
    keep(v);
  }
  if (v == 2)
    fb->has_two = true;
  fb->all_equal = fb->all_equal && v == fb->pending[0];
  ++fb->status_count;
  return 0;
}

mx_twcc_feedback* start_feedback(mx_rtcp_session* s, const mx_frame_packet* p) {
  auto* fb = new (std::nothrow) mx_twcc_feedback();
  if (!fb)
    return nullptr;
  fb->header = mx_rtcp_header_word(205, 15);
  fb->sender_ssrc = 0;
  fb->media_ssrc = s->ssrc;
  fb->fb_count = s->feedback_count++;
  fb->base_seq = p->transport_seq;
  int64_t t = static_cast<int64_t>(p->message->recv_time_us % kRefPeriodUs);
  fb->ref_time = static_cast<uint32_t>(t / 64000);
  fb->last_us = static_cast<int64_t>(fb->ref_time) * 64000;
  return fb;
}

mx_rtcp_object* twcc_make(uint32_t header, int32_t) {
  auto* fb = new (std::nothrow) mx_twcc_feedback();
  if (fb)
    fb->header = header;
  return fb;
}

void twcc_free(mx_rtcp_object* o) {
  delete static_cast<mx_twcc_feedback*>(o);
}

int32_t twcc_pack(mx_rtcp_object* o, mx_msg_writer* w, mx_msg*) {
  auto* fb = static_cast<mx_twcc_feedback*>(o);
  uint32_t need = static_cast<uint32_t>((fb->size + 19) & ~3);
  if (mx_msg_writer_len(w) + need > w->room)
    return MX_EFAIL;
  uint32_t start = mx_msg_writer_len(w);
  bool ok = mx_msg_write_u32(w, fb->sender_ssrc) && mx_msg_write_u32(w, fb->media_ssrc) &&
            mx_msg_write_u16(w, fb->base_seq) && mx_msg_write_u16(w, fb->status_count) &&
            mx_msg_write_u24(w, fb->ref_time) && mx_msg_write_u8(w, fb->fb_count);
  for (uint16_t c : fb->chunks)
    ok = ok && mx_msg_write_u16(w, c);
  if (fb->npending > 0) {
    uint16_t c;
    if (fb->all_equal)
      c = run_chunk(fb->pending[0], fb->npending);
    else if (fb->npending > 7)
      c = one_bit_chunk(fb->pending, fb->npending);
    else
      c = two_bit_chunk(fb->pending, fb->npending);
    ok = ok && mx_msg_write_u16(w, c);
  }
  for (const mx_twcc_delta& d : fb->deltas) {
    if (d.ticks >= 0 && d.ticks <= 255)
      ok = ok && mx_msg_write_u8(w, static_cast<uint8_t>(d.ticks));
    else
      ok = ok && mx_msg_write_u16(w, static_cast<uint16_t>(d.ticks));
  }
  while (ok && (mx_msg_writer_len(w) - start) % 4)
    ok = mx_msg_write_u8(w, 0);
  return ok ? MX_OK : MX_EFAIL;
}

int32_t twcc_unpack(mx_rtcp_object* o, mx_rtcp_reader* r) {
  auto* fb = static_cast<mx_twcc_feedback*>(o);
  if (mx_rtcp_reader_left(r) < 16)
    return MX_EFAIL;
  mx_rtcp_read_u32(r, &fb->sender_ssrc);
  mx_rtcp_read_u32(r, &fb->media_ssrc);
  mx_rtcp_read_u16(r, &fb->base_seq);
  mx_rtcp_read_u16(r, &fb->status_count);
  mx_rtcp_read_u24(r, &fb->ref_time);
  mx_rtcp_read_u8(r, &fb->fb_count);
  fb->last_us = static_cast<int64_t>(fb->ref_time) * 64000;
  if (fb->status_count == 0) {
    MX_LOGW("empty feedback messages not allowed.");
    return MX_EFAIL;
  }
  std::vector<uint8_t> statuses;
  statuses.reserve(fb->status_count + 14);
  while (statuses.size() < fb->status_count) {
    uint16_t c;
    if (!mx_rtcp_read_u16(r, &c)) {
      MX_LOGE("transfb packet count(%d) error.", fb->status_count);
      return MX_EFAIL;
    }
    fb->chunks.push_back(c);
    if (!(c & 0x8000)) {
      size_t missing = fb->status_count - statuses.size();
      size_t run = std::min<size_t>(c & 0x1FFF, missing);
      statuses.insert(statuses.end(), run, static_cast<uint8_t>((c >> 13) & 3));
    } else if (c & 0x4000) {
      for (int i = 0; i < 7; ++i)
        statuses.push_back(static_cast<uint8_t>((c >> (12 - 2 * i)) & 3));
    } else {
      for (int i = 0; i < 14; ++i)
        statuses.push_back(static_cast<uint8_t>((c >> (13 - i)) & 1));
    }
  }
  // Statuses a vector carries past the status count stand for no packet.
  for (size_t i = 0; i < fb->status_count; ++i) {
    uint8_t st = statuses[i];
    if (st == 0)
      continue;
    if (st == 3) {
      MX_LOGE("transfb error while parsing chunk(%d).", static_cast<int>(i));
      return MX_EFAIL;
    }
    if (mx_rtcp_reader_left(r) < st) {
      MX_LOGE("buffer overflow while parsing packet.");
      return MX_EFAIL;
    }
    int16_t delta;
    if (st == 1) {
      uint8_t b;
      mx_rtcp_read_u8(r, &b);
      delta = b;
    } else {
      uint16_t x;
      mx_rtcp_read_u16(r, &x);
      delta = static_cast<int16_t>(x);
    }
    fb->deltas.push_back({static_cast<uint16_t>(fb->base_seq + i), delta});
    fb->last_us += static_cast<int64_t>(delta) * 250;
  }
  r->p = r->end;  // the padding
  return 0;
}

std::atomic<uint32_t> g_log_delta{0};
std::atomic<uint32_t> g_log_handle{0};
std::atomic<uint32_t> g_log_item{0};

}  // namespace

const mx_rtcp_handler mx_twcc_handler = {205, 16, twcc_make, twcc_free, twcc_pack, twcc_unpack};

void mx_rtcp_twcc_flush(mx_rtcp_session* s) {
  if (!s || !s->twcc)
    return;
  if (s->twcc->status_count == 0)
    delete s->twcc;  // nothing in it that a peer would accept
  else
    s->queue.push_back(s->twcc);
  s->twcc = nullptr;
  s->interval = 0;
}

int32_t mx_rtcp_twcc_add(mx_rtcp_session* s, const mx_frame_packet* p) {
  if (!s || !p || !p->message)
    return MX_EFAIL;
  if (!s->twcc) {
    s->twcc = start_feedback(s, p);
    if (!s->twcc)
      return MX_EFAIL;
  }
  mx_twcc_feedback* fb = s->twcc;
  if (fb->size + 26 > 1472) {
    mx_rtcp_twcc_flush(s);
    return MX_EFAIL;
  }
  int64_t t = static_cast<int64_t>(p->message->recv_time_us % kRefPeriodUs);
  int64_t d = ((t - fb->last_us) % kRefPeriodUs + kRefPeriodUs) % kRefPeriodUs;
  if (d > kRefPeriodUs / 2)
    d -= kRefPeriodUs;
  int64_t ticks = d >= 0 ? (d + 125) / 250 : -((-d + 125) / 250);
  if (ticks < -32768 || ticks > 32767) {
    if (rate_limited(&g_log_delta, 2))
      MX_LOGE(
          "transfb delta value too large ( >= 2^16 ticks ), delta = %lld, delta_full = %lld, "
          "ts_recv = %lld, last_ts = %lld.",
          static_cast<long long>(static_cast<int16_t>(ticks)), static_cast<long long>(ticks),
          static_cast<long long>(t), static_cast<long long>(fb->last_us));
    mx_rtcp_twcc_flush(s);
    return MX_EFAIL;
  }
  uint16_t seq = p->transport_seq;
  uint16_t next = static_cast<uint16_t>(fb->base_seq + fb->status_count);
  if (fb->status_count > 0) {
    if (mx_seq16_newer(seq, static_cast<uint16_t>(next + 255))) {
      mx_rtcp_twcc_flush(s);
      return MX_EINVAL;
    }
    if (!mx_seq16_newer(seq, static_cast<uint16_t>(next - 1)))
      return 0;
    for (uint16_t m = next; m != seq; ++m) {
      if (add_status(fb, 0) != 0) {
        mx_rtcp_twcc_flush(s);
        return MX_EFAIL;
      }
    }
  }
  uint8_t status = ticks >= 0 && ticks <= 255 ? 1 : 2;
  if (add_status(fb, status) != 0) {
    mx_rtcp_twcc_flush(s);
    return MX_EFAIL;
  }
  fb->deltas.push_back({seq, static_cast<int16_t>(ticks)});
  fb->last_us += ticks * 250;
  fb->size += status;
  return 0;
}

void mx_twcc_ack_items(const mx_twcc_feedback* fb, std::vector<mx_twcc_ack>* out) {
  if (!fb || !out)
    return;
  if (rate_limited(&g_log_handle, 5))
    MX_LOGD("handle rtcp twcc_feedback.");
  size_t from = out->size();
  int64_t t = static_cast<int64_t>(fb->ref_time) * 64;
  for (const mx_twcc_delta& d : fb->deltas) {
    t += d.ticks / 4;
    if (rate_limited(&g_log_item, 5))
      MX_LOGD(
          "[TWCC recv delta %d, seq = %d, reference time = %u, delta ticks = %d, len = %u, "
          "npacket = %u, recv_ts = %llu.]",
          d.ticks / 4, d.seq, fb->ref_time, d.ticks, static_cast<unsigned>(fb->deltas.size()),
          static_cast<unsigned>(fb->status_count), static_cast<unsigned long long>(t));
    out->push_back({d.seq, static_cast<uint64_t>(t)});
  }
  std::stable_sort(
      out->begin() + static_cast<long>(from), out->end(),
      [](const mx_twcc_ack& a, const mx_twcc_ack& b) { return a.receive_ms < b.receive_ms; });
}
