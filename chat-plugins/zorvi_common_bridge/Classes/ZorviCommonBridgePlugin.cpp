// The native bridge plug-in. It handles its channel only in the first window of
// the application, which here is the main window's process: a window process
// started by the window hub counts as a later registration and gets no channel,
// so App's "enumProcess" fails there, as start-up expects. Of the methods only
// "enumProcess" is answered yet; the others come with the rest of the plug-in.
#include "platform/channel/channel.h"

#include <cstdio>
#include <cstdlib>

namespace {

long long enterNum = 0;

bool startedByWindowHub() {
  const char* hub = std::getenv("ZORVI_WINDOW_HUB");
  return hub && *hub;
}

}  // namespace

ZORVI_PLUGIN_EXPORT void zorvi_plugin_register(platform::channel::Registrar* registrar) {
  // A secondary window's process has had its first registration in the main window.
  enterNum += startedByWindowHub() ? 2 : 1;
  std::printf("ZorviCommonBridgePlugin register %lld\n", enterNum);
  std::fflush(stdout);
  if (enterNum != 1 || !registrar)
    return;
  platform::channel::MethodChannel channel(registrar->messenger(),
                                           "com.mbelmo.vantleZorvi/common_bridge");
  std::printf("ZorviCommonBridgePlugin.commonMethodChannel 注册\n");
  std::fflush(stdout);
  channel.setMethodCallHandler(
      [](const platform::channel::MethodCall& call, platform::channel::MethodResult result) {
        if (call.method == "enumProcess") {
          result.success(QStringLiteral("macosProcess"));
          return;
        }
        // Any other name ends without a reply.
      });
}
