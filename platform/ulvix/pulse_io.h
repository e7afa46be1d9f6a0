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

class PulsePlayback {
 public:
  // Fills `frames` interleaved samples due to be heard at heard_ms.
  using Pull = std::function<void(int64_t heard_ms, int16_t* out, int frames)>;
  ~PulsePlayback() { stop(); }
  void start(const std::string& device, Clock clock, Pull pull);
  void stop();
  bool running() const { return thread_.joinable(); }
  uint64_t chunks_written() const { return chunks_.load(); }

 private:
  void run(std::string device, Clock clock, Pull pull);
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> chunks_{0};
};

}  // namespace ulvix
