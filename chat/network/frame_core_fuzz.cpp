// Feeds arbitrary bytes to the frame reader, cut into chunks by the input's
// first byte, and checks that it never keeps more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>

#include "network/frame_core.h"

namespace {

// libprotobuf reports every malformed string field it parses (an "invalid
// UTF-8" line per input, gigabytes over a long run); here those are the point
// of the input, so only what is fatal to it is still printed.
void fatalOnly(google::protobuf::LogLevel level,
               const char* file,
               int line,
               const std::string& message) {
  if (level == google::protobuf::LOGLEVEL_FATAL)
    std::fprintf(stderr, "[libprotobuf FATAL %s:%d] %s\n", file, line, message.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(&fatalOnly);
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
