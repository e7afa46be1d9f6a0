#include "components/ulvix/playout_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ulvix {

namespace {
constexpr size_t kLagWindow = 300;   // 3 s of 10 ms frames
constexpr int64_t kDeadMs = 8;       // this far from the due time the sound plays on as it is
constexpr int64_t kStallMs = 120;    // this far behind, whole frames are cut
constexpr int64_t kStartCutMs = 15;  // in the start-up, already this far
// Before the sound first plays: a frame that stood this long past its due time in the queue
// waited for a playback that took no sound (the pulls come every 10 ms).
constexpr int64_t kUntakenMs = 20;
constexpr int64_t kSettleMs = 2000;  // the start-up, whose moves the counters leave out
// The margin holds the largest delay above the quickest seen this long: a busy machine's stalls
// come back every few seconds, and a margin that forgot one runs dry at the next.
constexpr int64_t kHoldMs = 8000;
constexpr int64_t kStartHoldMs = 3000;  // in the start-up: the delays' window
// No frame for this long: the sender stopped (a paused cast) and its sound comes back as at a
// start-up, the road settling again; what the margin held from before says nothing of it.
constexpr int64_t kRestartMs = 1000;
// Once the held one is lower, the margin narrows by this much a second (so the steps that
// bring the delay down stay few and far between).
constexpr int64_t kNarrowMsPerS = 10;
// The sound's own delay drifts when the sender's and our sound clocks differ (a few hundred
// millionths between two servers or cards): this far below where it settled, a step puts it
// back before the buffer runs dry.
constexpr double kDriftMs = 4;
// Frame starts the delay is smoothed over before where it settled is taken.
constexpr int kSettleFrames = 10;
// Concealment fades out over this much of a gap (a longer concealed stretch over its own
// length): a short loss goes on near unheard, a long one does not drone on.
constexpr int64_t kFadeMs = 50;
constexpr size_t kKeptGaps = 64;

// Of the shifts lo..hi (samples), the one at which the sound ahead matches itself best over
// `fade` samples: a whole number of its periods. Silence takes the longest step.
size_t best_shift(const int16_t* x, int channels, size_t lo, size_t hi, size_t fade) {
  std::vector<int32_t> mono(hi + fade);
  for (size_t i = 0; i < mono.size(); ++i) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c)
      sum += x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    mono[i] = sum;
  }
  double head = 0;
  for (size_t i = 0; i < fade; ++i)
    head += static_cast<double>(mono[i]) * mono[i];
  if (head < 4.0 * static_cast<double>(fade))
    return hi;
  size_t best = hi;
  double best_score = -2;
  for (size_t shift = lo; shift <= hi; ++shift) {
    double cross = 0, tail = 0;
    for (size_t i = 0; i < fade; ++i) {
      cross += static_cast<double>(mono[i]) * mono[shift + i];
      tail += static_cast<double>(mono[shift + i]) * mono[shift + i];
    }
    const double score = tail > 0 ? cross / std::sqrt(head * tail) : -1;
    if (score > best_score) {
      best_score = score;
      best = shift;
    }
  }
  return best;
}
}  // namespace

bool PlayoutBuffer::settled_locked(int64_t now_ms) const {
  return began_ms_ >= 0 && now_ms - began_ms_ >= kSettleMs;
}

void PlayoutBuffer::count_skip_locked(int64_t now_ms, int64_t samples) {
  if (!settled_locked(now_ms) || samples <= 0)
    return;
  const double ms = static_cast<double>(samples) * 1000.0 / rate_;
  ++counters_.skips;
  counters_.skipped_ms += ms;
  counters_.largest_skip_ms = std::max(counters_.largest_skip_ms, ms);
}

int64_t PlayoutBuffer::wait_locked() const {
  const int64_t own = min_lag_ + margin_;
  if (follow_ms_ < 0)
    return own;
  // Waiting for the pictures holds the sound: no more of it than the bound leaves room for.
  return std::max(own, std::min(follow_ms_, min_lag_ + bound_ms_ * 2 / 3));
}

