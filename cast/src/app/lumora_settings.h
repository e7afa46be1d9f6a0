// The program's settings: the deployment (server addresses, keys, the trusted CA, the data
// folder, the start-up flow's company authorisation and allowed private hosts), the crash
// module's identity and this program's own switches, read from the settings
// file (platform/userdefaults) and handed to the platform before anything starts.
#pragma once

#include <string>

#include "platform/userdefaults/user_defaults.h"

namespace lumora::app {

// The file: $LUMORA_SETTINGS, else $XDG_CONFIG_HOME/lumora/settings.json.
std::string SettingsPath();

struct StartSettings {
  int environment = 0;      // "LumoraPrepEnv"
  bool using_mavix = true;  // the engine-backed media service
  std::string config_url;   // the configuration centre ($LUMORA_CONFIG_URL wins)
  // Where a settings file that could not be read as JSON was moved; empty when none was.
  std::string broken_settings_copy;
};

// Reads the file (one that is not JSON moved aside first), writes the keys it lacks back with
// their defaults (so the file shows every setting), uses the default of each key whose value
// is of the wrong kind, applies LUMORA_CA_FILE and LUMORA_CONFIG_URL on top, hands the deployment
// to the platform (configuration, cast-server fallback, network, helpers, controller layer) and
// returns what the start needs.
StartSettings LoadAndApplySettings(::platform::userdefaults::UserDefaults& defaults);

}  // namespace lumora::app
