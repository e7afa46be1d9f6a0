#include "vosk/src/Server/ap_mirroring_service.h"

#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"

namespace vosk {

APMirroringService::APMirroringService(APServerManager& owner, std::uint16_t port)
    : TCPServer(port), owner_(owner) {}

APMirroringService::~APMirroringService() {
  stopService();
}

void APMirroringService::stopService() {
  stop();
  isFirstFrame_ = false;
}

void APMirroringService::handleFirstFrame() {
  if (!isRunning())
    return;
  bool expected = false;
  if (isFirstFrame_.compare_exchange_strong(expected, true))
    owner_.setAirPlayState(APServerManager::kConnected);
}

void APMirroringService::didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) {
  TCPServer::didAcceptNewSocket(sock);
  log("Reveived Sender connected");
  sock->readDataToLength(kHeaderSize, -1, kHeaderTag);
}

void APMirroringService::didReadData(AsyncSocket& sock, std::string& data, long tag) {
  if (tag == kHeaderTag) {
    ++packets_;
    handleFirstFrame();
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t length = static_cast<std::size_t>(b[0]) | (std::size_t{b[1]} << 8) |
                               (std::size_t{b[2]} << 16) | (std::size_t{b[3]} << 24);
    if (length == 0) {
      sock.readDataToLength(kHeaderSize, -1, kHeaderTag);
    } else if (length > limits().maxPayloadBytes) {
      log("Mirroring payload of %zu bytes is above the bound, closing", length);
      sock.closeWithError("payload length out of bounds");
    } else {
      sock.readDataToLength(length, -1, kPayloadTag);
    }
  } else if (tag == kPayloadTag) {
    sock.readDataToLength(kHeaderSize, -1, kHeaderTag);
  }
  // Any other tag leaves no read pending, which ends reading on that connection.
}

void APMirroringService::socketDidDisconnect(AsyncSocket& sock, const std::string& error) {
  TCPServer::socketDidDisconnect(sock, error);
  log("Reveived Sender disconnected");
  if (connectionCount() == 0) {
    owner_.setAirPlayState(APServerManager::kDisconnected);
    isFirstFrame_ = false;
  }
}

}  // namespace vosk
