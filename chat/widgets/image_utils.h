// Asset images: names to asset paths, and the images themselves (kept as the
// application's resources under ":/assets/images/").
#pragma once

#include <QImage>
#include <QString>

enum class ImageFormat { png };

struct ImageFormatExtension {
  // The file extension of the format: "png" for png.
  static QString value(ImageFormat format);
};

class ImageUtils {
 public:
  // The name unchanged when it begins "assets/"; else "assets/images/" + name + ".png".
  static QString getImgPath(const QString& name, ImageFormat format = ImageFormat::png);
  // The asset at an asset path; a null image when there is none.
  static QImage loadAsset(const QString& assetPath, int cacheWidth = 0);
  // A file's image (any format Qt's plug-ins read, webp included), decoded at
  // `cacheWidth` when given; a null image when it cannot be read.
  static QImage loadFile(const QString& path, int cacheWidth = 0);
};
