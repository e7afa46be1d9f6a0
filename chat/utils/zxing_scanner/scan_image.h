// Every barcode in an encoded picture, decoded in a worker: the picture's
// pixels in, the texts out, nothing shared with the event loop.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace zxing_scanner {

// The texts of the codes found, none when the bytes are no picture or hold no code.
QCoro::Task<std::optional<QStringList>> scanImage(QByteArray encoded);
// The same at once on the calling thread (the worker's own body).
std::optional<QStringList> scanImageNow(const QByteArray& encoded);
// The codes of a decoded picture (a camera frame), in a worker, and at once.
QCoro::Task<std::optional<QStringList>> scanPicture(QImage picture);
std::optional<QStringList> scanPictureNow(QImage picture);

}  // namespace zxing_scanner