void PlayoutBuffer::judge_locked(Frame& f, int64_t now_ms, int64_t at_ms) {
  f.judged = true;
  const size_t ch = static_cast<size_t>(channels_);
  // The delay the sound plays at, smoothed over the frames' starts.
  const double playing =
      static_cast<double>(at_ms - f.base) - static_cast<double>(f.pos / ch) * 1000.0 / rate_;
  // Where the sound (re)started, it settles first: the smoothing starts anew; so too where the
  // start-up moved it by more than the dead band (the sender's backlog cut as it drains):
  // smoothed, the delay the pictures are held to trailed the sound's by a quarter second.
  if (resmooth_ || (!settled_locked(now_ms) && playing_delay_ >= 0 &&
                    std::abs(playing - playing_delay_) > static_cast<double>(kDeadMs)))
    playing_delay_ = -1;
  resmooth_ = false;
  playing_delay_ = playing_delay_ < 0 ? playing : 0.1 * playing + 0.9 * playing_delay_;
  // The start-up's cuts and its slow frames let go move the delay at will: a drift shows only
  // after them.
  if (settle_frames_ > 0 && now_ms - began_ms_ >= kSettleMs + kStartHoldMs && --settle_frames_ == 0)
    settled_delay_ = playing_delay_;
  const size_t lo = static_cast<size_t>(rate_) / 400, hi = static_cast<size_t>(rate_) / 200;
  const size_t fade = static_cast<size_t>(rate_) / 400;
  if (since_step_ < rate_ / 10 || (f.pcm.size() - f.pos) / ch < hi + fade)
    return;
  const int64_t wait = wait_locked();
  const int64_t due = f.base + wait + static_cast<int64_t>(f.pos / ch) * 1000 / rate_;
  const int64_t late = at_ms - due;
  // Played sooner and sooner while nothing moved it: the sound clocks drift apart, and the
  // buffer would run dry. It is put back where it settled, never past the dead band.
  const bool drifted =
      settled_delay_ >= 0 && late < kDeadMs && playing_delay_ < settled_delay_ - kDriftMs;
  // The lateness carried from the road's opening is taken out down to a step of the due time,
  // not left at the dead band's edge: cut, it would have left the sound in its time.
  const bool carrying = carried_ms_ > 0 && late * rate_ > static_cast<int64_t>(lo) * 1000;
  if (std::llabs(late) <= kDeadMs && !drifted && !carrying)
    return;
  // Playing sooner than due only matters when the wait is the pictures': a margin widened by
  // one slow frame is there to ride out an underrun, not to make all the sound later.
  if (late < 0 && wait == min_lag_ + margin_ && !drifted)
    return;
  const bool shrink = late > 0 && !drifted;
  int16_t* x = f.pcm.data() + f.pos;
  // The opening's lateness is taken out no further than the due time, which keeps the margin
  // (the frames come in time again, and the queue holds what they are played late by).
  const size_t most =
      carrying ? std::min(hi, static_cast<size_t>(late) * static_cast<size_t>(rate_) / 1000) : hi;
  const size_t shift = best_shift(x, channels_, lo, most, fade);
  const auto w = static_cast<int32_t>(fade);
  // Late with no more sound held than the step and a frame (the sound is late because it came
  // late, not because it waited): shrinking would only run the buffer dry.
  if (shrink && !carrying &&
      static_cast<size_t>(held_samples_locked()) < shift + static_cast<size_t>(rate_) / 50)
    return;
  if (shrink) {
    // Shrink: the sound fades from here into what lies `shift` ahead, which then plays on.
    for (size_t i = 0; i < fade; ++i) {
      for (size_t c = 0; c < ch; ++c) {
        const int32_t a = x[i * ch + c], b = x[(shift + i) * ch + c];
        const auto k = static_cast<int32_t>(i);
        x[(shift + i) * ch + c] = static_cast<int16_t>((a * (w - k) + b * k) / w);
      }
    }
    f.pos += shift * ch;
    // The delay comes down by the step, and settles where the steps leave it.
    playing_delay_ -= static_cast<double>(shift) * 1000.0 / rate_;
    carried_ms_ = std::max(0.0, carried_ms_ - static_cast<double>(shift) * 1000.0 / rate_);
    if (settled_delay_ >= 0)
      settled_delay_ = playing_delay_;
    if (settled_locked(now_ms)) {
      ++counters_.shrinks;
      counters_.shrunk_ms += static_cast<double>(shift) * 1000.0 / rate_;
    }
  } else {
    // Stretch: `shift` samples play, then the sound fades from there back into what played
    // from here, and goes on from the fade's end.
    std::vector<int16_t> y;
    y.reserve(f.pcm.size() + shift * ch);
    y.insert(y.end(), f.pcm.begin(), f.pcm.begin() + static_cast<ptrdiff_t>(f.pos + shift * ch));
    for (size_t i = 0; i < fade; ++i) {
      for (size_t c = 0; c < ch; ++c) {
        const int32_t a = x[(shift + i) * ch + c], b = x[i * ch + c];
        const auto k = static_cast<int32_t>(i);
        y.push_back(static_cast<int16_t>((a * (w - k) + b * k) / w));
      }
    }
    y.insert(y.end(), f.pcm.begin() + static_cast<ptrdiff_t>(f.pos + fade * ch), f.pcm.end());
    f.pcm = std::move(y);
    playing_delay_ += static_cast<double>(shift) * 1000.0 / rate_;
    if (settled_delay_ >= 0)
      settled_delay_ = std::max(settled_delay_, playing_delay_);
    if (settled_locked(now_ms)) {
      ++counters_.stretches;
      counters_.stretched_ms += static_cast<double>(shift) * 1000.0 / rate_;
    }
  }
  if (settled_locked(now_ms))
    counters_.largest_step_ms =
        std::max(counters_.largest_step_ms, static_cast<double>(shift) * 1000.0 / rate_);
  since_step_ = 0;
}

