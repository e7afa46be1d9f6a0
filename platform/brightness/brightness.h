// The screen's brightness: set to a level from 0 to 1 and given back to the
// system. The system source drives the RandR "Backlight" property of every
// output of the X server that has one; where none has (a virtual server, a
// desktop monitor), every call fails with BrightnessError. Tests install a
// source of their own.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace platform::brightness {

class BrightnessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Brightness {
 public:
  virtual ~Brightness() = default;
  // Sets the level (clamped to 0..1); throws BrightnessError.
  virtual void set(double level) = 0;
  // Gives the brightness back to the system: each backlight returns to the
  // value it had before this source first changed it. Throws BrightnessError.
  virtual void reset() = 0;

  // The installed source, or the system one.
  static Brightness& current();
  // Installs `source` (not owned); nullptr goes back to the system source.
  static void setCurrent(Brightness* source);
};

// The backlights of the X server `display` (empty: $DISPLAY). Each call opens
// its own connection, so it holds nothing between calls but the saved levels.
class RandrBacklight final : public Brightness {
 public:
  explicit RandrBacklight(std::string display = {}) : display_(std::move(display)) {}
  void set(double level) override;
  void reset() override;

 private:
  std::string display_;
  std::map<std::uint32_t, std::int32_t> saved_;  // output -> value before the first set
};

}  // namespace platform::brightness
