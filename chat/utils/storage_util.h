// The preference store of the chat client. A key is stored as key + MD5 of the
// signed-in user's name, unless the call passes isCommon. Credential keys
// (passwords, tokens, "loginlist", "wifi_config", "..._verifyToken") live in the
// keyring instead of the plain file; callers see no difference. Readers answer
// from memory; writers write through and report failure.
#pragma once

#include "utils/credential_store.h"
#include "utils/preference_store.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

// getInt/getBool of a value of another type.
class PreferenceTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StorageUtil {
 public:
  static StorageUtil& _ins();

  // Keeps the opened store; loads the credentials (one keyring search). A keyring
  // that does not answer leaves credential keys unreadable and unwritable.
  void init(std::unique_ptr<PreferenceStore> store,
            std::unique_ptr<CredentialStore> credentials = nullptr);
  // Opens the default store and keyring and calls init; false when the file
  // cannot be opened (every operation then behaves as with no store).
  bool initDefault(QString* error = nullptr);
  bool isOpen() const { return store_ != nullptr; }
  // Forgets the store (as before init).
  void close();

  bool putString(const QString& key, const QString& value, bool isCommon = false);
  bool putInt(const QString& key, std::int64_t value, bool isCommon = false);
  bool putBool(const QString& key, bool value, bool isCommon = false);

  std::optional<QString> getString(const QString& key, bool isCommon = false);
  // Throw PreferenceTypeError when the stored value has another type.
  std::optional<std::int64_t> getInt(const QString& key, bool isCommon = false);
  std::optional<bool> getBool(const QString& key, bool isCommon = false);
  std::optional<PrefValue> get(const QString& key, bool isCommon = false);
  bool containsKey(const QString& key, bool isCommon = false);
  bool removeValue(const QString& key, bool isCommon = false);
  // Removes every key, common and per-user, plain and protected.
  bool clear();

  // The stored key: key + MD5(user name) unless common.
  static QString storedKey(const QString& key, bool isCommon);
  // Whether the value of `key` (before the user suffix) is a credential.
  static bool isCredentialKey(const QString& key);
  // user + "_" + domain + "_" + MD5(navigation URL) + "_verifyToken" (a per-user key).
  QString verifyTokenKey();

 private:
  StorageUtil() = default;
  std::optional<PrefValue> read(const QString& key, bool isCommon);
  bool write(const QString& key, const PrefValue& value, bool isCommon);

  std::unique_ptr<PreferenceStore> store_;
  std::unique_ptr<CredentialStore> credentials_;
};
