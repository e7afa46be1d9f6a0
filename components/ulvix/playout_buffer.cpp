#include "components/ulvix/playout_buffer.h"

#include <algorithm>
#include <cstring>

namespace ulvix {

namespace {
constexpr size_t kLagWindow = 300;   // 3 s of 10 ms frames
constexpr int64_t kLateMs = 15;      // lateness played on rather than skipped
constexpr int64_t kSettleMs = 2000;  // the start-up, whose moves the counters leave out
}  // namespace

void PlayoutBuffer::count_locked(int64_t now_ms, bool skip, int64_t samples) {
  if (began_ms_ < 0 || now_ms - began_ms_ < kSettleMs || samples <= 0)
    return;
  const double ms = static_cast<double>(samples) * 1000.0 / rate_;
  if (skip) {
    ++counters_.skips;
    counters_.skipped_ms += ms;
    counters_.largest_skip_ms = std::max(counters_.largest_skip_ms, ms);
  } else {
    ++counters_.inserts;
    counters_.inserted_ms += ms;
    counters_.largest_insert_ms = std::max(counters_.largest_insert_ms, ms);
  }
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
                         int64_t sample_clock) {
  if (pcm.empty() || pcm.size() % static_cast<size_t>(channels_) != 0)
    return;
  std::lock_guard<std::mutex> g(lock_);
  // The 32-bit capture clock, unwrapped against our own: the lag is small either way.
  const int64_t lag = static_cast<int32_t>(static_cast<uint32_t>(arrival_ms) - capture_ms);
  lags_.push_back(lag);
  if (lags_.size() > kLagWindow)
    lags_.pop_front();
  // The spread: how much later than the quickest the slowest frame lately came. Waiting for
  // it keeps every frame in time; it stays well inside the bound, so a long stall cannot hold
  // all the sound.
  const auto [least, most] = std::minmax_element(lags_.begin(), lags_.end());
  min_lag_ = *least;
  margin_ = std::clamp<int64_t>(*most - min_lag_, margin_ms_,
                                std::max<int64_t>(margin_ms_, bound_ms_ * 2 / 3));
  have_lag_ = true;
  Frame f;
  f.base = arrival_ms - lag;
  f.clock = sample_clock;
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

int PlayoutBuffer::held_samples_locked() const {
  size_t n = 0;
  for (const Frame& f : queue_)
    n += (f.pcm.size() - f.pos) / static_cast<size_t>(channels_);
  return static_cast<int>(n);
}

bool PlayoutBuffer::pull(int64_t now_ms, int16_t* out, int frames) {
  std::lock_guard<std::mutex> g(lock_);
  const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  size_t filled = 0;
  bool sound = false;
  if (!playing_) {
    // Late frames (a stall, a clock step) are not worth playing out of step.
    // Due at the capture time plus the least delay lately seen plus the margin.
    const int64_t wait = wait_locked();
    while (!queue_.empty() && queue_.front().base + wait + bound_ms_ < now_ms)
      queue_.pop_front();
    playing_ = !queue_.empty() && queue_.front().base + wait <= now_ms;
    if (playing_ && began_ms_ < 0)
      began_ms_ = now_ms;
    if (playing_ && queue_.front().gap > 0) {
      // The silence since the underrun stood in the place of the frames missing before this
      // one, which now plays at its own time.
      if (began_ms_ >= 0 && now_ms - began_ms_ >= kSettleMs)
        counters_.missing_ms += static_cast<double>(underrun_) * 1000.0 / rate_;
      underrun_ = 0;
      queue_.front().gap = 0;
    }
  }
  // Sound that plays later than its due time by more than a little (a start behind a burst, a
  // stall of the playback) is skipped a frame at a time until the delay is the one asked for.
  const int64_t wait = wait_locked();
  while (playing_ && queue_.size() > 1) {
    const Frame& f = queue_.front();
    const int64_t at =
        f.base + wait + static_cast<int64_t>(f.pos / static_cast<size_t>(channels_)) * 1000 / rate_;
    if (now_ms - at <= kLateMs)
      break;
    const auto skipped =
        static_cast<int64_t>((f.pcm.size() - f.pos) / static_cast<size_t>(channels_));
    skipped_samples_ += skipped;
    count_locked(now_ms, true, skipped);
    queue_.pop_front();
  }
  while (playing_ && filled < want && !queue_.empty()) {
    Frame& f = queue_.front();
    if (f.gap > 0) {
      // The place of the frames missing before this one: silence of their length.
      const size_t n = std::min((want - filled) / static_cast<size_t>(channels_), f.gap);
      memset(out + filled, 0, n * static_cast<size_t>(channels_) * sizeof(int16_t));
      filled += n * static_cast<size_t>(channels_);
      f.gap -= n;
      if (began_ms_ >= 0 && now_ms - began_ms_ >= kSettleMs)
        counters_.missing_ms += static_cast<double>(n) * 1000.0 / rate_;
      continue;
    }
    const size_t n = std::min(want - filled, f.pcm.size() - f.pos);
    memcpy(out + filled, f.pcm.data() + f.pos, n * sizeof(int16_t));
    filled += n;
    f.pos += n;
    sound = true;
    if (f.pos == f.pcm.size())
      queue_.pop_front();
  }
  if (filled < want) {
    memset(out + filled, 0, (want - filled) * sizeof(int16_t));
    if (playing_) {
      const auto n = static_cast<int64_t>((want - filled) / static_cast<size_t>(channels_));
      silence_samples_ += n;
      underrun_ += n;
    }
    if (queue_.empty())
      playing_ = false;  // an underrun waits for the next frame's due time
  } else if (underrun_ > 0) {
    count_locked(now_ms, false, underrun_);  // the underrun ended: one insert of its length
    underrun_ = 0;
  }
  return sound;
}

int64_t PlayoutBuffer::delay_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return have_lag_ ? wait_locked() : -1;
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

void PlayoutBuffer::clear() {
  std::lock_guard<std::mutex> g(lock_);
  queue_.clear();
  lags_.clear();
  have_lag_ = false;
  margin_ = margin_ms_;
  playing_ = false;
  silence_samples_ = skipped_samples_ = 0;
  clock_end_ = began_ms_ = -1;
  underrun_ = 0;
  counters_ = {};
}

PlayoutBuffer::Counters PlayoutBuffer::counters() const {
  std::lock_guard<std::mutex> g(lock_);
  return counters_;
}

}  // namespace ulvix
