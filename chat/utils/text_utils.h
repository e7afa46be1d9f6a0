// Small tests on texts and lists.
#pragma once

#include <QString>
#include <QStringList>

#include "utils/url_utils.h"  // UrlUtils::addBaseParamsOnUrl, defined in text_utils.cpp

#include <optional>

class TextUtil {
 public:
  static bool isNotEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }
  // Also false for the text "null".
  static bool isStrictNotEmpty(const std::optional<QString>& text) {
    return isNotEmpty(text) && *text != QLatin1String("null");
  }
  template <typename List>
  static bool isListEmpty(const List* list) {
    return !list || list->empty();
  }
  template <typename List>
  static bool isListNotEmpty(const List* list) {
    return !isListEmpty(list);
  }
  // Any of ( ) [ ] { } | \ ' % , ; = < > ! / "
  static bool containsSqlSpecialChars(const QString& text);
  // Any character from U+4E00 to U+9FFF.
  static bool containsChinese(const QString& text);
  // Splits at the matches of `separator` (a regular expression), keeping each
  // match as an item of its own and making no empty item.
  static QStringList splitWithSeparator(const QString& text, const QString& separator);
};
