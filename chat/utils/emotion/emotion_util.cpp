#include "utils/emotion/emotion_util.h"

#include "manager/im_database_manager.h"
#include "models/client_config_data.h"
#include "tools/file_util.h"
#include "utils/emotion/emotion_file_util.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/storage_util.h"

#include "platform/errorreport/error_report.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>

std::shared_ptr<EmotionMap> EmotionUtil::defaultEmotion;
std::shared_ptr<EmotionMap> EmotionUtil::defaultNewIPEmotion;
std::shared_ptr<EmotionMap> EmotionUtil::favorEmotion;
EmotionUtil::ExtMap EmotionUtil::extEmotions;
std::map<QString, QString> EmotionUtil::pkgIdToName;

namespace {

QString emoFolderOverride;
const EmotionUtil::Registry* emoRegistry = nullptr;

void emoPutExt(EmotionUtil::ExtMap& map, const QString& name, std::shared_ptr<EmotionMap> pkg) {
  for (auto& [k, v] : map)
    if (k == name) {
      v = std::move(pkg);
      return;
    }
  map.emplace_back(name, std::move(pkg));
}

void emoLayoutOf(EmotionMap& m) {
  m.columns = m.showAll == 1 ? 10 : 6;
  m.rows = m.showAll == 1 ? 4 : 3;
}

// Whether the folder `dir` really is inside `root`: both as they are on disk,
// links resolved, since a package folder that is a link (or lies under one)
// can lead anywhere. A folder that does not exist is inside nothing.
bool emoInside(const QString& dir, const QString& root) {
  const QString d = QFileInfo(dir).canonicalFilePath();
  const QString r = QFileInfo(root).canonicalFilePath();
  return !d.isEmpty() && !r.isEmpty() && d.startsWith(r + QLatin1Char('/'));
}

void emoWriteEmotions(const std::vector<std::map<QString, QString>>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : list) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const char* k : {"name", "pkgid", "path", "xml"}) {
      auto it = e.find(QString::fromLatin1(k));
      o[k] = (it == e.end() ? QString() : it->second).toStdString();
    }
    arr.push_back(std::move(o));
  }
  StorageUtil::_ins().putString(QStringLiteral("emotion"), QString::fromStdString(arr.dump()));
}

}  // namespace

QString EmotionUtil::emotionFolder() {
  return emoFolderOverride.isEmpty() ? FileUtil::getServiceEmotionPath() : emoFolderOverride;
}

void EmotionUtil::setEmotionFolderForTest(const QString& folder) {
  emoFolderOverride = folder;
}

void EmotionUtil::resetForTest() {
  defaultEmotion.reset();
  defaultNewIPEmotion.reset();
  favorEmotion.reset();
  extEmotions.clear();
  pkgIdToName.clear();
}

