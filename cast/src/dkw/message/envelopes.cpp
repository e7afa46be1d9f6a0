#include "dkw/message/envelopes.h"

#include "base/threading/mutex.h"
#include "dkw/session.h"

namespace lumora::message {

ConferenceMessageData::ConferenceMessageData() {
  Initlize();
  // Read under the session's lock: requests are built on the loopers while others write it.
  platform::Session& session = platform::GetSession();
  base::MutexGuard lock(*session.mutex);
  dkw_uid(session.room.dkwuid);
}

void HttpMessage::Initlize() {
  headers["Content-Type"] = "application/json";
}

bool HttpMessage::VerifyMessage(std::string& error) {
  if (host.empty() || path.empty()) {
    error += "host or path not set";
    return false;
  }
  return Message::VerifyMessage(error);
}

std::string HttpMessage::url() const {
  if (!url_.empty())
    return url_;
  std::string out = scheme + "://" + host + path;
  char sep = '?';
  for (const auto& [key, value] : params) {
    out += sep;
    out += key;
    out += '=';
    out += EncodeQueryValue(value);
    sep = '&';
  }
  return out;
}

std::string EncodeQueryValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lumora::message
