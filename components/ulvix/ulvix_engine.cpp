#include "components/ulvix/ulvix_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "base/mx_log.h"
#include "base/mx_property.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "components/ulvix/opus_box.h"
#include "components/ulvix/playout_buffer.h"
#include "components/ulvix/pulse_io.h"
#include "core/mx_audio_engine.h"
#include "core/mx_cell.h"
#include "core/mx_front.h"
#include "mavix/src/mavix_types.h"
#include "net/mx_msg.h"
#include "transport/mx_frame_packet.h"
#include "transport/mx_qoe.h"
#include "transport/mx_rtp_packetizer.h"

namespace ulvix {

namespace {

// LAN jitter: a few ms, now and then tens. The margin is at least 10 ms and widens to the
// spread of the delays lately seen (a busy sender or road); 300 ms is the most sound held for
// a stalled playback.
constexpr int kMarginMs = 10;
constexpr int kBoundMs = 300;

int64_t engine_now_ms() {
  return mx_transport_now_ms();
}

int32_t pref_int(const char* path, int32_t fallback) {
  mx_variant_s* v = mx_cast_get_property(path);
  int32_t out = fallback;
  if (mx_variant_type(v) == MX_VT_INT32)
    out = mx_variant_get_int32(v);
  else if (mx_variant_type(v) == MX_VT_UINT32)
    out = static_cast<int32_t>(mx_variant_get_uint32(v));
  mx_variant_release(v);
  return out;
}

// ---- the driver ------------------------------------------------------------------------

struct Driver {
  mx_cell* cell = nullptr;
  std::mutex lock;  // the sets and the flag
  bool audio_on = false;
  bool sharing = false;                   // the screen share is sent: the own sound goes with it
  std::set<mx_cell*> sending, receiving;  // streams that started their device
  PulseCapture capture;
  PulsePlayback playback;
  PlayoutBuffer buffer{kMarginMs, kBoundMs, kRate, kChannels};
  int frame_ms = 10;
  uint64_t pulls = 0;            // playback thread only
  int gaps_logged = 0;           // playback thread only
  bool left_out_logged = false;  // playback thread only
  // The concealment the buffer was last given (its codec's), under `lock`.
  const PlayoutBuffer::Conceal* conceal_from = nullptr;
  // The delay the pictures that go with the sound were lately shown at (-1: none), for the log.
  std::atomic<int64_t> pictures_shown{-1};
};

Driver* driver_of(void* cell) {
  return cell ? static_cast<Driver*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

bool is_audio_track(mx_cell* stream) {
  return stream && stream->id &&
         (strcmp(stream->id, "audio-out") == 0 || strncmp(stream->id, "audio-in-", 9) == 0);
}

void enable_track(mx_cell* stream, bool on) {
  mx_variant_s* v = mx_variant_new_dict();
  mx_vdict_set_bool(v, "enabled", on);
  int32_t rc = mx_cell_property_set(stream, "enabled", v);
  mx_variant_release(v);
  if (rc != 0)
    MX_LOGE("[ULVIX] %s track '%s' failed(%d).", on ? "start" : "stop", stream->id, rc);
}

mx_cell* channel_of_driver(Driver* d) {
  const char* id = mx_vdict_get_str(d->cell->params, "channel", nullptr);
  if (mx_str_empty(id))
    return nullptr;
  return mx_cell_find_child(mx_cell_find("channel"), id);
}

bool is_send_track(mx_cell* stream) {
  return stream && stream->id && strcmp(stream->id, "audio-out") == 0;
}

// Received sound plays while the audio runs; the own sound is sent while the screen share is
// sent too, so a member that only watches never sends back what it plays.
bool wanted(Driver* d, mx_cell* stream) {
  std::lock_guard<std::mutex> g(d->lock);
  return d->audio_on && (!is_send_track(stream) || d->sharing);
}

void apply_all(Driver* d) {
  mx_cell* channel = channel_of_driver(d);
  if (!channel)
    return;
  for (mx_slist* n = channel->children; n; n = n->next) {
    auto* stream = static_cast<mx_cell*>(n->data);
    if (!is_audio_track(stream))
      continue;
    const bool on = wanted(d, stream);
    if (on != mx_cell_is_started(stream))
      enable_track(stream, on);
  }
}

int32_t on_start_audio(void* ctx, void*) {
  Driver* d = driver_of(ctx);
  if (!d)
    return MX_EFAIL;
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->audio_on = true;
  }
  MX_LOGI("[ULVIX] audio started.");
  apply_all(d);
  return 0;
}

int32_t on_stop_audio(void* ctx, void*) {
  Driver* d = driver_of(ctx);
  if (!d)
    return MX_EFAIL;
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->audio_on = false;
  }
  MX_LOGI("[ULVIX] audio stopped.");
  apply_all(d);
  return 0;
}

// A track made while the audio runs joins it.
int32_t on_audio_track(void* ctx, void* data) {
  Driver* d = driver_of(ctx);
  auto* stream = static_cast<mx_cell*>(data);
  if (!d || !is_audio_track(stream))
    return 0;
  if (wanted(d, stream))
    enable_track(stream, true);
  return 0;
}

int32_t on_share(void* ctx, void* data) {
  Driver* d = driver_of(ctx);
  if (!d || !data)
    return 0;
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->sharing = *static_cast<bool*>(data);
  }
  apply_all(d);
  return 0;
}

