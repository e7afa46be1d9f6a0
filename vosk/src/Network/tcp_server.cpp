#include "vosk/src/Network/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vosk/src/limits.h"
#include "vosk/src/log.h"

namespace vosk {

std::string SocketError::describe() const {
  return std::string(kDomain) + " code " + std::to_string(code) + " (" + info +
         (reason.empty() ? "" : ": " + reason) + ")";
}

namespace {

// A listening socket on 127.0.0.1:`port` (0: the system chooses); -1 with `error` filled when
// it could not listen.
int openListener(std::uint16_t port, std::uint16_t* bound, SocketError* error) {
  int fd = -1;
  auto fail = [&](int code, const char* info, int err) {
    SocketError e{code, info, std::strerror(err)};
    log("socket listen failed: %s", e.describe().c_str());
    if (error)
      *error = e;
    if (fd >= 0)
      ::close(fd);
    return -1;
  };
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::fprintf(stderr, "Failed to create socket: %s\n", std::strerror(errno));
    return fail(SocketError::kCreateFailed, "create socket failed", errno);
  }
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    const int err = errno;
    log("Set Socket Reuse error");
    return fail(SocketError::kCreateFailed, "create socket failed", err);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system's largest backlog: past the cap new connections wait there in the order they
  // came, and a crowd that reopens each dropped connection at once cannot keep the queue full,
  // whose new senders' attempts the system would drop and retry only seconds later.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
    return fail(SocketError::kBindFailed, "bind address failed", errno);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

TCPServer::TCPServer(std::uint16_t port) : port_(port) {}

TCPServer::~TCPServer() {
  stop();
}

bool TCPServer::start(SocketError* error) {
  if (running_)
    return true;
  auto fail = [&](int code, const char* info, int err) {
    SocketError e{code, info, std::strerror(err)};
    log("socket listen failed: %s", e.describe().c_str());
    if (error)
      *error = e;
    if (listenFd_ >= 0)
      ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  std::uint16_t bound = 0;
  listenFd_ = openListener(port_, &bound, error);
  if (listenFd_ < 0)
    return false;
  boundPort_ = bound;
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
    return fail(SocketError::kCreateFailed, "create socket failed", errno);
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void TCPServer::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
    thread_.join();
  }
  if (listenFd_ >= 0)
    ::close(listenFd_);
  listenFd_ = -1;
  for (int& fd : wake_) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
  std::vector<std::shared_ptr<AsyncSocket>> pool;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    pool.swap(pool_);
    // Kept by connection address: a connection of the next start may get a gone one's.
    lastTraffic_.clear();
    acceptedAt_.clear();
    partialSince_.clear();
    unfinished_.clear();
    arrivedOn_.clear();
    replacing_ = 0;
    for (const auto& [port, fd] : otherListeners_)
      retiredListeners_.push_back(fd);
    otherListeners_.clear();
  }
  closeRetiredListeners();
  for (auto& s : pool)
    s->disconnect();
  boundPort_ = 0;
  running_ = false;
}

std::uint16_t TCPServer::connectedPort() const {
  return boundPort_;
}

std::vector<std::shared_ptr<AsyncSocket>> TCPServer::connectionPool() const {
  std::lock_guard<std::mutex> lock(poolMu_);
  return pool_;
}

std::size_t TCPServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(poolMu_);
  return pool_.size() + replacing_;
}

std::uint16_t TCPServer::listenOnAnotherPort(SocketError* error) {
  std::uint16_t port = 0;
  const int fd = openListener(0, &port, error);
  if (fd < 0)
    return 0;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    otherListeners_[port] = fd;
  }
  // The poll thread takes the new port into its next wait.
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
  }
  return port;
}

void TCPServer::stopListeningOn(std::uint16_t port) {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    auto it = otherListeners_.find(port);
    if (it == otherListeners_.end())
      return;
    retiredListeners_.push_back(it->second);
    otherListeners_.erase(it);
  }
  if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
    closeRetiredListeners();
  } else {
    const char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
  }
}

void TCPServer::closeRetiredListeners() {
  std::vector<int> retired;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    retired.swap(retiredListeners_);
  }
  for (int fd : retired)
    ::close(fd);
}

