#include "tools/image_util.h"

#include <QBuffer>
#include <QImage>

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
