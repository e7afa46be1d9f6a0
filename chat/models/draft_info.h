// The unsent content of a conversation's composer, kept in memory by the
// draft store.
#pragma once

#include <QString>

#include "models/json_value.h"

class DraftInfo {
 public:
  QString text;  // the mobile editor's plain text
  // The desktop editor's document as its delta JSON: a list of insert
  // operations, text runs and {"image": path} embeds, ending with "\n".
  JsonValue delta;
  QString refContent;      // the quote block of a quoted message; empty without a quote
  QString refShowContent;  // the quote's short display form

  // The document as token text: text runs with their marker characters
  // escaped, each image embed as the token it was made from (the editor's
  // record of embeds), ending with "\n". Operations of another shape add
  // nothing; without a delta, the text of an empty document.
  QString documentText() const;
  // The quote block followed by the document's text with emoticons and
  // pictures as "[表情]" and "[图片]" (in the current language).
  QString draftDesc() const;
  // Token text with each emoticon token replaced by the sticker text and
  // each image token by the photo text; doubled markers become one.
  static QString replaceSpecialChars(const QString& tokenText);
};