std::uint16_t TCPServer::arrivalPort(const AsyncSocket& sock) const {
  std::lock_guard<std::mutex> lock(poolMu_);
  auto it = arrivedOn_.find(&sock);
  return it == arrivedOn_.end() ? 0 : it->second;
}

void TCPServer::didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) {
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_.push_back(sock);
  if (replacing_ > 0)
    --replacing_;
}

void TCPServer::noteTraffic(const AsyncSocket* sock) {
  std::lock_guard<std::mutex> lock(poolMu_);
  lastTraffic_[sock] = std::chrono::steady_clock::now();
}

void TCPServer::notePartialRead(const AsyncSocket* sock) {
  // Kept without a request time-out too: the cap's ranks look at it.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(poolMu_);
  // The cap's clock runs on from one request to a next one begun in the same read (and from
  // the connection's acceptance to its first request's end).
  UnfinishedTime& time = unfinished_[sock];
  if (sock->midRead() && !time.onItsWay) {
    time.onItsWay = true;
    time.since = now;
  } else if (!sock->midRead() && time.onItsWay) {
    time.onItsWay = false;
    time.before += now - time.since;
  }
  if (!sock->midRead()) {
    partialSince_.erase(sock);
    return;
  }
  // A read completed since: the unfinished one is a new request, timed from now.
  auto [it, added] = partialSince_.try_emplace(
      sock, PartialRead{std::chrono::steady_clock::now(), sock->completedReads()});
  if (!added && it->second.completed != sock->completedReads())
    it->second = PartialRead{std::chrono::steady_clock::now(), sock->completedReads()};
}

std::chrono::steady_clock::time_point TCPServer::unfinishedGraceEnds(
    const AsyncSocket& sock,
    std::chrono::milliseconds grace) const {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(poolMu_);
  auto it = unfinished_.find(&sock);
  if (it == unfinished_.end() || !it->second.onItsWay)
    return now;
  const UnfinishedTime& time = it->second;
  const std::chrono::steady_clock::duration allowed =
      time.takenFromAQueue ? std::chrono::steady_clock::duration{} : grace;
  return time.since + (allowed - time.before);
}

std::shared_ptr<AsyncSocket> TCPServer::droppableAtCap(
    std::chrono::steady_clock::time_point* dueAt) {
  // The highest rank goes first: while its connections are not due yet, nothing of a lower rank
  // is dropped in their place; within it the oldest idle one.
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<AsyncSocket> oldest;
  int topRank = 0;
  auto topDue = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point oldestSeen = std::chrono::steady_clock::time_point::max();
  for (const auto& s : connectionPool()) {
    const int rank = s->isOpen() ? dropRankAtCap(*s) : 0;
    if (rank <= 0 || rank < topRank)
      continue;
    if (rank > topRank) {
      topRank = rank;
      topDue = std::chrono::steady_clock::time_point::max();
      oldest.reset();
      oldestSeen = std::chrono::steady_clock::time_point::max();
    }
    const auto due = dueAtCap(*s);
    if (due > now) {
      topDue = std::min(topDue, due);
      continue;
    }
    std::lock_guard<std::mutex> lock(poolMu_);
    auto it = lastTraffic_.find(s.get());
    const auto seen =
        it == lastTraffic_.end() ? std::chrono::steady_clock::time_point{} : it->second;
    if (!oldest || seen < oldestSeen) {
      oldestSeen = seen;
      oldest = s;
    }
  }
  if (dueAt)
    *dueAt = oldest ? now : topDue;
  return oldest;
}

void TCPServer::socketDidDisconnect(AsyncSocket& sock, const std::string& error) {
  log("<<< %s [port: %d] disconnect [%p] [error: %s]", serverName(), connectedPort(),
      static_cast<void*>(&sock), error.empty() ? "(null)" : error.c_str());
  std::lock_guard<std::mutex> lock(poolMu_);
  lastTraffic_.erase(&sock);
  acceptedAt_.erase(&sock);
  partialSince_.erase(&sock);
  unfinished_.erase(&sock);
  arrivedOn_.erase(&sock);
  pool_.erase(
      std::remove_if(pool_.begin(), pool_.end(),
                     [&](const std::shared_ptr<AsyncSocket>& s) { return s.get() == &sock; }),
      pool_.end());
}

void TCPServer::didReadData(AsyncSocket&, std::string&, long) {}

