// The platform key-value store: typed values (text, 64-bit integer, bool) in one
// file of the user's XDG config folder, loaded when opened and written through
// (atomically, owner-only) on every change.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>

using PrefValue = std::variant<QString, std::int64_t, bool>;

class PreferenceStore {
 public:
  // $XDG_CONFIG_HOME/zorvi/preferences.json
  static QString defaultPath();
  // Loads the file (a missing file is an empty store). Null with `error` set when
  // the file cannot be read or is not a store.
  static std::unique_ptr<PreferenceStore> open(const QString& path, QString* error = nullptr);

  const QString& path() const { return path_; }
  std::optional<PrefValue> get(const QString& key) const;
  bool contains(const QString& key) const { return values_.count(key) != 0; }
  const std::map<QString, PrefValue>& values() const { return values_; }

  // Each change is saved before it returns; false (and no change) when saving fails.
  bool put(const QString& key, const PrefValue& value);
  bool remove(const QString& key);
  bool clear();

 private:
  explicit PreferenceStore(QString path) : path_(std::move(path)) {}
  bool save(const std::map<QString, PrefValue>& values) const;

  QString path_;
  std::map<QString, PrefValue> values_;
};
