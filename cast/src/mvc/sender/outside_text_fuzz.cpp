// Feeds arbitrary bytes to what the casting controller's push handler and the main cast
// controller's configuration and ping-list handling read: none may throw or crash; a push taken
// names a whole dataType and a text that, written out again, reads back as the same message's
// type; a configuration taken writes out as JSON read again; a ping list holds only names of
// the text's one object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "mvc/sender/outside_text.h"
#include "platform/jsontext/json_text.h"

namespace {
void Quiet(const std::string&) {}

std::string Written(const Json::Value& v) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora::controller::sender;
  ::platform::jsontext::setLogSink(&Quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (const auto push = ReadCastPushText(text)) {
    Json::Value again;
    again["dataType"] = push->type;
    again["data"] = push->data;
    const auto back = ReadCastPushText(Written(again));
    if (!back || back->type != push->type)
      std::abort();
  }

  const Json::Value ui = ReadInterfaceConfiguration(text);
  if (!ui.isNull()) {
    Json::Value back;
    if (!::platform::jsontext::parse(Written(ui), back, nullptr, "fuzz"))
      std::abort();
  }

  const auto pings = ReadPingList(text);
  std::set<std::string> names;
  for (const auto& [name, address] : pings)
    if (!names.insert(name).second)
      std::abort();
  if (!pings.empty() && text.find('{') == std::string::npos)
    std::abort();
  return 0;
}
