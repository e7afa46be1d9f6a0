#include "utils/credential_store.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"com.mbelmo.vantleZorvi.Preference",
                                 SECRET_SCHEMA_NONE,
                                 {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

QString takeError(GError*& err) {
  QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("Secret Service failure");
  g_clear_error(&err);
  return text;
}

}  // namespace

bool CredentialStore::load(QString* error) {
  GError* err = nullptr;
  const QByteArray id = storeId_.toUtf8();
  GList* items = secret_password_search_sync(
      schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &err, "store", id.constData(), nullptr);
  if (err) {
    const QString why = takeError(err);
    if (error)
      *error = why;
    g_list_free_full(items, g_object_unref);
    loaded_ = false;
    return false;
  }
  std::map<QString, QString> values;
  bool ok = true;
  for (GList* l = items; l; l = l->next) {
    auto* item = SECRET_RETRIEVABLE(l->data);
    GHashTable* attrs = secret_retrievable_get_attributes(item);
    const auto* key = static_cast<const char*>(g_hash_table_lookup(attrs, "key"));
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &err);
    if (err || !value) {
      ok = false;
      if (error)
        *error = takeError(err);
      g_clear_error(&err);
    } else if (key) {
      const char* text = secret_value_get_text(value);
      values[QString::fromUtf8(key)] = QString::fromUtf8(text ? text : "");
    }
    if (value)
      secret_value_unref(value);
    g_hash_table_unref(attrs);
  }
  g_list_free_full(items, g_object_unref);
  values_ = std::move(values);
  loaded_ = ok;
  return ok;
}

std::optional<QString> CredentialStore::get(const QString& key) const {
  const auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

bool CredentialStore::put(const QString& key, const QString& value) {
  if (!loaded_ && !load())
    return false;
  GError* err = nullptr;
  const QByteArray id = storeId_.toUtf8();
  const QByteArray k = key.toUtf8();
  const QByteArray label = QByteArrayLiteral("Zorvi ") + k;
  const QByteArray v = value.toUtf8();
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), nullptr, &err, "store",
      id.constData(), "key", k.constData(), nullptr);
  if (err || !ok) {
    g_clear_error(&err);
    return false;
  }
  values_[key] = value;
  return true;
}

bool CredentialStore::remove(const QString& key) {
  if (!loaded_ && !load())
    return false;
  GError* err = nullptr;
  const QByteArray id = storeId_.toUtf8();
  const QByteArray k = key.toUtf8();
  secret_password_clear_sync(schema(), nullptr, &err, "store", id.constData(), "key", k.constData(),
                             nullptr);
  if (err) {
    g_clear_error(&err);
    return false;
  }
  values_.erase(key);
  return true;
}

bool CredentialStore::clear() {
  if (!loaded_ && !load())
    return false;
  GError* err = nullptr;
  const QByteArray id = storeId_.toUtf8();
  secret_password_clear_sync(schema(), nullptr, &err, "store", id.constData(), nullptr);
  if (err) {
    g_clear_error(&err);
    return false;
  }
  values_.clear();
  return true;
}

void CredentialStore::disconnect() {
  secret_service_disconnect();
}
