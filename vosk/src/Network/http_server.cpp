#include "vosk/src/Network/http_server.h"

#include "vosk/src/limits.h"
#include "vosk/src/log.h"

namespace vosk {

void HTTPServer::didAcceptNewSocket(const std::shared_ptr<AsyncSocket>& sock) {
  TCPServer::didAcceptNewSocket(sock);
  readHTTPHeader(*sock);
}

void HTTPServer::socketDidDisconnect(AsyncSocket& sock, const std::string& error) {
  TCPServer::socketDidDisconnect(sock, error);
  assembling_.erase(&sock);
}

int HTTPServer::partialReadTimeoutMs() const {
  return limits().headerTimeoutMs;
}

void HTTPServer::readHTTPHeader(AsyncSocket& sock) {
  sock.readDataToData("\r\n\r\n", -1, kHeaderTag, limits().maxHeaderBytes);
}

void HTTPServer::didReadData(AsyncSocket& sock, std::string& data, long tag) {
  if (tag == kHeaderTag) {
    auto& msg = assembling_[&sock];
    if (!msg)
      msg = std::make_unique<HttpMessage>();
    msg->appendBytes(data);
    std::size_t length = 0;
    if (msg->isHeaderComplete()) {
      if (auto value = msg->header("Content-Length")) {
        auto parsed = parseContentLength(*value, limits().maxContentLength);
        if (!parsed) {
          log("HTTP Content-Length out of bounds, closing: %s", value->c_str());
          assembling_.erase(&sock);
          sock.closeWithError("content length out of bounds");
          return;
        }
        length = *parsed;
      }
    }
    if (length != 0) {
      sock.readDataToLength(length, -1, kBodyTag);
      return;
    }
    didReceiveRequestFrom(sock);
  } else if (tag == kBodyTag) {
    auto it = assembling_.find(&sock);
    if (it == assembling_.end())
      return;
    it->second->appendBytes(data);
    didReceiveRequestFrom(sock);
  }
}

void HTTPServer::didReceiveRequestFrom(AsyncSocket& sock) {
  auto node = assembling_.extract(&sock);
  if (node.empty())
    return;
  const HttpMessage& msg = *node.mapped();
  if (msg.isHeaderComplete())
    didReceiveHTTPRequest(sock, msg);
  else
    log("HTTP Request is not complete, has been discard: %s", msg.describe().c_str());
  if (sock.isOpen())
    readHTTPHeader(sock);
}

void HTTPServer::didReceiveHTTPRequest(AsyncSocket& sock, const HttpMessage& request) {
  (void)sock;
  log("<<< %s [port: %d] Receive a new http request: %s", serverName(), connectedPort(),
      request.describe().c_str());
}

}  // namespace vosk
