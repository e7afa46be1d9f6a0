#include "base/net/net_url.h"

#include <gtest/gtest.h>

#include "base/net/tcp_connection.h"

namespace lumora::base {
namespace {

TEST(SplitUrlHostTest, TakesTheAuthorityAndItsPort) {
  struct Case {
    const char* url;
    const char* authority;
    const char* host;
    int port;
  } cases[] = {
      {"http://a.example/x/y", "a.example", "a.example", 0},
      {"https://a.example:8443/x", "a.example:8443", "a.example", 8443},
      {"ws://127.0.0.1:9000", "127.0.0.1:9000", "127.0.0.1", 9000},
      {"a.example/path", "a.example", "a.example", 0},
      {"http://a.example:0/", "a.example:0", "a.example:0", 0},          // not a port
      {"http://a.example:70000/", "a.example:70000", "a.example:70000", 0},
      {"http://a.example:8x/", "a.example:8x", "a.example:8x", 0},
      {"http://a.example:/", "a.example:", "a.example:", 0},
      {"http://[::1]:80/", "[::1]:80", "[::1]:80", 0},  // refused later as a host
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlHost got = SplitUrlHost(c.url);
    EXPECT_EQ(got.authority, c.authority);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
  }
}

TEST(HostPatternTest, AcceptsDottedNamesAndAddressesOnly) {
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", true},         {"a.example", true},   {"x-1.b-2.example", true},
      {"localhost", false},        {"::1", false},        {"a.example.", false},
      {"-a.example", false},       {"a..example", false}, {"a.b", true},
      {"a_b.example", false},      {"", false},           {"ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptedHostName(c.host), c.accepted) << c.host;
  }
  EXPECT_FALSE(IsAcceptedHostName(nullptr));
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  EXPECT_TRUE(IsAcceptedHostName((label63 + ".example").c_str()));
  EXPECT_FALSE(IsAcceptedHostName((label64 + ".example").c_str()));
}

}  // namespace
}  // namespace lumora::base
