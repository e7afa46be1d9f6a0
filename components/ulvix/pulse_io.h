// Sound in and out through the PulseAudio server of the session (PipeWire's answers the same
// calls): capture of what the computer plays (the default sink's monitor) and playback to the
// default sink, each on a thread of its own. A missing server or device, or one that goes away,
// is logged once per fault; the thread retries every second and the cast goes on silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ulvix {

// The engine's clock, in ms.
using Clock = std::function<int64_t()>;

class PulseCapture {
 public:
  // One frame of interleaved 48 kHz stereo samples and when its first sample was played.
  using Frames = std::function<void(const int16_t* pcm, int frames, int64_t capture_ms)>;
  ~PulseCapture() { stop(); }
  // device: a source name, or empty for the default sink's monitor.
  void start(int frame_ms, const std::string& device, Clock clock, Frames frames);
  void stop();
  bool running() const { return thread_.joinable(); }
  // Frames handed on so far (read by tests and the log).
  uint64_t frames_read() const { return frames_read_.load(); }

 private:
  void run(int frame_ms, std::string device, Clock clock, Frames frames);
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_read_{0};
};

// How much sound the playback keeps queued at the server: the least that lately rode out the
// machine. A queue that ran dry after it had filled grows by two steps, up to the most; once it
// has not run dry for `quiet_ms`, it comes down by one step, and so on down to the least, so a
// busy minute does not add its delay to the rest of a long cast.
class QueueTarget {
 public:
  QueueTarget(int least_ms, int most_ms, int step_ms, int64_t quiet_ms);
  // Before a write, the server holding queued_ms: the stream's queue, in ms (what it was
  // opened for; it grows when the queue kept needs more room).
  int update(int queued_ms);
  int ms() const { return target_; }
  // At now_ms: the queue kept within the stream's, in ms.
  int keep(int64_t now_ms);

 private:
  const int least_, most_, step_;
  const int64_t quiet_;
  int target_;
  int kept_;
  int64_t kept_since_ = -1;  // when the queue kept last moved (-1: not yet read)
  bool primed_ = false;      // the queue filled since it last ran dry: running dry is an underrun
};

class PulsePlayback {
 public:
  // Fills `frames` interleaved samples due at now_ms: the time they are heard, less the
  // queue the playback keeps (so the time of the write while that queue is full).
  using Pull = std::function<void(int64_t now_ms, int16_t* out, int frames)>;
  // The server played nothing (its queue ran dry) from from_ms (when it would have been heard,
  // on the clock) for ms, until the chunk pulled after it is heard; said once that chunk is
  // written.
  using Dry = std::function<void(int64_t from_ms, int ms)>;
  ~PulsePlayback() { stop(); }
  void start(const std::string& device, Clock clock, Pull pull, Dry dry = nullptr);
  void stop();
  bool running() const { return thread_.joinable(); }
  // A stream to the server is open: what is pulled is heard.
  bool open() const { return open_.load(); }
  uint64_t chunks_written() const { return chunks_.load(); }
  // What the server held before the last chunk was written, in ms.
  int queued_ms() const { return queued_ms_.load(); }
  // The queue the playback keeps: a chunk pulled at now_ms is heard this much later.
  int queue_target_ms() const { return queue_target_ms_.load(); }

 private:
  void run(std::string device, Clock clock, Pull pull, Dry dry);
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> chunks_{0};
  std::atomic<int> queued_ms_{0};
  std::atomic<int> queue_target_ms_{0};
  std::atomic<bool> open_{false};
};

}  // namespace ulvix
