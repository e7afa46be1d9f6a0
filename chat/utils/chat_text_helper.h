// The markup of a chat message's text: inline elements
// [obj type="<T>" value="<V>"<attributes>] for links, pictures and
// emoticons. Parsing for the bubbles, one-line previews for lists and
// notifications, and writing from the composer's token text.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// One part of a message text: (key, value) entries in order. Every part has
// "type" and "value"; an element with attributes also has "extra" (the raw
// attribute text) and one entry per attribute.
class TextPart {
 public:
  TextPart() = default;
  TextPart(const QString& type, const QString& value);

  // The entry's value; the empty text when the part has no such entry.
  QString value(const QString& key) const;
  bool has(const QString& key) const;
  // Overwrites an entry of the same key in place, else appends.
  void set(const QString& key, const QString& value);

  QString type() const { return value(QStringLiteral("type")); }
  QString value() const { return value(QStringLiteral("value")); }

  const std::vector<std::pair<QString, QString>>& entries() const { return entries_; }
  bool operator==(const TextPart& other) const = default;

 private:
  std::vector<std::pair<QString, QString>> entries_;
};

using TextParts = std::vector<TextPart>;

class ChatTextHelper {
 public:
  // The parts of a message text, in text order; never empty. A text of fewer
  // than 21 characters is one text part without a search.
  static TextParts analysis(const QString& text);

  // The one-line preview of a message for lists and notifications.
  static QString showContentByMsgType(const QString& content,
                                      const QString& extendInfo,
                                      std::int64_t type);

  // A stored message as a record search shows its hit: the list's preview,
  // a file's name after its kind (the name is what a file message holds of
  // words the user typed or saw).
  static QString recordHitText(const QString& content,
                               const QString& extendInfo,
                               std::int64_t type);

  // Pictures, emoticons and links replaced by readable words.
  static QString replaceSpecialChar(const QString& text);

  // One "image" element; "" for an empty path.
  static QString textToImgHtml(const QString& path, const QString& width, const QString& height);
  static QString textToImgHtml(const QString& path, std::int64_t width, std::int64_t height);

  // The composer's token text as message text: links become "url" elements,
  // known emoticon tokens and resolvable image tokens become their elements,
  // and doubled markers become single characters.
  static QString textToHtml(const QString& text);

  // Fills the default preview texts from the language active now.
  static void _initDefaultMap();
  // Message type -> preview text; filled once, at the first preview.
  static std::map<std::int64_t, QString> defalutMsg;
};
