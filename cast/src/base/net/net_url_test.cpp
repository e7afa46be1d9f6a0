#include "base/net/net_url.h"

#include <gtest/gtest.h>

#include "base/net/tcp_connection.h"

namespace lumora::base {
namespace {

TEST(SplitUrlHostTest, TakesTheAuthorityItsPortAndTheOriginFormTarget) {
  struct Case {
    const char* url;
    const char* authority;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"http://a.example/x/y", "a.example", "a.example", 0, "/x/y"},
      {"https://a.example:8443/x?q=1#frag", "a.example:8443", "a.example", 8443, "/x?q=1"},
      {"ws://127.0.0.1:9000", "127.0.0.1:9000", "127.0.0.1", 9000, "/"},
      {"ws://h?x=1", "h", "h", 0, "/?x=1"},
      {"ws://h#f", "h", "h", 0, "/"},
      {"a.example/path", "a.example", "a.example", 0, "/path"},
      {"http://localhost:8080/", "localhost:8080", "localhost", 8080, "/"},
      {"http://a.example:0/", "a.example:0", "a.example:0", 0, "/"},  // not a port
      {"http://a.example:65535/", "a.example:65535", "a.example", 65535, "/"},
      {"http://a.example:65536/", "a.example:65536", "a.example:65536", 0, "/"},
      {"http://a.example:8x/", "a.example:8x", "a.example:8x", 0, "/"},
      {"http://a.example:/", "a.example:", "a.example:", 0, "/"},
      {"http://[::1]:80/p", "[::1]:80", "::1", 80, "/p"},
      {"http://[::1]/", "[::1]", "::1", 0, "/"},
      {"http://[fe80::1%25eth0]:8/", "[fe80::1%25eth0]:8", "fe80::1%25eth0", 8, "/"},
      {"http://[::1]:99999/", "[::1]:99999", "[::1]:99999", 0, "/"},  // refused later
      {"http://[::1/", "[::1", "[::1", 0, "/"},
      {"http://[::1]x/", "[::1]x", "[::1]x", 0, "/"},
      {"", "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlHost got = SplitUrlHost(c.url);
    EXPECT_EQ(got.authority, c.authority);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.target, c.target);
  }
}

TEST(HostPatternTest, AcceptsDottedNamesAndAddressesOnly) {
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", true},    {"a.example", true},   {"x-1.b-2.example", true},
      {"localhost", false},   {"::1", false},        {"a.example.", false},
      {"-a.example", false},  {"a..example", false}, {"a.b", true},
      {"a_b.example", false}, {"", false},           {"ab", false},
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

TEST(HostPatternTest, ConnectionsAlsoTakeOneLabelNamesAndIpv6Literals) {
  struct Case {
    const char* host;
    bool accepted;
  } cases[] = {
      {"localhost", true}, {"h", true},         {"::1", true},         {"fe80::1", true},
      {"a.example", true}, {"127.0.0.1", true}, {"[::1]", false},      {"::1]", false},
      {"-h", false},       {"h_1", false},      {"", false},           {"a..example", false},
      {":::", false},      {"h:80", false},     {"a.example.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsConnectableHost(c.host), c.accepted) << c.host;
  }
  EXPECT_FALSE(IsConnectableHost(nullptr));
  EXPECT_TRUE(IsConnectableHost(std::string(63, 'a').c_str()));
  EXPECT_FALSE(IsConnectableHost(std::string(64, 'a').c_str()));
}

}  // namespace
}  // namespace lumora::base
