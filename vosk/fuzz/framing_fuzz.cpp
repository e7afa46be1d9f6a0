// The HTTP/RTSP framing of a connection: any byte stream, cut into segments the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vosk/src/Network/http_server.h"
#include "vosk/src/limits.h"
#include "vosk/src/log.h"

namespace {

class Sink : public vosk::HTTPServer {
 public:
  Sink() : HTTPServer(0) {}
  void didReceiveHTTPRequest(vosk::AsyncSocket& sock, const vosk::HttpMessage& r) override {
    // Touch what a handler reads.
    std::size_t n = r.method().size() + r.uri().size() + r.body().size();
    for (const auto& [k, v] : r.headers())
      n += k.size() + v.size();
    if (r.header("Content-Length"))
      ++n;
    sock.writeData(std::string(n % 7, 'r'), -1, 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vosk::setLogEnabled(false);
  vosk::limits().maxHeaderBytes = 2048;
  vosk::limits().maxContentLength = 1024;
  if (size < 1)
    return 0;
  Sink server;
  auto conn = server.attachDetachedConnection();
  // The first byte picks the segment length.
  const std::size_t step = 1 + data[0] % 64;
  const char* p = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  while (left > 0 && conn->isOpen()) {
    const std::size_t n = left < step ? left : step;
    server.feed(conn, std::string(p, n));
    p += n;
    left -= n;
  }
  conn->takeWritten();
  return 0;
}
