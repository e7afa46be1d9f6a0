// The protected credential store: the Secret Service (the desktop keyring), one
// item per stored key, all items of one preference file sharing an attribute.
// There is no fallback: when no Secret Service answers, nothing is stored.
// Every Secret Service call runs on one worker thread and the caller waits for it
// at most timeoutMs(): a keyring or D-Bus session that never answers costs the
// window that long once, and the calls made while it still hangs fail at once.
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

  // How long a caller waits for one Secret Service call (default 5000 ms).
  static int timeoutMs();
  static void setTimeoutMs(int ms);

 private:
  QString storeId_;
  std::map<QString, QString> values_;
  bool loaded_ = false;
};
