// Emoji in text: the runs of emoji code points, and their insertion into a
// document in the colour emoji font at the size of the text around them. Plain
// font matching gives an emoji to the first font that holds its code point
// (DejaVu Sans draws 😀 as a black outline), so the runs name their font.
#pragma once

#include <QString>

#include <vector>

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

}  // namespace emoji_runs
