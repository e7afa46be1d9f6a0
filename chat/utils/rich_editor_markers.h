// The six marker characters of the composer's token text (the editor's plain
// text, selection copies, drafts), defined once for every writer and reader.
// An emoticon token is emotionStartFlag, package id, emotionSeparator,
// short-cut, emotionEndFlag; an image token is imageStartFlag, image key
// (MD5 of the path, imageSeparator, "<width>x<height>"), imageEndFlag.
//
// Token text has one escape: a literal marker character (typed, pasted or
// received) is written doubled, so no text becomes a token by accident.
// Writers escape literal text with `escape`; readers take a doubled marker
// as that one character.
#pragma once

#include <QString>

#include <vector>

namespace RichEditorMarkers {

inline constexpr char16_t emotionStartFlag = u'\u2264';  // "≤"
inline constexpr char16_t emotionSeparator = u'\u2260';  // "≠"
inline constexpr char16_t emotionEndFlag = u'\u2265';    // "≥"
inline constexpr char16_t imageStartFlag = u'\u226E';    // "≮"
inline constexpr char16_t imageSeparator = u'\u2260';    // "≠", the same as emotionSeparator
inline constexpr char16_t imageEndFlag = u'\u226F';      // "≯"

bool isMarker(QChar c);

// Literal text in token text form: every marker character doubled.
QString escape(const QString& literal);

// One stretch of token text.
struct Segment {
  enum class Kind { Text, Emoticon, Image };
  Kind kind = Kind::Text;
  QString text;  // Text: the literal characters (escapes undone); tokens: the inner text
  QString raw;   // the stretch as it stands in the token text
};

// Splits token text into literal runs and tokens, left to right. A doubled
// marker is one literal character. A start marker opens a token that the
// first matching end marker on the same line closes, with at least one
// character between them; a start marker without one stays literal.
std::vector<Segment> split(const QString& tokenText);

}  // namespace RichEditorMarkers