PlayoutBuffer::PlayoutBuffer(int margin_ms, int bound_ms, int rate, int channels)
    : margin_ms_(margin_ms),
      bound_ms_(bound_ms),
      rate_(rate),
      channels_(channels),
      margin_(margin_ms) {}

void PlayoutBuffer::push(uint32_t capture_ms,
                         int64_t arrival_ms,
                         std::vector<int16_t> pcm,
                         int64_t sample_clock,
                         bool concealed) {
  if (pcm.empty() || pcm.size() % static_cast<size_t>(channels_) != 0)
    return;
  std::lock_guard<std::mutex> g(lock_);
  // The 32-bit capture clock, unwrapped against our own: the lag is small either way.
  const int64_t lag = static_cast<int32_t>(static_cast<uint32_t>(arrival_ms) - capture_ms);
  // Concealment is made when the frame after it comes: its lag is none of the road's.
  if (concealed && !have_lag_)
    return;
  bool opening_frame = false;
  if (!concealed) {
    // The first frames of a start or a restart say how long the road took to open (the first
    // packets wait while its way is set up, then come at once, each sooner after its capture
    // than the one before), not how its delays swing: they count for the least delay only,
    // up to the first frame no quicker than the one before. A start whose frames are all slow
    // widens the margin from the second on.
    bool opening = !have_lag_ || (opening_lag_ >= 0 && lag < opening_lag_);
    if (have_lag_ && arrival_ms - last_arrival_ms_ >= kRestartMs) {
      held_.clear();
      margin_settled_ = false;
      narrowing_from_ = -1;
      restart_ms_ = arrival_ms;
      opening = true;
    }
    opening_lag_ = opening ? lag : -1;
    opening_frame = opening && restart_ms_ < 0;
    last_arrival_ms_ = arrival_ms;
    lags_.push_back(lag);
    if (lags_.size() > kLagWindow)
      lags_.pop_front();
    min_lag_ = *std::min_element(lags_.begin(), lags_.end());
    if (!opening)
      update_margin_locked(arrival_ms, lag);
    have_lag_ = true;
  }
  Frame f;
  f.base = arrival_ms - lag;
  f.lag = lag;
  f.clock = sample_clock;
  f.concealed = concealed;
  f.opening = opening_frame;
  const auto n = static_cast<int64_t>(pcm.size()) / channels_;
  if (sample_clock >= 0 && clock_end_ >= 0) {
    const int64_t gap = static_cast<int32_t>(static_cast<uint32_t>(sample_clock) -
                                             static_cast<uint32_t>(clock_end_));
    if (gap < 0)
      return;  // sent twice, or older than what was taken: its place is gone
    if (gap <= rate_ / 2)
      f.gap = static_cast<size_t>(gap);
  }
  if (sample_clock >= 0)
    clock_end_ = sample_clock + n;
  f.pcm = std::move(pcm);
  queue_.push_back(std::move(f));
  while (queue_.size() > 1 && held_samples_locked() * 1000LL / rate_ > bound_ms_)
    queue_.pop_front();
}

