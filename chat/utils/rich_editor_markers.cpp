#include "utils/rich_editor_markers.h"

namespace RichEditorMarkers {

namespace {

bool isLineTerminator(QChar c) {
  const char16_t u = c.unicode();
  return u == u'\n' || u == u'\r' || u == u'\u2028' || u == u'\u2029';
}

}  // namespace

bool isMarker(QChar c) {
  const char16_t u = c.unicode();
  return u == emotionStartFlag || u == emotionSeparator || u == emotionEndFlag ||
         u == imageStartFlag || u == imageEndFlag;
}

QString escape(const QString& literal) {
  QString out;
  out.reserve(literal.size());
  for (const QChar c : literal) {
    out.append(c);
    if (isMarker(c))
      out.append(c);
  }
  return out;
}

std::vector<Segment> split(const QString& s) {
  std::vector<Segment> out;
  QString literal;
  QString literalRaw;
  const auto flush = [&] {
    if (!literalRaw.isEmpty())
      out.push_back({Segment::Kind::Text, literal, literalRaw});
    literal.clear();
    literalRaw.clear();
  };
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    if (isMarker(c) && i + 1 < n && s[i + 1] == c) {
      literal.append(c);
      literalRaw.append(c).append(c);
      i += 2;
      continue;
    }
    if (c == QChar(emotionStartFlag) || c == QChar(imageStartFlag)) {
      const bool emoticon = c == QChar(emotionStartFlag);
      const QChar end(emoticon ? emotionEndFlag : imageEndFlag);
      qsizetype j = i + 1;
      qsizetype close = -1;
      // At least one character of content, then the first end marker.
      if (j < n && !isLineTerminator(s[j])) {
        for (++j; j < n && !isLineTerminator(s[j]); ++j) {
          if (s[j] == end) {
            close = j;
            break;
          }
        }
      }
      if (close > 0) {
        flush();
        out.push_back({emoticon ? Segment::Kind::Emoticon : Segment::Kind::Image,
                       s.mid(i + 1, close - i - 1), s.mid(i, close - i + 1)});
        i = close + 1;
        continue;
      }
    }
    literal.append(c);
    literalRaw.append(c);
    ++i;
  }
  flush();
  return out;
}

}  // namespace RichEditorMarkers
