#include "utils/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace {
std::string utf8(const QString& s) {
  return s.toStdString();
}
}  // namespace

QString PreferenceStore::defaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty())
    base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/zorvi/preferences.json");
}

std::unique_ptr<PreferenceStore> PreferenceStore::open(const QString& path, QString* error) {
  auto fail = [&](const QString& why) -> std::unique_ptr<PreferenceStore> {
    if (error)
      *error = why;
    return nullptr;
  };
  std::unique_ptr<PreferenceStore> store(new PreferenceStore(path));
  QFile file(path);
  if (!file.exists())
    return store;
  if (!file.open(QIODevice::ReadOnly))
    return fail(QStringLiteral("cannot read ") + path);
  const QByteArray bytes = file.readAll();
  if (bytes.trimmed().isEmpty())
    return store;
  const auto doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                         nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object())
    return fail(QStringLiteral("not a preference file: ") + path);
  for (const auto& [key, value] : doc.items()) {
    const QString k = QString::fromStdString(key);
    if (value.is_string())
      store->values_.emplace(k, QString::fromStdString(value.get<std::string>()));
    else if (value.is_boolean())
      store->values_.emplace(k, value.get<bool>());
    else if (value.is_number_integer())
      store->values_.emplace(k, value.get<std::int64_t>());
    // Anything else was not written by us and is skipped.
  }
  return store;
}

std::optional<PrefValue> PreferenceStore::get(const QString& key) const {
  const auto it = values_.find(key);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

bool PreferenceStore::save(const std::map<QString, PrefValue>& values) const {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, QString>)
            doc[utf8(key)] = utf8(v);
          else
            doc[utf8(key)] = v;
        },
        value);
  }
  const QString dir = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(dir))
    return false;
  QFile::setPermissions(dir,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly))
    return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const std::string text = doc.dump(1);
  if (file.write(text.data(), static_cast<qint64>(text.size())) < 0)
    return false;
  return file.commit();
}

bool PreferenceStore::put(const QString& key, const PrefValue& value) {
  auto next = values_;
  next[key] = value;
  if (!save(next))
    return false;
  values_ = std::move(next);
  return true;
}

bool PreferenceStore::remove(const QString& key) {
  if (!values_.count(key))
    return true;
  auto next = values_;
  next.erase(key);
  if (!save(next))
    return false;
  values_ = std::move(next);
  return true;
}

bool PreferenceStore::clear() {
  if (!save({}))
    return false;
  values_.clear();
  return true;
}
