#include "widgets/image_utils.h"

#include <QImageReader>

QString ImageFormatExtension::value(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      break;
  }
  return QStringLiteral("png");
}

QString ImageUtils::getImgPath(const QString& name, ImageFormat format) {
  if (name.startsWith(QLatin1String("assets/")))
    return name;
  return QStringLiteral("assets/images/") + name + QLatin1Char('.') +
         ImageFormatExtension::value(format);
}

QImage ImageUtils::loadFile(const QString& path, int cacheWidth) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (cacheWidth > 0) {
    const QSize full = reader.size();
    if (full.isValid() && full.width() > cacheWidth)
      reader.setScaledSize(QSize(cacheWidth, qMax(1, full.height() * cacheWidth / full.width())));
  }
  return reader.read();
}

QImage ImageUtils::loadAsset(const QString& assetPath, int cacheWidth) {
  return loadFile(QStringLiteral(":/") + assetPath, cacheWidth);
}