bool EmotionUtil::idMatches(const QString& a, const QString& b) {
  return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// The registry's statics are returned as copies: a coroutine moves out of any
// lvalue given to co_return, which would empty the registry.
QCoro::Task<void> EmotionUtil::initEmotion() {
  co_await getDefaultEmotion();
  co_await getDefaultNewIPEmotion();
  co_await getFavorEmotion(false);
  co_await getExtEmotionsMap(false);
}

QCoro::Task<void> EmotionUtil::initNoMainWindowEmotion() {
  co_await getDefaultEmotion();
  co_await getDefaultNewIPEmotion();
  co_await getExtEmotionsMap(false);
}

QCoro::Task<std::shared_ptr<EmotionMap>> EmotionUtil::getDefaultEmotion() {
  if (defaultEmotion && defaultEmotion->count >= 1)
    co_return std::shared_ptr<EmotionMap>(defaultEmotion);
  const EmotionFileUtil file(QStringLiteral("assets/emotion/emotions/"),
                             QStringLiteral("DefaultEmoticon.xml"));
  defaultEmotion = co_await file.getEmotionMap();
  if (defaultEmotion) {
    defaultEmotion->columns = 10;
    defaultEmotion->rows = 4;
  }
  co_return std::shared_ptr<EmotionMap>(defaultEmotion);
}

QCoro::Task<std::shared_ptr<EmotionMap>> EmotionUtil::getDefaultNewIPEmotion() {
  if (defaultNewIPEmotion && defaultNewIPEmotion->count >= 1)
    co_return std::shared_ptr<EmotionMap>(defaultNewIPEmotion);
  const EmotionFileUtil file(QStringLiteral("assets/emotion/big_emotions/NewBelmoIP/"),
                             QStringLiteral("NewBelmoIP.xml"));
  defaultNewIPEmotion = co_await file.getEmotionMap();
  co_return std::shared_ptr<EmotionMap>(defaultNewIPEmotion);
}

QCoro::Task<std::shared_ptr<EmotionMap>> EmotionUtil::getFavorEmotion(bool force) {
  if (!force && favorEmotion && favorEmotion->count >= 1)
    co_return std::shared_ptr<EmotionMap>(favorEmotion);
  std::vector<ClientConfigData> rows =
      co_await IMDbManager::instance().selectUserConfigByKey("kCollectionCacheKey");
  std::reverse(rows.begin(), rows.end());
  auto pkg = std::make_shared<EmotionMap>();
  pkg->pkgId = QStringLiteral("favorite");
  pkg->name = QStringLiteral("我的收藏");
  pkg->showAll = 0;
  favorEmotion = pkg;
  for (const auto& row : rows) {
    if (!row.subkey || !row.value)
      continue;
    auto e = std::make_shared<EmotionEntity>();
    e->shortcut = QString::fromStdString(*row.subkey);
    e->fileOrg = JidParseUtil::fillUrlWithNavconfig(QString::fromStdString(*row.value));
    e->fileFixed = e->fileOrg;
    e->isSmall = false;
    pkg->putEntity(e->shortcut, e);
  }
  co_return pkg;
}

QCoro::Task<EmotionUtil::ExtMap> EmotionUtil::getExtEmotionsMap(bool force) {
  if (force)
    extEmotions.clear();
  if (extEmotions.empty()) {
    for (const auto& entry : getEmotions()) {
      const auto value = [&](const char* k) {
        auto it = entry.find(QString::fromLatin1(k));
        return it == entry.end() ? QString() : it->second;
      };
      const QString name = value("name");
      const QString pkgId = value("pkgid");
      const QString path = value("path");
      const QString xml = value("xml");
      pkgIdToName[pkgId] = name;
      std::shared_ptr<EmotionMap> pkg;
      std::exception_ptr failure;
      QString what;
      try {
        const EmotionFileUtil file(path, xml.section(QLatin1Char('/'), -1));
        pkg = co_await file.getExtEmotionMap();
      } catch (const std::exception& e) {
        failure = std::current_exception();
        what = QString::fromUtf8(e.what());
      }
      if (failure) {
        // One broken package does not keep the others from loading.
        Log::w(QStringLiteral("读取表情包失败 ") + pkgId + QStringLiteral(": ") + what);
        auto capture = platform::errorreport::ErrorReport::captureException(failure);
        co_await std::move(capture);
        continue;
      }
      if (!pkg)
        continue;
      for (const char* small : {"zx", "yahoo", "mop"})
        if (idMatches(pkg->pkgId, QString::fromLatin1(small)))
          pkg->showAll = 1;
      emoLayoutOf(*pkg);
      emoPutExt(extEmotions, name, pkg);
    }
  }
  co_return ExtMap(extEmotions);
}

std::vector<std::map<QString, QString>> EmotionUtil::getEmotions() {
  std::vector<std::map<QString, QString>> out;
  const QString text = StorageUtil::_ins().getString(QStringLiteral("emotion")).value_or(QString());
  if (text.isEmpty())
    return out;
  const auto doc = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!doc.is_array()) {
    Log::w("表情包记录无法解析");
    return out;
  }
  for (const auto& item : doc) {
    if (!item.is_object())
      continue;
    std::map<QString, QString> m;
    for (auto it = item.begin(); it != item.end(); ++it)
      if (it.value().is_string())
        m[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
    out.push_back(std::move(m));
  }
  return out;
}

QCoro::Task<void> EmotionUtil::putEmotions(QString name, QString pkgId, QString path, QString xml) {
  auto list = getEmotions();
  std::erase_if(list, [&](const auto& e) {
    auto it = e.find(QStringLiteral("pkgid"));
    return idMatches(it == e.end() ? QString() : it->second, pkgId);
  });
  list.push_back({{QStringLiteral("name"), name},
                  {QStringLiteral("pkgid"), pkgId},
                  {QStringLiteral("path"), path},
                  {QStringLiteral("xml"), xml}});
  emoWriteEmotions(list);
  co_return;
}

QCoro::Task<void> EmotionUtil::removeEmotions(QString pkgId) {
  auto list = getEmotions();
  const QString root = emotionFolder();
  for (auto it = list.begin(); it != list.end(); ++it) {
    auto id = it->find(QStringLiteral("pkgid"));
    if (!idMatches(id == it->end() ? QString() : id->second, pkgId))
      continue;
    const QString path = (*it)[QStringLiteral("path")];
    const QFileInfo folder(path);
    if (!folder.exists() && !folder.isSymLink()) {
      // Nothing left on disk to delete.
    } else if (emoInside(path, root)) {
      QDir(path).removeRecursively();
    } else {
      Log::w(QStringLiteral("表情包目录不在表情目录内，未删除: ") + path);
    }
    list.erase(it);
    break;
  }
  emoWriteEmotions(list);
  co_return;
}

QCoro::Task<void> EmotionUtil::loadSpecialExtEmot(QString name, QString pkgId, QString directory) {
  QDir dir(directory);
  if (!dir.exists())
    co_return;
  QString xmlPath;
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
    if (info.filePath().endsWith(QLatin1String(".xml"))) {
      xmlPath = info.filePath();
      break;
    }
  const auto drop = [&] {
    if (emoInside(directory, emotionFolder()))
      QDir(directory).removeRecursively();
  };
  if (xmlPath.isEmpty()) {
    drop();
    co_return;
  }
  pkgIdToName[pkgId] = name;
  QString base = directory;
  if (!base.endsWith(QLatin1Char('/')))
    base += QLatin1Char('/');
  std::shared_ptr<EmotionMap> pkg;
  try {
    const EmotionFileUtil file(base, QFileInfo(xmlPath).fileName());
    pkg = co_await file.getExtEmotionMap();
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("读取表情包失败 ") + pkgId + QStringLiteral(": ") +
           QString::fromUtf8(e.what()));
  }
  if (!pkg) {
    drop();
    co_return;
  }
  emoPutExt(extEmotions, name, pkg);
  co_await putEmotions(name, pkgId, base, xmlPath);
}

