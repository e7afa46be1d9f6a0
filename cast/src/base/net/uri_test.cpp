#include "base/net/uri.h"

#include <gtest/gtest.h>

#include <tuple>

namespace lumora::base {
namespace {

TEST(UriTest, ParsesIntoComponentsAndCanonicalText) {
  const struct {
    const char* in;
    const char* scheme;
    const char* user_info;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* text;
  } cases[] = {
      {"SC://NodeA:8080/a%20b?x=1#frag", "sc", "", "nodea", 8080, "/a%20b", "x=1", "frag",
       "sc://nodea:8080/a%20b?x=1#frag"},
      {"sc://h", "sc", "", "h", 0, "/", "", "", "sc://h/"},
      {"sc://[::1]:9000/", "sc", "", "[::1]", 9000, "/", "", "", "sc://[::1]:9000/"},
      {"sc://[::1]/", "sc", "", "[::1]", 0, "/", "", "", "sc://[::1]/"},
      {"sc://u:p@h/", "sc", "u:p", "h", 0, "/", "", "", "sc://u:p@h/"},
      {"sc://h:/x", "sc", "", "h", 0, "/x", "", "", "sc://h/x"},
      {"sc://h:8a/", "sc", "", "h:8a", 0, "/", "", "", "sc://h:8a/"},
      {"sc://8080/", "sc", "", "8080", 0, "/", "", "", "sc://8080/"},
      {"h:8080/x", "h", "", "", 0, "8080/x", "", "", "h:8080/x"},
      {"sc:", "sc", "", "", 0, "/", "", "", "sc:/"},
      {"sc: x", "sc", "", "", 0, "/", "", "", "sc:/"},
      {" x", "", "", "", 0, "/", "", "", "/"},
      {"/p?a=1?b#f?g", "", "", "", 0, "/p", "a=1?b", "f?g", "/p?a=1?b#f?g"},
      {"https://User@Host.Example:443/A?Q#F", "https", "User", "host.example", 443, "/A", "Q", "F",
       "https://User@host.example:443/A?Q#F"},
  };
  for (const auto& c : cases) {
    Uri u;
    ASSERT_TRUE(u.ParseUri(c.in)) << c.in;
    const UriComponents& p = u.GetComponents();
    EXPECT_EQ(p.scheme, c.scheme) << c.in;
    EXPECT_EQ(p.user_info, c.user_info) << c.in;
    EXPECT_EQ(p.host, c.host) << c.in;
    EXPECT_EQ(p.port, c.port) << c.in;
    EXPECT_EQ(p.path, c.path) << c.in;
    EXPECT_EQ(p.query, c.query) << c.in;
    EXPECT_EQ(p.fragment, c.fragment) << c.in;
    EXPECT_EQ(u.ToString(), c.text) << c.in;
    EXPECT_TRUE(Uri::Validate(c.in));
  }
}

TEST(UriTest, TheCanonicalTextReadsBackToTheSameComponents) {
  const char* inputs[] = {"sc://h:65535/x", "sc:////x",     "sc://h:/x",     "//h:00080/a?b#c",
                          "sc://h:8a/",     "sc://[::1]:/", "sc://u:p@h:0/", "sc://@h/",
                          "sc:a:b",         "/p?a=1?b#f?g", "sc://:/"};
  for (const char* in : inputs) {
    Uri first;
    ASSERT_TRUE(first.ParseUri(in)) << in;
    Uri again;
    ASSERT_TRUE(again.ParseUri(first.ToString())) << in << " -> " << first.ToString();
    const UriComponents& a = first.GetComponents();
    const UriComponents& b = again.GetComponents();
    EXPECT_EQ(std::tie(a.scheme, a.user_info, a.host, a.port, a.path, a.query, a.fragment),
              std::tie(b.scheme, b.user_info, b.host, b.port, b.path, b.query, b.fragment))
        << in << " -> " << first.ToString();
    EXPECT_EQ(again.ToString(), first.ToString()) << in;
  }
  Uri empty_authority;
  ASSERT_TRUE(empty_authority.ParseUri("sc:////x"));
  EXPECT_EQ(empty_authority.GetComponents().path, "//x");
  EXPECT_EQ(empty_authority.ToString(), "sc:////x");
}

TEST(UriTest, MalformedTextIsRefusedAndLeavesTheUriUnchanged) {
  const std::string bad[] = {"1sc://x", "s_c://x", "sc://h h/", "sc://h/a b", "sc://h/\xC3\xBC",
                             ":x", "sc://h/?a b", "sc://h/#a#b", "sc://h<>/",
                             "sc://h:99999999999999999999/", "sc://h:65536/",
                             // hosts that would read back as host and port, and a port or
                             // user info without a host, which the canonical text drops
                             "//:8111111111:", "http://h:80:/", "sc://h::/", "sc://:80/",
                             "sc://u@/", "sc://u@:1/", "sc://a@b@c/", "hsc://@@t:4p/"};
  for (const std::string& b : bad) {
    Uri u;
    ASSERT_TRUE(u.ParseUri("ab://keep/me"));
    EXPECT_FALSE(u.ParseUri(b)) << b;
    EXPECT_EQ(u.ToString(), "ab://keep/me") << b;
    EXPECT_FALSE(Uri::Validate(b)) << b;
  }
  EXPECT_FALSE(Uri().ParseUri(static_cast<const char*>(nullptr)));
  // A new parse replaces every component: no user info survives.
  Uri u;
  ASSERT_TRUE(u.ParseUri("sc://me@h/"));
  ASSERT_TRUE(u.ParseUri("sc://h/"));
  EXPECT_EQ(u.GetComponents().user_info, "");
}

TEST(UriTest, EncodingSetsAndDecoding) {
  const struct {
    std::string in;
    Uri::Components::Component set;  // kUri + 1: EncodeDataString, kUri + 2: EncodeQueryImpl
    std::string out;
  } cases[] = {
      {"a b/", Uri::Components::Component(6), "a%20b%2F"},
      {"\xC3\xBC", Uri::Components::Component(6), "%C3%BC"},
      {"-._~", Uri::Components::Component(6), "-._~"},
      {"a=b&c", Uri::Components::Component(7), "a%3Db%26c"},
      {"%+;!$'()*,/:?@", Uri::Components::Component(7), "%25%2B%3B!$'()*,/:?@"},
      {"/a:b@c", Uri::Components::kPath, "/a:b@c"},
      {"/a?b+c", Uri::Components::kPath, "/a%3Fb%2Bc"},
      {"u:p@h", Uri::Components::kUserInfo, "u:p%40h"},
      {"a b\xFF", Uri::Components::kHost, "a b\xFF"},
      {"a/b?c#d", Uri::Components::kQuery, "a/b?c%23d"},
      {"x+y", Uri::Components::kFragment, "x%2By"},
      {"h://a/b?c#d[e] %", Uri::Components::kUri, "h://a/b?c#d[e]%20%25"},
      {"", Uri::Components::kPath, ""},
  };
  for (const auto& c : cases) {
    std::string got = c.set == 6   ? Uri::EncodeDataString(c.in)
                      : c.set == 7 ? Uri::EncodeQueryImpl(c.in)
                                   : Uri::EncodeUri(c.in, c.set);
    EXPECT_EQ(got, c.out) << c.in;
  }
  EXPECT_EQ(Uri::EncodeDataString("%41"), "%2541");  // encoding twice encodes twice

  const struct {
    std::string in, out;
  } decode[] = {{"%41%4a%4A", "AJJ"}, {"a+b", "a+b"}, {"x\xC3y", "xy"}, {"%C3%BC", "\xC3\xBC"},
                {"50%", "50%"},       {"%4", "%4"},   {"", ""}};
  for (const auto& d : decode)
    EXPECT_EQ(Uri::Decode(d.in), d.out) << d.in;
}

TEST(UriTest, BuilderJoinsPathsAndQueriesWithOneSeparator) {
  const struct {
    const char* base;
    const char* segment;
    const char* path;
  } paths[] = {{"/a", "b", "/a/b"},  {"/a/", "/b", "/a/b"}, {"/", "b", "/b"}, {"/a/", "b", "/a/b"},
               {"/a", "/b", "/a/b"}, {"/a", "/", "/a"},     {"/a", "", "/a"}};
  for (const auto& p : paths) {
    UriBuilder b;
    b.SetPath(p.base, false).AppendPath(p.segment, false);
    EXPECT_EQ(b.GetComponents().path, p.path) << p.base << " + " << p.segment;
  }
  const struct {
    const char* base;
    const char* item;
    const char* query;
  } queries[] = {{"x=1", "y=2", "x=1&y=2"},
                 {"x=1&", "y=2", "x=1&y=2"},
                 {"x=1&", "&y=2", "x=1&y=2"},
                 {"", "y=2", "y=2"},
                 {"x=1", "", "x=1"}};
  for (const auto& q : queries) {
    UriBuilder b;
    b.SetQuery(q.base, false).AppendQuery(q.item, false);
    EXPECT_EQ(b.GetComponents().query, q.query) << q.base << " + " << q.item;
  }

  UriBuilder b;
  b.SetScheme("WSS")
      .SetHost("Cast.Example", true)
      .SetPort(8443)
      .SetPath("websocket", false)
      .AppendPath("con nection", true)
      .AppendQueryEncodeImpl("sign", "a=b&c")
      .AppendQueryNoEncodeImpl("t", "1")
      .SetFragment("f g", true);
  EXPECT_EQ(b.ToString(),
            "wss://cast.example:8443/websocket/con%20nection?sign=a%3Db%26c&t=1#f%20g");
  EXPECT_EQ(b.GetComponents().scheme, "WSS");  // ToString works on a copy
  EXPECT_TRUE(b.IsValid());
  EXPECT_EQ(b.GetComponents().scheme, "wss");  // IsValid joins in place
  UriBuilder bad;
  bad.SetHost("h h", false);
  EXPECT_FALSE(bad.IsValid());

  Uri other;
  ASSERT_TRUE(other.ParseUri("x://y/more?z=3#tail"));
  UriBuilder merged;
  merged.SetPath("/base/", false).SetQuery("a=1", false).SetFragment("head", false).Append(other);
  EXPECT_EQ(merged.ToString(), "/base/more?a=1&z=3#headtail");
}

TEST(UriTest, EqualityAuthorityResourceAndQueryMaps) {
  Uri a, b, c;
  ASSERT_TRUE(a.ParseUri("ab://h/p"));
  ASSERT_TRUE(b.ParseUri("cd://h/p"));
  EXPECT_TRUE(a == b);  // the scheme takes no part
  ASSERT_TRUE(a.ParseUri("ab://h/a%41"));
  ASSERT_TRUE(b.ParseUri("ab://h/aA"));
  EXPECT_TRUE(a == b);
  ASSERT_TRUE(c.ParseUri("ab://h:1/aA"));
  EXPECT_FALSE(b == c);
  EXPECT_TRUE(Uri() == Uri());
  EXPECT_FALSE(Uri() == b);
  EXPECT_TRUE(Uri().IsEmpty());

  Uri full;
  ASSERT_TRUE(full.ParseUri("https://u@Host:8443/x/y?q=1#f"));
  EXPECT_EQ(full.Authority().ToString(), "https://u@host:8443/");
  EXPECT_EQ(full.Resource().ToString(), "/x/y?q=1#f");

  using M = std::map<std::string, std::string>;
  const struct {
    const char* in;
    M out;
  } maps[] = {{"a=1&b=22", {{"a", "1"}, {"b", "22"}}},
              {"a=1", {{"a", "1"}}},
              {"a=&b=2", {{"a", "&b=2"}}},
              {"=1&b=2", {}},
              {"a=1&a=2", {{"a", "2"}}},
              {"a&b=1", {{"a&b", "1"}}},
              {"a=", {}},
              {"", {}}};
  for (const auto& m : maps)
    EXPECT_EQ(Uri::ParseQueryToMap(m.in), m.out) << m.in;

  EXPECT_EQ(ntoh16(0x1234), 0x3412);
  EXPECT_EQ(hton16(0xABCD), 0xCDAB);
}

}  // namespace
}  // namespace lumora::base
