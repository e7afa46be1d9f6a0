// A TCP server that frames HTTP-syntax requests: a header up to its blank line, then the body
// its "Content-Length" announces. Each connection assembles its own request.
#pragma once

#include <map>
#include <memory>

#include "vosk/src/Network/http_message.h"
#include "vosk/src/Network/tcp_server.h"

namespace vosk {

class HTTPServer : public TCPServer {
 public:
  static constexpr long kHeaderTag = 100;
  static constexpr long kBodyTag = 200;

  explicit HTTPServer(std::uint16_t port) : TCPServer(port) {}

  void didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) override;
  void socketDidDisconnect(AsyncSocket& sock, const std::string& error) override;
  void didReadData(AsyncSocket& sock, std::string& data, long tag) override;

  // One complete request of `sock`; the base logs it. Subclasses call it first.
  virtual void didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& request);

 protected:
  const char* serverName() const override { return "HTTPServer"; }
  int partialReadTimeoutMs() const override;

 private:
  void readHTTPHeader(AsyncSocket& sock);
  void didReceiveRequestFrom(AsyncSocket& sock);

  // Touched only on the poll thread (or by an in-process driver).
  std::map<AsyncSocket*, std::unique_ptr<HttpMessage>> assembling_;
};

}  // namespace vosk
