#include "plugin/linux/extend_screen/modal/DKWAudioSwitch.h"

#include <cstdio>
#include <vector>

#include <pulse/pulseaudio.h>

namespace lumora::plugin {
namespace {

constexpr size_t kMaxDevices = 64;

// One blocking conversation with the sound server named by the environment.
class PulseSession {
 public:
  PulseSession() {
    loop_ = pa_mainloop_new();
    if (!loop_)
      return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "lumora-audio-switch");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return;
    for (;;) {
      pa_context_state_t s = pa_context_get_state(context_);
      if (s == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(s) || pa_mainloop_iterate(loop_, 1, nullptr) < 0)
        return;
    }
  }
  ~PulseSession() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_)
      pa_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }
  pa_context* context() { return context_; }
  // Runs the loop until the operation is done.
  bool Wait(pa_operation* op) {
    if (!op)
      return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0)
        break;
    }
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

}  // namespace

DKWAudioSwitch& DKWAudioSwitch::sharedInstance() {
  static DKWAudioSwitch* instance = new DKWAudioSwitch;
  return *instance;
}

void DKWAudioSwitch::recordAudioDevice() {
  recorded_audio_device_ = getAudioDeviceName();
}

void DKWAudioSwitch::resetToRecordedAudioDevice() {
  if (!recorded_audio_device_.empty())
    setAudioDevice(recorded_audio_device_);
}

std::string DKWAudioSwitch::getAudioDeviceName() {
  std::string name;
  PulseSession pulse;
  if (pulse.ready()) {
    pulse.Wait(pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          if (info && info->default_sink_name)
            *static_cast<std::string*>(user) = info->default_sink_name;
        },
        &name));
  }
  std::printf("%s\n", name.c_str());
  return name;
}

bool DKWAudioSwitch::setAudioDevice(const std::string& name) {
  bool found = false;
  PulseSession pulse;
  if (pulse.ready()) {
    // Sinks are the outputs; a source (input) of that name is never found.
    struct Search {
      const std::string* wanted;
      size_t seen = 0;
      bool found = false;
    } search{&name};
    pulse.Wait(pa_context_get_sink_info_list(
        pulse.context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* s = static_cast<Search*>(user);
          if (eol || !info || s->seen >= kMaxDevices)
            return;
          ++s->seen;
          if (!s->found && info->name && *s->wanted == info->name)
            s->found = true;
        },
        &search));
    if (search.found) {
      bool ok = false;
      pulse.Wait(pa_context_set_default_sink(
          pulse.context(), name.c_str(),
          [](pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; },
          &ok));
      found = ok;
    }
  }
  if (!found) {
    std::printf("Could not find an audio device named \"%s\" of type %s.  Nothing was changed.\n",
                name.c_str(), "output");
    return false;
  }
  std::printf("%s audio device set to \"%s\"\n", "output", name.c_str());
  return true;
}

}  // namespace lumora::plugin
