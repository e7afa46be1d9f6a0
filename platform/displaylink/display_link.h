// A display link for X11: calls its output callback once per display refresh, on a thread of
// its own, while it runs. The refresh period comes from the active RandR modes (the fastest
// one, so no display misses a frame); without a server or a usable mode it is 60 Hz.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::displaylink {

// A mode's refresh rate in Hz from its timings; 0 for timings that give none.
double ModeRefreshRate(uint32_t dot_clock, uint16_t htotal, uint16_t vtotal, uint32_t mode_flags);
// The fastest refresh rate of the active CRTCs of `display` ($DISPLAY when null); 0 when none.
double ActiveDisplaysRefreshRate(const char* display = nullptr);

class DisplayLink {
 public:
  using Callback = std::function<void()>;
  // For all active displays.
  static std::unique_ptr<DisplayLink> CreateWithActiveDisplays(Callback output);
  static std::unique_ptr<DisplayLink> CreateWithPeriod(std::chrono::nanoseconds period,
                                                       Callback output);
  ~DisplayLink();  // stops
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // Starting a running link or stopping a stopped one does nothing. When Stop returns, no
  // callback runs any more; so the callback itself must never stop or destroy its link.
  void Start();
  void Stop();
  bool IsRunning() const;
  std::chrono::nanoseconds period() const;

  struct Impl;

 private:
  DisplayLink() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::displaylink
