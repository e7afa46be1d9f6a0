// The host part of a request URL as the HTTP and WebSocket clients use it.
#pragma once

#include <string>

namespace lumora::base {

struct UrlHost {
  std::string authority;  // text after the first "//" up to the next "/" (Host header)
  std::string host;       // the authority without a trailing ":port"; an IPv6 literal unbracketed
  int port = 0;           // the port written in the URL, 0 when none
  std::string target;     // the request target in origin form: path and query, "/" at least
};

// An empty URL gives an empty result. A port that is not a number from 1 to
// 65535 is no port: the authority then stays whole as the host, which the TCP
// connection refuses.
UrlHost SplitUrlHost(const std::string& url);

}  // namespace lumora::base
