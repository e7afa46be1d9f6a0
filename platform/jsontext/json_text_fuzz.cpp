// Feeds arbitrary bytes to the guarded JSON reader: it must neither throw nor crash, a refusal
// leaves a null value and a reason, and what it accepts writes out as JSON it accepts again.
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
  // Text the reader took writes out as JSON it takes again (not always the same value: bytes
  // that are not UTF-8 are written escaped, so two keys can become one).
  Json::Value back;
  if (!platform::jsontext::parse(Json::writeString(writer, value), back, &error, "fuzz"))
    std::abort();
  return 0;
}
