#include "module/message_list/special_text_spans.h"

#include "testing/link_cases.h"

#include <gtest/gtest.h>

namespace {

using K = TextSpan::Kind;

TEST(SpecialTextSpans, LinksMailAddressesAndTheTwoMentions) {
  struct Case {
    const char* name;
    QString text;
    std::vector<TextSpan> spans;
  } cases[] = {
      {"plain", "no links here", {{K::text, "no links here", {}}}},
      {"https link in text",
       "see https://intranet.zorvi.cn/a?b=1 now",
       {{K::text, "see ", {}},
        {K::url, "https://intranet.zorvi.cn/a?b=1", "https://intranet.zorvi.cn/a?b=1"},
        {K::text, " now", {}}}},
      {"a top-level name of five letters is taken whole",
       "https://wiki.zorvi.local/start",
       {{K::url, "https://wiki.zorvi.local/start", "https://wiki.zorvi.local/start"}}},
      {"case does not matter", "HTTP://X.ORG", {{K::url, "HTTP://X.ORG", "HTTP://X.ORG"}}},
      {"www without scheme", "www.example.org", {{K::url, "www.example.org", "www.example.org"}}},
      {"mail address",
       "write to li.na+work@corp.example.com please",
       {{K::text, "write to ", {}},
        {K::mail, "li.na+work@corp.example.com", "mailto:li.na+work@corp.example.com"},
        {K::text, " please", {}}}},
      {"mailto prefix is not shown", "mailto:a@b.cn", {{K::mail, "a@b.cn", "mailto:a@b.cn"}}},
      {"a mail address inside a link stays in the link",
       "http://x.org/u/a@b.cn",
       {{K::url, "http://x.org/u/a@b.cn", "http://x.org/u/a@b.cn"}}},
      {"one-letter top domain is no mail", "a@b.c", {{K::text, "a@b.c", {}}}},
      {"file scheme is no link", "file:///etc/passwd", {{K::text, "file:///etc/passwd", {}}}},
      {"mentions",
       "@all meet @王芳 and @王",
       {{K::mention, "@all", {}},
        {K::text, " meet ", {}},
        {K::mention, "@王芳", {}},
        {K::text, " and @王", {}}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TextSpan> got = SpecialTextSpans::split(c.text, QStringLiteral("王芳"));
    ASSERT_EQ(got.size(), c.spans.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(int(got[i].kind), int(c.spans[i].kind)) << i;
      EXPECT_EQ(got[i].text, c.spans[i].text) << i;
      EXPECT_EQ(got[i].href, c.spans[i].href) << i;
    }
  }
  // Without a signed-in name only "@all" is a mention.
  const auto none = SpecialTextSpans::split(QStringLiteral("@ x"), QString());
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].kind, K::text);
}

// The links of a received plain text are whole; the text around them stays as
// it was written, mentions and emoji included.
TEST(SpecialTextSpans, LinksAreTakenWhole) {
  for (const auto& c : testing_support::linkCases()) {
    SCOPED_TRACE(c.name);
    const QString typed = QString::fromUtf8(c.typed);
    QStringList links;
    QString all;
    for (const TextSpan& s : SpecialTextSpans::split(typed, QStringLiteral("陈浩"))) {
      if (s.kind == K::url) {
        links << s.text;
        EXPECT_EQ(s.href, s.text);
      }
      all += s.text;
    }
    EXPECT_EQ(testing_support::linkList(links),
              testing_support::linkList(testing_support::linkCaseLinks(c)));
    EXPECT_EQ(all.toStdString(), std::string(c.typed));
  }
}

}  // namespace