void log_playout(Driver* d, int ahead) {
  // What is heard: the delay the sound plays at (not the one aimed at) and the server's queue.
  const int64_t heard = d->buffer.heard_delay_ms(ahead);  // -1 before the first frame
  const int64_t pictures = d->pictures_shown.load();
  const PlayoutBuffer::Counters c = d->buffer.counters();
  MX_LOGI(
      "[ULVIX] playout: capture to ear %lld ms (pictures %lld ms), %d ms held, %d ms of gaps, %d "
      "ms skipped late; since the start-up skips=%d skipped_ms=%.0f largest_skip_ms=%.0f "
      "inserts=%d inserted_ms=%.0f largest_insert_ms=%.0f shrinks=%d shrunk_ms=%.1f "
      "stretches=%d stretched_ms=%.1f largest_step_ms=%.1f missing_ms=%.0f concealed_ms=%.0f "
      "dry_ms=%.0f",
      static_cast<long long>(heard), static_cast<long long>(pictures), d->buffer.held_ms(),
      d->buffer.silence_ms(), d->buffer.skipped_ms(), c.skips, c.skipped_ms, c.largest_skip_ms,
      c.inserts, c.inserted_ms, c.largest_insert_ms, c.shrinks, c.shrunk_ms, c.stretches,
      c.stretched_ms, c.largest_step_ms, c.missing_ms, c.concealed_ms, c.dry_ms);
}

// Each gap once the sound came back after it, with when it was heard (the engine's clock).
void log_gaps(Driver* d, int ahead) {
  if (d->buffer.counters().inserts <= d->gaps_logged)
    return;
  for (const PlayoutBuffer::Gap& g : d->buffer.gaps(d->gaps_logged)) {
    MX_LOGI(
        "[ULVIX] playout gap #%d: %.1f ms heard from %lld ms; missing frames %.1f ms, concealed "
        "%.1f ms, sound server dry %.1f ms.",
        g.number, g.ms, static_cast<long long>(g.start_ms + ahead), g.missing_ms, g.concealed_ms,
        g.dry_ms);
    // Sound that came late to the playout: the road's or the receiver's arrival, not its own.
    if (g.late_ms > 0)
      MX_LOGI("[ULVIX] sound after playout gap #%d came %lld ms later than the quickest.", g.number,
              static_cast<long long>(g.late_ms));
    d->gaps_logged = g.number;
  }
}

void on_captured(Driver* d, const int16_t* pcm, int frames, int64_t capture_ms) {
  PcmFrame f{pcm, frames, static_cast<uint32_t>(capture_ms), 0, -1};
  if (d->cell->s_out)
    mx_signal_emit(d->cell->s_out, &f);
}

