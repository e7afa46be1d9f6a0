#include "vosk/src/Network/http_message.h"

#include <strings.h>

#include <cctype>

namespace vosk {
namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 470:
      return "Connection Authorization Required";
    default:
      return "Status";
  }
}

}  // namespace

void HttpMessage::appendBytes(const std::string& bytes) {
  if (headerComplete_) {
    body_ += bytes;
    return;
  }
  pending_ += bytes;
  const std::size_t end = pending_.find("\r\n\r\n");
  if (end == std::string::npos)
    return;
  parseHeader(pending_.substr(0, end));
  body_ = pending_.substr(end + 4);
  pending_.clear();
}

void HttpMessage::parseHeader(const std::string& head) {
  // Empty lines before a request line are skipped, as HTTP servers do.
  std::size_t pos = 0;
  while (head.compare(pos, 2, "\r\n") == 0)
    pos += 2;
  std::vector<std::string> lines;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos)
      eol = head.size();
    lines.push_back(head.substr(pos, eol - pos));
    pos = eol + 2;
  }
  // A request line is "METHOD URI VERSION" with single spaces; anything else leaves the
  // header incomplete, and the framing discards the message.
  const std::string& start = lines.front();
  const std::size_t s1 = start.find(' ');
  const std::size_t s2 = s1 == std::string::npos ? s1 : start.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos || s1 == 0 || s2 == s1 + 1 ||
      s2 + 1 >= start.size() || start.find(' ', s2 + 1) != std::string::npos)
    return;
  method_ = start.substr(0, s1);
  uri_ = start.substr(s1 + 1, s2 - s1 - 1);
  version_ = start.substr(s2 + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t colon = line.find(':');
    // A bare CR or LF inside a field would be echoed into a reply's own header lines.
    if (colon == std::string::npos || colon == 0 || line.find_first_of("\r\n") != std::string::npos)
      return;
    headers_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  headerComplete_ = true;
}

std::optional<std::string> HttpMessage::header(const std::string& name) const {
  for (const auto& [k, v] : headers_)
    if (strcasecmp(k.c_str(), name.c_str()) == 0)
      return v;
  return std::nullopt;
}

HttpMessage HttpMessage::response(int status, std::string version) {
  HttpMessage m;
  m.status_ = status;
  m.version_ = std::move(version);
  m.headerComplete_ = true;
  return m;
}

void HttpMessage::setHeader(const std::string& name, std::string value) {
  for (auto& [k, v] : headers_) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) {
      v = std::move(value);
      return;
    }
  }
  headers_.emplace_back(name, std::move(value));
}

std::string HttpMessage::serialize() const {
  std::string out = version_ + " " + std::to_string(status_) + " " + reasonPhrase(status_) + "\r\n";
  for (const auto& [k, v] : headers_)
    out += k + ": " + v + "\r\n";
  out += "\r\n";
  out += body_;
  return out;
}

std::string HttpMessage::describe() const {
  std::string out =
      status_ ? version_ + " " + std::to_string(status_) : method_ + " " + uri_ + " " + version_;
  out += " (" + std::to_string(headers_.size()) + " headers, " + std::to_string(body_.size()) +
         " body bytes)";
  return out;
}

std::optional<std::size_t> parseContentLength(const std::string& value, std::size_t max) {
  std::size_t i = 0;
  while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
    ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  std::size_t n = 0;
  bool any = false;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    any = true;
    n = n * 10 + static_cast<std::size_t>(value[i] - '0');
    if (n > max)
      return std::nullopt;
  }
  if (negative && any && n > 0)
    return std::nullopt;
  return n;
}

}  // namespace vosk
