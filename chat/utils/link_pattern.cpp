#include "utils/link_pattern.h"

namespace {

using LinkPattern::Case;

bool lpAlnum(QChar ch) {
  const char16_t c = ch.unicode();
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool lpDigit(QChar ch) {
  return ch.unicode() >= u'0' && ch.unicode() <= u'9';
}

bool lpInPath(QChar ch) {
  if (lpAlnum(ch))
    return true;
  const char16_t c = ch.unicode();
  return c < 128 && QStringView(u".-~!@#$%^&*+,?:_/={}[]()`|").contains(ch);
}

// A query runs to the next white space: Unicode's space characters and U+FEFF
// as well as ASCII's.
bool lpEndsQuery(QChar ch) {
  const char16_t c = ch.unicode();
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00a0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000 || c == 0xfeff;
}

class LinkScan {
 public:
  LinkScan(QStringView text, Case c) : t_(text), case_(c) {}

  std::vector<LinkPattern::Link> all() {
    std::vector<LinkPattern::Link> out;
    qsizetype p = 0;
    while (p < t_.size()) {
      const qsizetype end = linkAt(p);
      if (end > p) {
        out.push_back({p, end - p});
        p = end;
      } else {
        ++p;
      }
    }
    return out;
  }

  // The end of the link that starts at `p`, or -1.
  qsizetype linkAt(qsizetype p) {
    const qsizetype host = afterPrefix(p);
    if (host < 0)
      return -1;
    // A host that starts on a label of a host already found to fail ends where
    // that one ended, and fails the same way: it is not read again. A "www."
    // inside a long failed host is refused at once.
    if (host > deadFrom_ && host < deadUntil_ && t_[host - 1] == u'.')
      return -1;
    qsizetype e = label(host);
    if (e < 0)
      return -1;
    int more = 0;
    while (e + 1 < t_.size() && t_[e] == u'.') {
      const qsizetype next = label(e + 1);
      if (next < 0)
        break;
      e = next;
      ++more;
    }
    if (!hostEndsAt(e)) {
      deadFrom_ = host;
      deadUntil_ = e;
      return -1;
    }
    if (more == 0)
      return -1;
    // A port: digits not followed by a letter, digit or "_".
    if (e < t_.size() && t_[e] == u':') {
      qsizetype d = e + 1;
      while (d < t_.size() && lpDigit(t_[d]))
        ++d;
      if (d > e + 1 && !(d < t_.size() && (lpAlnum(t_[d]) || t_[d] == u'_')))
        e = d;
    }
    if (e < t_.size() && t_[e] == u'/') {
      ++e;
      while (e < t_.size() && lpInPath(t_[e]))
        ++e;
    } else if (e < t_.size() && t_[e] == u'?') {
      ++e;
      while (e < t_.size() && !lpEndsQuery(t_[e]))
        ++e;
    }
    return e;
  }

 private:
  // Letters compared as ASCII: in any case, "HTTP://" as well.
  bool startsWith(qsizetype p, QLatin1StringView word) const {
    if (p + word.size() > t_.size())
      return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
      char16_t c = t_[p + i].unicode();
      if (case_ == Case::any && c >= u'A' && c <= u'Z')
        c = char16_t(c - u'A' + u'a');
      if (c != char16_t(word[i].unicode()))
        return false;
    }
    return true;
  }

  // Where the host starts when a scheme or "www." starts at `p`, or -1.
  qsizetype afterPrefix(qsizetype p) const {
    for (const QLatin1StringView prefix :
         {QLatin1StringView("http://"), QLatin1StringView("https://"), QLatin1StringView("ftp://"),
          QLatin1StringView("www.")})
      if (startsWith(p, prefix))
        return p + prefix.size();
    return -1;
  }

  // The end of the longest label at `i` (63 characters at most, ending on a
  // letter or a digit), or -1.
  qsizetype label(qsizetype i) const {
    if (i >= t_.size() || !lpAlnum(t_[i]))
      return -1;
    qsizetype end = i + 1;
    for (qsizetype j = i + 1; j < t_.size() && j < i + 63; ++j) {
      if (lpAlnum(t_[j]))
        end = j + 1;
      else if (t_[j] != u'-')
        break;
    }
    return end;
  }

  // Whether a host may end at `e`: not before a letter, digit, "_" or "-",
  // nor before a dot that another label follows, so that it is never cut.
  bool hostEndsAt(qsizetype e) const {
    if (e >= t_.size())
      return true;
    const QChar c = t_[e];
    if (lpAlnum(c) || c == u'_' || c == u'-')
      return false;
    return !(c == u'.' && e + 1 < t_.size() && lpAlnum(t_[e + 1]));
  }

  QStringView t_;
  Case case_;
  qsizetype deadFrom_ = -1, deadUntil_ = -1;
};

}  // namespace

std::vector<LinkPattern::Link> LinkPattern::find(QStringView text, Case c) {
  return LinkScan(text, c).all();
}

bool LinkPattern::isSchemeless(QStringView text) {
  return text.startsWith(QLatin1StringView("www."), Qt::CaseInsensitive) &&
         LinkScan(text, Case::any).linkAt(0) == text.size();
}
