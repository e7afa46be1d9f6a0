// Emoji in text: the runs of emoji code points, and their insertion into a
// document in the colour emoji font at the size of the text around them. Plain
// font matching gives an emoji to the first font that holds its code point
// (DejaVu Sans draws 😀 as a black outline), so the runs name their font.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

class QPainter;
class QPointF;
class QRectF;
class QTextCharFormat;
class QTextCursor;

namespace emoji_runs {

inline constexpr const char* kEmojiFamily = "Noto Color Emoji";

struct Run {
  QString text;
  bool emoji = false;
};

// `text` cut into emoji and other runs, in order; joined again they give `text`.
// An emoji run holds pictographs, flags, skin tones and keycaps together with
// their joiners and variation selectors; a symbol takes the emoji font only
// when a variation selector 16 asks for it.
std::vector<Run> split(const QString& text);

// Inserts `text` with `format`, its emoji runs in the colour emoji font at the
// pixel size of `format` (or of the document's default font).
void insert(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);

// The same for text painted in one line outside a document (list rows, cards,
// search hits): the emoji runs in the colour emoji font at `font`'s size.
QFont emojiFont(const QFont& font);
// The width `text` takes when drawn in `font` by draw().
qreal advance(const QFont& font, const QString& text);
// `text` cut at its end with "…" to take at most `width` in `font` (an emoji
// with its joiners is never cut apart).
QString elided(const QFont& font, const QString& text, qreal width);
// Draws `text` in the painter's font and pen from the start of its baseline;
// returns its advance.
qreal draw(QPainter& p, const QPointF& baseline, const QString& text);
// Draws `text` as one line in `rect`, placed by `flags` as QPainter::drawText
// places it (left, right or centred; top, bottom or centred); returns its advance.
qreal draw(QPainter& p, const QRectF& rect, int flags, const QString& text);

}  // namespace emoji_runs