// "dev-start" {"cookie": stream, "start": bool}: a track starts or stops its device.
int32_t on_dev_start(void* ctx, void* data) {
  Driver* d = driver_of(ctx);
  mx_variant_s* v = static_cast<mx_property*>(data)->value;
  if (!d || mx_variant_type(v) != MX_VT_DICT)
    return MX_EPARAM;
  auto* cookie = mx_vdict_get_ptr(v, "cookie", nullptr);
  const bool start = mx_vdict_get_bool(v, "start", false);
  // Only an audio track of a channel names itself here; any other value is refused unread.
  mx_cell* stream = nullptr;
  for (mx_slist* c = mx_cell_find("channel") ? mx_cell_find("channel")->children : nullptr;
       c && !stream; c = c->next) {
    for (mx_slist* n = static_cast<mx_cell*>(c->data)->children; n; n = n->next) {
      if (n->data == cookie && is_audio_track(static_cast<mx_cell*>(n->data)))
        stream = static_cast<mx_cell*>(n->data);
    }
  }
  if (!stream)
    return MX_EPARAM;
  const bool send = mx_vdict_get_int32(stream->params, "direct", 0) == 1;
  bool open_capture = false, close_capture = false, open_play = false, close_play = false;
  {
    std::lock_guard<std::mutex> g(d->lock);
    std::set<mx_cell*>& set = send ? d->sending : d->receiving;
    const bool was_empty = set.empty();
    if (start)
      set.insert(stream);
    else
      set.erase(stream);
    const bool now_empty = set.empty();
    if (send) {
      open_capture = was_empty && !now_empty;
      close_capture = !was_empty && now_empty;
    } else {
      open_play = was_empty && !now_empty;
      close_play = !was_empty && now_empty;
    }
  }
  if (open_capture) {
    // 10 ms frames keep the delay low; the audio frame preference (the room's role) may ask
    // for 20.
    d->frame_ms = pref_int("preference.audio.frame", 10) == 20 ? 20 : 10;
    d->capture.start(
        d->frame_ms, "", engine_now_ms,
        [d](const int16_t* pcm, int frames, int64_t at) { on_captured(d, pcm, frames, at); });
  } else if (close_capture) {
    d->capture.stop();
  }
  if (open_play) {
    {
      std::lock_guard<std::mutex> g(d->lock);
      d->buffer.clear();
      d->conceal_from = nullptr;
    }
    d->gaps_logged = 0;
    d->left_out_logged = false;
    d->pictures_shown = -1;
    d->playback.start(
        "", engine_now_ms,
        [d](int64_t now, int16_t* out, int frames) {
          d->buffer.pull(now, out, frames);
          log_gaps(d, d->playback.queue_target_ms());
          if (!d->left_out_logged && d->buffer.left_out_ms() > 0) {
            d->left_out_logged = true;
            MX_LOGI(
                "[ULVIX] playout: %d ms of sound came before the playback took any (its sink "
                "starting) and could not be heard in its time; the sound begins after it.",
                d->buffer.left_out_ms());
          }
          // Every 5 s: the delay from capture to the ear (the jitter buffer's and the server's),
          // what the buffer holds, the gaps and what the playout did since its start-up.
          if (++d->pulls % 500 == 0)
            log_playout(d, d->playback.queue_target_ms());
        },
        [d](int64_t from, int ms) {
          // Due times are kept less the queue at the server.
          d->buffer.server_ran_dry(from - d->playback.queue_target_ms(), ms);
        });
  } else if (close_play) {
    d->playback.stop();
    log_playout(d, d->playback.queue_target_ms());
    std::lock_guard<std::mutex> g(d->lock);
    d->buffer.clear();
    d->conceal_from = nullptr;
  }
  return 0;
}

