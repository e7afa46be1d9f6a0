#include "module/message_list/special_text_spans.h"

#include "testing/link_cases.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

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

// Mail addresses are those of one regular expression, the definition they
// were always found by, on texts made of the parts addresses are made of.
TEST(SpecialTextSpans, FindsTheMailAddressesOfTheirRegularExpression) {
  const QRegularExpression mail(
      QStringLiteral(R"((mailto:)?([a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,}))"),
      QRegularExpression::CaseInsensitiveOption);
  const QStringList parts = {"mailto:",
                             "MailTo:",
                             "a",
                             "Bc",
                             "x9",
                             "@",
                             "@",
                             ".",
                             ".",
                             "-",
                             "_",
                             "%",
                             "+",
                             ":",
                             " ",
                             "/",
                             "co",
                             "C",
                             QString::fromUtf8("好")};
  for (const QString& text : testing_support::textsOfParts(parts, 40000)) {
    SCOPED_TRACE(text.toStdString());
    QStringList want, got;
    auto it = mail.globalMatch(text);
    while (it.hasNext())
      want << it.next().captured(2);
    for (const TextSpan& s : SpecialTextSpans::split(text, QString()))
      if (s.kind == K::mail)
        got << s.text;
    ASSERT_EQ(testing_support::linkList(got), testing_support::linkList(want));
  }
}

// A received text of any shape is split in time in proportion to its length:
// texts made to be read again from each of their places (hosts that fail at
// their end, a long local part before a domain without an end, mentions far
// apart) and a mix of them. The figure is far above what a pass takes, and far
// below the seconds to minutes that a search again from each place took.
TEST(SpecialTextSpans, CraftedTextsAreSplitInOnePass) {
  const qsizetype size = 256 * 1024;
  // `unit` again and again, then `end`, `length` characters in all.
  const auto repeated = [](const QString& unit, const QString& end, qsizetype length) {
    QString text;
    while (text.size() + unit.size() + end.size() <= length)
      text += unit;
    return text + end;
  };
  const QString hosts = repeated(QStringLiteral("www."), QStringLiteral("www_"), size);
  const QString mail = QString(size / 2, QLatin1Char('a')) + QLatin1Char('@') +
                       repeated(QStringLiteral("a."), QStringLiteral("a"), size / 2);
  const QString mentions = repeated(QStringLiteral("@all"), QString::fromUtf8("@王芳"), size);
  const QString third = QString(size / 6, QLatin1Char('a')) + QLatin1Char('@') +
                        repeated(QStringLiteral("a."), QStringLiteral("a"), size / 6);
  const QString mix = repeated(QStringLiteral("www."), QStringLiteral("www_ "), size / 3) + third +
                      QLatin1Char(' ') +
                      repeated(QStringLiteral("@all"), QString::fromUtf8("@王芳"), size / 3);
  const struct {
    const char* what;
    QString text;
    qsizetype mentions;  // the text has no link or mail address
  } shapes[] = {
      {"www. again and again, then www_", hosts, 0},
      {"a long local part, @ and a.a.a", mail, 0},
      {"@all again and again, the own name once at the end", mentions, size / 4},
      {"a mix", mix, mix.count(QStringLiteral("@all")) + 1},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    QElapsedTimer clock;
    clock.start();
    const std::vector<TextSpan> spans = SpecialTextSpans::split(s.text, QString::fromUtf8("王芳"));
    EXPECT_LT(clock.elapsed(), 4000);
    QString all;
    qsizetype mentioned = 0;
    for (const TextSpan& span : spans) {
      EXPECT_TRUE(span.kind == K::text || span.kind == K::mention)
          << span.text.left(40).toStdString();
      mentioned += span.kind == K::mention;
      all += span.text;
    }
    EXPECT_EQ(mentioned, s.mentions);
    EXPECT_TRUE(all == s.text);
  }
}

}  // namespace
