// The window's cache of downloaded files, keyed by their address: one file per
// address (named by the address's MD5) in the user's cache folder.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

class FileCache {
 public:
  static FileCache& instance();

  // The cache folder ("ZORVI_FILE_CACHE_DIR", else the user's cache location).
  QString directory() const;
  void setDirectory(const QString& dir);

  // Where the file of `url` is (or would be) kept.
  QString pathFor(const QString& url) const;
  // Whether the file of `url` is in the cache.
  bool contains(const QString& url) const;
  // Downloads `url` into the cache; the cached path, or empty on failure.
  QCoro::Task<QString> fetch(QString url);

 private:
  FileCache() = default;
  QString dir_;
};
