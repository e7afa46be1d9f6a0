// Feeds arbitrary bytes to the guarded JSON reader: it must neither throw nor crash, and what
// it accepts must be a document that writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/jsontext/json_text.h"

namespace {
void Quiet(const std::string&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::jsontext::setLogSink(&Quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  std::string error;
  if (!platform::jsontext::parse(text, value, &error, "fuzz")) {
    if (error.empty() || !value.isNull())
      std::abort();
    return 0;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string again = Json::writeString(writer, value);
  Json::Value back;
  if (!platform::jsontext::parse(again, back, &error, "fuzz") || !(back == value))
    std::abort();
  return 0;
}
