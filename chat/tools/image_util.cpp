#include "tools/image_util.h"

#include "cache/cache_data.h"
#include "tools/file_util.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

std::optional<QByteArray> ImageUtil::crop(const QByteArray& rgba,
                                          int imageWidth,
                                          int imageHeight,
                                          int x,
                                          int y,
                                          int w,
                                          int h) {
  QImage image;
  if (imageWidth > 0 && imageHeight > 0 &&
      rgba.size() >= static_cast<qsizetype>(imageWidth) * imageHeight * 4)
    image = QImage(reinterpret_cast<const uchar*>(rgba.constData()), imageWidth, imageHeight,
                   imageWidth * 4, QImage::Format_RGBA8888);
  std::printf(
      "capture onPressed src size = %d %d imageWidth = %d imageHeight = %d x = %d y = %d w = %d "
      "h = %d \n",
      image.width(), image.height(), imageWidth, imageHeight, x, y, w, h);
  std::fflush(stdout);
  // Only what lies on the image: a copy would pad the rest with black.
  const QRect wanted = QRect(x, y, w, h).intersected(image.rect());
  if (image.isNull() || wanted.isEmpty())
    return std::nullopt;
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!image.copy(wanted).convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", 100))
    return std::nullopt;
  return jpeg;
}

std::optional<QString> ImageUtil::resizeImage(const QByteArray& bytes,
                                              double width,
                                              double height,
                                              const QString& key) {
  if (const std::optional<QString> cached = CacheData::resizeImage.get(key))
    return cached;
  QBuffer source;
  source.setData(bytes);
  source.open(QIODevice::ReadOnly);
  QImageReader reader(&source);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (image.isNull() || w <= 0 || h <= 0)
    return std::nullopt;
  QImage scaled = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  // A JPEG has no transparency: see-through parts become the white of the page
  // it is shown on, not black.
  if (scaled.hasAlphaChannel()) {
    QImage flat(scaled.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, scaled);
    painter.end();
    scaled = flat;
  }
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  if (!scaled.save(&out, "JPG", 100))
    return std::nullopt;
  // A free name: a resized file never replaces an earlier one.
  const QDir folder(FileUtil::getTempImageFilePath());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const QString path = folder.filePath(
        QStringLiteral("resized_image_%1.jpg").arg(QRandomGenerator::global()->bounded(1000000)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      continue;
    if (file.write(jpeg) != jpeg.size() || !file.flush())
      return std::nullopt;
    CacheData::resizeImage.put(key, path);
    return path;
  }
  return std::nullopt;
}
