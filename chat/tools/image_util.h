// Image helpers of the chat client.
#pragma once

#include <QByteArray>

#include <optional>

class ImageUtil {
 public:
  // The rectangle (x, y, w, h) of raw RGBA pixels of width x height, as a
  // JPEG at quality 100 (cut to the image); none when the pixels are short or
  // the rectangle holds nothing of the image.
  static std::optional<QByteArray>
  crop(const QByteArray& rgba, int imageWidth, int imageHeight, int x, int y, int w, int h);
};
