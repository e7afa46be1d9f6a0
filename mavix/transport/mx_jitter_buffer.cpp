#include "transport/mx_jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mx_log.h"
#include "base/mx_rate.h"
#include "base/mx_signal.h"
#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "core/mx_thread_pool.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_packet_buffer.h"
#include "transport/mx_qoe.h"

namespace {

enum JbufVerdict { kJbufReleased, kJbufHeld, kJbufHandled };

using JbufOut = std::vector<mx_frame_packet*>;

// Capture-time difference a - b, one less across the low wrap the senders' clocks start at.
int64_t jbuf_cap_diff(uint32_t a, uint32_t b) {
  int64_t d = static_cast<int32_t>(a - b);
  if (b < 5001 && a < b)
    d -= 1;
  return d;
}

bool jbuf_newer16(uint16_t a, uint16_t b) {
  return mx_seq16_newer(a, b);
}

int32_t jbuf_kind(const mx_frame_packet* p) {
  return mx_frame_packet_media_kind(p);  // 0 video, 1 audio, 2 other
}

void jbuf_clear_fec(mx_jitter_buffer* jb, int32_t slot) {
  if (slot < 0 || slot >= kMxJbufFecSlots)
    return;
  memset(&jb->fec[slot], 0, sizeof(mx_jbuf_fec_slot));
  MX_LOGD("fec state cleared. gop_idx = %d.", slot);
}

// Start-up end and FEC slot clean-ups that have come due.
void jbuf_run_due(mx_jitter_buffer* jb, int64_t now) {
  if (jb->startup && jb->startup_end && now >= jb->startup_end) {
    jb->startup = false;
    MX_LOGI("start-up period ended.");
  }
  for (size_t i = 0; i < jb->cleanups.size();) {
    if (jb->cleanups[i].first <= now) {
      jbuf_clear_fec(jb, jb->cleanups[i].second);
      jb->cleanups.erase(jb->cleanups.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void jbuf_release(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t t, JbufOut* out);
void jbuf_place(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out);

// Sound packets dropped as off their stream (its numbering, or its clock): counted, logged at
// most once in 5 s.
void jbuf_count_dropped(mx_jitter_buffer* jb, const mx_frame_packet* p, size_t n, int64_t t) {
  jb->strays_dropped += n;
  if (jb->stray_logged < 0 || t - jb->stray_logged >= 5000) {
    jb->stray_logged = t;
    MX_LOGW(
        "audio pkt far off the stream's numbering dropped. seq = %u, stream seq = %u, "
        "ssrc = %u, dropped = %llu.",
        p->seq, static_cast<uint32_t>(jb->audio_head_seq), p->ssrc,
        static_cast<unsigned long long>(jb->strays_dropped));
  }
}

void jbuf_drop_held(mx_jitter_buffer* jb, std::vector<mx_frame_packet*>* held, int64_t t) {
  if (held->empty())
    return;
  jbuf_count_dropped(jb, held->front(), held->size(), t);
  for (mx_frame_packet* q : *held)
    mx_frame_packet_unref(q);
  held->clear();
}

// The sound held aside as off its numbering is dropped.
void jbuf_drop_strays(mx_jitter_buffer* jb, int64_t t) {
  jbuf_drop_held(jb, &jb->strays, t);
}

JbufVerdict jbuf_release_rule(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t t, JbufOut* out) {
  int32_t kind = jbuf_kind(p);
  int64_t wait = kind == 0 ? 2000 : kind == 1 ? 80 : 50;
  if (!jb->has_qoe)
    MX_LOGD("check failed: qoe. ");
  mx_frame_packet* last = jb->last;
  uint16_t seq = static_cast<uint16_t>(p->seq);
  // A key frame after a run of other frames: what lies before it is not waited for.
  bool jump = false;
  if (last && kind == 0 && p->key_frame && !last->key_frame &&
      static_cast<uint16_t>(seq - jb->key_jump_seq) >= 31 &&
      jbuf_newer16(seq, static_cast<uint16_t>(last->seq))) {
    jb->key_jump_seq = seq;
    jump = true;
  }
  mx_jbuf_fec_slot* slot = nullptr;
  if (kind == 0) {
    int32_t index = (p->gop_index % 10) * 256 + p->frame_index;
    slot = &jb->fec[index];
    if (!slot->cleanup) {
      slot->cleanup = 1;
      jb->cleanups.emplace_back(t + 5000, index);
    }
    slot->present[p->fec_index] = 1;
    if (!slot->sufficient && p->fec_source_count > 0) {
      int marked = 0;
      for (int i = 0; i < p->fec_total; ++i)
        marked += slot->present[i];
      if (marked >= p->fec_source_count) {
        slot->sufficient = 1;
        MX_LOGD("ready to send fec packet, gop_idx = %hhu, frm_idx = %hhu,ssrc = %u.", p->gop_index,
                p->frame_index, p->ssrc);
      }
    }
  }
  if (last && !jump && !jbuf_newer16(seq, static_cast<uint16_t>(last->seq)))
    return kJbufHandled;
  bool follows = last && seq == static_cast<uint16_t>(last->seq + 1);
  bool sufficient = slot && slot->sufficient;
  // Sound that is concealed downstream plays on: waiting for the resend would silence all of it
  // and leave its delay raised long after.
  const bool concealed = kind == 1 && jb->conceals_audio;
  if (!jump && !sufficient && !concealed && kind != 2 && p->qoe_mark == 0 && !jb->flush &&
      jb->released_once && !follows && last && t - last->output_time < wait) {
    if (jb->max_latency < 60)
      jb->max_latency = 60;
    jb->raised_to_60 = true;
    jb->last_discontinuity = t;
    MX_LOGD("send pkt failed due to pkt discontinuous. put back to buf.  seq = %u", p->seq);
    return kJbufHeld;
  }
  if (sufficient && last && !follows)
    MX_LOGD("pkt is dropped due to fec is sufficient. drop seq = %hu - %hu, ssrc = %u.",
            static_cast<uint16_t>(last->seq + 1), static_cast<uint16_t>(seq - 1), p->ssrc);
  if (last && t - last->output_time >= wait && kind == 0 && !last->key_frame) {
    MX_LOGW("retranmission timed out. flush packets in jitter buffer and apply for keyframe.");
    jb->flush = true;
  }
  jbuf_release(jb, p, t, out);
  return kJbufReleased;
}

void jbuf_release(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t t, JbufOut* out) {
  const int32_t kind = jbuf_kind(p);
  mx_frame_packet_unref(jb->last);
  jb->last = mx_frame_packet_ref(p);
  int64_t real = t - p->arrival_time - p->jitter_delay;
  if (jb->hooks.report_delay && kind != 2)
    jb->hooks.report_delay(jb->hooks.context, p->ssrc, kind == 0 ? 3 : 4, real);
  jb->avg_delay_diff =
      0.005 * (static_cast<double>(real) - jb->max_latency) + 0.995 * jb->avg_delay_diff;
  if (jb->hooks.av_delta)
    jb->av_cap_delta = static_cast<double>(jb->hooks.av_delta(jb->hooks.context, p));
  MX_LOGD(
      "Jitter Buffer OUT: seq = %u, seq_trans = %u, jbuf_real_delay = %lld, "
      "diff_from_target_delay = %5.1f, capture_ts = %d, jitter_buf_out_ts = %d, "
      "fec[idx/src/total/is_fec]=[%hhu/%hhu/%hhu/%hhu], keyfrm = %hhu , ssrc = %u , "
      "av_cap_ts_delta = %f, frm[gop/idx]= [%hhu / %hhu].",
      p->seq, p->transport_seq, static_cast<long long>(real), jb->avg_delay_diff,
      static_cast<int32_t>(p->capture_time), static_cast<int32_t>(t), p->fec_index,
      p->fec_source_count, p->fec_total, p->fec_packet, p->key_frame, p->ssrc, jb->av_cap_delta,
      p->gop_index, p->frame_index);
  p->output_time = t;
  jb->last_release_time = t;
  jb->last_release_capture = p->capture_time;
  jb->released_once = true;
  out->push_back(mx_frame_packet_ref(p));
}

mx_frame_packet* jbuf_front(mx_jitter_buffer* jb) {
  int32_t status = 0;
  return mx_packet_buffer_at(jb->ring, 0, &status);
}

void jbuf_pop_front(mx_jitter_buffer* jb) {
  mx_frame_packet* p = nullptr;
  mx_packet_buffer_pop(jb->ring, &p);
  mx_frame_packet_unref(p);
}

void jbuf_buffer(mx_jitter_buffer* jb, mx_frame_packet* p) {
  uint16_t seq = static_cast<uint16_t>(p->seq);
  MX_LOGD("[Jitter] no direct out. put pkt to buffer. rtp_seq = %u", p->seq);
  if (mx_frame_packet* old = mx_packet_buffer_find(jb->ring, seq)) {
    mx_frame_packet_unref(old);
    MX_LOGD("[Jitter] find old pkt in buffer, do not insert again. rtp_seq = %u", p->seq);
    return;
  }
  mx_packet_buffer_insert(jb->ring, seq, static_cast<uint32_t>(p->arrival_time), p);
}

void jbuf_emit(mx_jitter_buffer* jb, JbufOut* out) {
  for (mx_frame_packet* p : *out) {
    if (jb->hooks.emit)
      jb->hooks.emit(jb->hooks.context, p);
    mx_frame_packet_unref(p);
  }
  out->clear();
}

// How many numbers sound packet P comes after its stream's newest packet (negative: before).
int16_t jbuf_audio_ahead(const mx_jitter_buffer* jb, const mx_frame_packet* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p->seq - jb->audio_head_seq));
}

// Whether sound packet P lies far off its stream's numbering, whose newest packet is H: numbered
// far after H, or before it although captured after it (a resend or a packet come out of order
// keeps its capture time).
bool jbuf_off_numbering(const mx_jitter_buffer* jb, const mx_frame_packet* p) {
  const int16_t ahead = jbuf_audio_ahead(jb, p);
  if (ahead > kMxJbufAudioJumpMost)
    return true;
  return ahead <= 0 && mx_seq32_newer(p->capture_time, jb->audio_head_capture);
}

// How far ahead of its stream's clock sound packet P was captured, as it comes at `now` (ms;
// negative: behind it, as a late packet is).
int64_t jbuf_audio_lead(const mx_jitter_buffer* jb, const mx_frame_packet* p, int64_t now) {
  return jbuf_cap_diff(p->capture_time, jb->audio_clock_capture) - (now - jb->audio_clock_at);
}

// The stream is taken as of sound packet Q, come at `at`: its newest packet and its clock.
void jbuf_audio_take(mx_jitter_buffer* jb, const mx_frame_packet* q, int64_t at) {
  jb->audio_head_set = true;
  jb->audio_head_seq = static_cast<uint16_t>(q->seq);
  jb->audio_head_capture = q->capture_time;
  jb->audio_clock_set = true;
  jb->audio_clock_capture = q->capture_time;
  jb->audio_clock_at = at;
}

// The sound stream goes on from a run held aside: it leaves, in order, and its last packet
// becomes the stream's newest and its clock.
void jbuf_go_on_from(mx_jitter_buffer* jb,
                     std::vector<mx_frame_packet*>* held,
                     int64_t now,
                     JbufOut* out) {
  std::vector<mx_frame_packet*> run;
  run.swap(*held);
  for (mx_frame_packet* q : run)
    jbuf_release(jb, q, now, out);
  jbuf_audio_take(jb, run.back(), now);
  for (mx_frame_packet* q : run)
    mx_frame_packet_unref(q);
}

// P, off its stream's numbering, joins the packets held aside when it is numbered just after
// them (else they are dropped and it starts anew). Enough of them in a row are the sender's
// numbering restarted: what is buffered of the old numbering leaves, then they do, and the
// stream goes on from them.
void jbuf_stray(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out) {
  if (!jb->strays.empty() &&
      static_cast<uint16_t>(p->seq) != static_cast<uint16_t>(jb->strays.back()->seq + 1))
    jbuf_drop_strays(jb, now);
  jb->strays.push_back(mx_frame_packet_ref(p));
  if (jb->strays.size() < kMxJbufAudioRestartRun)
    return;
  // A run the stream's clock bears out (begun after its newest packet was captured, not far
  // ahead of the clock) is followed at once. Any other (copies of what came, forged ones from
  // the future) is followed only once the numbering it would leave has gone silent a while.
  const bool borne_out =
      mx_seq32_newer(jb->strays.front()->capture_time, jb->audio_head_capture) &&
      (!jb->audio_clock_set || jbuf_audio_lead(jb, p, now) <= kMxJbufAudioEarlyMost);
  if (!borne_out && now - jb->strays.front()->arrival_time < kMxJbufAudioEarlyMost)
    return;
  MX_LOGI("audio pkt numbering restarted. seq = %u - %u, last seq = %u, ssrc = %u.",
          jb->strays.front()->seq, p->seq, static_cast<uint32_t>(jb->audio_head_seq), p->ssrc);
  while (mx_frame_packet* q = jbuf_front(jb)) {
    jbuf_release_rule(jb, q, now, out);
    mx_frame_packet_unref(q);
    jbuf_pop_front(jb);
  }
  // The numbering left is watched: forged packets may have been taken for a restart.
  jbuf_drop_held(jb, &jb->audio_left_run, now);
  jb->audio_left_set = true;
  jb->audio_left_seq = jb->audio_head_seq;
  jb->audio_left_capture = jb->audio_head_capture;
  jb->audio_left_seen = now;
  jbuf_go_on_from(jb, &jb->strays, now, out);
}

// Whether P is numbered just after the packet (seq, capture) and captured no more than a packet
// after it: the two are of one stream, whatever its clock says.
bool jbuf_audio_goes_on(uint16_t seq, uint32_t capture, const mx_frame_packet* p) {
  if (static_cast<uint16_t>(p->seq) != static_cast<uint16_t>(seq + 1))
    return false;
  const int64_t d = jbuf_cap_diff(p->capture_time, capture);
  return d >= 0 && d <= kMxJbufAudioNextMost;
}

// P moved the stream on: the clock follows it where it agrees (a late packet too, the road's
// delay may have grown) or where P goes on from the packet before it (`goes_on`: the sender's
// stamps stepped, two genuine packets agree with each other while a lone forged one agrees with
// neither of its neighbours), else moves towards it by a millisecond: one packet far ahead
// moves it hardly at all.
void jbuf_audio_follow(mx_jitter_buffer* jb, const mx_frame_packet* p, bool goes_on, int64_t now) {
  if (!goes_on && jb->audio_clock_set && jbuf_audio_lead(jb, p, now) > kMxJbufAudioEarlyMost) {
    jb->audio_clock_capture += static_cast<uint32_t>(now - jb->audio_clock_at + 1);
    jb->audio_clock_at = now;
    return;
  }
  jb->audio_clock_set = true;
  jb->audio_clock_capture = p->capture_time;
  jb->audio_clock_at = now;
}

// Whether P, numbered after a gap in its stream, was captured further ahead of the stream's
// clock than a road brings a packet early: no packet after a loss but one from the future (a
// forged one), which would have the gap's packets, still to come, dropped as older than it.
bool jbuf_audio_early(const mx_jitter_buffer* jb, const mx_frame_packet* p, int64_t now) {
  const int16_t ahead = jbuf_audio_ahead(jb, p);
  return jb->audio_clock_set && ahead > 1 && jbuf_audio_lead(jb, p, now) > kMxJbufAudioEarlyMost;
}

// The sound packets held as early, judged again against the stream: those it now bears out
// (numbered near its newest packet, and not far ahead of its clock or going on from that packet)
// leave in numbering order and the stream goes on from them; the others are dropped once the
// stream went on without them (`moved`) or when they came too long ago.
void jbuf_audio_rejudge(mx_jitter_buffer* jb, bool moved, int64_t now, JbufOut* out) {
  if (jb->audio_early.empty())
    return;
  std::vector<mx_frame_packet*> held;
  held.swap(jb->audio_early);
  std::sort(held.begin(), held.end(), [jb](const mx_frame_packet* a, const mx_frame_packet* b) {
    return jbuf_audio_ahead(jb, a) < jbuf_audio_ahead(jb, b);
  });
  for (mx_frame_packet* q : held) {
    const int16_t ahead = jbuf_audio_ahead(jb, q);
    if (std::abs(ahead) <= kMxJbufAudioStepGapMost &&
        (jbuf_audio_lead(jb, q, q->arrival_time) <= kMxJbufAudioEarlyMost ||
         jbuf_audio_goes_on(jb->audio_head_seq, jb->audio_head_capture, q))) {
      if (ahead > 0)
        jbuf_audio_take(jb, q, q->arrival_time);
      jbuf_place(jb, q, now, out);
      mx_frame_packet_unref(q);
    } else if (moved || now - q->arrival_time > kMxJbufAudioEarlyMost) {
      jbuf_count_dropped(jb, q, 1, now);
      mx_frame_packet_unref(q);
    } else {
      jb->audio_early.push_back(q);
    }
  }
}

// P came after a gap far ahead of the stream's clock. Numbered within a short loss after the
// stream's newest packet it is held: when it and another held one go on from one another, the
// sender's stamps stepped forward; the clock follows them and what it bears out leaves. Else
// (numbered further on, or a copy of one held) it is dropped.
void jbuf_audio_hold_early(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out) {
  const mx_frame_packet* later = nullptr;  // the later of a pair going on from one another
  for (const mx_frame_packet* q : jb->audio_early) {
    if (q->seq == p->seq) {
      jbuf_count_dropped(jb, p, 1, now);
      return;
    }
    if (jbuf_audio_goes_on(static_cast<uint16_t>(q->seq), q->capture_time, p))
      later = p;
    else if (jbuf_audio_goes_on(static_cast<uint16_t>(p->seq), p->capture_time, q))
      later = q;
  }
  if (jbuf_audio_ahead(jb, p) > kMxJbufAudioStepGapMost) {
    jbuf_count_dropped(jb, p, 1, now);
    return;
  }
  jb->audio_early.push_back(mx_frame_packet_ref(p));
  if (!later)
    return;
  ++jb->audio_steps;
  if (jb->step_logged < 0 || now - jb->step_logged >= 5000) {
    jb->step_logged = now;
    MX_LOGI(
        "audio pkt capture times stepped forward. seq = %u, ahead = %lld ms, ssrc = %u, "
        "steps = %llu.",
        later->seq, static_cast<long long>(jbuf_audio_lead(jb, later, later->arrival_time)),
        later->ssrc, static_cast<unsigned long long>(jb->audio_steps));
  }
  jb->audio_clock_capture = later->capture_time;
  jb->audio_clock_at = later->arrival_time;
  jbuf_audio_rejudge(jb, true, now, out);
}

// Whether P continues the numbering the last restart left (numbered after its newest packet by
// no more than a gap, captured no earlier) rather than the stream's.
bool jbuf_continues_left(const mx_jitter_buffer* jb, const mx_frame_packet* p) {
  if (!jb->audio_left_set)
    return false;
  const auto left = static_cast<int16_t>(static_cast<uint16_t>(p->seq - jb->audio_left_seq));
  if (left <= 0 || left > kMxJbufAudioJumpMost ||
      mx_seq32_newer(jb->audio_left_capture, p->capture_time))
    return false;
  const int16_t ahead = jbuf_audio_ahead(jb, p);
  return ahead <= 0 || ahead > kMxJbufAudioJumpMost;
}

// The numbering a restart left is forgotten once it has been silent a while.
void jbuf_left_expire(mx_jitter_buffer* jb, int64_t now) {
  if (jb->audio_left_set && now - jb->audio_left_seen > kMxJbufAudioLeftWatch) {
    jb->audio_left_set = false;
    jbuf_drop_held(jb, &jb->audio_left_run, now);
  }
}

// P continues the numbering the last restart left: held aside. Enough of them show that the
// restart was none (forged packets taken for one): what came of the numbering it began is
// dropped, these leave, and the stream goes on from them.
void jbuf_left_packet(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out) {
  jb->audio_left_run.push_back(mx_frame_packet_ref(p));
  jb->audio_left_seq = static_cast<uint16_t>(p->seq);
  jb->audio_left_capture = p->capture_time;
  jb->audio_left_seen = now;
  if (jb->audio_left_run.size() < kMxJbufAudioRestartRun)
    return;
  MX_LOGI(
      "audio pkt numbering restart undone: the numbering left goes on. seq = %u - %u, "
      "restarted seq = %u, ssrc = %u.",
      jb->audio_left_run.front()->seq, p->seq, static_cast<uint32_t>(jb->audio_head_seq), p->ssrc);
  mx_packet_buffer_clear(jb->ring);
  jbuf_drop_strays(jb, now);
  jb->audio_left_set = false;
  jbuf_go_on_from(jb, &jb->audio_left_run, now, out);
}

// Sound against its stream's numbering and clock: true when P was taken here (held aside,
// dropped, or released with those it completes), false when it goes on as the stream's
// (`moved`: as its newest packet).
bool jbuf_audio_taken(mx_jitter_buffer* jb,
                      mx_frame_packet* p,
                      int64_t now,
                      JbufOut* out,
                      bool* moved) {
  *moved = false;
  jbuf_left_expire(jb, now);
  if (jb->audio_head_set && jbuf_continues_left(jb, p)) {
    jbuf_left_packet(jb, p, now, out);
    return true;
  }
  if (jb->audio_head_set && jbuf_off_numbering(jb, p)) {
    jbuf_stray(jb, p, now, out);
    return true;
  }
  // What was held aside was a stray: the stream goes on without it.
  jbuf_drop_strays(jb, now);
  if (jb->audio_head_set && jbuf_audio_early(jb, p, now)) {
    jbuf_audio_hold_early(jb, p, now, out);
    return true;
  }
  *moved = !jb->audio_head_set || jbuf_newer16(static_cast<uint16_t>(p->seq), jb->audio_head_seq);
  if (*moved) {
    const bool goes_on =
        jb->audio_head_set && jbuf_audio_goes_on(jb->audio_head_seq, jb->audio_head_capture, p);
    jb->audio_head_set = true;
    jb->audio_head_seq = static_cast<uint16_t>(p->seq);
    jb->audio_head_capture = p->capture_time;
    jbuf_audio_follow(jb, p, goes_on, now);
  }
  return false;
}

// The delay target of a sound packet whose target for the road is `delay`. Sound that its
// decoder conceals is not held for a gap, so the target would only hold every packet: on a
// lossy road it holds the road's whole retransmission allowance (a wireless road's loss and
// jitter made it a second), and all the sound plays that late while a resend come after its
// place is dropped all the same. Such sound leaves as it comes; the playout's own margin rides
// out the road's jitter.
int64_t jbuf_sound_wait(const mx_jitter_buffer* jb, int64_t delay) {
  return jb->conceals_audio ? std::min(delay, kMxJbufDirectMostMs) : delay;
}

void jbuf_input_locked(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out) {
  jbuf_run_due(jb, now);
  int32_t kind = jbuf_kind(p);
  if (p->up_min < 2000 && p->down_min < 2000)
    jb->flush = false;
  if (p->key_frame && !jb->startup) {
    jb->last_release_capture = p->capture_time;
    if (jb->max_latency > 400)
      jb->max_latency = 400;
  }
  if (!jb->input_seen) {
    jb->input_seen = true;
    jb->last_release_capture = p->capture_time;
    jb->startup_end = now + 15000;
  }
  p->arrival_time = now;
  p->output_time = now;
  if (p->jitter_delay != -1) {
    double v = static_cast<double>(p->jitter_delay);
    if (jb->max_latency <= v)
      jb->max_latency = 0.9 * v + 0.1 * jb->max_latency;
    else
      jb->max_latency = 0.005 * v + 0.995 * jb->max_latency;
    if (jb->max_latency > 10000) {
      MX_LOGW("max latency has exceed the limit! value = %f, reset it to max = u.",
              jb->max_latency);
      jb->max_latency = 10000;
    }
  }
  if (jb->capture_seen) {
    if (now - jb->fps_window_start > 1000) {
      int64_t len = now - jb->fps_window_start;
      jb->fps = static_cast<double>(jb->frames.size()) * 1000.0 / static_cast<double>(len);
      if (jb->fps < 5)
        jb->fps = 5;
      jb->fps_window_start = now;
      jb->frames.clear();
    }
    jb->frames.insert(p->frame_index);
    if (kind == 1)
      jb->fps = 50;
    if (jb->fps < 5)
      jb->fps = 5;
    MX_LOGD("avg_fps %f", jb->fps);
  } else {
    jb->fps_window_start = now;
  }
  jb->capture_seen = true;
  jb->last_capture_seen = p->capture_time;
  p->jitter_delay = static_cast<int64_t>(jb->max_latency);
  // A picture whose sound is heard later than the picture would be shown waits for it. The hold
  // is the packet's own: it does not move the delay the buffer keeps for the road.
  p->av_hold = 0;
  if (kind == 0 && jb->hooks.sync_hold) {
    const int64_t until = jb->hooks.sync_hold(jb->hooks.context, p, now);
    if (until > p->jitter_delay) {
      p->av_hold = until - p->jitter_delay;
      p->jitter_delay = until;
    }
  }
  if (kind == 1)
    p->jitter_delay = jbuf_sound_wait(jb, p->jitter_delay);
  // One sound packet never moves its stream's numbering nor its clock.
  bool moved = false;
  if (kind == 1 && jbuf_audio_taken(jb, p, now, out, &moved))
    return;
  jbuf_place(jb, p, now, out);
  // Sound held as early that the stream now bears out leaves after P.
  if (kind == 1)
    jbuf_audio_rejudge(jb, moved, now, out);
}

// P, stamped as it came, leaves at once or waits in the buffer.
void jbuf_place(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now, JbufOut* out) {
  const int32_t kind = jbuf_kind(p);
  if (jb->direct_out &&
      (now - jb->direct_out_start > 20000 || p->jitter_delay > kMxJbufDirectMostMs)) {
    jb->direct_out = false;
    MX_LOGD("direct-out mode ended, now = %llu, end-time = %llu, jbuf_delay = %lld, ssrc = %u.",
            static_cast<unsigned long long>(now),
            static_cast<unsigned long long>(jb->direct_out_start + 20000),
            static_cast<long long>(p->jitter_delay), p->ssrc);
  }
  if (kind == 2 && !jb->direct_out) {
    jb->direct_out = true;
    jb->direct_out_start = now;
    MX_LOGD("direct-out : send other type pkt directly. ssrc = %u payload_type %d.", p->ssrc,
            p->payload_type);
  }
  if (jb->last_discontinuity && now - jb->last_discontinuity > 10000)
    jb->last_discontinuity = 0;
  // A picture held back to its sound waits its delay, in direct-out mode too.
  bool direct =
      p->av_hold == 0 &&
      (jb->direct_out || (jb->last_discontinuity == 0 && p->jitter_delay <= kMxJbufDirectMostMs));
  // Until the stream's first release nothing tells whether packets sent before this one are
  // still on their way: released at once, it would make them all "older than the last one" and
  // they would be dropped (the start of the first key frame, on any reordering path). So the
  // first packets wait their delay target and leave in sequence order.
  if (!jb->last && kind != 2)
    direct = false;
  MX_LOGD(
      "direct-out state: mode = %hhu, jbuf_delay = %lldsatisfied? = %hhussrc = %u "
      "payload_type %d.",
      static_cast<uint8_t>(jb->direct_out), static_cast<long long>(p->jitter_delay),
      static_cast<uint8_t>(direct), p->ssrc, p->payload_type);
  if (!direct) {
    // A held picture ends direct-out mode as a refused packet does: what comes after it waits
    // behind it.
    if (p->av_hold > 0)
      jb->direct_out = false;
    jbuf_buffer(jb, p);
    return;
  }
  bool met = false;
  if (!jb->direct_out) {
    jb->direct_out_start = now;
    // What waits in the buffer goes first, as far as the release rule lets it.
    while (mx_frame_packet* q = jbuf_front(jb)) {
      if (static_cast<uint16_t>(q->seq) == static_cast<uint16_t>(p->seq)) {
        met = true;
        mx_frame_packet_unref(q);
        break;
      }
      JbufVerdict v = jbuf_release_rule(jb, q, now, out);
      mx_frame_packet_unref(q);
      if (v == kJbufHeld) {
        MX_LOGD("direct-out mode ended due to packet incontinous in buffer.");
        break;
      }
      jbuf_pop_front(jb);
    }
  }
  JbufVerdict v = jbuf_release_rule(jb, p, now, out);
  if (v != kJbufHeld) {
    if (met) {
      MX_LOGD("the same pkt is ref twice, unref it. seq = %u, ssrc = %u.", p->seq, p->ssrc);
      jbuf_pop_front(jb);
    }
    return;
  }
  jb->direct_out = false;
  if (!met)
    jbuf_buffer(jb, p);
}

void jbuf_check_locked(mx_jitter_buffer* jb, int64_t now, JbufOut* out) {
  jbuf_run_due(jb, now);
  jb->last_loop = now;
  // Due packets: the newest sequence number among them and its capture time.
  bool any = false;
  uint16_t s = 0;
  uint32_t c = 0;
  int32_t span = mx_packet_buffer_span(jb->ring);
  for (int32_t i = 0; i < span; ++i) {
    int32_t status = 0;
    mx_frame_packet* q = mx_packet_buffer_at(jb->ring, i, &status);
    if (!q)
      continue;
    if (q->arrival_time + q->jitter_delay <= now &&
        (!any || jbuf_newer16(static_cast<uint16_t>(q->seq), s))) {
      any = true;
      s = static_cast<uint16_t>(q->seq);
      c = q->capture_time;
    }
    mx_frame_packet_unref(q);
  }
  if (any) {
    bool first = true;
    uint32_t span_start = 0;
    while (mx_frame_packet* q = jbuf_front(jb)) {
      uint16_t qs = static_cast<uint16_t>(q->seq);
      if (jbuf_newer16(qs, s) && mx_seq32_newer(q->capture_time, c)) {
        mx_frame_packet_unref(q);
        break;
      }
      if (first) {
        span_start = q->capture_time;
        first = false;
      }
      int32_t kind = jbuf_kind(q);
      int64_t cap_span = jbuf_cap_diff(c, span_start);
      int32_t count = mx_packet_buffer_count(jb->ring);
      double d = 1.1;
      if (!jb->startup && count > 2000 && cap_span <= 9999 &&
          static_cast<double>(cap_span) > 1.1 * jb->max_latency) {
        d = count * 0.1 / 2000 + 1.1;
      } else if (kind == 1 && static_cast<double>(cap_span) > 1.1 * jb->max_latency) {
        d = cap_span < 10000 ? 1.2 : 1.1;
      }
      MX_LOGD(
          "[Jitter] check frame gap, seq = %u, cap diff = %d, time_elapsed = %f, cap_ts = %u, "
          "last_cap_ts = %u.",
          q->seq, static_cast<int32_t>(jbuf_cap_diff(q->capture_time, jb->last_release_capture)),
          static_cast<double>(now - jb->last_release_time) * d, q->capture_time,
          jb->last_release_capture);
      bool other_frame = q->capture_time != jb->last_release_capture;
      int64_t gap = jbuf_cap_diff(q->capture_time, jb->last_release_capture);
      bool early =
          jb->released_once &&
          static_cast<double>(now - jb->last_release_time) * d + 0.01 <= static_cast<double>(gap);
      bool hold = false;
      if (early) {
        if (!jb->startup)
          hold = other_frame && kind != 2;
        else
          hold = (kind != 0 && other_frame && kind != 2) ||
                 (kind == 0 && gap < 11 && other_frame &&
                  jbuf_cap_diff(c, jb->last_release_capture) <= 10);
      }
      if (hold) {
        mx_frame_packet_unref(q);
        break;
      }
      JbufVerdict v = jbuf_release_rule(jb, q, now, out);
      mx_frame_packet_unref(q);
      if (v == kJbufHeld)
        break;
      jbuf_pop_front(jb);
    }
  }
  int64_t limit = now - 20000 - static_cast<int64_t>(jb->max_latency);
  if (limit > 0 && mx_packet_buffer_count(jb->ring) > 0)
    mx_packet_buffer_discard_before(jb->ring, static_cast<uint32_t>(limit), nullptr, nullptr);
}

}  // namespace

mx_jitter_buffer* mx_jbuf_new() {
  auto* jb = new (std::nothrow) mx_jitter_buffer();
  if (!jb)
    return nullptr;
  jb->fec = static_cast<mx_jbuf_fec_slot*>(calloc(kMxJbufFecSlots, sizeof(mx_jbuf_fec_slot)));
  jb->ring = mx_packet_buffer_new("jitter-buffer", 32000);
  if (!jb->fec || !jb->ring) {
    mx_jbuf_free(jb);
    return nullptr;
  }
  mx_packet_buffer_set_ref(jb->ring, mx_frame_packet_ref, mx_frame_packet_unref);
  return jb;
}

void mx_jbuf_free(mx_jitter_buffer* jb) {
  if (!jb)
    return;
  mx_jbuf_stop(jb);
  mx_packet_buffer_free(jb->ring);
  free(jb->fec);
  delete jb;
}

void mx_jbuf_start(mx_jitter_buffer* jb) {
  std::lock_guard<std::recursive_mutex> g(jb->lock);
  jb->max_latency = 33.0;
  jb->fps = 15.0;
  jb->startup = true;
  jb->input_seen = false;
  jb->direct_out = false;
}

void mx_jbuf_stop(mx_jitter_buffer* jb) {
  std::lock_guard<std::recursive_mutex> g(jb->lock);
  jb->max_latency = 0;
  mx_frame_packet_unref(jb->last);
  jb->last = nullptr;
  jb->fps = 15.0;
  jb->frames.clear();
  jb->avg_delay_diff = 0;
  jb->released_once = false;
  jb->last_discontinuity = 0;
  jb->flush = false;
  jb->capture_seen = false;
  jb->startup_end = 0;
  jb->cleanups.clear();
  for (mx_frame_packet* p : jb->strays)
    mx_frame_packet_unref(p);
  jb->strays.clear();
  jb->stray_logged = -1;
  jb->step_logged = -1;
  jb->audio_head_set = false;
  jb->audio_clock_set = false;
  for (mx_frame_packet* p : jb->audio_early)
    mx_frame_packet_unref(p);
  jb->audio_early.clear();
  jb->audio_left_set = false;
  for (mx_frame_packet* p : jb->audio_left_run)
    mx_frame_packet_unref(p);
  jb->audio_left_run.clear();
  if (jb->fec)
    memset(jb->fec, 0, sizeof(mx_jbuf_fec_slot) * kMxJbufFecSlots);
  if (jb->ring)
    mx_packet_buffer_clear(jb->ring);
}

void mx_jbuf_set_max_latency(mx_jitter_buffer* jb, double ms) {
  std::lock_guard<std::recursive_mutex> g(jb->lock);
  jb->max_latency = ms;
}

void mx_jbuf_input(mx_jitter_buffer* jb, mx_frame_packet* p, int64_t now) {
  if (!jb || !p)
    return;
  JbufOut out;
  std::unique_lock<std::mutex> order;
  {
    std::lock_guard<std::recursive_mutex> g(jb->lock);
    jbuf_input_locked(jb, p, now, &out);
    if (!out.empty())
      order = std::unique_lock<std::mutex>(jb->emit_lock);
  }
  jbuf_emit(jb, &out);  // downstream cells run outside the state lock
}

void mx_jbuf_check(mx_jitter_buffer* jb, int64_t now) {
  if (!jb)
    return;
  JbufOut out;
  std::unique_lock<std::mutex> order;
  {
    std::lock_guard<std::recursive_mutex> g(jb->lock);
    jbuf_check_locked(jb, now, &out);
    if (!out.empty())
      order = std::unique_lock<std::mutex>(jb->emit_lock);
  }
  jbuf_emit(jb, &out);
}

int32_t mx_jbuf_count(mx_jitter_buffer* jb) {
  std::lock_guard<std::recursive_mutex> g(jb->lock);
  return mx_packet_buffer_count(jb->ring);
}

// The cell.
namespace {

mx_jitter_buffer* jbuf_of(void* cell) {
  return cell ? static_cast<mx_jitter_buffer*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

void jbuf_cell_emit(void* context, mx_frame_packet* p) {
  auto* cell = static_cast<mx_cell*>(context);
  if (!cell->s_out)
    return;
  // Video and audio go on as their messages, packets of other kinds as they are.
  if (jbuf_kind(p) == 2)
    mx_signal_emit(cell->s_out, p);
  else
    mx_signal_emit(cell->s_out, p->message);
}

void jbuf_cell_run(mx_thread_pool* pool, mx_pool_task* task) {
  auto* cell = static_cast<mx_cell*>(task->data);
  mx_jitter_buffer* jb = jbuf_of(cell);
  if (!jb)
    return;
  mx_jbuf_check(jb, mx_transport_now_ms());
  mx_pool_task_schedule(__func__, __LINE__, pool, task, 1);
}

int32_t jbuf_cell_input(void* ctx, void* data) {
  auto* cell = static_cast<mx_cell*>(ctx);
  mx_jitter_buffer* jb = jbuf_of(cell);
  auto* p = static_cast<mx_frame_packet*>(data);
  if (!jb || !p)
    return MX_EFAIL;
  bool first = !jb->input_seen;
  mx_jbuf_input(jb, p, mx_transport_now_ms());
  if (first && cell->pool_task && cell->pool)
    mx_pool_task_schedule(__func__, __LINE__, cell->pool, cell->pool_task, 0);
  return 0;
}

int32_t jbuf_cell_set_latency(void* ctx, void* data) {
  mx_jitter_buffer* jb = jbuf_of(ctx);
  if (!jb)
    return MX_EFAIL;
  mx_jbuf_set_max_latency(
      jb, mx_vdict_get_uint32(static_cast<mx_variant_s*>(data), "max_latency_ms", 0));
  return 0;
}

void jbuf_cell_report_delay(void* ctx, uint32_t ssrc, int32_t type, int64_t value) {
  if (mx_jitter_buffer* jb = jbuf_of(ctx))
    mx_qoe_report_delay(jb->qoe, ssrc, type, value);
}

int64_t jbuf_cell_av_delta(void* ctx, mx_frame_packet* p) {
  mx_jitter_buffer* jb = jbuf_of(ctx);
  return jb ? mx_qoe_av_delta(jb->qoe, p, 1) : 0;
}

int64_t jbuf_cell_sync_hold(void* ctx, mx_frame_packet* p, int64_t now) {
  mx_jitter_buffer* jb = jbuf_of(ctx);
  return jb ? mx_qoe_sync_hold(jb->qoe, p, now) : 0;
}

void* jbuf_cell_new(mx_cell* cell) {
  cell->flags |= MX_CELL_POOL_TASK | MX_CELL_S_IN | MX_CELL_S_OUT;
  cell->pool_run = jbuf_cell_run;
  return mx_jbuf_new();
}

void jbuf_cell_destroy(mx_cell* cell) {
  mx_jbuf_free(jbuf_of(cell));
  cell->priv = nullptr;
}

int32_t jbuf_cell_setup(mx_cell* cell, mx_variant_s* params) {
  mx_jitter_buffer* jb = jbuf_of(cell);
  if (!jb || !jb->ring)
    return MX_EFAIL;
  jb->conceals_audio = mx_vdict_get_bool(params, "conceal-audio", false);
  if (cell->pool_task)
    cell->pool_task->data = cell;  // the release loop finds its cell through the task
  if (!mx_cell_signal_bind(cell, "s_set_max_latency", jbuf_cell_set_latency))
    return MX_EFAIL;
  if (!cell->s_in || mx_signal_connect(cell->s_in, jbuf_cell_input, cell) != 0)
    return MX_EFAIL;
  jb->hooks.context = cell;
  jb->hooks.emit = jbuf_cell_emit;
  // jitter buffer, frame transport, stream, channel
  mx_cell* channel = cell->parent && cell->parent->parent ? cell->parent->parent->parent : nullptr;
  mx_cell* qoe = channel ? mx_cell_find_child(channel, "qoe") : nullptr;
  jb->has_qoe = qoe != nullptr;
  jb->qoe = qoe;
  if (qoe) {
    jb->hooks.report_delay = jbuf_cell_report_delay;
    jb->hooks.av_delta = jbuf_cell_av_delta;
    jb->hooks.sync_hold = jbuf_cell_sync_hold;
  } else {
    MX_LOGE("check failed: jbuf->c_qoe. ");
  }
  return 0;
}

int32_t jbuf_cell_start(mx_cell* cell) {
  if (mx_jitter_buffer* jb = jbuf_of(cell))
    mx_jbuf_start(jb);
  return 0;
}

void jbuf_cell_stop(mx_cell* cell) {
  if (mx_jitter_buffer* jb = jbuf_of(cell))
    mx_jbuf_stop(jb);
}

}  // namespace

const mx_cell_class mx_jitter_buffer_class = {"jitter-buffer", jbuf_cell_new,   jbuf_cell_destroy,
                                              jbuf_cell_setup, jbuf_cell_start, nullptr,
                                              jbuf_cell_stop};
