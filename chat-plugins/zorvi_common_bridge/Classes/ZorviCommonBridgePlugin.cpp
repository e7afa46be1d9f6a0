// The native bridge plug-in. Its channel and methods come with the bridge
// work; until then it registers nothing, so the runner can already load it.
#include "platform/channel/channel.h"

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(platform::channel::Registrar* registrar) {
  (void)registrar;
}
