// The window's message catalogue: per-locale tables registered at run time, a
// current locale, and lookups that fall back to the caller's source text.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// One locale's table: key -> message function (arguments as decimal texts).
struct MessageLookup {
  using Message = QString (*)(const QStringList& args);
  QString localeName;
  std::map<QString, Message> messages;
};

class MessageCatalogue {
 public:
  static MessageCatalogue& instance();

  // "en_us" -> "en_US", "zh-cn" -> "zh_CN"; names under five characters unchanged.
  static QString canonicalizedLocale(const QString& name);
  // The language part: the first two letters in lower case.
  static QString shortLocale(const QString& name);

  bool initialized() const { return initialized_; }
  // Gives the catalogue its (empty) registry of tables.
  void initialize() { initialized_ = true; }
  bool isRegistered(const QString& name) const { return tables_.count(name) != 0; }
  void registerTable(const QString& name, const MessageLookup* table);

  const std::optional<QString>& currentLocale() const { return current_; }
  void setCurrentLocale(const QString& name) { current_ = name; }

  // The key's text under the current locale, or `source` when no table or entry.
  QString lookup(const QString& key, const QString& source, const QStringList& args = {}) const;

  // Back to a fresh window: uninitialised, no tables, no locale.
  void reset();

 private:
  const MessageLookup* tableFor(const QString& name) const;

  bool initialized_ = false;
  std::optional<QString> current_;
  std::map<QString, const MessageLookup*> tables_;
};
