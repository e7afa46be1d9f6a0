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

  // In-process drivers (fuzzing, unit tests) with the poll thread not running: a connection
  // without a descriptor, and bytes delivered to it as if read from the network.
  std::shared_ptr<AsyncSocket> attachDetachedConnection();
  void feed(const std::shared_ptr<AsyncSocket>& sock, const std::string& bytes);

 protected:
  virtual const char* serverName() const { return "TCPServer"; }
  // How long a read may stay begun and unfinished before the connection is closed (0: no
  // bound), so a sender trickling bytes holds no slot.
  virtual int partialReadTimeoutMs() const { return 0; }
  // Whether the connection may be dropped for a new one at the connection cap (the oldest
  // idle of them goes first).
  virtual bool mayDropAtCap(const AsyncSocket&) const { return false; }

 private:
  void loop();
  void acceptAll();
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
  // Since when each connection's pending read has been begun and unfinished, with the count of
  // reads it had completed then (under poolMu_).
  struct PartialRead {
    std::chrono::steady_clock::time_point since;
    std::uint64_t completed = 0;
  };
  std::map<const AsyncSocket*, PartialRead> partialSince_;
  void noteTraffic(const AsyncSocket* sock);
  void notePartialRead(const AsyncSocket* sock);
  // The oldest idle connection that may be dropped at the cap, or null.
  std::shared_ptr<AsyncSocket> droppableAtCap();
  mutable std::mutex poolMu_;
  std::vector<std::shared_ptr<AsyncSocket>> pool_;
  // Connections accepted to take the place of one dropped at the cap and not in the pool yet,
  // counted as open (under poolMu_).
  std::size_t replacing_ = 0;
};

}  // namespace vosk
