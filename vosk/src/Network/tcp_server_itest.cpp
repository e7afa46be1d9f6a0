#include "vosk/src/Network/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vosk/src/Network/http_server.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"
#include "vosk/tests/vosk_test_support.h"

namespace vosk {
namespace {

class Answering : public HTTPServer {
 public:
  Answering() : HTTPServer(0) {}
  void didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& r) override {
    // A reply larger than the request, so the replies outgrow the socket buffers.
    sock.writeData("R " + r.header("CSeq").value_or("?") + " " + std::string(200, 'x') + "\n", -1,
                   0);
  }
};

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(TcpServer, PipelinedRequestsAreAllAnsweredInOrderThroughPartialWrites) {
  setLogEnabled(false);
  Answering server;
  ASSERT_TRUE(server.start(nullptr));
  EXPECT_TRUE(server.start(nullptr)) << "a start while running changes nothing";
  const int fd = connectTo(server.connectedPort());
  const int n = 20000;
  // The sender never waits for replies: megabytes of them pile up while it writes.
  std::thread writer([&] {
    std::string all;
    for (int i = 0; i < n; ++i)
      all += "GET_PARAMETER x RTSP/1.0\r\nCSeq: " + std::to_string(i) + "\r\n\r\n";
    for (std::size_t off = 0; off < all.size();) {
      const ssize_t w = ::send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(w, 0);
      off += static_cast<std::size_t>(w);
    }
  });
  std::string got;
  char chunk[65536];
  int next = 0;
  bool inOrder = true;
  while (next < n) {
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    ASSERT_GT(r, 0) << "closed after " << next << " replies";
    got.append(chunk, static_cast<std::size_t>(r));
    for (std::size_t eol; (eol = got.find('\n')) != std::string::npos; ++next) {
      inOrder = inOrder &&
                got.compare(0, eol, "R " + std::to_string(next) + " " + std::string(200, 'x')) == 0;
      got.erase(0, eol + 1);
    }
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(server.connectionCount(), 1u);
  ::close(fd);
  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_EQ(server.connectionCount(), 0u);
  setLogEnabled(true);
}

// Reads one reply line (the Answering server's "R <cseq> ...\n") or fails after two seconds.
bool tsAnswered(int fd, const std::string& cseq) {
  const std::string request = "GET_PARAMETER x RTSP/1.0\r\nCSeq: " + cseq + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    return false;
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got;
  char chunk[512];
  while (got.find('\n') == std::string::npos) {
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r <= 0)
      return false;
    got.append(chunk, static_cast<std::size_t>(r));
  }
  return got.rfind("R " + cseq + " ", 0) == 0;
}

bool tsWaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Connections past the cap wait in the backlog, idle ones are closed, and at the descriptor limit
// the loop pauses its accepting instead of spinning, still serving its open connections.
TEST(TcpServer, ConnectionsAreCappedIdleOnesClosedAndTheLimitDoesNotSpin) {
  setLogEnabled(false);
  const Limits saved = limits();
  limits().maxConnections = 3;
  limits().idleTimeoutMs = 300;
  Answering server;
  ASSERT_TRUE(server.start(nullptr));
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i)
    clients.push_back(connectTo(server.connectedPort()));
  ASSERT_TRUE(tsWaitFor([&] { return server.connectionCount() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.connectionCount(), 3u) << "the other two wait in the backlog";
  // The idle ones go; the backlog is taken as room frees up, and a busy client stays.
  limits().maxConnections = 64;
  const int busy = clients[0];
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(tsAnswered(busy, std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ASSERT_TRUE(tsWaitFor([&] { return server.connectionCount() == 1; }));
  EXPECT_TRUE(tsAnswered(busy, "still"));
  for (int fd : clients)
    ::close(fd);
  ASSERT_TRUE(tsWaitFor([&] { return server.connectionCount() == 0; }));

  // At the descriptor limit: more clients than descriptors are left for the server.
  limits().idleTimeoutMs = 60000;
  const int served = connectTo(server.connectedPort());
  ASSERT_TRUE(tsAnswered(served, "first"));
  std::vector<int> waiting;
  for (int i = 0; i < 20; ++i)
    waiting.push_back(connectTo(server.connectedPort()));
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  int highest = 0;
  for (int fd : waiting)
    highest = std::max(highest, fd);
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(highest + 4);  // a few accepts, then EMFILE
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const double cpu0 = testing::processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const double spent = testing::processCpuSeconds() - cpu0;
  EXPECT_LT(spent, 0.3) << "the accept loop spun on the pending connections";
  EXPECT_TRUE(tsAnswered(served, "at-the-limit"));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(tsWaitFor([&] { return server.connectionCount() == 21; }));
  for (int fd : waiting)
    ::close(fd);
  ::close(served);
  server.stop();
  limits() = saved;
  setLogEnabled(true);
}

// Records its connections' accepts and closes in the order the poll thread sees them; a byte
// "w", or the next accept once holdAccept is set, holds the poll thread until the test lets it
// go.
class Ordering : public TCPServer {
 public:
  Ordering() : TCPServer(0) {}
  void didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) override {
    TCPServer::didAcceptNewSocket(sock);
    note("accept");
    sock->readDataToLength(1, -1, 1);
    if (holdAccept.exchange(false))
      hold();
  }
  void didReadData(AsyncSocket& sock, std::string& data, long) override {
    if (data == "w")
      hold();
    sock.readDataToLength(1, -1, 1);
  }
  void socketDidDisconnect(AsyncSocket& sock, const std::string& error) override {
    TCPServer::socketDidDisconnect(sock, error);
    note("close");
  }
  void hold() {
    std::unique_lock<std::mutex> lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void note(const char* what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(what);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  std::atomic<bool> holdAccept{false};
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool released = false;
  std::vector<std::string> events;
};

// A peer that closes and connects again while the poll thread is busy, reading another
// connection or accepting one, has its new connection taken only after its old one was seen
// closed: a server that takes one connection per peer at a time meets the new one with the old
// one gone.
TEST(TcpServer, AConnectionClosedBeforeANewOneCameIsSeenClosedFirst) {
  setLogEnabled(false);
  const struct {
    const char* what;
    bool inAccept;
    std::vector<std::string> order;
  } cases[] = {
      {"busy reading", false, {"accept", "close", "accept"}},
      {"busy accepting", true, {"accept", "accept", "close", "accept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ordering server;
    ASSERT_TRUE(server.start(nullptr));
    const int first = connectTo(server.connectedPort());
    ASSERT_TRUE(tsWaitFor([&] { return server.connectionCount() == 1; }));
    int busy = -1;
    if (c.inAccept) {
      server.holdAccept = true;
      busy = connectTo(server.connectedPort());
    } else {
      ASSERT_EQ(::send(first, "w", 1, MSG_NOSIGNAL), 1);
    }
    {
      std::unique_lock<std::mutex> lock(server.mu);
      ASSERT_TRUE(server.cv.wait_for(lock, std::chrono::seconds(10), [&] { return server.held; }));
    }
    ::close(first);
    const int again = connectTo(server.connectedPort());
    {
      std::lock_guard<std::mutex> lock(server.mu);
      server.released = true;
    }
    server.cv.notify_all();
    ASSERT_TRUE(tsWaitFor([&] { return server.seen().size() == c.order.size(); }));
    EXPECT_EQ(server.seen(), c.order);
    ::close(again);
    if (busy >= 0)
      ::close(busy);
    server.stop();
  }
  setLogEnabled(true);
}
}  // namespace
}  // namespace vosk
