#include "views/converstation_recoder_text.h"

#include "widgets/emoji_runs.h"

#include <QPainter>

namespace {

QString crtClean(QString s) {
  s.remove(QLatin1Char('\n'));
  s.remove(QLatin1Char('\r'));
  s.remove(QLatin1Char('\t'));
  return s.trimmed();
}

}  // namespace

ConverstationRecoderText::ConverstationRecoderText(QString text,
                                                   QString keyword,
                                                   QFont font,
                                                   double maxWidth)
    : text_(crtClean(std::move(text))),
      keyword_(crtClean(std::move(keyword))),
      font_(std::move(font)),
      metrics_(font_),
      maxWidth_(maxWidth) {}

double ConverstationRecoderText::width(const QString& s) const {
  return s.isEmpty() ? 0.0 : emoji_runs::advance(font_, s);
}

ConverstationRecoderText::Parts ConverstationRecoderText::parts() const {
  Parts out;
  if (text_.isEmpty())
    return out;
  // The keyword as typed, then in lower case, then that in upper case.
  QString keyword = keyword_;
  qsizetype at = keyword.isEmpty() ? -1 : text_.indexOf(keyword);
  if (at < 0) {
    keyword = keyword.toLower();
    at = keyword.isEmpty() ? -1 : text_.indexOf(keyword);
  }
  if (at < 0) {
    keyword = keyword.toUpper();
    at = keyword.isEmpty() ? -1 : text_.indexOf(keyword);
  }
  if (keyword.isEmpty() || at < 0) {
    out.before = text_;
    return out;
  }
  return finalString(text_.left(at), keyword, text_.mid(at + keyword.size()));
}

ConverstationRecoderText::Parts ConverstationRecoderText::finalString(QString before,
                                                                      const QString& keyword,
                                                                      QString after) const {
  Parts out{before, keyword, after, true};
  if (width(before) + width(after) + width(keyword) <= maxWidth_)
    return out;
  const double slack = 5 * width(QStringLiteral("..."));
  QString s = keyword;
  double m = width(keyword) + slack;
  qsizetype f = before.size() - 1;
  qsizetype i = 1;
  // Grows the kept text by one character on each side per step, measured after each addition.
  while (m < maxWidth_) {
    if (f >= 0) {
      s.prepend(before.at(f));
      m = width(s) + slack;
    }
    if (m >= maxWidth_)
      break;
    if (i < after.size()) {
      s.append(after.at(i - 1));
      m = width(s) + slack;
    }
    f = f - 1;
    if (m >= maxWidth_)
      break;
    i = i + 1;
    if (f < 0 && i >= after.size())
      break;
  }
  if (f > 0)
    out.before = QStringLiteral("...") + before.mid(f);
  if (i < after.size())
    out.after = after.left(i) + QStringLiteral("...");
  return out;
}

void ConverstationRecoderText::paint(QPainter* p, const QRect& rect, const QColor& color) const {
  const Parts line = parts();
  p->save();
  p->setFont(font_);
  const QFontMetrics fm(font_);
  const int baseline = rect.top() + (rect.height() + fm.ascent() - fm.descent()) / 2;
  p->setClipRect(rect);
  // Emoji in colour as in the bubble.
  if (!line.highlighted) {
    p->setPen(color);
    emoji_runs::draw(*p, QPointF(rect.left(), baseline),
                     emoji_runs::elided(font_, line.before, rect.width()));
    p->restore();
    return;
  }
  double x = rect.left();
  const auto draw = [&](const QString& s, const QColor& c) {
    if (s.isEmpty())
      return;
    p->setPen(c);
    x += emoji_runs::draw(*p, QPointF(x, baseline), s);
  };
  draw(line.before, color);
  draw(line.keyword, QColor::fromRgba(kHighlight));
  draw(line.after, color);
  p->restore();
}
