// The http_parser callbacks shared by the HTTP client and the WebSocket
// upgrade: they join header names and values split over reads and hand each
// event to the owner (OnParseHttpBegin, OnParseHttpStauts, OnParseHttpHeader,
// OnParseHttpBody, OnParseHttpComplete).
#pragma once

#include <http_parser.h>

#include <cstddef>
#include <string>

namespace lumora::base::net_detail {

template <class Owner>
struct ParserContext {
  Owner* owner = nullptr;
  std::string name;
  std::string value;
  bool in_value = false;
};

template <class Owner>
struct HttpParserGlue {
  using Context = ParserContext<Owner>;

  static http_parser_settings Settings() {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_message_begin = &Begin;
    s.on_status = &Status;
    s.on_header_field = &HeaderField;
    s.on_header_value = &HeaderValue;
    s.on_headers_complete = &HeadersDone;
    s.on_body = &Body;
    s.on_message_complete = &Complete;
    return s;
  }

 private:
  static Context& Ctx(http_parser* p) { return *static_cast<Context*>(p->data); }
  static void Flush(Context& ctx) {
    if (ctx.in_value) {
      ctx.owner->OnParseHttpHeader(ctx.name, ctx.value);
      ctx.name.clear();
      ctx.value.clear();
      ctx.in_value = false;
    }
  }
  static int Begin(http_parser* p) {
    Ctx(p).owner->OnParseHttpBegin();
    return 0;
  }
  static int Status(http_parser* p, const char*, size_t) {
    Ctx(p).owner->OnParseHttpStauts(static_cast<int>(p->status_code));
    return 0;
  }
  // A name or value split over two reads arrives in pieces: they are joined,
  // and a pair is complete when the next name begins or the head ends.
  static int HeaderField(http_parser* p, const char* at, size_t len) {
    auto& ctx = Ctx(p);
    Flush(ctx);
    ctx.name.append(at, len);
    return 0;
  }
  static int HeaderValue(http_parser* p, const char* at, size_t len) {
    auto& ctx = Ctx(p);
    ctx.value.append(at, len);
    ctx.in_value = true;
    return 0;
  }
  static int HeadersDone(http_parser* p) {
    Flush(Ctx(p));
    return 0;
  }
  static int Body(http_parser* p, const char* at, size_t len) {
    Ctx(p).owner->OnParseHttpBody(at, len);
    return 0;
  }
  static int Complete(http_parser* p) {
    Ctx(p).owner->OnParseHttpComplete();
    return 0;
  }
};

}  // namespace lumora::base::net_detail
