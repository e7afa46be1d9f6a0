#include "module/message_list/special_text_spans.h"

#include "utils/link_pattern.h"

#include <array>

namespace {

bool stsLetter(QChar ch) {
  const char16_t c = ch.unicode();
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool stsInDomain(QChar ch) {
  return stsLetter(ch) || (ch.unicode() >= u'0' && ch.unicode() <= u'9') || ch == u'.' ||
         ch == u'-';
}

bool stsInLocalPart(QChar ch) {
  return stsInDomain(ch) || ch == u'_' || ch == u'%' || ch == u'+';
}

// Mail addresses ("a.b+c@host.example.org", "mailto:" in front or not) in a
// text, each searched for from the end of the one before. A local part and a
// domain are read once each, so any text costs time in proportion to its
// length.
class MailScan {
 public:
  explicit MailScan(QStringView text) : t_(text) {}

  // The next address at or after `from`: where its text starts (after a
  // "mailto:"), and where it and the address end; false when there is none.
  bool next(qsizetype from, qsizetype* start, qsizetype* address, qsizetype* end) const {
    qsizetype p = from;
    while (p < t_.size()) {
      if (isMailto(p) && addressAt(p + 7, end)) {
        *start = p;
        *address = p + 7;
        return true;
      }
      if (!stsInLocalPart(t_[p])) {
        ++p;
        continue;
      }
      // Every start inside this run of local-part characters reaches the same
      // "@" (or none), so the run is tried once from its first character.
      qsizetype run = p;
      while (run < t_.size() && stsInLocalPart(t_[run]))
        ++run;
      if (run < t_.size() && t_[run] == u'@' && domainAt(run + 1, end)) {
        *start = *address = p;
        return true;
      }
      // A "mailto:" whose colon ends the run.
      if (run - 6 > p && isMailto(run - 6) && addressAt(run + 1, end)) {
        *start = run - 6;
        *address = run + 1;
        return true;
      }
      p = run;
    }
    return false;
  }

 private:
  bool isMailto(qsizetype p) const {
    return p + 7 <= t_.size() &&
           t_.mid(p, 7).compare(QLatin1StringView("mailto:"), Qt::CaseInsensitive) == 0;
  }

  // A local part from `p` to an "@", then a domain.
  bool addressAt(qsizetype p, qsizetype* end) const {
    qsizetype run = p;
    while (run < t_.size() && stsInLocalPart(t_[run]))
      ++run;
    return run > p && run < t_.size() && t_[run] == u'@' && domainAt(run + 1, end);
  }

  // A domain from `d`: letters, digits, dots and hyphens up to the last dot
  // that two letters or more follow, then those letters.
  bool domainAt(qsizetype d, qsizetype* end) const {
    qsizetype last = d;
    while (last < t_.size() && stsInDomain(t_[last]))
      ++last;
    for (qsizetype dot = last - 3; dot > d; --dot) {
      if (t_[dot] != u'.' || !stsLetter(t_[dot + 1]) || !stsLetter(t_[dot + 2]))
        continue;
      qsizetype e = dot + 3;
      while (e < t_.size() && stsLetter(t_[e]))
        ++e;
      *end = e;
      return true;
    }
    return false;
  }

  QStringView t_;
};

// "@all" and the own mention ("@" and the own name; none without a name), held
// as strings: every mention span shares its characters with them.
using StsMentions = std::array<QString, 2>;

void stsMentions(QStringView text, const StsMentions& separators, std::vector<TextSpan>& out) {
  // The earlier first (the longer at the same place); both stay spans of their own. Each
  // one's next place is looked for again only once a mention before it has
  // been passed, so the text is read once for each.
  std::array<qsizetype, 2> at{-2, -2};  // -2: not looked for yet; -1: none left
  qsizetype from = 0;
  while (from < text.size()) {
    int best = -1;
    for (int s = 0; s < 2; ++s) {
      if (separators[s].isEmpty())
        continue;
      if (at[s] == -2 || (at[s] >= 0 && at[s] < from))
        at[s] = text.indexOf(separators[s], from);
      if (at[s] >= 0 && (best < 0 || at[s] < at[best] ||
                         (at[s] == at[best] && separators[s].size() > separators[best].size())))
        best = s;
    }
    if (best < 0)
      break;
    if (at[best] > from)
      out.push_back({TextSpan::Kind::text, text.mid(from, at[best] - from).toString(), {}});
    out.push_back({TextSpan::Kind::mention, separators[best], {}});
    from = at[best] + separators[best].size();
  }
  if (from < text.size())
    out.push_back({TextSpan::Kind::text, text.mid(from).toString(), {}});
}

void stsMails(QStringView text, const StsMentions& mentions, std::vector<TextSpan>& out) {
  const MailScan mails(text);
  qsizetype from = 0, start = 0, address = 0, end = 0;
  while (mails.next(from, &start, &address, &end)) {
    stsMentions(text.mid(from, start - from), mentions, out);
    const QString mail = text.mid(address, end - address).toString();
    out.push_back({TextSpan::Kind::mail, mail, QStringLiteral("mailto:") + mail});
    from = end;
  }
  stsMentions(text.mid(from), mentions, out);
}

}  // namespace

std::vector<TextSpan> SpecialTextSpans::split(const QString& text, const QString& ownName) {
  static const QString all = QStringLiteral("@all");
  const StsMentions mentions{all, ownName.isEmpty() ? QString() : QStringLiteral("@") + ownName};
  std::vector<TextSpan> out;
  qsizetype from = 0;
  for (const LinkPattern::Link& l : LinkPattern::find(text, LinkPattern::Case::any)) {
    stsMails(QStringView(text).mid(from, l.start - from), mentions, out);
    const QString link = text.mid(l.start, l.length);
    out.push_back({TextSpan::Kind::url, link, link});
    from = l.start + l.length;
  }
  stsMails(QStringView(text).mid(from), mentions, out);
  return out;
}
