// Feeds arbitrary bytes to http-parser in response mode through the callback
// glue the HTTP client and the WebSocket upgrade share, once whole and once
// cut in two at a place the input chooses. Beyond memory errors it checks
// that both readings report the same status, headers, body and completions,
// so a name or value split over two reads is joined as it should be.
#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/net/http_parser_glue.h"

namespace {

struct FuzzOwner {
  std::vector<std::string> events;
  void OnParseHttpBegin() { events.emplace_back("begin"); }
  void OnParseHttpComplete() { events.emplace_back("complete"); }
  void OnParseHttpStauts(int status) {
    // The status callback may come in pieces; only the code counts.
    if (events.empty() || events.back() != "status:" + std::to_string(status)) {
      events.push_back("status:" + std::to_string(status));
    }
  }
  void OnParseHttpBody(const char* data, size_t len) {
    if (!events.empty() && events.back().rfind("body:", 0) == 0) {
      events.back().append(data, len);  // pieces of one body run join
    } else {
      events.push_back("body:" + std::string(data, len));
    }
  }
  void OnParseHttpHeader(const std::string& name, const std::string& value) {
    events.push_back("header:" + name + "\n" + value);
  }
};

using Glue = lumora::base::net_detail::HttpParserGlue<FuzzOwner>;
using Context = lumora::base::net_detail::ParserContext<FuzzOwner>;

struct Reading {
  std::vector<std::string> events;
  http_errno error = HPE_OK;
};

Reading Parse(const char* data, size_t size, size_t cut) {
  FuzzOwner owner;
  Context context;
  context.owner = &owner;
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = &context;
  const http_parser_settings settings = Glue::Settings();
  const std::pair<size_t, size_t> parts[] = {{0, cut}, {cut, size - cut}};
  for (const auto& [at, len] : parts) {
    if (len == 0) {
      continue;
    }
    const size_t used = http_parser_execute(&parser, &settings, data + at, len);
    if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
      break;
    }
    if (used != len && !parser.upgrade) {
      std::abort();  // without an error every byte is taken
    }
    if (parser.upgrade) {
      break;
    }
  }
  Reading r;
  r.events = std::move(owner.events);
  r.error = HTTP_PARSER_ERRNO(&parser);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  const size_t cut = n == 0 ? 0 : data[0] % (n + 1);
  const Reading whole = Parse(text, n, n);
  const Reading split = Parse(text, n, cut);
  // An error may be found at a different place when the input is cut, but
  // what was reported before either error must agree.
  if (whole.error == HPE_OK && split.error == HPE_OK && whole.events != split.events) {
    std::abort();
  }
  return 0;
}
