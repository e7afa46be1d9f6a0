#include "components/ulvix/pulse_io.h"

#include <dirent.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/mx_log.h"
#include "components/ulvix/opus_box.h"
#include "platform/realtime/realtime_thread.h"

namespace ulvix {

namespace {

constexpr int kChunkMs = 10;
// What the playback keeps queued at the server: 30 ms where its thread runs real-time, 50 ms
// where it was refused (a busy machine's work leaves such a thread unrun for tens of ms, which
// ran a 30 ms queue dry in the first seconds of a loaded run); on a machine that left the
// thread unrun until the queue ran dry all the same (a gap), 20 ms more each time, up to 150 ms,
// for as long as the playback runs.
constexpr int kQueueLeastMs = 3 * kChunkMs;
constexpr int kQueueUnraisedMs = 5 * kChunkMs;
constexpr int kQueueMostMs = 15 * kChunkMs;
// A queue grown so comes back down by a chunk after each 15 s it did not run dry: the playout
// takes the 10 ms out in steps of a few ms.
constexpr int64_t kQueueQuietMs = 15000;

pa_sample_spec sample_spec() {
  pa_sample_spec ss;
  ss.format = PA_SAMPLE_S16LE;
  ss.rate = kRate;
  ss.channels = kChannels;
  return ss;
}

uint32_t bytes_of(int ms) {
  return static_cast<uint32_t>(kRate / 1000 * ms * kChannels * 2);
}

// Sleeps up to a second, waking early when asked to stop.
void pause_a_second(const std::atomic<bool>& stop) {
  for (int i = 0; i < 20 && !stop.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The sound threads wake every 10 ms and must not wait behind a busy machine's work: they ask
// for real-time (round-robin at a low priority, below the sound server's own), directly where
// the process may, else through RealtimeKit; where that is refused, for a raised nice value.
// What it got is said as it starts (once a cast and direction).
constexpr int kRealtimePriority = 5;
constexpr int kRaisedNice = -10;

// True where the thread runs real-time. A RealtimeKit that answers late does not hold the
// thread up; what it grants then is said when it comes.
bool raise_sound_thread(const char* what) {
  const pid_t tid = gettid();
  const platform::realtime::Outcome rt = platform::realtime::make_thread_realtime(
      tid, kRealtimePriority, [what](const platform::realtime::Outcome& late) {
        if (late.ok)
          MX_LOGI("[ULVIX] %s thread runs real-time now (round-robin priority %d, %s, late).", what,
                  late.priority, late.how.c_str());
      });
  if (rt.ok) {
    MX_LOGI("[ULVIX] %s thread runs real-time (round-robin priority %d, %s).", what, rt.priority,
            rt.how.c_str());
    return true;
  }
  const platform::realtime::Outcome hp = platform::realtime::make_thread_high_priority(
      tid, kRaisedNice, [what](const platform::realtime::Outcome& late) {
        if (late.ok)
          MX_LOGI("[ULVIX] %s thread runs at nice %d now (%s, late).", what, late.priority,
                  late.how.c_str());
      });
  if (hp.ok)
    MX_LOGW("[ULVIX] %s thread not real-time (%s); it runs at nice %d (%s).", what, rt.how.c_str(),
            hp.priority, hp.how.c_str());
  else
    MX_LOGW(
        "[ULVIX] %s thread not real-time (%s) nor raised (%s); it runs at the default "
        "priority and may wait behind a busy machine.",
        what, rt.how.c_str(), hp.how.c_str());
  return false;
}

// libpulse does each stream's I/O on a thread of its own (its threaded main loop, named
// "threaded-ml"): a read waits for it to take in what the server sent, a write for it to hear
// the server ask for more. Left at the default priority beside a busy machine's work, it held a
// real-time sound thread up all the same (the playback's writes held 13-49 ms in a loaded cast,
// and the server's queue ran dry behind them). The threads so named that a stream's opening
// brought (not another part's of the process) are raised as the sound thread was (real-time
// where that was granted, else to the raised nice value), and said once a stream.
std::set<pid_t> stream_threads() {
  std::set<pid_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return out;
  while (const dirent* e = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    if (tid <= 0)
      continue;
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + std::string(e->d_name) + "/comm"), name);
    if (name == "threaded-ml")
      out.insert(tid);
  }
  closedir(dir);
  return out;
}

void raise_stream_threads(const char* what, bool realtime, const std::set<pid_t>& before) {
  for (const pid_t tid : stream_threads()) {
    if (before.count(tid))
      continue;
    const int policy = sched_getscheduler(tid);
    if (policy == SCHED_RR || policy == SCHED_FIFO)
      continue;  // raised already (the other stream's, opened at the same time)
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (!realtime && errno == 0 && nice <= kRaisedNice)
      continue;
    const platform::realtime::Outcome o =
        realtime ? platform::realtime::make_thread_realtime(tid, kRealtimePriority)
                 : platform::realtime::make_thread_high_priority(tid, kRaisedNice);
    if (o.ok)
      MX_LOGI("[ULVIX] %s stream's I/O thread raised too (%s %d, %s).", what,
              realtime ? "round-robin priority" : "nice", o.priority, o.how.c_str());
    else if (!o.pending)
      MX_LOGW("[ULVIX] %s stream's I/O thread not raised (%s).", what, o.how.c_str());
  }
}

// A fault is logged when it first happens and again only after things worked in between.
struct FaultLog {
  bool open_failed = false, io_failed = false;
};

}  // namespace

QueueTarget::QueueTarget(int least_ms, int most_ms, int step_ms, int64_t quiet_ms)
    : least_(least_ms),
      most_(most_ms),
      step_(step_ms),
      quiet_(quiet_ms),
      target_(least_ms),
      kept_(least_ms) {}

int QueueTarget::update(int queued_ms) {
  if (queued_ms >= kept_ - 2 * step_) {
    primed_ = true;
  } else if (primed_ && queued_ms < step_ / 2) {
    kept_ = std::min(most_, kept_ + 2 * step_);
    target_ = std::max(target_, kept_);
    kept_since_ = -1;
    primed_ = false;
  }
  return target_;
}

int QueueTarget::keep(int64_t now_ms) {
  if (kept_since_ < 0) {
    kept_since_ = now_ms;
  } else if (kept_ > least_ && now_ms - kept_since_ >= quiet_) {
    kept_ = std::max(least_, kept_ - step_);
    kept_since_ = now_ms;
  }
  return kept_;
}

void PulseCapture::start(int frame_ms, const std::string& device, Clock clock, Frames frames) {
  if (thread_.joinable())
    return;
  stop_ = false;
  thread_ =
      std::thread(&PulseCapture::run, this, frame_ms, device, std::move(clock), std::move(frames));
}

void PulseCapture::stop() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

void PulseCapture::run(int frame_ms, std::string device, Clock clock, Frames frames) {
  const bool realtime = raise_sound_thread("capture");
  const pa_sample_spec ss = sample_spec();
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = bytes_of(frame_ms);
  const char* dev = device.empty() ? "@DEFAULT_MONITOR@" : device.c_str();
  const int samples = kRate / 1000 * frame_ms;
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * kChannels);
  FaultLog faults;
  while (!stop_.load()) {
    int err = 0;
    const std::set<pid_t> before = stream_threads();
    pa_simple* s = pa_simple_new(nullptr, "ulvix", PA_STREAM_RECORD, dev, "cast capture", &ss,
                                 nullptr, &attr, &err);
    if (!s) {
      if (!faults.open_failed)
        MX_LOGE("[ULVIX] capture of '%s' unavailable: %s; the cast goes on without sound.", dev,
                pa_strerror(err));
      faults.open_failed = true;
      pause_a_second(stop_);
      continue;
    }
    if (faults.open_failed || faults.io_failed)
      MX_LOGI("[ULVIX] capture of '%s' back.", dev);
    faults = {};
    MX_LOGI("[ULVIX] capture of '%s' started, %d ms frames.", dev, frame_ms);
    raise_stream_threads("capture", realtime, before);
    while (!stop_.load()) {
      if (pa_simple_read(s, pcm.data(), pcm.size() * sizeof(int16_t), &err) < 0) {
        MX_LOGE("[ULVIX] capture of '%s' lost: %s; the cast goes on without sound.", dev,
                pa_strerror(err));
        faults.io_failed = true;
        break;
      }
      // The frame's first sample was played its length plus what the server still holds ago.
      pa_usec_t held = pa_simple_get_latency(s, &err);
      if (held == static_cast<pa_usec_t>(-1))
        held = 0;
      const int64_t at = clock() - static_cast<int64_t>(held / 1000) - frame_ms;
      frames(pcm.data(), samples, at);
      ++frames_read_;
    }
    pa_simple_free(s);
    if (faults.io_failed)
      pause_a_second(stop_);
  }
}

