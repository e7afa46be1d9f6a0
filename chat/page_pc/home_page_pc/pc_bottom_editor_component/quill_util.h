// Between the composer's document and token text: tokens become inline
// objects, the document (or its selection) becomes token text again, drafts
// are kept as insert operations, and the line and caret operations of the
// editor's keys.
//
// Token text escapes literal marker characters by doubling them, so text
// typed or pasted never turns into a token, and every object keeps the token
// it was made from (two objects of one source keep theirs).
#pragma once

#include "models/json_value.h"

#include <QString>

#include <optional>

class QuillController;
struct EditorObject;

class QuillUtil {
 public:
  // The plain text without its final "\n".
  static QString getExclueEndReturnString(const QuillController& c);
  // True for an empty document (plain text "\n").
  static bool textfieldisEmpty(const QuillController& c);

  // The whole document as token text, ending with "\n".
  static QString getSendText(const QuillController& c);
  // The selected part as token text.
  static QString getSelectionText(const QuillController& c);

  // Puts token text at `offset`: literal runs as text, tokens as objects (a
  // token that cannot be made into one stays as its characters). Returns the
  // growth of the plain text.
  static int insertTokenText(QuillController& c, int offset, const QString& tokenText);
  // Token text in place of the selection, or at the caret; the caret ends
  // just after it.
  static void insertContent(QuillController& c, const QString& tokenText);

  // The object an image key (the text between the image markers) becomes.
  static EditorObject imageObject(const QString& key, const QString& token);
  // The object of an emoticon token's inner text; none when it cannot be shown.
  static std::optional<EditorObject> emoticonObject(const QString& inner, const QString& token);
  // MD5 of the path's UTF-8 bytes, the separator and "<w>x<h>".
  static QString imageKey(const QString& path, std::int64_t width, std::int64_t height);
  // The tall-picture style for a width and height.
  static QString imageStyle(double width, double height);
  // Shortest round-trip form, whole numbers with ".0".
  static QString formatReal(double v);

  // The document as insert operations: text runs and {"image": source}
  // embeds with their "style" and "token" attributes, ending with "\n".
  static Json toDelta(const QuillController& c);
  // Replaces the document by the operations (malformed ones are skipped).
  static void fromDelta(QuillController& c, const Json& delta);

  // Lines of a plain text: "\n", "\r", U+2028 and "\r\n" end a line.
  static std::optional<int> _getLineStartOffset(int line, const QString& text);
  static int _getLineEndOffset(int line, const QString& text);
  static std::optional<int> _getLineLength(int line, const QString& text);
  static int _getTotalLineCount(const QString& text);
  static int _getLineAtOffset(int offset, const QString& text);

  // The caret one line up (-1) or down (+1), keeping its column where it can.
  static void moveCursorToOffsetLine(int delta, QuillController& c);
  // A line break in place of the selection.
  static void insertReturnStringAtSelection(QuillController& c);
};
