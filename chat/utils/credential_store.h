// The protected credential store: the Secret Service (the desktop keyring), one
// item per stored key, all items of one preference file sharing an attribute.
// There is no fallback: when no Secret Service answers, nothing is stored.
#pragma once

#include <QString>

#include <map>
#include <optional>

class CredentialStore {
 public:
  // `storeId` separates the items of different preference files (the file path).
  explicit CredentialStore(QString storeId) : storeId_(std::move(storeId)) {}

  // One attribute search over the Secret Service; false when it does not answer.
  bool load(QString* error = nullptr);
  bool loaded() const { return loaded_; }

  std::optional<QString> get(const QString& key) const;
  bool contains(const QString& key) const { return values_.count(key) != 0; }
  // Write through; false when the Secret Service refuses or does not answer.
  bool put(const QString& key, const QString& value);
  bool remove(const QString& key);
  bool clear();

  // Drops the process's Secret Service connection; the next call connects anew
  // (after the keyring daemon restarted, or another service was chosen).
  static void disconnect();

 private:
  QString storeId_;
  std::map<QString, QString> values_;
  bool loaded_ = false;
};