void PulsePlayback::start(const std::string& device, Clock clock, Pull pull, Dry dry) {
  if (thread_.joinable())
    return;
  stop_ = false;
  thread_ = std::thread(&PulsePlayback::run, this, device, std::move(clock), std::move(pull),
                        std::move(dry));
}

void PulsePlayback::stop() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

void PulsePlayback::run(std::string device, Clock clock, Pull pull, Dry dry) {
  const bool realtime = raise_sound_thread("playback");
  const pa_sample_spec ss = sample_spec();
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = bytes_of(kChunkMs);
  attr.minreq = bytes_of(kChunkMs);
  attr.fragsize = static_cast<uint32_t>(-1);
  const char* dev = device.empty() ? nullptr : device.c_str();
  const int samples = kRate / 1000 * kChunkMs;
  std::vector<int16_t> chunk(static_cast<size_t>(samples) * kChannels);
  FaultLog faults;
  QueueTarget target(realtime ? kQueueLeastMs : kQueueUnraisedMs, kQueueMostMs, kChunkMs,
                     kQueueQuietMs);
  // When the server will have played all that was written (-1: nothing yet), as it says while
  // it holds some, else as the writes left it. Written to after that, it played nothing from
  // then until the chunk written is heard: the stream starts again with that chunk, behind what
  // the server's sink holds of its own (a few ms on a null sink), as it says once the chunk is
  // in; across a stream opened again too, whose queue left unplayed went with the old stream.
  int64_t heard_until = -1;
  while (!stop_.load()) {
    int err = 0;
    const int queue_ms = target.ms();
    queue_target_ms_ = queue_ms;
    attr.tlength = bytes_of(queue_ms);
    const std::set<pid_t> before = stream_threads();
    pa_simple* s = pa_simple_new(nullptr, "ulvix", PA_STREAM_PLAYBACK, dev, "cast playback", &ss,
                                 nullptr, &attr, &err);
    if (!s) {
      if (!faults.open_failed)
        MX_LOGE("[ULVIX] playback to '%s' unavailable: %s; the cast goes on without sound.",
                dev ? dev : "default sink", pa_strerror(err));
      faults.open_failed = true;
      pause_a_second(stop_);
      continue;
    }
    if (faults.open_failed || faults.io_failed)
      MX_LOGI("[ULVIX] playback to '%s' back.", dev ? dev : "default sink");
    faults = {};
    MX_LOGI("[ULVIX] playback to '%s' started, %d ms queued.", dev ? dev : "default sink",
            queue_ms);
    raise_stream_threads("playback", realtime, before);
    open_ = true;
    bool grown = false;
    bool written = false;
    while (!stop_.load()) {
      // The chunk is heard after what the server holds; due times are kept less the queue the
      // playback keeps, so the queue adds to the delay to the ear but takes nothing from the
      // margin a frame has to arrive in, and a late-running thread whose queue ran low but
      // not out is not behind.
      pa_usec_t queued = pa_simple_get_latency(s, &err);
      const int queued_ms =
          queued == static_cast<pa_usec_t>(-1) ? 0 : static_cast<int>(queued / 1000);
      queued_ms_ = queued_ms;
      // A stream not yet written to holds none of ours, whatever its sink's latency.
      if (heard_until >= 0 && written && queued_ms >= kChunkMs / 2)
        heard_until = clock() + queued_ms;
      if (target.update(queued_ms) != queue_ms) {
        grown = true;  // ran dry: the stream is opened again with the longer queue
        // What it still held is dropped with it: nothing is heard after now.
        heard_until = std::min(heard_until, clock());
        break;
      }
      // Below the stream's own queue the writes keep the queue themselves: a write waits
      // while the server holds more than is kept.
      const int kept_ms = target.keep(clock());
      if (kept_ms != queue_target_ms_.load()) {
        if (kept_ms > queue_target_ms_.load())
          MX_LOGI("[ULVIX] playback to '%s' ran dry with %d ms queued; %d ms from now.",
                  dev ? dev : "default sink", queue_target_ms_.load(), kept_ms);
        else
          MX_LOGI("[ULVIX] playback to '%s' keeps %d ms queued.", dev ? dev : "default sink",
                  kept_ms);
      }
      queue_target_ms_ = kept_ms;
      if (kept_ms < queue_ms && queued_ms > kept_ms) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(queued_ms - kept_ms, kChunkMs)));
        continue;
      }
      pull(clock() + queued_ms - kept_ms, chunk.data(), samples);
      const int64_t now = clock();
      const bool ran_dry = heard_until >= 0 && now > heard_until;
      if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(int16_t), &err) < 0) {
        MX_LOGE("[ULVIX] playback to '%s' lost: %s; the cast goes on without sound.",
                dev ? dev : "default sink", pa_strerror(err));
        faults.io_failed = true;
        break;
      }
      if (ran_dry) {
        // The chunk is heard once the server has played what it holds before it: as it says
        // now, less the chunk itself.
        const pa_usec_t held = pa_simple_get_latency(s, &err);
        const int64_t heard_from =
            held == static_cast<pa_usec_t>(-1)
                ? now
                : std::max(now, clock() + static_cast<int64_t>(held / 1000) - kChunkMs);
        if (dry)
          dry(heard_until, static_cast<int>(heard_from - heard_until));
        heard_until = heard_from;
      }
      heard_until = std::max(heard_until, now) + kChunkMs;
      written = true;
      ++chunks_;
    }
    open_ = false;
    pa_simple_free(s);
    if (grown)
      MX_LOGI("[ULVIX] playback to '%s' ran dry with %d ms queued; %d ms from now.",
              dev ? dev : "default sink", queue_ms, target.ms());
    if (faults.io_failed)
      pause_a_second(stop_);
  }
}

}  // namespace ulvix
