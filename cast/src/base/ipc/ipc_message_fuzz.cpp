// Reads arbitrary bytes as a stream of pipe IPC messages and reads each body
// the way the handshake does (version, encryption byte, then the id or token
// text), then with further item reads. Beyond memory errors it checks that
// a decoded message takes exactly its own bytes and encodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ipc/ipc_message.h"
#include "base/log/logger.h"

using lumora::base::ipc::IPCMessageImpl;
using lumora::base::ipc::kIPCHeaderSize;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumora::log::SetLogPrintf(false);
  lumora::log::SetLogLevel(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const std::string before = buffer;
    bool too_long = false;
    auto message = IPCMessageImpl::Decode(buffer, &too_long);
    if (!message) {
      if (buffer != before) {
        std::abort();  // nothing is taken from an incomplete or refused frame
      }
      break;
    }
    const size_t used = before.size() - buffer.size();
    if (used < kIPCHeaderSize || before.compare(used, std::string::npos, buffer) != 0) {
      std::abort();
    }
    const auto encoded = message->Encode();
    if (encoded->size() != used || std::memcmp(encoded->data(), before.data(), used) != 0) {
      std::abort();
    }
    // The handshake's reads, then more items until the body runs out.
    (void)message->ReadByte();
    (void)message->ReadByte();
    (void)message->ReadString();
    (void)message->ReadUInt32();
    (void)message->ReadBytes(used % 7);
    (void)message->ReadString();
  }
  return 0;
}
