#include "utils/zxing_scanner/scan_image.h"

#include "utils/zxing_scanner/utils.h"

#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace zxing_scanner {

std::optional<QStringList> scanImageNow(const QByteArray& encoded) {
  QImage image;
  if (!image.loadFromData(encoded))
    return std::nullopt;
  return scanPictureNow(image);
}

std::optional<QStringList> scanPictureNow(QImage image) {
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull())
    return std::nullopt;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(image.width()) * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = image.constScanLine(y);
    rgba.insert(rgba.end(), row, row + image.width() * 4);
  }
  const std::vector<std::string> texts = decodeRgba(rgba, image.width(), image.height());
  if (texts.empty())
    return std::nullopt;
  QStringList out;
  for (const std::string& t : texts)
    out << QString::fromStdString(t);
  return out;
}

QCoro::Task<std::optional<QStringList>> scanImage(QByteArray encoded) {
  // The worker gets its own copy of the bytes and hands back plain texts.
  QFuture<std::optional<QStringList>> future =
      QtConcurrent::run([bytes = encoded]() { return scanImageNow(bytes); });
  std::optional<QStringList> result = co_await future;
  co_return result;
}

QCoro::Task<std::optional<QStringList>> scanPicture(QImage picture) {
  // QImage shares its pixels on copy; the worker gets a deep copy of its own.
  picture.detach();
  QFuture<std::optional<QStringList>> future =
      QtConcurrent::run([image = std::move(picture)]() { return scanPictureNow(image); });
  std::optional<QStringList> result = co_await future;
  co_return result;
}

}  // namespace zxing_scanner