std::shared_ptr<AsyncSocket> TCPServer::attachDetachedConnection(std::uint16_t port) {
  auto sock = std::make_shared<AsyncSocket>(-1, this);
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    arrivedOn_[sock.get()] = port;
    unfinished_[sock.get()] = UnfinishedTime{{}, std::chrono::steady_clock::now(), true, false};
  }
  didAcceptNewSocket(sock);
  reportFailure(sock);
  return sock;
}

void TCPServer::feed(const std::shared_ptr<AsyncSocket>& sock, const std::string& bytes) {
  sock->deliver(bytes.data(), bytes.size());
  notePartialRead(sock.get());
  reportFailure(sock);
}

void TCPServer::reportFailure(const std::shared_ptr<AsyncSocket>& sock) {
  if (sock->hasUnreportedFailure()) {
    sock->markFailureReported();
    socketDidDisconnect(*sock, sock->failureReason());
  }
}

void TCPServer::closeConnection(const std::shared_ptr<AsyncSocket>& sock,
                                const std::string& error) {
  sock->disconnect();
  socketDidDisconnect(*sock, error);
}

void TCPServer::acceptOne(int listenFd, std::uint16_t port) {
  for (;;) {
    // At the cap a new connection takes the place of the oldest idle one that may go.
    std::shared_ptr<AsyncSocket> dropped;
    if (connectionCount() >= limits().maxConnections && !(dropped = droppableAtCap()))
      return;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The pending connection stays readable: without a pause the loop would spin on it.
        log("%s out of descriptors, accepting again in %d ms", serverName(),
            limits().acceptBackoffMs);
        acceptAfter_ =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(limits().acceptBackoffMs);
      }
      return;  // EAGAIN, or a connection that went away before it was taken
    }
    if (dropped) {
      log("%s at its cap of %zu connections drops the oldest idle one that may go", serverName(),
          limits().maxConnections);
      {
        // The new connection takes the dropped one's place in one step: the count shows neither
        // the cap less one nor one more in between.
        std::lock_guard<std::mutex> lock(poolMu_);
        auto it = std::find(pool_.begin(), pool_.end(), dropped);
        if (it != pool_.end()) {
          pool_.erase(it);
          ++replacing_;
        }
      }
      closeConnection(dropped, "dropped at the connection cap");
    }
    // Others waiting behind this one: it came through a queue, where a sender's request has
    // come whole by the time it is read; no grace for an unfinished one.
    pollfd behind{listenFd, POLLIN, 0};
    const bool othersWaiting = ::poll(&behind, 1, 0) == 1 && (behind.revents & POLLIN);
    auto sock = std::make_shared<AsyncSocket>(fd, this);
    noteTraffic(sock.get());
    {
      std::lock_guard<std::mutex> lock(poolMu_);
      arrivedOn_[sock.get()] = port;
      acceptedAt_[sock.get()] = std::chrono::steady_clock::now();
      // Its first request is on its way from the moment it is taken.
      unfinished_[sock.get()] =
          UnfinishedTime{{}, std::chrono::steady_clock::now(), true, othersWaiting};
    }
    didAcceptNewSocket(sock);
    reportFailure(sock);
    return;
  }
}

