#include "base/net/net_url.h"

#include <cctype>

namespace lumora::base {

namespace {

// 1 to 65535 written in at most five digits, else 0.
int ParsePort(const std::string& digits) {
  if (digits.empty() || digits.size() > 5) {
    return 0;
  }
  int port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return 0;
    }
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

UrlHost SplitUrlHost(const std::string& url) {
  UrlHost out;
  if (url.empty()) {
    return out;
  }
  const size_t scheme = url.find("//");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 2;
  const size_t end = url.find_first_of("/?#", start);
  out.authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  out.host = out.authority;
  // Servers expect the origin form (RFC 9112 3.2.1); a fragment is never sent.
  if (end != std::string::npos) {
    out.target = url.substr(end, url.find('#', end) - end);
  }
  if (out.target.empty() || out.target[0] != '/') {
    out.target = '/' + out.target;
  }

  if (!out.authority.empty() && out.authority[0] == '[') {
    // An IPv6 literal: "[addr]" or "[addr]:port".
    const size_t close = out.authority.find(']');
    if (close == std::string::npos) {
      return out;
    }
    const std::string rest = out.authority.substr(close + 1);
    if (rest.empty()) {
      out.host = out.authority.substr(1, close - 1);
    } else if (rest[0] == ':' && ParsePort(rest.substr(1)) != 0) {
      out.host = out.authority.substr(1, close - 1);
      out.port = ParsePort(rest.substr(1));
    }
    return out;
  }
  const size_t colon = out.authority.rfind(':');
  if (colon == std::string::npos) {
    return out;
  }
  const int port = ParsePort(out.authority.substr(colon + 1));
  if (port < 1) {
    return out;
  }
  out.host = out.authority.substr(0, colon);
  out.port = port;
  return out;
}

}  // namespace lumora::base
