// One control request of each method with a body of any bytes (property lists, pairing bodies).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mainthread/main_thread.h"
#include "vosk/src/Server/ap_rtsp_service.h"
#include "vosk/src/Server/ap_server_manager.h"
#include "vosk/src/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vosk::setLogEnabled(false);
  static vosk::APServerManager manager;
  static vosk::APRTSPService service(manager);
  static const char* kRequests[][2] = {
      {"SETUP", "rtsp://127.0.0.1/1"},
      {"TEARDOWN", "rtsp://127.0.0.1/1"},
      {"POST", "/pair-verify"},
      {"POST", "/pair-setup"},
      {"GET", "/info"},
      {"GET_PARAMETER", "rtsp://127.0.0.1/1"},
      {"RECORD", "rtsp://127.0.0.1/1"},
      {"POST", "/feedback"},
  };
  if (size < 1)
    return 0;
  const auto& pick = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  vosk::HttpMessage request;
  request.appendBytes(std::string(pick[0]) + " " + pick[1] + " RTSP/1.0\r\nCSeq: 1\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  request.appendBytes(body);
  auto reply = service.respond(request);
  if (reply)
    reply->serialize();
  platform::mainthread::discardPending();
  return 0;
}
