#include "platform/jsontext/json_text.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>

namespace platform::jsontext {
namespace {

std::atomic<LogSink> g_sink{nullptr};

void logRefusal(const char* what, const std::string& why) {
  // The text itself is never logged: it may carry secrets.
  const std::string line = std::string("refused ") + (what ? what : "json text") + ": " + why;
  if (LogSink sink = g_sink.load())
    sink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool refuse(const char* what, std::string why, Json::Value& out, std::string* error) {
  out = Json::Value();
  logRefusal(what, why);
  if (error)
    *error = std::move(why);
  return false;
}

}  // namespace

int nestingDepth(std::string_view text, int stop_above, bool comments) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comments && !in_string && c == '/' && i + 1 < text.size() &&
        (text[i + 1] == '/' || text[i + 1] == '*')) {
      // Skipped as the reader skips it: a line comment ends at the line's end, a block comment
      // at its "*/" (one left open runs to the end, and the reader refuses the text).
      if (text[i + 1] == '/') {
        i = text.find_first_of("\r\n", i + 2);
      } else {
        i = text.find("*/", i + 2);
        if (i != std::string_view::npos)
          ++i;
      }
      if (i == std::string_view::npos)
        break;
      continue;
    }
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > stop_above)
          return deepest;
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0)
        --depth;
    }
  }
  return deepest;
}

namespace {

// Whether a "//" or "/*" stands outside the strings of `text`. The reader takes a comment in
// some places even with comments off, so they are looked for here.
bool hasComment(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/' && (text[i + 1] == '/' || text[i + 1] == '*')) {
      return true;
    }
  }
  return false;
}

}  // namespace

void setLogSink(LogSink sink) {
  g_sink.store(sink);
}

bool parse(std::string_view text,
           Json::Value& out,
           std::string* error,
           const char* what,
           const Limits& limits) {
  if (text.size() > limits.max_bytes)
    return refuse(what,
                  "the text is " + std::to_string(text.size()) + " bytes, above the bound of " +
                      std::to_string(limits.max_bytes),
                  out, error);
  if (!limits.comments && hasComment(text))
    return refuse(what, "a comment, which JSON does not have", out, error);
  if (nestingDepth(text, limits.max_depth, limits.comments) > limits.max_depth)
    return refuse(what, "nested deeper than " + std::to_string(limits.max_depth), out, error);
  // One reader per thread and kind, made once: its settings cost more than reading a short text.
  const auto make_reader = [](bool comments) {
    Json::CharReaderBuilder builder;
    // Outside text carries no comments. Where comments are read, the depth look above skips
    // them the way the reader does, so none can hide brackets from it (a quote inside one
    // would otherwise read as the start of a string).
    builder["collectComments"] = comments;
    builder["allowComments"] = comments;
    builder["failIfExtra"] = true;
    // The reader's own bound stays as a second guard; the look above is the real one.
    builder["stackLimit"] = 1000;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  };
  thread_local const std::unique_ptr<Json::CharReader> plain_reader = make_reader(false);
  thread_local const std::unique_ptr<Json::CharReader> comment_reader = make_reader(true);
  Json::CharReader* reader = limits.comments ? comment_reader.get() : plain_reader.get();
  std::string errors;
  Json::Value parsed;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors))
      return refuse(what, errors.empty() ? std::string("not JSON") : errors, out, error);
  } catch (const std::exception& e) {
    return refuse(what, e.what(), out, error);
  } catch (...) {
    return refuse(what, "the reader failed", out, error);
  }
  out = std::move(parsed);
  if (error)
    error->clear();
  return true;
}

bool parseObject(std::string_view text,
                 Json::Value& out,
                 std::string* error,
                 const char* what,
                 const Limits& limits) {
  if (!parse(text, out, error, what, limits))
    return false;
  if (!out.isObject())
    return refuse(what, "the text is not a JSON object", out, error);
  return true;
}

}  // namespace platform::jsontext
