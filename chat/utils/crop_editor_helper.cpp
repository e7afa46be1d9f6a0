#include "utils/crop_editor_helper.h"

#include "utils/log.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTransform>

std::optional<QByteArray> cropImageDataWithNativeLibrary(const CropEditorState& editor) {
  Log::f("native library start cropping");
  QElapsedTimer timer;
  timer.start();
  QImage image = QImage::fromData(editor.rawImageData);
  if (image.isNull())
    return std::nullopt;
  if (editor.needCrop()) {
    const QRect clip = editor.cropRect.intersected(image.rect());
    if (clip.isEmpty())
      return std::nullopt;
    image = image.copy(clip);
  }
  if (editor.needRotate())
    image = image.transformed(QTransform().rotate(editor.rotateAngle), Qt::SmoothTransformation);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 95))
    return std::nullopt;
  Log::f(QString::number(timer.elapsed()) + QStringLiteral(" ：total time"));
  return out;
}
