// Image helpers of the chat client.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class ImageUtil {
 public:
  // The rectangle (x, y, w, h) of raw RGBA pixels of width x height, as a
  // JPEG at quality 100 (cut to the image); none when the pixels are short or
  // the rectangle holds nothing of the image.
  static std::optional<QByteArray>
  crop(const QByteArray& rgba, int imageWidth, int imageHeight, int x, int y, int w, int h);
  // The encoded image scaled to width x height (nearest neighbour, its
  // orientation applied) as a JPEG "resized_image_<n>.jpg" in the temporary
  // image folder; the same key gives its first path again without decoding.
  // None for bytes that do not decode (nothing cached then).
  static std::optional<QString> resizeImage(const QByteArray& bytes,
                                            double width,
                                            double height,
                                            const QString& key);
};
