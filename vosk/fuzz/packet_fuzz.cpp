// The mirroring data service's packet reader over any byte stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_mirroring_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vosk::setLogEnabled(false);
  vosk::limits().maxPayloadBytes = 4096;
  static vosk::APServerManager manager;
  // One stream open, as a paired sender's SETUP leaves it: the data on its port is read.
  static const std::uint16_t port = manager.setMirroringStreamOpen(&manager, true);
  vosk::APMirroringService service(manager);
  if (size < 1)
    return 0;
  auto a = service.attachDetachedConnection(port);
  auto b = service.attachDetachedConnection(port);
  // The first byte picks the segment length; segments alternate between two connections.
  const std::size_t step = 1 + data[0] % 200;
  const char* p = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  for (bool first = true; left > 0; first = !first) {
    const std::size_t n = left < step ? left : step;
    service.feed(first ? a : b, std::string(p, n));
    p += n;
    left -= n;
  }
  service.socketDidDisconnect(*a, "");
  service.socketDidDisconnect(*b, "");
  platform::mainthread::discardPending();
  return 0;
}
