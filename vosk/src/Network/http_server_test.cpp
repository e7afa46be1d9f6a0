#include "vosk/src/Network/http_server.h"

#include <gtest/gtest.h>

#include "vosk/src/limits.h"

namespace vosk {
namespace {

// Answers every request with its method, URI and body, so the order and the content of what
// was framed can be read back from the connection's output.
class EchoServer : public HTTPServer {
 public:
  EchoServer() : HTTPServer(0) {}
  void didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& request) override {
    HTTPServer::didReceiveHTTPRequest(sock, request);
    sock.writeData("[" + request.method() + " " + request.uri() + " " + request.body() + "]", -1,
                   0);
  }
  void socketDidDisconnect(AsyncSocket& sock, const std::string& error) override {
    HTTPServer::socketDidDisconnect(sock, error);
    disconnects.push_back(error);
  }
  std::vector<std::string> disconnects;
};

class HttpFraming : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = limits(); }
  void TearDown() override { limits() = saved_; }
  Limits saved_;
  EchoServer server;
};

TEST_F(HttpFraming, RequestsAreFramedWhateverTheSegments) {
  const std::string two =
      "GET /info RTSP/1.0\r\nCSeq: 1\r\n\r\n"
      "POST /pair-setup RTSP/1.0\r\nContent-Length: 5\r\n\r\nhello";
  struct Case {
    const char* what;
    std::vector<std::string> segments;
  } cases[] = {
      {"one segment", {two}},
      {"terminator split", {two.substr(0, 30), two.substr(30)}},
      {"header in pieces",
       {two.substr(0, 3), two.substr(3, 9), two.substr(12, 40), two.substr(52)}},
      {"body split", {two.substr(0, two.size() - 2), two.substr(two.size() - 2)}},
  };
  for (const auto& c : cases) {
    auto conn = server.attachDetachedConnection();
    for (const auto& s : c.segments)
      server.feed(conn, s);
    EXPECT_EQ(conn->takeWritten(), "[GET /info ][POST /pair-setup hello]") << c.what;
  }
}

TEST_F(HttpFraming, ConnectionsAssembleTheirOwnRequests) {
  auto a = server.attachDetachedConnection();
  auto b = server.attachDetachedConnection();
  server.feed(a, "POST /a RTSP/1.0\r\nContent-Le");
  server.feed(b, "POST /b RTSP/1.0\r\nContent-Length: 2\r\n\r\n");
  server.feed(a, "ngth: 3\r\n\r\nAA");
  server.feed(b, "BB");
  server.feed(a, "A");
  EXPECT_EQ(a->takeWritten(), "[POST /a AAA]");
  EXPECT_EQ(b->takeWritten(), "[POST /b BB]");
  EXPECT_EQ(server.connectionCount(), 2u);
}

TEST_F(HttpFraming, AnIncompleteHeaderIsDiscardedAndTheNextRequestRead) {
  auto conn = server.attachDetachedConnection();
  server.feed(conn, "garbage line\r\n\r\nGET /ok RTSP/1.0\r\n\r\n");
  EXPECT_EQ(conn->takeWritten(), "[GET /ok ]");
  EXPECT_TRUE(conn->isOpen());
}

TEST_F(HttpFraming, OutOfBoundValuesCloseTheConnection) {
  limits().maxHeaderBytes = 256;
  limits().maxContentLength = 1000;
  struct Case {
    const char* what;
    std::string input;
  } cases[] = {
      {"negative length", "POST /x RTSP/1.0\r\nContent-Length: -1\r\n\r\n"},
      {"length above bound", "POST /x RTSP/1.0\r\nContent-Length: 1001\r\n\r\n"},
      {"huge length", "POST /x RTSP/1.0\r\nContent-Length: 184467440737095516160\r\n\r\n"},
      {"endless header", "GET /x RTSP/1.0\r\nX: " + std::string(300, 'a')},
  };
  for (const auto& c : cases) {
    server.disconnects.clear();
    auto conn = server.attachDetachedConnection();
    server.feed(conn, c.input);
    EXPECT_FALSE(conn->isOpen()) << c.what;
    EXPECT_EQ(conn->takeWritten(), "") << c.what;
    ASSERT_EQ(server.disconnects.size(), 1u) << c.what;
    EXPECT_FALSE(server.disconnects[0].empty()) << c.what;
  }
  EXPECT_EQ(server.connectionCount(), 0u);
  // At the bound itself the request goes through.
  auto conn = server.attachDetachedConnection();
  server.feed(conn, "POST /x RTSP/1.0\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
  EXPECT_EQ(conn->takeWritten(), "[POST /x " + std::string(1000, 'b') + "]");
}

}  // namespace
}  // namespace vosk