// Decoded sound from a receive track's codec.
int32_t on_decoded(void* ctx, void* data) {
  Driver* d = driver_of(ctx);
  auto* f = static_cast<PcmFrame*>(data);
  if (!d || !f || !f->pcm || f->frames <= 0)
    return 0;
  // The sound is heard the playback's queue after it is pulled: it waits for pictures shown
  // later than it could be heard; pictures shown sooner wait for it in the jitter buffer.
  const int64_t queue = d->playback.queue_target_ms();
  if (f->conceal) {
    std::lock_guard<std::mutex> g(d->lock);
    if (f->conceal != d->conceal_from) {
      d->buffer.conceal_with(*f->conceal);
      d->conceal_from = f->conceal;
    }
  }
  if (f->qoe && !f->concealed) {
    const int64_t pictures = mx_qoe_picture_delay(f->qoe, f->arrival_ms);
    d->buffer.follow(pictures < 0 ? -1 : std::max<int64_t>(0, pictures - queue));
    d->pictures_shown = mx_qoe_picture_shown_delay(f->qoe, f->arrival_ms);
  }
  d->buffer.push(f->capture_ms, f->arrival_ms,
                 std::vector<int16_t>(f->pcm, f->pcm + static_cast<size_t>(f->frames) * kChannels),
                 f->sample_clock, f->concealed);
  if (f->qoe && !f->concealed) {
    // When the sound is heard, for the pictures that are to wait for it.
    const int64_t delay = d->buffer.playing_delay_ms();
    mx_qoe_set_sound_delay(f->qoe, d->playback.open() && delay >= 0 ? delay + queue : -1);
  }
  return 0;
}

void* driver_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  auto* d = new (std::nothrow) Driver();
  if (d)
    d->cell = cell;
  return d;
}

void driver_destroy(mx_cell* cell) {
  Driver* d = driver_of(cell);
  if (d) {
    d->capture.stop();
    d->playback.stop();
  }
  delete d;
  cell->priv = nullptr;
}

int32_t driver_setup(mx_cell* cell, mx_variant_s*) {
  Driver* d = driver_of(cell);
  if (!d)
    return MX_EFAIL;
  struct {
    const char* name;
    mx_signal_fn fn;
  } props[] = {
      {"start-audio", on_start_audio}, {"stop-audio", on_stop_audio}, {"dev-start", on_dev_start}};
  for (auto& p : props) {
    mx_property* prop = mx_cell_property_new(cell, p.name, MX_PROPERTY_WRITABLE);
    if (!prop || mx_property_watch(prop, p.fn, cell) != 0)
      return MX_EFAIL;
  }
  if (!mx_cell_signal_bind(cell, "s_audio_track", on_audio_track) ||
      !mx_cell_signal_bind(cell, "s_share", on_share))
    return MX_EFAIL;
  if (!cell->s_in || mx_signal_connect(cell->s_in, on_decoded, cell) != 0)
    return MX_EFAIL;
  return 0;
}

void driver_cycle_stop(mx_cell* cell) {
  if (Driver* d = driver_of(cell)) {
    d->capture.stop();
    d->playback.stop();
  }
}

const mx_cell_class kDriverClass = {"driver.ulvix", driver_new, driver_destroy,   driver_setup,
                                    nullptr,        nullptr,    driver_cycle_stop};

// ---- the codec -------------------------------------------------------------------------

struct Codec {
  mx_cell* cell = nullptr;
  bool encode = false;
  OpusSend enc;
  // Shared with the playback, which asks it for concealment where no sound has come.
  std::shared_ptr<SoundDecoder> dec = std::make_shared<SoundDecoder>();
  PlayoutBuffer::Conceal conceal;
  SoundDecoder::Decoded out;
  bool opened = false;
  uint32_t samples_sent = 0;  // the RTP clock
  int kbps = 64;
  // Damaged packets dropped: the first is logged, the rest counted (the count at the end).
  std::atomic<uint64_t> dropped{0};
  // Packets come after their place was played (a resend too late), dropped.
  std::atomic<uint64_t> too_late{0};
  // Packets far off the stream's clock, dropped: logged at most once in 5 s, counted.
  std::atomic<uint64_t> strays{0};
  int64_t stray_logged_ms = -1;
  std::atomic<bool> encode_failed_logged{false};
  std::vector<int16_t> decoded;
  mx_cell* qoe = nullptr;  // the channel's, which knows when its pictures are shown
};

