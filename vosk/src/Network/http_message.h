// One HTTP-syntax message (RTSP/1.0 requests and replies): a start line, header fields in the
// order given, and a body.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vosk {

class HttpMessage {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // A request being assembled: bytes are appended as they arrive, the header is parsed once
  // its blank line has come; bytes after the blank line are body.
  void appendBytes(const std::string& bytes);
  bool isHeaderComplete() const { return headerComplete_; }

  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }
  const std::string& version() const { return version_; }
  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  // Field names compare without regard to case.
  std::optional<std::string> header(const std::string& name) const;

  // A reply.
  static HttpMessage response(int status, std::string version);
  void setHeader(const std::string& name, std::string value);
  void setBody(std::string body) { body_ = std::move(body); }
  int status() const { return status_; }
  std::string serialize() const;

  // Short description for log lines.
  std::string describe() const;

 private:
  void parseHeader(const std::string& head);

  std::string pending_;  // header bytes before the blank line has come
  bool headerComplete_ = false;
  std::string method_, uri_, version_;
  int status_ = 0;
  Headers headers_;
  std::string body_;
};

// The body length a "Content-Length" value announces, read like an integer text (leading
// blanks, a sign, digits; anything else ends the number, no digits give 0). nullopt when it is
// negative or above `max`.
std::optional<std::size_t> parseContentLength(const std::string& value, std::size_t max);

}  // namespace vosk
