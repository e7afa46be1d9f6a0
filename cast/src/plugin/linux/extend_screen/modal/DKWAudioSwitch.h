// The default audio output across the extended display's arrival: the sound server's default
// sink is recorded when the display is asked for and made the default again once the display
// is in place. PulseAudio through libpulse (a PipeWire desktop serves the same protocol).
// Main thread; one process-wide instance.
#pragma once

#include <string>

namespace lumora::plugin {

class DKWAudioSwitch {
 public:
  static DKWAudioSwitch& sharedInstance();

  void recordAudioDevice();
  void resetToRecordedAudioDevice();
  // The default output's name; empty without a sound server.
  std::string getAudioDeviceName();
  // Makes the output of that name the default; false (and nothing changed) when there is
  // none. Only outputs are searched, at most 64.
  bool setAudioDevice(const std::string& name);
  const std::string& recordedAudioDevice() const { return recorded_audio_device_; }

 private:
  std::string recorded_audio_device_;
};

}  // namespace lumora::plugin
