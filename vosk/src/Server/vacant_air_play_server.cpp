#include "vosk/src/Server/vacant_air_play_server.h"

#include <mutex>

#include "vosk/include/vosk/vosk.h"
#include "vosk/src/Network/tcp_server.h"
#include "vosk/src/log.h"

namespace vosk {

bool VacantAirPlayServer::star(const std::string& name) {
  serverMgr_.setAppid("Lumora");
  serverMgr_.setServerName(name);
  serverMgr_.setDelegate(weak_from_this());
  serverMgr_.setQuality(1920, 1080);
  SocketError error;
  if (!serverMgr_.start(&error)) {
    log("Start Airplay failed: %s !!", error.describe().c_str());
    return false;
  }
  return true;
}

void VacantAirPlayServer::stop() {
  serverMgr_.stop();
}

namespace {
std::mutex g_mu;
std::shared_ptr<VacantAirPlayServer> g_server;
}  // namespace

}  // namespace vosk

extern "C" {

const char* const APConnectionTeardownNotification = "APConnectionTeardownNotification";

int startAPS(const char* serviceName) {
  try {
    auto server =
        std::make_shared<vosk::VacantAirPlayServer>(vosk::APServerManager::sharedInstance());
    {
      // The previous object is released without being stopped.
      std::lock_guard<std::mutex> lock(vosk::g_mu);
      vosk::g_server = server;
    }
    return server->star(serviceName ? serviceName : "") ? 1 : 0;
  } catch (const std::exception& e) {
    vosk::log("Start Airplay failed: %s !!", e.what());
    return 0;
  }
}

void stopAPS(void) {
  std::shared_ptr<vosk::VacantAirPlayServer> server;
  {
    std::lock_guard<std::mutex> lock(vosk::g_mu);
    server = vosk::g_server;
  }
  if (server)
    server->stop();
}

}  // extern "C"
