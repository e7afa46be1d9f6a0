// Reading JSON texts that come from outside: server replies, pushes, peers' messages, links
// and setting files. A text that is malformed, larger than the bound or nested deeper than the
// bound is refused with a logged error; nothing here throws, whatever the input. Comments are
// not JSON and are refused like any other malformed text, unless the caller reads a file that
// people write by hand (Limits::comments).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::jsontext {

struct Limits {
  size_t max_bytes = 16u << 20;
  // Arrays and objects inside one another; real documents stay far below it.
  int max_depth = 64;
  // "//" and "/* */" comments are read (a settings file written by hand): the depth look skips
  // them, and the value keeps them, so a document written back still holds them.
  bool comments = false;
};

// Reads `text` into `out`. False when it is refused: `error` (when given) says why, and the
// refusal is logged with `what` naming the text. `out` is null after a refusal.
bool parse(std::string_view text,
           Json::Value& out,
           std::string* error = nullptr,
           const char* what = "json text",
           const Limits& limits = {});

// As parse(), and the document must be one object.
bool parseObject(std::string_view text,
                 Json::Value& out,
                 std::string* error = nullptr,
                 const char* what = "json text",
                 const Limits& limits = {});

// Where refusals are logged: standard error until a program or library sets its own sink.
using LogSink = void (*)(const std::string& line);
void setLogSink(LogSink sink);

// The deepest nesting of arrays and objects in `text` (strings skipped, and comments when
// `comments`), stopping once it passes `stop_above`; a cheap look before the recursive reader
// runs.
int nestingDepth(std::string_view text, int stop_above, bool comments = false);

}  // namespace platform::jsontext
