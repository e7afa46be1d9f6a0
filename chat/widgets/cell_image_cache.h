// Pictures of painted list cells: the image cache's file of an address (or a
// local file), decoded at the size of its cell in a worker that shares no
// memory with the window's loop (a path and a size in, a QImage out). Decoded
// cells are kept in memory by address and size; a cell asks again while its
// picture is missing and is told when it arrives.
#pragma once

#include "cache/lru_map.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <set>
#include <utility>

class CellImageCache : public QObject {
  Q_OBJECT
 public:
  static CellImageCache& instance();

  // The picture of `address` covering `size` (device pixels), when decoded;
  // otherwise starts loading it (once per address and size) and gives null.
  QImage image(const QString& address, QSize size);
  // Reads `path` scaled and cropped to cover `size`; null when unreadable.
  static QImage decodeCover(const QString& path, QSize size);
  // Pictures decoded so far (for tests and benchmarks).
  int decodes() const { return decodes_; }
  void clear();

 signals:
  void ready(const QString& address);

 private:
  CellImageCache();
  std::unique_ptr<LruMap<QString, QImage>> images_;
  std::set<QString> pending_;
  std::set<QString> failed_;
  int decodes_ = 0;
};
