// A TCP server on 127.0.0.1 with a pool of its connections. One poll thread per server accepts,
// reads and writes; every delegate operation runs on that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vosk/src/Network/async_socket.h"

namespace vosk {

// The error objects of a failed start.
struct SocketError {
  static constexpr const char* kDomain = "AsyncSocketServerErrorDomain";
  static constexpr int kCreateFailed = 1;
  static constexpr int kBindFailed = 2;
  int code = 0;
  std::string info;    // "create socket failed" or "bind address failed"
  std::string reason;  // the system's error text
  std::string describe() const;
};

class TCPServer : public AsyncSocketDelegate {
 public:
  // Port 0 lets the system choose.
  explicit TCPServer(std::uint16_t port);
  ~TCPServer() override;
  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  // Nothing when running. Must not be called on the server's own poll thread (stop neither).
  bool start(SocketError* error);
  void stop();
  std::uint16_t connectedPort() const;
  std::vector<std::shared_ptr<AsyncSocket>> connectionPool() const;
  std::size_t connectionCount() const;
  bool isRunning() const { return running_; }

  // A new connection; the base adds it to the pool. Subclasses call it first.
  virtual void didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock);
  // A closed connection (error empty for a close by the peer); the base removes it from the
  // pool. Subclasses call it first.
  virtual void socketDidDisconnect(AsyncSocket& sock, const std::string& error);
  void didReadData(AsyncSocket& sock, std::string& data, long tag) override;

  // Another listening port of this server (the system chooses it), whose connections join the
  // same pool; 0 when it could not listen. Works before start too (in-process drivers), and
  // stop closes it.
  std::uint16_t listenOnAnotherPort(SocketError* error = nullptr);
  // Stops listening on a port from listenOnAnotherPort; its connections stay.
  void stopListeningOn(std::uint16_t port);
  // The port a connection of the pool came in on (0 when unknown).
  std::uint16_t arrivalPort(const AsyncSocket& sock) const;

  // In-process drivers (fuzzing, unit tests) with the poll thread not running: a connection
  // without a descriptor (as if it came in on `port`), and bytes delivered to it as if read
  // from the network.
  std::shared_ptr<AsyncSocket> attachDetachedConnection(std::uint16_t port = 0);
  void feed(const std::shared_ptr<AsyncSocket>& sock, const std::string& bytes);

 protected:
  virtual const char* serverName() const { return "TCPServer"; }
  // How long a read may stay begun and unfinished before the connection is closed (0: no
  // bound), so a sender trickling bytes holds no slot.
  virtual int partialReadTimeoutMs() const { return 0; }
  // How long a connection may stay open before its first read completes (0: no bound), so one
  // that never sends a whole first message holds no slot.
  virtual int firstReadTimeoutMs(const AsyncSocket&) const { return 0; }
  // Whether, and how soon, the connection may be dropped for a new one at the connection cap:
  // 0 never; of the others the highest rank goes first, and within it the oldest idle one.
  virtual int dropRankAtCap(const AsyncSocket&) const { return 0; }
  // From when a connection of a rank may be dropped (the default: at once). While the highest
  // rank's connections are not due, the cap waits for them rather than drop one of a lower rank.
  virtual std::chrono::steady_clock::time_point dueAtCap(const AsyncSocket&) const { return {}; }
  // When the connection's requests will have been on their way for `grace` in all, over its
  // whole life: the time from its acceptance to the end of its first request and from each
  // later one's first byte to its end adds up, and a request begun in the same read that ended
  // the one before goes on the same clock. A connection taken while others waited behind it
  // came through a queue and has no grace: a crowd that reopens its connections gets none anew
  // with each. Now when no request of it is on its way.
  std::chrono::steady_clock::time_point unfinishedGraceEnds(const AsyncSocket& sock,
                                                            std::chrono::milliseconds grace) const;

 private:
  void loop();
  void acceptOne(int listenFd, std::uint16_t port);
  void closeRetiredListeners();
  void closeConnection(const std::shared_ptr<AsyncSocket>& sock, const std::string& error);
  void reportFailure(const std::shared_ptr<AsyncSocket>& sock);

  std::uint16_t port_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::uint16_t> boundPort_{0};
  // When accepting may resume after running out of descriptors (the poll thread's own), and
  // each connection's last traffic (under poolMu_).
  std::chrono::steady_clock::time_point acceptAfter_{};
  std::map<const AsyncSocket*, std::chrono::steady_clock::time_point> lastTraffic_;
  std::map<const AsyncSocket*, std::chrono::steady_clock::time_point> acceptedAt_;
  // Since when each connection's pending read has been begun and unfinished, with the count of
  // reads it had completed then (under poolMu_).
  struct PartialRead {
    std::chrono::steady_clock::time_point since;
    std::uint64_t completed = 0;
  };
  std::map<const AsyncSocket*, PartialRead> partialSince_;
  // What the cap sees of each connection's requests on their way (under poolMu_): the time
  // they took before the one on its way now, since when that one is, and whether others waited
  // behind the connection when it was taken (then it has no grace).
  struct UnfinishedTime {
    std::chrono::steady_clock::duration before{};
    std::chrono::steady_clock::time_point since{};
    bool onItsWay = false;
    bool takenFromAQueue = false;
  };
  std::map<const AsyncSocket*, UnfinishedTime> unfinished_;
  void noteTraffic(const AsyncSocket* sock);
  void notePartialRead(const AsyncSocket* sock);
  // The connection to drop at the cap (highest rank, then oldest idle), or null with `dueAt`
  // set to when one may be.
  std::shared_ptr<AsyncSocket> droppableAtCap(
      std::chrono::steady_clock::time_point* dueAt = nullptr);
  mutable std::mutex poolMu_;
  std::vector<std::shared_ptr<AsyncSocket>> pool_;
  std::map<const AsyncSocket*, std::uint16_t> arrivedOn_;
  // The other listening ports with their descriptors, and descriptors no longer listened on
  // that the poll thread closes (it may be polling them), under poolMu_.
  std::map<std::uint16_t, int> otherListeners_;
  std::vector<int> retiredListeners_;
  // Connections accepted to take the place of one dropped at the cap and not in the pool yet,
  // counted as open (under poolMu_).
  std::size_t replacing_ = 0;
};

}  // namespace vosk