QCoro::Task<std::vector<std::shared_ptr<EmotionMap>>> EmotionUtil::getLocalEmotions() {
  auto def = co_await getDefaultEmotion();
  auto ip = co_await getDefaultNewIPEmotion();
  auto favor = co_await getFavorEmotion(false);
  auto ext = co_await getExtEmotionsMap(false);
  std::vector<std::shared_ptr<EmotionMap>> out;
  for (const auto& p : {favor, ip, def})
    if (p)
      out.push_back(p);
  for (const auto& [name, p] : ext)
    out.push_back(p);
  co_return out;
}

bool EmotionUtil::isFavoriteEmotion(const QString& pkgId) {
  return idMatches(pkgId, QStringLiteral("favorite"));
}

std::shared_ptr<EmotionEntity> EmotionUtil::getEmotionByShortCut(const QString& shortcut,
                                                                 const QString& pkgId) {
  if (!pkgId.isEmpty()) {
    if (defaultEmotion && idMatches(defaultEmotion->pkgId, pkgId)) {
      auto e = defaultEmotion->getEntity(shortcut);
      if (e)
        e->isSmall = true;
      return e;
    }
    if (defaultNewIPEmotion && idMatches(defaultNewIPEmotion->pkgId, pkgId))
      return defaultNewIPEmotion->getEntity(shortcut);
    auto name = pkgIdToName.find(pkgId);
    if (name == pkgIdToName.end())
      return nullptr;
    for (const auto& [k, p] : extEmotions)
      if (k == name->second) {
        auto e = p->getEntity(shortcut);
        if (e)
          e->isSmall = p->showAll == 1;
        return e;
      }
    return nullptr;
  }
  if (defaultEmotion)
    if (auto e = defaultEmotion->getEntity(shortcut)) {
      e->isSmall = true;
      return e;
    }
  for (const auto& [k, p] : extEmotions)
    if (auto e = p->getEntity(shortcut)) {
      e->isSmall = p->showAll == 1;
      return e;
    }
  return nullptr;
}

void EmotionUtil::install(const Registry* registry) {
  emoRegistry = registry;
}

bool EmotionUtil::isExistsEmotion(const QString& shortcut, const std::optional<QString>& package) {
  if (emoRegistry)
    return emoRegistry->isExistsEmotion(shortcut, package);
  const QString pkgId = package.value_or(QString());
  if (!pkgId.isEmpty()) {
    if (defaultEmotion && idMatches(defaultEmotion->pkgId, pkgId))
      return defaultEmotion->containKey(shortcut);
    if (defaultNewIPEmotion && idMatches(defaultNewIPEmotion->pkgId, pkgId))
      return defaultNewIPEmotion->containKey(shortcut);
    auto name = pkgIdToName.find(pkgId);
    if (name == pkgIdToName.end())
      return false;
    for (const auto& [k, p] : extEmotions)
      if (k == name->second)
        return p->containKey(shortcut);
    return false;
  }
  if (defaultEmotion && defaultEmotion->containKey(shortcut))
    return true;
  for (const auto& [k, p] : extEmotions)
    if (p->containKey(shortcut))
      return true;
  return false;
}

QString EmotionUtil::getEmotionMessageByPkgShortcut(const QString& pkgId, const QString& shortcut) {
  return emotionStartFlag + pkgId + emotionSeparator + shortcut + emotionEndFlag;
}
