#include "components/ulvix/playout_buffer.h"

#include <algorithm>
#include <cstring>

namespace ulvix {

namespace {
constexpr size_t kLagWindow = 300;  // 3 s of 10 ms frames
constexpr int64_t kLateMs = 15;     // lateness played on rather than skipped
}  // namespace

PlayoutBuffer::PlayoutBuffer(int margin_ms, int bound_ms, int rate, int channels)
    : margin_ms_(margin_ms),
      bound_ms_(bound_ms),
      rate_(rate),
      channels_(channels),
      margin_(margin_ms) {}

void PlayoutBuffer::push(uint32_t capture_ms, int64_t arrival_ms, std::vector<int16_t> pcm) {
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
    skipped_samples_ +=
        static_cast<int64_t>((f.pcm.size() - f.pos) / static_cast<size_t>(channels_));
    queue_.pop_front();
  }
  while (playing_ && filled < want && !queue_.empty()) {
    Frame& f = queue_.front();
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
    if (playing_)
      silence_samples_ += static_cast<int64_t>((want - filled) / static_cast<size_t>(channels_));
    if (queue_.empty())
      playing_ = false;  // an underrun waits for the next frame's due time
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
}

}  // namespace ulvix