void PlayoutBuffer::update_margin_locked(int64_t arrival_ms, int64_t lag) {
  // The slowest delay over the hold (a queue falling from its front, each entry with the time
  // it is forgotten). The road's first frames, which come as it settles, are held only as
  // long as the delays' window: they say nothing of the stalls to come.
  const bool settled =
      settled_locked(arrival_ms) && (restart_ms_ < 0 || arrival_ms - restart_ms_ >= kSettleMs);
  while (!held_.empty() && held_.back().lag <= lag)
    held_.pop_back();
  held_.push_back({arrival_ms + (settled ? kHoldMs : kStartHoldMs), lag, settled});
  while (held_.front().forget_at < arrival_ms)
    held_.pop_front();
  // Waiting for it keeps every frame in time; it stays well inside the bound, so a long stall
  // cannot hold all the sound.
  const int64_t most = std::max<int64_t>(margin_ms_, bound_ms_ * 2 / 3);
  const int64_t held = std::clamp<int64_t>(held_.front().lag - min_lag_, margin_ms_, most);
  // A slower frame widens it at once; what the start-up's frames widened it to goes at once.
  if (held >= margin_ || !margin_settled_) {
    if (held < margin_)
      aim_fell_ = true;
    margin_ = held;
    margin_settled_ = held_.front().settled;
    narrowing_from_ = -1;
    return;
  }
  if (narrowing_from_ < 0) {
    narrowing_from_ = arrival_ms;
    narrowing_high_ = margin_;
  }
  margin_ = std::max(held, narrowing_high_ - (arrival_ms - narrowing_from_) * kNarrowMsPerS / 1000);
}

void PlayoutBuffer::resettle_locked() {
  settle_frames_ = kSettleFrames;
  resmooth_ = true;
  settled_delay_ = -1;
}

int PlayoutBuffer::held_samples_locked() const {
  size_t n = 0;
  for (const Frame& f : queue_)
    n += (f.pcm.size() - f.pos) / static_cast<size_t>(channels_);
  return static_cast<int>(n);
}

void PlayoutBuffer::open_gap_locked(int64_t at_ms) {
  run_start_ms_ = at_ms;
  run_missing_ = run_concealed_ = run_dry_ = 0;
  fade_len_ = std::max<int64_t>(fade_len_, kFadeMs * rate_ / 1000);
}

void PlayoutBuffer::gap_locked(int64_t at_ms,
                               int16_t* out,
                               size_t n,
                               bool concealed,
                               bool missing) {
  if (n == 0)
    return;
  if (run_ == 0)
    open_gap_locked(at_ms);
  const size_t ch = static_cast<size_t>(channels_);
  if (concealed) {
    for (size_t i = 0; i < n; ++i) {
      const double pos = static_cast<double>(run_) + static_cast<double>(i);
      gain_ = std::min(gain_, std::max(0.0, 1.0 - pos / static_cast<double>(fade_len_)));
      for (size_t c = 0; c < ch; ++c)
        out[i * ch + c] = static_cast<int16_t>(std::lround(out[i * ch + c] * gain_));
    }
    run_concealed_ += static_cast<int64_t>(n);
  } else if (run_concealed_ > 0) {
    gain_ = 0;  // silence after the concealment: the sound comes back from nothing
  }
  if (missing)
    run_missing_ += static_cast<int64_t>(n);
  run_ += static_cast<int64_t>(n);
}

