#include "utils/message_catalogue.h"

MessageCatalogue& MessageCatalogue::instance() {
  static MessageCatalogue catalogue;
  return catalogue;
}

QString MessageCatalogue::canonicalizedLocale(const QString& name) {
  if (name.size() < 5)
    return name;
  if (name[2] != QLatin1Char('-') && name[2] != QLatin1Char('_'))
    return name;
  QString region = name.mid(3);
  if (region.size() <= 3)
    region = region.toUpper();
  return name.left(2) + QLatin1Char('_') + region;
}

QString MessageCatalogue::shortLocale(const QString& name) {
  if (name.size() < 2)
    return name;
  return name.left(2).toLower();
}

void MessageCatalogue::registerTable(const QString& name, const MessageLookup* table) {
  if (table)
    tables_[name] = table;
}

const MessageLookup* MessageCatalogue::tableFor(const QString& name) const {
  for (const QString& candidate : {name, canonicalizedLocale(name), shortLocale(name)}) {
    const auto it = tables_.find(candidate);
    if (it != tables_.end())
      return it->second;
  }
  return nullptr;
}

QString MessageCatalogue::lookup(const QString& key,
                                 const QString& source,
                                 const QStringList& args) const {
  if (!initialized_ || !current_)
    return source;
  const MessageLookup* table = tableFor(*current_);
  if (!table)
    return source;
  const auto it = table->messages.find(key);
  if (it == table->messages.end())
    return source;
  return it->second(args);
}

void MessageCatalogue::reset() {
  initialized_ = false;
  current_.reset();
  tables_.clear();
}
