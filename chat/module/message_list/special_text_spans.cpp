#include "module/message_list/special_text_spans.h"

#include "utils/link_pattern.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& stsMail() {
  static const QRegularExpression re(
      QStringLiteral(R"((mailto:)?([a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,}))"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

void stsMentions(const QString& text, const QString& ownName, std::vector<TextSpan>& out) {
  // "@all" first, then the own mention inside each piece; both stay pieces.
  QStringList separators{QStringLiteral("@all")};
  if (!ownName.isEmpty())
    separators << QStringLiteral("@") + ownName;
  int from = 0;
  while (from < text.size()) {
    int best = -1;
    QString hit;
    for (const QString& s : separators) {
      const int i = text.indexOf(s, from);
      if (i >= 0 && (best < 0 || i < best || (i == best && s.size() > hit.size()))) {
        best = i;
        hit = s;
      }
    }
    if (best < 0)
      break;
    if (best > from)
      out.push_back({TextSpan::Kind::text, text.mid(from, best - from), {}});
    out.push_back({TextSpan::Kind::mention, hit, {}});
    from = best + int(hit.size());
  }
  if (from < text.size())
    out.push_back({TextSpan::Kind::text, text.mid(from), {}});
}

void stsMails(const QString& text, const QString& ownName, std::vector<TextSpan>& out) {
  int from = 0;
  auto it = stsMail().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    stsMentions(text.mid(from, m.capturedStart() - from), ownName, out);
    out.push_back({TextSpan::Kind::mail, m.captured(2), QStringLiteral("mailto:") + m.captured(2)});
    from = int(m.capturedEnd());
  }
  stsMentions(text.mid(from), ownName, out);
}

}  // namespace

std::vector<TextSpan> SpecialTextSpans::split(const QString& text, const QString& ownName) {
  std::vector<TextSpan> out;
  int from = 0;
  auto it = LinkPattern::anyCase().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    stsMails(text.mid(from, m.capturedStart() - from), ownName, out);
    out.push_back({TextSpan::Kind::url, m.captured(0), m.captured(0)});
    from = int(m.capturedEnd());
  }
  stsMails(text.mid(from), ownName, out);
  return out;
}
