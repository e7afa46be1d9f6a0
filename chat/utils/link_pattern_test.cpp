#include "utils/link_pattern.h"

#include "testing/link_cases.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

using testing_support::linkList;

QStringList lpLinksIn(const QRegularExpression& re, const QString& text) {
  QStringList out;
  auto it = re.globalMatch(text);
  while (it.hasNext())
    out << it.next().captured(0);
  return out;
}

TEST(LinkPattern, TakesTheWholeLinkInTypedText) {
  for (const auto& c : testing_support::linkCases()) {
    SCOPED_TRACE(c.name);
    const QString typed = QString::fromUtf8(c.typed);
    const std::string want = linkList(testing_support::linkCaseLinks(c));
    EXPECT_EQ(linkList(lpLinksIn(LinkPattern::typed(), typed)), want);
    EXPECT_EQ(linkList(lpLinksIn(LinkPattern::anyCase(), typed)), want);
  }
}

// Hosts that no name can be, labels at and over their length, and what
// follows a host or a port: never a link that stops inside them.
TEST(LinkPattern, MalformedHostsAndEnds) {
  const QString label63(63, QLatin1Char('a')), label64(64, QLatin1Char('a'));
  const struct {
    const char* what;
    QString text;
    QStringList typed, anyCase;
  } cases[] = {
      {"a label beginning with a hyphen", "https://-a.corp/x", {}, {}},
      {"a label ending with a hyphen", "https://a-.corp/x", {}, {}},
      {"a last label ending with a hyphen", "https://a.corp-/x", {}, {}},
      {"an empty label", "https://a..corp/x", {}, {}},
      {"a dot and a hyphen after the host",
       "https://a.corp.-x",
       {"https://a.corp"},
       {"https://a.corp"}},
      {"a letter after the host's last label", "https://a.corp_x", {}, {}},
      {"a label of 63 characters",
       "https://" + label63 + ".corp/x",
       {"https://" + label63 + ".corp/x"},
       {"https://" + label63 + ".corp/x"}},
      {"a label of 64 characters", "https://" + label64 + ".corp/x", {}, {}},
      {"a last label of 64 characters", "https://a." + label64, {}, {}},
      {"a www host of one label", "www.corp", {}, {}},
      {"nothing after the scheme", "https://", {}, {}},
      {"a scheme and a dot", "https://.", {}, {}},
      {"letters after the port are no port",
       "https://a.corp:80ab",
       {"https://a.corp"},
       {"https://a.corp"}},
      {"a port without digits", "https://a.corp:/x", {"https://a.corp"}, {"https://a.corp"}},
      {"a query right after the host",
       "https://a.corp?q=1 x",
       {"https://a.corp?q=1"},
       {"https://a.corp?q=1"}},
      {"an ideographic space ends a query",
       QString::fromUtf8("https://a.corp?q=1\u3000好"),
       {"https://a.corp?q=1"},
       {"https://a.corp?q=1"}},
      {"upper case", "HTTPS://WIKI.ZORVI.LOCAL/A", {}, {"HTTPS://WIKI.ZORVI.LOCAL/A"}},
      {"another scheme", "mailto:a@b.corp file:///etc/passwd", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(linkList(lpLinksIn(LinkPattern::typed(), c.text)), linkList(c.typed));
    EXPECT_EQ(linkList(lpLinksIn(LinkPattern::anyCase(), c.text)), linkList(c.anyCase));
  }
}

// A long run of labels and one of hyphens are read in one pass each, not
// tried again at every place.
TEST(LinkPattern, LongHostsAreTakenInOnePass) {
  QString labels = QStringLiteral("https://");
  for (int i = 0; i < 20000; ++i)
    labels += QStringLiteral("a1.");
  labels += QStringLiteral("corp/x 好");
  const QStringList got = lpLinksIn(LinkPattern::anyCase(), labels);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0], labels.left(labels.size() - 2));  // all but " 好"

  const QString hyphens = QStringLiteral("https://a") + QString(60000, QLatin1Char('-'));
  EXPECT_TRUE(lpLinksIn(LinkPattern::typed(), hyphens + QStringLiteral(".corp")).isEmpty());
}

}  // namespace