void PlayoutBuffer::close_gap_locked(int64_t late_ms) {
  const double per_ms = static_cast<double>(rate_) / 1000.0;
  silence_samples_ += run_;
  if (settled_locked(run_start_ms_)) {
    const double ms = static_cast<double>(run_) / per_ms;
    ++counters_.inserts;
    counters_.inserted_ms += ms;
    counters_.largest_insert_ms = std::max(counters_.largest_insert_ms, ms);
    Gap gap;
    gap.number = ++gap_number_;
    gap.start_ms = run_start_ms_;
    gap.ms = ms;
    gap.missing_ms = static_cast<double>(std::min(run_missing_, run_)) / per_ms;
    gap.concealed_ms = static_cast<double>(run_concealed_) / per_ms;
    gap.dry_ms = static_cast<double>(run_dry_) / per_ms;
    gap.late_ms = std::max<int64_t>(0, late_ms);
    counters_.missing_ms += gap.missing_ms;
    counters_.concealed_ms += gap.concealed_ms;
    counters_.dry_ms += gap.dry_ms;
    gaps_.push_back(gap);
    if (gaps_.size() > kKeptGaps)
      gaps_.pop_front();
  }
  if (run_concealed_ > 0) {
    ramp_left_ = rate_ / 400;
    ramp_from_ = gain_;
  }
  run_ = run_missing_ = run_concealed_ = run_dry_ = 0;
  fade_len_ = 0;
  gain_ = 1;
  underrun_ = 0;
}

void PlayoutBuffer::sound_locked(int16_t* out, size_t n, int64_t late_ms) {
  if (run_ > 0)
    close_gap_locked(late_ms);
  const size_t ch = static_cast<size_t>(channels_);
  const auto ramp = static_cast<double>(rate_ / 400);
  for (size_t i = 0; i < n && ramp_left_ > 0; ++i, --ramp_left_) {
    const double g =
        ramp_from_ + (1.0 - ramp_from_) * (ramp - static_cast<double>(ramp_left_)) / ramp;
    for (size_t c = 0; c < ch; ++c)
      out[i * ch + c] = static_cast<int16_t>(std::lround(out[i * ch + c] * g));
  }
}

bool PlayoutBuffer::conceal_locked(int16_t* out, size_t n) {
  // Once faded out, silence: the decoder is not asked for more.
  if (conceal_ && gain_ > 0 && (run_ == 0 || run_ < fade_len_) &&
      conceal_(out, static_cast<int>(n)))
    return true;
  memset(out, 0, n * static_cast<size_t>(channels_) * sizeof(int16_t));
  return false;
}

