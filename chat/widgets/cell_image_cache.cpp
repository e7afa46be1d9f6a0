#include "widgets/cell_image_cache.h"

#include "platform/async/spawn.h"
#include "widgets/load_image.h"

#include <QFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace {

QString cellKey(const QString& address, QSize size) {
  return address + QLatin1Char('#') + QString::number(size.width()) + QLatin1Char('x') +
         QString::number(size.height());
}

}  // namespace

CellImageCache& CellImageCache::instance() {
  static CellImageCache* cache = new CellImageCache();
  return *cache;
}

CellImageCache::CellImageCache() : images_(std::make_unique<LruMap<QString, QImage>>(600)) {}

void CellImageCache::clear() {
  images_ = std::make_unique<LruMap<QString, QImage>>(600);
  failed_.clear();
}

QImage CellImageCache::decodeCover(const QString& path, QSize size) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  if (size.isEmpty())
    return QImage();
  if (natural.isValid() && !natural.isEmpty()) {
    // Read just large enough to cover the cell: the reader scales while decoding.
    const double s =
        std::max(double(size.width()) / natural.width(), double(size.height()) / natural.height());
    if (s < 1.0)
      reader.setScaledSize(QSize(std::max(1, int(std::ceil(natural.width() * s))),
                                 std::max(1, int(std::ceil(natural.height() * s)))));
  }
  QImage read = reader.read();
  if (read.isNull())
    return QImage();
  const QImage scaled = read.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QRect crop((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                   size.width(), size.height());
  return scaled.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage CellImageCache::image(const QString& address, QSize size) {
  if (address.isEmpty() || size.isEmpty())
    return QImage();
  const QString key = cellKey(address, size);
  if (auto hit = images_->get(key))
    return *hit;
  if (pending_.count(key) || failed_.count(key))
    return QImage();
  pending_.insert(key);
  platform::async::spawn([this, address, size, key]() -> QCoro::Task<void> {
    QString file = address;
    if (address.startsWith(QLatin1String("http"))) {
      try {
        QCoro::Task<QString> fetch = ImageCacheManager::defaultManager().getFile(address, nullptr);
        file = co_await std::move(fetch);
      } catch (const std::exception&) {
        file.clear();
      }
    }
    QImage decoded;
    if (!file.isEmpty()) {
      QFuture<QImage> future = QtConcurrent::run([file, size] { return decodeCover(file, size); });
      decoded = co_await future;
    }
    pending_.erase(key);
    if (decoded.isNull()) {
      failed_.insert(key);
      co_return;
    }
    ++decodes_;
    images_->put(key, std::move(decoded));
    emit ready(address);
  });
  return QImage();
}
