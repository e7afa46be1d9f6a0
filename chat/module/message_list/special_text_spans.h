// The special pieces of a bubble's plain text: web links, mail addresses and
// the mentions of everyone or of the signed-in user. Links and mail addresses
// are tapped through the scheme dispatcher; the two mentions are drawn in red.
#pragma once

#include <QString>

#include <vector>

struct TextSpan {
  enum class Kind { text, url, mail, mention };
  Kind kind = Kind::text;
  QString text;  // the characters shown
  QString href;  // url: the link as written; mail: "mailto:" + the address
  bool operator==(const TextSpan& o) const = default;
};

class SpecialTextSpans {
 public:
  // The pieces of `text` in order: URLs first over the whole text, then mail
  // addresses in what remains, then the rest cut at every "@all" and every
  // "@" + `ownName` (none when `ownName` is empty). Empty pieces are dropped.
  // Takes time in proportion to the text's length, whatever its shape: a
  // received text of any size cannot hold up the window.
  static std::vector<TextSpan> split(const QString& text, const QString& ownName);
};