bool PlayoutBuffer::pull(int64_t now_ms, int16_t* out, int frames) {
  std::lock_guard<std::mutex> g(lock_);
  const size_t ch = static_cast<size_t>(channels_);
  const size_t want = static_cast<size_t>(frames) * ch;
  size_t filled = 0;
  bool sound = false;
  const auto at_ms = [&](size_t from) {
    return now_ms + static_cast<int64_t>(from / ch) * 1000 / rate_;
  };
  if (!playing_) {
    // Late frames (a stall, a clock step) are not worth playing out of step.
    // Due at the capture time plus the least delay lately seen plus the margin.
    const int64_t wait = wait_locked();
    while (!queue_.empty() && queue_.front().base + wait + bound_ms_ < now_ms)
      queue_.pop_front();
    // Before the sound first plays, what stood in the queue past its due time waited for a
    // playback that took none (its sound server's sink starting, a second or more on a fresh
    // server): it cannot be heard in its time, and the sound begins with the first frame that can,
    // at its due time. Left out, not cut as late: no sound had played.
    bool left_out = false;
    while (began_ms_ < 0 && !queue_.empty()) {
      Frame& f = queue_.front();
      const int64_t waited = std::min(now_ms - (f.base + wait), now_ms - (f.base + f.lag));
      if (waited <= kUntakenMs) {
        // The first it can play: from its sample due now.
        const auto skip =
            std::min(f.pcm.size() - f.pos, static_cast<size_t>(std::max<int64_t>(0, waited)) *
                                               static_cast<size_t>(rate_) / 1000 * ch);
        if (left_out) {
          f.gap = 0;  // what was missing before it is past too
          f.pos += skip;
          left_out_samples_ += static_cast<int64_t>(skip / ch);
        }
        break;
      }
      left_out_samples_ += static_cast<int64_t>((f.pcm.size() - f.pos) / ch + f.gap);
      queue_.pop_front();
      left_out = true;
    }
    playing_ = !queue_.empty() && queue_.front().base + wait <= now_ms;
    if (playing_ && began_ms_ < 0)
      began_ms_ = now_ms;
    if (playing_)
      resettle_locked();
    // What played since the queue ran dry stood in the place of the frames missing before the one
    // now due, and of their concealment: that one plays at its own time.
    int64_t stood = underrun_;
    while (playing_ && !queue_.empty()) {
      Frame& f = queue_.front();
      const int64_t gap = std::min<int64_t>(stood, static_cast<int64_t>(f.gap));
      run_missing_ += gap;
      stood -= gap;
      f.gap = 0;
      if (!f.concealed || stood <= 0)
        break;
      const auto left = static_cast<int64_t>((f.pcm.size() - f.pos) / ch);
      const int64_t take = std::min(stood, left);
      f.pos += static_cast<size_t>(take) * ch;
      run_missing_ += take;
      stood -= take;
      if (take < left)
        break;
      queue_.pop_front();
    }
    if (playing_)
      underrun_ = 0;
  }
  // A stall of the playback (or a start behind a burst) left the sound far behind its due
  // time: whole frames are cut until it is near it again; the newest frame is never cut.
  const int64_t wait = wait_locked();
  const auto late_of = [&](const Frame& f) {
    return now_ms - (f.base + wait + static_cast<int64_t>(f.pos / ch) * 1000 / rate_);
  };
  // In the start-up the delay settles: sound behind by more than a little is cut at once; so
  // too in the first 2 s of a sound that came back after a long quiet (its road's opening).
  const bool reopened = restart_ms_ >= 0 && now_ms - restart_ms_ < kSettleMs;
  const int64_t cut_from = settled_locked(now_ms) && !reopened ? kStallMs : kStartCutMs;
  // The cast's first frames come bunched as the road opens, each after its due time by as much
  // as it came slower than the quickest: they play, later by that, and the steps bring the delay
  // down within a second or so; cut, they were the first tens of ms of every cast.
  if (playing_ && !queue_.empty() && queue_.front().opening) {
    const Frame& f = queue_.front();
    if (f.lag > wait)
      carried_ms_ = std::max(carried_ms_, static_cast<double>(late_of(f)));
  }
  // So too a sound that flows in its time when the start-up's slow frames are let go within its
  // first 2 s (its sink began late) and the aim falls under it at once: it is not behind, and the
  // steps bring it down; cut, it was up to a fifth of a second of the cast's first sound.
  if (aim_fell_) {
    if (playing_ && !queue_.empty() && cut_from == kStartCutMs)
      carried_ms_ = std::max(carried_ms_, static_cast<double>(late_of(queue_.front())));
    aim_fell_ = false;
  }
  const auto carried = static_cast<int64_t>(std::ceil(carried_ms_));
  if (playing_ && queue_.size() > 1 && late_of(queue_.front()) > cut_from + carried) {
    int64_t cut = 0;
    while (queue_.size() > 1 && late_of(queue_.front()) > kDeadMs + carried) {
      const Frame& f = queue_.front();
      cut += static_cast<int64_t>((f.pcm.size() - f.pos) / ch);
      queue_.pop_front();
    }
    skipped_samples_ += cut;
    count_skip_locked(now_ms, cut);
    resettle_locked();
  }
  while (playing_ && filled < want && !queue_.empty()) {
    Frame& f = queue_.front();
    if (f.gap > 0) {
      // The place of the frames missing before this one, of their length.
      const size_t n = std::min((want - filled) / ch, f.gap);
      memset(out + filled, 0, n * ch * sizeof(int16_t));
      gap_locked(at_ms(filled), out + filled, n, false, true);
      filled += n * ch;
      f.gap -= n;
      continue;
    }
    if (!f.judged)
      judge_locked(f, now_ms, at_ms(filled));
    const size_t n = std::min(want - filled, f.pcm.size() - f.pos);
    memcpy(out + filled, f.pcm.data() + f.pos, n * sizeof(int16_t));
    if (f.concealed) {
      // The codec's concealment of frames missing on the sender's clock: a gap, fading over
      // its length.
      fade_len_ = std::max(fade_len_, run_ + static_cast<int64_t>((f.pcm.size() - f.pos) / ch));
      gap_locked(at_ms(filled), out + filled, n / ch, true, true);
    } else {
      sound_locked(out + filled, n / ch, f.lag - min_lag_);
      sound = true;
    }
    filled += n;
    f.pos += n;
    since_step_ += static_cast<int64_t>(n / ch);
    if (f.pos == f.pcm.size())
      queue_.pop_front();
  }
  if (filled < want) {
    const size_t n = (want - filled) / ch;
    if (began_ms_ >= 0) {
      // Where the sound should be: the concealment of what was last decoded, else silence; the
      // wait for the next frame's due time is part of the same gap.
      const bool concealed = conceal_locked(out + filled, n);
      gap_locked(at_ms(filled), out + filled, n, concealed, false);
      underrun_ += static_cast<int64_t>(n);
    } else {
      memset(out + filled, 0, n * ch * sizeof(int16_t));
    }
    if (queue_.empty()) {
      playing_ = false;  // an underrun waits for the next frame's due time
      carried_ms_ = 0;   // and the sound comes back in its time
    }
  }
  return sound;
}

