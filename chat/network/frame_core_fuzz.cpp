// Feeds arbitrary bytes to the frame reader, cut into chunks by the input's
// first byte, and checks that it never keeps more than it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "network/frame_core.h"

// Protobuf logs every string field that is not UTF-8 (a line per input, gigabytes
// over a long run); the refusals are expected here, and a fatal one still aborts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::size_t step = std::size_t(data[0] % 64) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  frame::FrameReader reader;
  std::size_t fed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    frame::FrameReader::Result result;
    const std::string_view chunk = bytes.substr(at, step);
    reader.feed(chunk, result);
    fed += chunk.size();
    if (reader.buffer().size() > fed || reader.pos() > reader.buffer().size())
      __builtin_trap();
    for (const auto& m : result.messages)
      (void)m.ByteSizeLong();
  }
  return 0;
}
