#include "utils/link_pattern.h"

#include "testing/link_cases.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

using LinkPattern::Case;
using testing_support::linkList;

QStringList lpLinksIn(Case c, const QString& text) {
  QStringList out;
  for (const LinkPattern::Link& l : LinkPattern::find(text, c))
    out << text.mid(l.start, l.length);
  return out;
}

TEST(LinkPattern, TakesTheWholeLinkInTypedText) {
  for (const auto& c : testing_support::linkCases()) {
    SCOPED_TRACE(c.name);
    const QString typed = QString::fromUtf8(c.typed);
    const std::string want = linkList(testing_support::linkCaseLinks(c));
    EXPECT_EQ(linkList(lpLinksIn(Case::typed, typed)), want);
    EXPECT_EQ(linkList(lpLinksIn(Case::any, typed)), want);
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
    EXPECT_EQ(linkList(lpLinksIn(Case::typed, c.text)), linkList(c.typed));
    EXPECT_EQ(linkList(lpLinksIn(Case::any, c.text)), linkList(c.anyCase));
  }
}

// A long run of labels and one of hyphens are read in one pass each, not
// tried again at every place.
TEST(LinkPattern, LongHostsAreTakenInOnePass) {
  QString labels = QStringLiteral("https://");
  for (int i = 0; i < 20000; ++i)
    labels += QStringLiteral("a1.");
  labels += QStringLiteral("corp/x 好");
  const QStringList got = lpLinksIn(Case::any, labels);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0], labels.left(labels.size() - 2));  // all but " 好"

  const QString hyphens = QStringLiteral("https://a") + QString(60000, QLatin1Char('-'));
  EXPECT_TRUE(lpLinksIn(Case::typed, hyphens + QStringLiteral(".corp")).isEmpty());
}

// The links are those of one regular expression, the definition they were
// always found by: texts made of the parts links, hosts and their ends are
// made of, each compared in both cases.
TEST(LinkPattern, FindsWhatTheRegularExpressionOfLinksFinds) {
  const QString label = QStringLiteral(R"re([a-zA-Z0-9](?:[a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)re");
  const QString pattern =
      QStringLiteral("(?:(?:https?|ftp)://|www\\.)") + label + QStringLiteral(R"re((?:\.)re") +
      label +
      QStringLiteral(R"re()++(?![a-zA-Z0-9_\-]|\.[a-zA-Z0-9])(?::\d+(?![a-zA-Z0-9_]))?)re"
                     R"re((?:/[a-zA-Z0-9\.\-~!@#$%^&*+,?:_/={}\[\]\(\)`~|]*)?)re"
                     R"re((?:\?[^\s\x{00a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f})re"
                     R"re(\x{205f}\x{3000}\x{feff}]*)?)re");
  const QRegularExpression typed(pattern);
  const QRegularExpression anyCase(pattern, QRegularExpression::CaseInsensitiveOption);
  ASSERT_TRUE(typed.isValid()) << typed.errorString().toStdString();
  const auto reLinks = [](const QRegularExpression& re, const QString& text) {
    QStringList out;
    auto it = re.globalMatch(text);
    while (it.hasNext())
      out << it.next().captured(0);
    return out;
  };
  const QStringList parts = {"www.",
                             "WwW.",
                             "http://",
                             "HTTPS://",
                             "ftp://",
                             "https:/",
                             "a",
                             "Zz",
                             "9",
                             "-",
                             "_",
                             ".",
                             ".",
                             ":",
                             "80",
                             "/",
                             "?",
                             "#",
                             "{",
                             "(",
                             "@",
                             "|",
                             " ",
                             "\t",
                             QString::fromUtf8("好"),
                             QString::fromUtf8("\u3000"),
                             QString::fromUtf8("\u00a0"),
                             QString::fromUtf8("。"),
                             QString(62, QLatin1Char('b')),
                             QString(63, QLatin1Char('c')),
                             "x-",
                             "-y"};
  for (const QString& text : testing_support::textsOfParts(parts, 40000)) {
    SCOPED_TRACE(text.toStdString());
    ASSERT_EQ(linkList(lpLinksIn(Case::typed, text)), linkList(reLinks(typed, text)));
    ASSERT_EQ(linkList(lpLinksIn(Case::any, text)), linkList(reLinks(anyCase, text)));
  }
}

// Hosts that fail only at their end, one inside the other ("www." again and
// again, then "_"), and one long host after another: each character is read a
// bounded number of times. The figure is far above what a pass takes, and far
// below the minutes that a search again from every "www." took.
TEST(LinkPattern, HostsFailingAtTheirEndAreReadOnce) {
  const qsizetype size = 256 * 1024;
  const struct {
    const char* what;
    QString unit, end;
    int links;
  } shapes[] = {
      {"www. again and again", "www.", "www_", 0},
      {"a label too long after each www.", "www.a." + QString(64, QLatin1Char('a')), "", 0},
      {"hosts ending with a hyphen", "www.a.b-", "", 0},
      {"a scheme, then a label too long", "ftp://a." + QString(64, QLatin1Char('q')), "", 0},
      {"links one after another", "www.a.b ", "", int(size / 8)},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    QString text;
    while (text.size() + s.unit.size() <= size)
      text += s.unit;
    text += s.end;
    QElapsedTimer clock;
    clock.start();
    const std::vector<LinkPattern::Link> links = LinkPattern::find(text, Case::any);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(int(links.size()), s.links);
  }
}

// A whole link that starts with "www." is a web address without its scheme.
TEST(LinkPattern, SchemelessLinks) {
  const struct {
    const char* text;
    bool schemeless;
  } cases[] = {
      {"www.zorvi.online/a", true},
      {"WWW.ZORVI.ONLINE", true},
      {"www.zorvi.online/a b", false},
      {"https://www.zorvi.online", false},
      {"www.corp", false},
      {"zorvi.online", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LinkPattern::isSchemeless(QString::fromUtf8(c.text)), c.schemeless) << c.text;
}

}  // namespace
