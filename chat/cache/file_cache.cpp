#include "cache/file_cache.h"

#include "tools/dio_manager.h"
#include "tools/one_shot.h"
#include "utils/log.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>

FileCache& FileCache::instance() {
  static FileCache cache;
  return cache;
}

QString FileCache::directory() const {
  if (!dir_.isEmpty())
    return dir_;
  const QByteArray env = qgetenv("ZORVI_FILE_CACHE_DIR");
  if (!env.isEmpty())
    return QString::fromUtf8(env);
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/file_cache";
}

void FileCache::setDirectory(const QString& dir) {
  dir_ = dir;
}

QString FileCache::pathFor(const QString& url) const {
  const QString key =
      QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
  return directory() + "/" + key;
}

bool FileCache::contains(const QString& url) const {
  return QFileInfo(pathFor(url)).isFile();
}

QCoro::Task<QString> FileCache::fetch(QString url) {
  OneShot<QString> done;
  DioManager::instance().downloadFile(
      url, pathFor(url), nullptr, nullptr,
      [done](int code, const QString& message) {
        Log::w(QStringLiteral("缓存文件下载失败 code:") + QString::number(code) + " " + message);
        done.set(QString());
      },
      {}, [done](const QString& path) { done.set(path); });
  co_return co_await done;
}
