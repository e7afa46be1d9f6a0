// Arbitrary bytes as a received packet: header, attribute store and the request record.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "packet/uni_packet.h"
#include "upload/hzq_request_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  analyticspex::UniPacket p;
  try {
    p.decode(reinterpret_cast<const char*>(data), size);
    hzq::RequestPkg pkg;
    p.get("detail", pkg);
    // What decoded must encode again.
    analyticspex::UniPacket out;
    out.servantName = "S";
    out.funcName = "f";
    out.put("detail", pkg);
    std::string bytes;
    out.encode(bytes);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