Codec* codec_of(void* cell) {
  return cell ? static_cast<Codec*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

int32_t codec_encode(Codec* c, PcmFrame* f) {
  // The encoder follows the capture's frame length (10 or 20 ms).
  if (f->frames != c->enc.frame_samples() && (f->frames == kRate / 100 || f->frames == kRate / 50))
    c->enc.open(c->kbps, f->frames * 1000 / kRate);
  std::vector<uint8_t> packet = with_check(c->enc.encode(f->pcm, f->frames));
  if (packet.empty()) {
    if (!c->encode_failed_logged.exchange(true))
      MX_LOGE("[ULVIX] '%s' can not encode a frame of %d samples.", c->cell->id, f->frames);
    return 0;
  }
  mx_audio_pkg pkg{packet.data(), static_cast<int32_t>(packet.size()), f->capture_ms,
                   c->samples_sent};
  c->samples_sent += static_cast<uint32_t>(f->frames);
  if (c->cell->s_out)
    mx_signal_emit(c->cell->s_out, &pkg);
  return 0;
}

// A received frame packet's message from the jitter buffer.
int32_t codec_decode(Codec* c, mx_msg* m) {
  if (!m || m->family != kMxFramePacketFamily || !m->body)
    return 0;
  auto* p = static_cast<mx_frame_packet*>(m->body);
  const int opus_len = checked_length(p->payload, p->payload_len);
  const SoundDecoder::Result r = opus_len < 0
                                     ? SoundDecoder::kMalformed
                                     : c->dec->decode(p->payload, opus_len, p->rtp_time,
                                                      static_cast<uint16_t>(p->seq), &c->out);
  const char* fault = opus_len < 0                    ? "its check does not match"
                      : r == SoundDecoder::kMalformed ? "not a whole Opus packet"
                                                      : nullptr;
  if (fault) {
    // One log line for the stream: the cast goes on, the frame concealed.
    if (c->dropped.fetch_add(1) == 0)
      MX_LOGE("[ULVIX] '%s' dropped a damaged audio packet (%d bytes, seq %u): %s.", c->cell->id,
              p->payload_len, p->seq, fault);
    return 0;
  }
  if (r == SoundDecoder::kTooLate) {
    c->too_late.fetch_add(1);
    return 0;
  }
  const int64_t now = engine_now_ms();
  if (r == SoundDecoder::kStray) {
    const uint64_t n = c->strays.fetch_add(1) + 1;
    if (c->stray_logged_ms < 0 || now - c->stray_logged_ms >= 5000) {
      c->stray_logged_ms = now;
      MX_LOGW(
          "[ULVIX] '%s' dropped an audio packet far off the stream's clock (seq %u, clock "
          "%u): %llu so far.",
          c->cell->id, p->seq, p->rtp_time, static_cast<unsigned long long>(n));
    }
    return 0;
  }
  if (c->out.restarted)
    MX_LOGI("[ULVIX] '%s' follows the sender's clock restarted %lld ms away (seq %u).", c->cell->id,
            static_cast<long long>(c->out.moved * 1000 / kRate), p->seq);
  if (!c->out.concealed.empty() && c->cell->s_out) {
    PcmFrame cf{c->out.concealed.data(),
                static_cast<int>(c->out.concealed.size() / kChannels),
                p->capture_time - static_cast<uint32_t>(c->out.concealed_ms),
                now,
                c->out.concealed_clock,
                c->qoe};
    cf.concealed = true;
    cf.conceal = &c->conceal;
    mx_signal_emit(c->cell->s_out, &cf);
  }
  PcmFrame f{c->out.pcm.data(), static_cast<int>(c->out.pcm.size() / kChannels),
             p->capture_time,   now,
             c->out.clock,      c->qoe};
  f.conceal = &c->conceal;
  if (c->cell->s_out)
    mx_signal_emit(c->cell->s_out, &f);
  return 0;
}

int32_t codec_in(void* ctx, void* data) {
  Codec* c = codec_of(ctx);
  if (!c || !c->opened || !data)
    return MX_EFAIL;
  if (c->encode)
    return codec_encode(c, static_cast<PcmFrame*>(data));
  return codec_decode(c, static_cast<mx_msg*>(data));
}

void* codec_new(mx_cell* cell) {
  cell->flags |= MX_CELL_S_IN_LOCKED | MX_CELL_S_OUT_LOCKED;
  auto* c = new (std::nothrow) Codec();
  if (c)
    c->cell = cell;
  return c;
}

void codec_destroy(mx_cell* cell) {
  if (Codec* c = codec_of(cell); c && c->dropped.load() > 0)
    MX_LOGI("[ULVIX] '%s' dropped %llu damaged audio packets in all.", cell->id,
            static_cast<unsigned long long>(c->dropped.load()));
  if (Codec* c = codec_of(cell); c && c->strays.load() > 0)
    MX_LOGI("[ULVIX] '%s' dropped %llu audio packets far off the stream's clock in all.", cell->id,
            static_cast<unsigned long long>(c->strays.load()));
  if (Codec* c = codec_of(cell); c && c->too_late.load() > 0)
    MX_LOGI("[ULVIX] '%s' dropped %llu audio packets that came after their place was played.",
            cell->id, static_cast<unsigned long long>(c->too_late.load()));
  delete codec_of(cell);
  cell->priv = nullptr;
}

int32_t codec_setup(mx_cell* cell, mx_variant_s* params) {
  Codec* c = codec_of(cell);
  if (!c)
    return MX_EFAIL;
  c->encode = mx_vdict_get_bool(params, "encode", false);
  if (c->encode) {
    // The stream's bitrate: its own "kbps", else the audio preference, else 64 kbit/s.
    int32_t kbps = mx_vdict_get_int32(params, "kbps", 0);
    if (kbps <= 0)
      kbps = pref_int("preference.audio.kbps", 0);
    if (kbps <= 0)
      kbps = 64;
    c->kbps = kbps;
    c->opened = c->enc.open(kbps, 10);
    if (!c->opened)
      MX_LOGE("[ULVIX] '%s' can not open the encoder at %d kbit/s.", cell->id, kbps);
    else
      MX_LOGI("[ULVIX] '%s' encodes Opus at %d kbit/s.", cell->id, kbps);
  } else {
    // The channel, some levels up (the stream's transport, the stream, the channel), holds the
    // quality cell.
    for (mx_cell* up = cell->parent; up && !c->qoe; up = up->parent)
      c->qoe = mx_cell_find_child(up, "qoe");
    c->opened = c->dec->open();
    c->conceal = [dec = c->dec](int16_t* out, int frames) { return dec->conceal(out, frames); };
    if (!c->opened)
      MX_LOGE("[ULVIX] '%s' can not open the decoder.", cell->id);
  }
  if (!cell->s_in || mx_signal_connect(cell->s_in, codec_in, cell) != 0)
    return MX_EFAIL;
  return 0;
}

const mx_cell_class kCodecClass = {"codec.ulvix", codec_new, codec_destroy, codec_setup,
                                   nullptr,       nullptr,   nullptr};

const mx_audio_engine kEngine = {"ulvix", open_engine};

__attribute__((constructor)) void install_on_load() {
  install();
}

}  // namespace

int32_t open_engine(mx_cell* driver) {
  for (const mx_cell_class* cls : {&kDriverClass, &kCodecClass}) {
    if (!mx_cell_class_find(cls->name) && mx_cell_class_register(cls) != 0)
      return MX_EFAIL;
  }
  if (mx_cell_find_child(driver, "ulvix"))
    return 0;
  mx_cell* cell = nullptr;
  return mx_cell_create(driver, &cell, "driver.ulvix", "ulvix", nullptr);
}

void install() {
  mx_audio_engine_install(&kEngine);
}

}  // namespace ulvix
