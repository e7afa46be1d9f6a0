#include "vosk/src/Network/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "vosk/src/Network/http_server.h"
#include "vosk/src/log.h"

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

}  // namespace
}  // namespace vosk
