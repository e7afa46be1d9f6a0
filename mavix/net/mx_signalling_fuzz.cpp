// Feeds arbitrary bytes to the signalling framing hook and decoder (every frame kind: the
// protocol-buffer signalling frame, the older binary frames, raw packets) and checks that
// whatever is accepted was measured within the frame size limit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/mx_core.h"
#include "net/mx_msg.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"
#include "plugins/av_protos/av_msg_format.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mx_core_setup(nullptr);
  mx_pb_schema_register();
  mx_av_msg_tables_register();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  mx_msg* m = mx_msg_new(static_cast<uint32_t>(size) + 16);
  if (!m)
    return 0;
  mx_buffer_pos* p = mx_msg_pos(m);
  if (size)
    memcpy(p->write, data, size);
  p->write += size;
  int32_t length = mx_frame_partial(nullptr, mx_msg_buffer(m), nullptr);
  if (length > static_cast<int32_t>(kMxFrameMax))
    __builtin_trap();
  int32_t rc = mx_frame_decode(nullptr, m);
  if (rc == 0 && size > 0 && data[0] == 0x28 && size > kMxFrameMax)
    __builtin_trap();
  mx_msg_unref(m);
  return 0;
}
