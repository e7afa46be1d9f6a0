#include "utils/storage_util.h"

#include "models/zorvi_base_info.h"
#include "utils/log.h"

namespace {
const QStringList& credentialKeys() {
  static const QStringList keys = {
      QStringLiteral("password"),     QStringLiteral("password_multiple_open"),
      QStringLiteral("token"),        QStringLiteral("token_multiple_open"),
      QStringLiteral("device_token"), QStringLiteral("device_token_multiple_open"),
      QStringLiteral("loginlist"),    QStringLiteral("wifi_config")};
  return keys;
}
}  // namespace

StorageUtil& StorageUtil::_ins() {
  static StorageUtil ins;
  return ins;
}

void StorageUtil::init(std::unique_ptr<PreferenceStore> store,
                       std::unique_ptr<CredentialStore> credentials) {
  store_ = std::move(store);
  if (!store_) {
    credentials_.reset();
    return;
  }
  credentials_ =
      credentials ? std::move(credentials) : std::make_unique<CredentialStore>(store_->path());
  QString why;
  if (!credentials_->load(&why))
    Log::w(QStringLiteral("keyring unavailable, credentials are not stored: ") + why);
}

bool StorageUtil::initDefault(QString* error) {
  auto store = PreferenceStore::open(PreferenceStore::defaultPath(), error);
  if (!store)
    return false;
  init(std::move(store));
  return true;
}

void StorageUtil::close() {
  store_.reset();
  credentials_.reset();
}

QString StorageUtil::storedKey(const QString& key, bool isCommon) {
  return isCommon ? key : key + ZorviBaseInfo::_instance().userNameMd5();
}

bool StorageUtil::isCredentialKey(const QString& key) {
  return credentialKeys().contains(key) || key.endsWith(QStringLiteral("_verifyToken"));
}

QString StorageUtil::verifyTokenKey() {
  const auto& info = ZorviBaseInfo::_instance();
  const auto url = getString(QStringLiteral("navConfigCurrentUrl"), true);
  return info.userName + QLatin1Char('_') + info.domain + QLatin1Char('_') +
         ZorviBaseInfo::generate_MD5(url.value_or(QString())) + QStringLiteral("_verifyToken");
}

std::optional<PrefValue> StorageUtil::read(const QString& key, bool isCommon) {
  if (!store_)
    return std::nullopt;
  const QString stored = storedKey(key, isCommon);
  if (!isCredentialKey(key))
    return store_->get(stored);
  if (auto secret = credentials_->get(stored))
    return PrefValue(*secret);
  auto plain = store_->get(stored);
  if (!plain)
    return std::nullopt;
  // Left in the clear by an earlier installation: move it into the keyring. It
  // stays in the file only while the keyring cannot take it.
  if (const auto* text = std::get_if<QString>(&*plain)) {
    if (credentials_->put(stored, *text))
      store_->remove(stored);
    else
      Log::w(QStringLiteral("a credential stays in the plain store until the keyring answers"));
  }
  return plain;
}

bool StorageUtil::write(const QString& key, const PrefValue& value, bool isCommon) {
  if (!store_)
    return false;
  const QString stored = storedKey(key, isCommon);
  if (!isCredentialKey(key))
    return store_->put(stored, value);
  const auto* text = std::get_if<QString>(&value);
  if (!text || !credentials_->put(stored, *text))
    return false;
  // A plain copy from an earlier installation must not outlive the new value.
  store_->remove(stored);
  return true;
}

bool StorageUtil::putString(const QString& key, const QString& value, bool isCommon) {
  return write(key, value, isCommon);
}

bool StorageUtil::putInt(const QString& key, std::int64_t value, bool isCommon) {
  return write(key, value, isCommon);
}

bool StorageUtil::putBool(const QString& key, bool value, bool isCommon) {
  return write(key, value, isCommon);
}

std::optional<QString> StorageUtil::getString(const QString& key, bool isCommon) {
  const auto v = read(key, isCommon);
  if (!v)
    return std::nullopt;
  if (const auto* s = std::get_if<QString>(&*v))
    return *s;
  return std::nullopt;
}

std::optional<std::int64_t> StorageUtil::getInt(const QString& key, bool isCommon) {
  const auto v = read(key, isCommon);
  if (!v)
    return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&*v))
    return *i;
  throw PreferenceTypeError("preference " + key.toStdString() + " is not an integer");
}

std::optional<bool> StorageUtil::getBool(const QString& key, bool isCommon) {
  const auto v = read(key, isCommon);
  if (!v)
    return std::nullopt;
  if (const auto* b = std::get_if<bool>(&*v))
    return *b;
  throw PreferenceTypeError("preference " + key.toStdString() + " is not a boolean");
}

std::optional<PrefValue> StorageUtil::get(const QString& key, bool isCommon) {
  return read(key, isCommon);
}

bool StorageUtil::containsKey(const QString& key, bool isCommon) {
  if (!store_)
    return false;
  const QString stored = storedKey(key, isCommon);
  return store_->contains(stored) || (isCredentialKey(key) && credentials_->contains(stored));
}

bool StorageUtil::removeValue(const QString& key, bool isCommon) {
  if (!store_)
    return false;
  const QString stored = storedKey(key, isCommon);
  bool ok = store_->remove(stored);
  if (isCredentialKey(key) && credentials_->contains(stored))
    ok = credentials_->remove(stored) && ok;
  return ok;
}

bool StorageUtil::clear() {
  if (!store_)
    return false;
  const bool plain = store_->clear();
  const bool secrets = credentials_->clear();
  return plain && secrets;
}