void TCPServer::loop() {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<AsyncSocket>> socks;
  char chunk[64 * 1024];
  std::vector<std::pair<std::uint16_t, int>> listeners;
  while (!stopping_) {
    // Ports no longer listened on are closed here, where nothing polls them any more.
    closeRetiredListeners();
    fds.clear();
    listeners.clear();
    {
      std::lock_guard<std::mutex> lock(poolMu_);
      listeners.emplace_back(boundPort_.load(), listenFd_);
      for (const auto& [port, fd] : otherListeners_)
        listeners.emplace_back(port, fd);
    }
    socks = connectionPool();
    const Clock::time_point now = Clock::now();
    const auto idle = std::chrono::milliseconds(limits().idleTimeoutMs);
    // Connections without traffic for the idle time are closed; the wait ends at the next
    // one's deadline or when accepting may resume.
    Clock::time_point wakeAt = Clock::time_point::max();
    const auto partial = std::chrono::milliseconds(partialReadTimeoutMs());
    std::vector<std::shared_ptr<AsyncSocket>> idleOnes, slowOnes, silentOnes;
    // Asked outside the pool's lock: a subclass may look at its own state.
    std::vector<int> firstReadBound(socks.size());
    for (std::size_t i = 0; i < socks.size(); ++i)
      firstReadBound[i] = socks[i]->completedReads() == 0 ? firstReadTimeoutMs(*socks[i]) : 0;
    {
      std::lock_guard<std::mutex> lock(poolMu_);
      for (std::size_t i = 0; i < socks.size(); ++i) {
        auto& s = socks[i];
        if (firstReadBound[i] > 0 && s->isOpen()) {
          const Clock::time_point accepted = acceptedAt_.try_emplace(s.get(), now).first->second;
          const Clock::time_point due = accepted + std::chrono::milliseconds(firstReadBound[i]);
          if (now >= due) {
            silentOnes.push_back(s);
            continue;
          }
          wakeAt = std::min(wakeAt, due);
        }
        const Clock::time_point seen = lastTraffic_.try_emplace(s.get(), now).first->second;
        auto begun = partialSince_.find(s.get());
        if (s->isOpen() && now - seen >= idle) {
          idleOnes.push_back(s);
          continue;
        }
        wakeAt = std::min(wakeAt, seen + idle);
        if (begun != partialSince_.end() && partial.count() > 0) {
          if (s->isOpen() && now - begun->second.since >= partial)
            slowOnes.push_back(s);
          else
            wakeAt = std::min(wakeAt, begun->second.since + partial);
        }
      }
    }
    for (auto& s : idleOnes) {
      log("%s closes a connection idle for %d ms", serverName(), limits().idleTimeoutMs);
      closeConnection(s, "idle time-out");
    }
    for (auto& s : slowOnes) {
      log("%s closes a connection whose request took over %d ms", serverName(),
          partialReadTimeoutMs());
      closeConnection(s, "request time-out");
    }
    for (auto& s : silentOnes) {
      log("%s closes a connection whose first message was not whole within %d ms", serverName(),
          firstReadTimeoutMs(*s));
      closeConnection(s, "header time-out");
    }
    socks = connectionPool();
    // At the cap, with none to drop yet: the loop looks again when the first one is due.
    Clock::time_point dropDue = Clock::time_point::max();
    const bool accepting =
        now >= acceptAfter_ && (socks.size() < limits().maxConnections || droppableAtCap(&dropDue));
    if (!accepting && now < acceptAfter_)
      wakeAt = std::min(wakeAt, acceptAfter_);
    else if (!accepting)
      wakeAt = std::min(wakeAt, dropDue);
    int timeoutMs = -1;
    if (wakeAt != Clock::time_point::max())
      timeoutMs = static_cast<int>(std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1));
    fds.push_back({wake_[0], POLLIN, 0});
    for (const auto& [port, fd] : listeners)
      fds.push_back({accepting ? fd : -1, POLLIN, 0});
    const std::size_t first = 1 + listeners.size();
    for (auto& s : socks) {
      short ev = 0;
      if (s->wantsRead())
        ev |= POLLIN;
      if (s->wantsWrite())
        ev |= POLLOUT;
      fds.push_back({s->fd(), ev, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR)
        continue;
      log("%s poll failed: %s", serverName(), std::strerror(errno));
      return;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      if (stopping_)
        return;
    }
    for (std::size_t i = 0; i < socks.size(); ++i) {
      const auto& s = socks[i];
      const short re = fds[first + i].revents;
      if (!s->isOpen() || re == 0)
        continue;
      if (re & POLLOUT) {
        if (!s->flushWrites()) {
          closeConnection(s, "write failed");
          continue;
        }
      }
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(s->fd(), chunk, sizeof chunk, 0);
        if (n > 0) {
          noteTraffic(s.get());
          s->deliver(chunk, static_cast<std::size_t>(n));
          notePartialRead(s.get());
          reportFailure(s);
        } else if (n == 0) {
          closeConnection(s, std::string());
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          closeConnection(s, std::strerror(errno));
        }
      }
    }
    // One new connection per port and turn, after the reads: a peer that closed and connected
    // again at once is seen gone before its new connection is taken, so the new one does not
    // meet the old one's place (taking all waiting ones here took one that came meanwhile).
    for (std::size_t l = 0; l < listeners.size(); ++l)
      if (fds[1 + l].revents & POLLIN)
        acceptOne(listeners[l].second, listeners[l].first);
  }
}

}  // namespace vosk
