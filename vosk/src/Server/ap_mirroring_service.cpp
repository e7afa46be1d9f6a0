#include "vosk/src/Server/ap_mirroring_service.h"

#include <algorithm>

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
  remaining_.clear();
  senders_.clear();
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
  // A stream's data port takes one connection, from its sender's address.
  std::string why;
  if (!owner_.claimMirrorConnection(sock.get(), arrivalPort(*sock), sock->connectedHost(), &why)) {
    log("Mirroring connection refused: %s", why.c_str());
    sock->closeWithError(why);
    return;
  }
  if (owner_.mirrorConnectionOfAStream(sock.get()))
    senders_.insert(sock.get());
  log("Reveived Sender connected");
  sock->readDataToLength(kHeaderSize, -1, kHeaderTag);
}

int APMirroringService::firstReadTimeoutMs(const AsyncSocket&) const {
  return limits().headerTimeoutMs;
}

int APMirroringService::dropRankAtCap(const AsyncSocket& sock) const {
  return senders_.count(&sock) != 0 && owner_.mirrorConnectionOfAStream(&sock) ? 0 : 1;
}

void APMirroringService::didReadData(AsyncSocket& sock, std::string& data, long tag) {
  if (tag == kHeaderTag) {
    // Mirror data belongs to the stream whose data port it came in on (a paired control
    // connection set it up), and only while that stream is open.
    if (!owner_.admitMirrorConnection(&sock, arrivalPort(sock))) {
      log("Mirroring data on no open stream's data port, closing");
      sock.closeWithError("no mirroring stream set up");
      return;
    }
    senders_.insert(&sock);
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
      remaining_[&sock] = length;
      sock.readDataToLength(std::min(length, kDiscardChunk), -1, kPayloadTag);
    }
  } else if (tag == kPayloadTag) {
    auto it = remaining_.find(&sock);
    const std::size_t left =
        it == remaining_.end() || it->second < data.size() ? 0 : it->second - data.size();
    if (left > 0) {
      it->second = left;
      sock.readDataToLength(std::min(left, kDiscardChunk), -1, kPayloadTag);
      return;
    }
    if (it != remaining_.end())
      remaining_.erase(it);
    sock.readDataToLength(kHeaderSize, -1, kHeaderTag);
  }
  // Any other tag leaves no read pending, which ends reading on that connection.
}

void APMirroringService::socketDidDisconnect(AsyncSocket& sock, const std::string& error) {
  TCPServer::socketDidDisconnect(sock, error);
  remaining_.erase(&sock);
  owner_.releaseMirrorConnection(&sock);
  if (senders_.erase(&sock) == 0)
    return;  // never a sender's stream: the state is not its to change
  log("Reveived Sender disconnected");
  if (senders_.empty()) {
    owner_.setAirPlayState(APServerManager::kDisconnected);
    isFirstFrame_ = false;
  }
}

}  // namespace vosk
