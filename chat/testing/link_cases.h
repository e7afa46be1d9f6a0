// Texts as a user types them with the web links each holds, for the tests of
// the links a message is sent with and shown with: company hosts of every
// length, a country's second-level name, an address with a port, paths and
// queries, links that Chinese text or punctuation follows without a space.
#pragma once

#include <QString>
#include <QStringList>

#include <random>
#include <string>
#include <vector>

namespace testing_support {

struct LinkCase {
  const char* name;
  const char* typed;               // UTF-8
  std::vector<const char*> links;  // the links in `typed`, in order, as written
};

inline const std::vector<LinkCase>& linkCases() {
  static const std::vector<LinkCase> cases = {
      {"a .local host with a path and a query, then Chinese, a mention and emoji",
       "看这个 https://wiki.zorvi.local/guide?id=7 链接 @陈浩 😀 好的",
       {"https://wiki.zorvi.local/guide?id=7"}},
      {"a www host in .online", "www.zorvi.online/a", {"www.zorvi.online/a"}},
      {"a host in .co.uk",
       "订单在 https://shop.example.co.uk/orders/12 里",
       {"https://shop.example.co.uk/orders/12"}},
      {"an address with a port",
       "测试服 http://192.168.10.20:8080/status 已启动",
       {"http://192.168.10.20:8080/status"}},
      {"a path and a query",
       "请看 https://docs.zorvi.company/a/b.html?x=1&y=2 谢谢",
       {"https://docs.zorvi.company/a/b.html?x=1&y=2"}},
      {"a Chinese comma after the path", "https://a.corp/x，好", {"https://a.corp/x"}},
      {"a Chinese full stop after the path", "见 https://a.corp/x。", {"https://a.corp/x"}},
      {"Chinese text right after the host",
       "打开https://intranet.zorvi.network看看",
       {"https://intranet.zorvi.network"}},
      {"hyphens inside labels",
       "ftp://files.my-team.zorvi-intranet.local/a.txt",
       {"ftp://files.my-team.zorvi-intranet.local/a.txt"}},
      {"a link at the end", "the build is at www.zorvi.online", {"www.zorvi.online"}},
      {"a full stop after the host ends the sentence",
       "see www.zorvi.online.",
       {"www.zorvi.online"}},
      {"two links",
       "https://wiki.zorvi.local/a 和 www.zorvi.online/b?c=1 都看",
       {"https://wiki.zorvi.local/a", "www.zorvi.online/b?c=1"}},
      {"a short top-level name as before",
       "https://docs.example.com/path/x.html",
       {"https://docs.example.com/path/x.html"}},
      {"a host of one label is no link", "http://localhost/x", {}},
  };
  return cases;
}

// `typed` with every link of the case written as the composer's link element.
inline QString linkCaseMarkup(const LinkCase& c) {
  const QString typed = QString::fromUtf8(c.typed);
  QString out;
  qsizetype from = 0;
  for (const char* link : c.links) {
    const QString l = QString::fromUtf8(link);
    const qsizetype at = typed.indexOf(l, from);
    if (at < 0)
      return QStringLiteral("<link \"%1\" not in the case's text>").arg(l);
    out += typed.mid(from, at - from) + QStringLiteral("[obj type=\"url\" value=\"") + l +
           QStringLiteral("\"]");
    from = at + l.size();
  }
  return out + typed.mid(from);
}

inline QStringList linkCaseLinks(const LinkCase& c) {
  QStringList out;
  for (const char* link : c.links)
    out << QString::fromUtf8(link);
  return out;
}

// The address a click on `link` opens: a "www." link as an http address with
// the link's text, an ftp link none (only web and mail addresses are opened),
// any other link as written.
inline QString linkOpensAs(const QString& link) {
  if (link.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
    return QStringLiteral("http://") + link;
  if (link.startsWith(QLatin1String("ftp:"), Qt::CaseInsensitive))
    return QString();
  return link;
}

// `count` texts of 1 to 14 of `parts` each, drawn with a fixed seed: the same
// texts on every run.
inline std::vector<QString> textsOfParts(const QStringList& parts, int count) {
  std::mt19937 random(165);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_int_distribution<qsizetype> pick(0, parts.size() - 1);
  std::vector<QString> out;
  for (int i = 0; i < count; ++i) {
    QString text;
    for (int n = length(random); n > 0; --n)
      text += parts[pick(random)];
    out.push_back(text);
  }
  return out;
}

// A list of links as one line, for readable failures.
inline std::string linkList(const QStringList& links) {
  return links.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace testing_support
