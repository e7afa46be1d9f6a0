#include "base/net/net_url.h"

#include <cctype>

namespace lumora::base {

UrlHost SplitUrlHost(const std::string& url) {
  UrlHost out;
  if (url.empty()) {
    return out;
  }
  const size_t scheme = url.find("//");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 2;
  const size_t slash = url.find('/', start);
  out.authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  out.host = out.authority;
  const size_t colon = out.authority.rfind(':');
  if (colon == std::string::npos || colon + 1 >= out.authority.size() ||
      out.authority.find(']') != std::string::npos) {
    return out;
  }
  const std::string digits = out.authority.substr(colon + 1);
  if (digits.size() > 5) {
    return out;
  }
  int port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return out;
    }
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) {
    return out;
  }
  out.host = out.authority.substr(0, colon);
  out.port = port;
  return out;
}

}  // namespace lumora::base