void PlayoutBuffer::conceal_with(Conceal conceal) {
  std::lock_guard<std::mutex> g(lock_);
  conceal_ = std::move(conceal);
}

void PlayoutBuffer::server_ran_dry(int64_t at_ms, double ms) {
  std::lock_guard<std::mutex> g(lock_);
  const auto n = static_cast<int64_t>(std::lround(ms * rate_ / 1000.0));
  if (began_ms_ < 0 || n <= 0)
    return;
  if (run_ == 0)
    open_gap_locked(at_ms);
  run_ += n;
  run_dry_ += n;
}

std::vector<PlayoutBuffer::Gap> PlayoutBuffer::gaps(int after) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Gap> out;
  for (const Gap& gap : gaps_) {
    if (gap.number > after)
      out.push_back(gap);
  }
  return out;
}

void PlayoutBuffer::follow(int64_t picture_delay_ms) {
  std::lock_guard<std::mutex> g(lock_);
  follow_ms_ = picture_delay_ms;
}

int64_t PlayoutBuffer::playing_delay_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  if (playing_ && playing_delay_ >= 0)
    return static_cast<int64_t>(std::lround(playing_delay_));
  // Before it first plays, and in a gap, the sound starts at its due time: the pictures wait for
  // that, not for nothing (a start held by a loaded road let its first pictures go out unheld).
  return have_lag_ ? wait_locked() : -1;
}

int64_t PlayoutBuffer::delay_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return have_lag_ ? wait_locked() : -1;
}

int64_t PlayoutBuffer::heard_delay_ms(int queue_ms) const {
  const int64_t playing = playing_delay_ms();
  return playing < 0 ? -1 : playing + queue_ms;
}

int PlayoutBuffer::held_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(held_samples_locked() * 1000LL / rate_);
}

int PlayoutBuffer::silence_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(silence_samples_ * 1000 / rate_);
}

int PlayoutBuffer::skipped_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(skipped_samples_ * 1000 / rate_);
}

int PlayoutBuffer::left_out_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(left_out_samples_ * 1000 / rate_);
}

void PlayoutBuffer::clear() {
  std::lock_guard<std::mutex> g(lock_);
  queue_.clear();
  lags_.clear();
  held_.clear();
  narrowing_from_ = narrowing_high_ = -1;
  margin_settled_ = false;
  have_lag_ = false;
  last_arrival_ms_ = restart_ms_ = -1;
  opening_lag_ = -1;
  margin_ = margin_ms_;
  playing_ = false;
  silence_samples_ = skipped_samples_ = left_out_samples_ = 0;
  carried_ms_ = 0;
  aim_fell_ = false;
  clock_end_ = began_ms_ = -1;
  underrun_ = 0;
  conceal_ = nullptr;
  run_ = run_missing_ = run_concealed_ = run_dry_ = 0;
  run_start_ms_ = fade_len_ = 0;
  gain_ = 1;
  ramp_left_ = 0;
  ramp_from_ = 1;
  gap_number_ = 0;
  gaps_.clear();
  since_step_ = 0;
  follow_ms_ = -1;
  playing_delay_ = -1;
  settled_delay_ = -1;
  settle_frames_ = 0;
  resmooth_ = false;
  counters_ = {};
}

PlayoutBuffer::Counters PlayoutBuffer::counters() const {
  std::lock_guard<std::mutex> g(lock_);
  return counters_;
}

}  // namespace ulvix
