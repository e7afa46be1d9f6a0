// The password items of HzqBundleUtil, kept in the Secret Service through libsecret.
#include <libsecret/secret.h>

#include "bundle/hzq_bundle_util.h"
#include "crypto/hzq_error.h"

namespace {

const SecretSchema* keychainSchema() {
  static const SecretSchema schema = {"com.varnisk.hzq.GenericPassword",
                                      SECRET_SCHEMA_NONE,
                                      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

void setError(HzqError* slot, int code, const std::string& description) {
  if (!slot)
    return;
  slot->domain = HzqBundleUtil::kKeychainErrorDomain;
  slot->code = code;
  slot->description = description;
}

void clearError(HzqError* slot) {
  if (slot)
    *slot = HzqError{};
}

// The store's own status for a failed call: never 0, so it always reads as a failure.
int takeStatus(GError** err, std::string* description) {
  int code = (*err && (*err)->code != 0) ? (*err)->code : -1;
  *description = *err ? (*err)->message : "Secret Service failure";
  g_clear_error(err);
  return code;
}

GHashTable* keychainAttributes(const std::string& account, const std::string& service) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(a, const_cast<char*>("account"), g_strdup(account.c_str()));
  g_hash_table_insert(a, const_cast<char*>("service"), g_strdup(service.c_str()));
  return a;
}

enum class Lookup { kFound, kNotFound, kNoData, kFailed };

// One item of that account and service, with its secret loaded.
Lookup lookupItem(const std::string& account,
                  const std::string& service,
                  std::string* password,
                  int* status,
                  std::string* description) {
  GError* err = nullptr;
  GHashTable* attrs = keychainAttributes(account, service);
  GList* items = secret_service_search_sync(
      nullptr, keychainSchema(), attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  g_hash_table_unref(attrs);
  if (err) {
    *status = takeStatus(&err, description);
    return Lookup::kFailed;
  }
  if (!items)
    return Lookup::kNotFound;
  Lookup result = Lookup::kNoData;
  auto* item = static_cast<SecretItem*>(items->data);
  if (SecretValue* value = secret_item_get_secret(item)) {
    gsize n = 0;
    const gchar* bytes = secret_value_get(value, &n);
    if (bytes && g_utf8_validate(bytes, static_cast<gssize>(n), nullptr)) {
      password->assign(bytes, n);
      result = Lookup::kFound;
    }
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

bool missing(const std::optional<std::string>& a) {
  return !a.has_value();
}

}  // namespace

std::optional<std::string> HzqBundleUtil::getPasswordForUsername(
    const std::optional<std::string>& username,
    const std::optional<std::string>& serviceName,
    HzqError* error) {
  if (missing(username) || missing(serviceName)) {
    setError(error, kMissingArgument, "user name and service name are required");
    return std::nullopt;
  }
  clearError(error);
  std::string password, description;
  int status = 0;
  switch (lookupItem(*username, *serviceName, &password, &status, &description)) {
    case Lookup::kFound:
      return password;
    case Lookup::kNotFound:
      return std::nullopt;
    case Lookup::kNoData:
      setError(error, kNoPasswordData, "the item holds no password");
      return std::nullopt;
    case Lookup::kFailed:
      setError(error, status, description);
      return std::nullopt;
  }
  return std::nullopt;
}

bool HzqBundleUtil::storeUsername(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& serviceName,
                                  bool updateExisting,
                                  HzqError* error) {
  return storeUsername(username, password, serviceName, updateExisting, Accessibility::WhenUnlocked,
                       error);
}

bool HzqBundleUtil::storeUsername(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& serviceName,
                                  bool updateExisting,
                                  Accessibility,
                                  HzqError* error) {
  if (missing(username) || missing(password) || missing(serviceName)) {
    setError(error, kMissingArgument, "user name, password and service name are required");
    return false;
  }
  HzqError read;
  std::optional<std::string> existing = getPasswordForUsername(username, serviceName, &read);
  if (read.code == kNoPasswordData) {
    read = HzqError{};
    deleteItemForUsername(username, serviceName, &read);
  }
  if (read.code != 0) {
    if (error)
      *error = read;
    return false;
  }
  if (existing && (!updateExisting || *existing == *password))
    return true;
  // Storing under the same attributes replaces the item's secret, so update and add are one call.
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(
      keychainSchema(), SECRET_COLLECTION_DEFAULT, serviceName->c_str(), password->c_str(), nullptr,
      &err, "account", username->c_str(), "service", serviceName->c_str(), nullptr);
  if (!ok || err) {
    std::string description;
    int status = takeStatus(&err, &description);
    setError(error, status, description);
    return false;  // a failed write is a failure with or without an error slot
  }
  return true;
}

bool HzqBundleUtil::deleteItemForUsername(const std::optional<std::string>& username,
                                          const std::optional<std::string>& serviceName,
                                          HzqError* error) {
  if (missing(username) || missing(serviceName)) {
    setError(error, kMissingArgument, "user name and service name are required");
    return false;
  }
  clearError(error);
  GError* err = nullptr;
  gboolean removed =
      secret_password_clear_sync(keychainSchema(), nullptr, &err, "account", username->c_str(),
                                 "service", serviceName->c_str(), nullptr);
  if (err) {
    std::string description;
    int status = takeStatus(&err, &description);
    setError(error, status, description);
    return false;
  }
  if (!removed) {
    setError(error, kItemNotFound, "no such item");
    return false;
  }
  return true;
}
