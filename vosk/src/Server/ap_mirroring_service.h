// The mirroring data service: reads the mirrored stream packet by packet (a 128-byte header
// whose first word is the payload length, then the payload) and discards it, telling the
// manager when a sender starts streaming and when the last one has gone.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include "vosk/src/Network/tcp_server.h"

namespace vosk {

class APServerManager;

class APMirroringService : public TCPServer {
 public:
  static constexpr long kHeaderTag = 6000;
  static constexpr long kPayloadTag = 7000;
  static constexpr std::size_t kHeaderSize = 128;
  // A payload is discarded in pieces of at most this size, so no connection holds a whole one.
  static constexpr std::size_t kDiscardChunk = 64 * 1024;

  explicit APMirroringService(APServerManager& owner, std::uint16_t port = 0);
  ~APMirroringService() override;

  void stopService();
  void handleFirstFrame();

  void didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) override;
  void didReadData(AsyncSocket& sock, std::string& data, long tag) override;
  void socketDidDisconnect(AsyncSocket& sock, const std::string& error) override;

  // Packets consumed so far (headers read), for the owner's statistics and tests.
  std::uint64_t packetsRead() const { return packets_; }

 protected:
  const char* serverName() const override { return "APMirroringService"; }

 public:
  // A connection is closed when its first header is not whole within the header time-out; at
  // the cap one that belongs to no stream goes first, a stream's data connection keeps its
  // place.
  int firstReadTimeoutMs(const AsyncSocket& sock) const override;
  int dropRankAtCap(const AsyncSocket& sock) const override;

 private:
  APServerManager& owner_;
  std::atomic<bool> isFirstFrame_{false};  // true once the first header has been seen
  std::atomic<std::uint64_t> packets_{0};
  std::map<const AsyncSocket*, std::size_t> remaining_;  // payload bytes still to discard
  // A stream's data connections (claimed at accept or admitted at their first header): only
  // their end is a sender's end. Touched on the poll thread (or by an in-process driver).
  std::set<const AsyncSocket*> senders_;
};

}  // namespace vosk
