// Feeds arbitrary bytes to the application channel's SSO response reader under a fixed key,
// and checks that whatever it accepts lies within the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "plugins/av_http_channel/av_http_channel.h"

namespace {

const uint8_t kFuzzKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536)
    return 0;
  mx_sso_response rsp;
  int32_t rc = mx_sso_unpack(data, static_cast<uint32_t>(size), kFuzzKey, &rsp);
  if (rc == 0 && rsp.body.size() + rsp.command.size() + rsp.text.size() > size)
    __builtin_trap();
  return 0;
}
