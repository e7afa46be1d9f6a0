// The extended display: a logical RandR monitor ("LUMORA-EXT") right of the main monitor,
// the screen grown to hold it when the server allows. Main thread; one process-wide instance.
#pragma once

#include "plugin/linux/extend_screen/plugin_log.h"

namespace lumora::plugin {

class DKWExtendScreen {
 public:
  static DKWExtendScreen& sharedInstance();

  void setPluginContext(PluginContext* context);
  // Makes the monitor (replacing one already made) and records the audio output. A monitor
  // that cannot be made is logged; no display appears then.
  // True when the extended display was made; false (and logged) when it could not be.
  bool startVOSK();
  // Deletes the monitor and gives the screen its former size back.
  void stopVOSK();
  bool airplayStarted() const { return airplay_started_; }

 private:
  void logLanguage();
  bool airplay_started_ = false;
  int grown_from_width_ = 0;  // the screen's width before it was grown; 0: not grown
  int grown_from_height_ = 0;
};

extern PluginLogContext g_extend_screen_log;

}  // namespace lumora::plugin
