#include "widgets/emoji_runs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace emoji_runs {
namespace {

bool erPictograph(char32_t c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) ||  // pictographs, emoticons, transport, flags, tones
         c == 0x231A || c == 0x231B || (c >= 0x23E9 && c <= 0x23F3) || c == 0x2B50 || c == 0x2B55;
}

// Code points that belong to the emoji before them.
bool erJoining(char32_t c) {
  return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool erHasEmoji(const std::vector<Run>& runs) {
  for (const Run& r : runs)
    if (r.emoji)
      return true;
  return false;
}

qreal erAdvance(const QFont& font, const std::vector<Run>& runs) {
  const QFontMetricsF plain(font);
  const QFontMetricsF emoji(emojiFont(font));
  qreal w = 0;
  for (const Run& r : runs)
    w += (r.emoji ? emoji : plain).horizontalAdvance(r.text);
  return w;
}

}  // namespace

std::vector<Run> split(const QString& text) {
  const std::u32string cps = text.toStdU32String();
  std::vector<Run> runs;
  auto add = [&runs](char32_t c, bool emoji) {
    if (runs.empty() || runs.back().emoji != emoji)
      runs.push_back({QString(), emoji});
    runs.back().text += QString::fromUcs4(&c, 1);
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    const bool selected = i + 1 < cps.size() && cps[i + 1] == 0xFE0F;
    // A keycap base (digit, # or *) is emoji only with its selector and cap.
    const bool keycap = (c == '#' || c == '*' || (c >= '0' && c <= '9')) && selected &&
                        i + 2 < cps.size() && cps[i + 2] == 0x20E3;
    const bool symbol = c >= 0x2190 && c <= 0x2BFF && selected;
    const bool inRun = !runs.empty() && runs.back().emoji && erJoining(c);
    const bool afterJoiner =
        !runs.empty() && runs.back().emoji && runs.back().text.endsWith(QChar(0x200D));
    add(c, erPictograph(c) || keycap || symbol || inRun || (afterJoiner && c > 0x7F));
  }
  return runs;
}

void insert(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
  for (const Run& run : split(text)) {
    if (!run.emoji) {
      cursor.insertText(run.text, format);
      continue;
    }
    QTextCharFormat emoji = format;
    QFont size = cursor.document() ? cursor.document()->defaultFont() : QFont();
    if (format.hasProperty(QTextFormat::FontPixelSize))
      size.setPixelSize(format.intProperty(QTextFormat::FontPixelSize));
    else if (format.hasProperty(QTextFormat::FontPointSize))
      size.setPointSizeF(format.fontPointSize());
    if (size.pixelSize() > 0)
      emoji.setProperty(QTextFormat::FontPixelSize, size.pixelSize());
    else
      emoji.setFontPointSize(size.pointSizeF());
    emoji.setFontFamilies(QStringList{QString::fromLatin1(kEmojiFamily)});
    cursor.insertText(run.text, emoji);
  }
}

QFont emojiFont(const QFont& font) {
  QFont f = font;
  f.setFamilies(QStringList{QString::fromLatin1(kEmojiFamily)});
  return f;
}

qreal advance(const QFont& font, const QString& text) {
  return erAdvance(font, split(text));
}

QString elided(const QFont& font, const QString& text, qreal width) {
  if (advance(font, text) <= width)
    return text;
  const QString ellipsis = QStringLiteral("…");
  // The longest start, whole characters only, that leaves room for "…".
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  QString kept;
  for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
    const QString longer = text.left(to);
    if (advance(font, longer + ellipsis) > width)
      break;
    kept = longer;
  }
  return kept + ellipsis;
}

qreal draw(QPainter& p, const QPointF& baseline, const QString& text) {
  const std::vector<Run> runs = split(text);
  const QFont font = p.font();
  if (!erHasEmoji(runs)) {
    p.drawText(baseline, text);
    return QFontMetricsF(font).horizontalAdvance(text);
  }
  const QFontMetricsF plain(font);
  const QFont emoji = emojiFont(font);
  const QFontMetricsF emojiMetrics(emoji);
  qreal x = baseline.x();
  for (const Run& r : runs) {
    p.setFont(r.emoji ? emoji : font);
    p.drawText(QPointF(x, baseline.y()), r.text);
    x += (r.emoji ? emojiMetrics : plain).horizontalAdvance(r.text);
  }
  p.setFont(font);
  return x - baseline.x();
}

qreal draw(QPainter& p, const QRectF& rect, int flags, const QString& text) {
  const std::vector<Run> runs = split(text);
  const QFont font = p.font();
  if (!erHasEmoji(runs)) {
    p.drawText(rect, flags, text);
    return QFontMetricsF(font).horizontalAdvance(text);
  }
  // Placed by the text's own font, so that the words keep the baseline they
  // have without an emoji beside them.
  const QFontMetricsF fm(font);
  const qreal w = erAdvance(font, runs);
  qreal x = rect.left();
  if (flags & Qt::AlignRight)
    x = rect.right() - w;
  else if (flags & Qt::AlignHCenter)
    x = rect.left() + (rect.width() - w) / 2;
  qreal top = rect.top();
  if (flags & Qt::AlignBottom)
    top = rect.bottom() - fm.height();
  else if (flags & Qt::AlignVCenter)
    top = rect.top() + (rect.height() - fm.height()) / 2;
  p.save();
  p.setClipRect(rect, Qt::IntersectClip);
  draw(p, QPointF(x, top + fm.ascent()), text);
  p.restore();
  return w;
}

}  // namespace emoji_runs
