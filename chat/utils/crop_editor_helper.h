// What the crop view's editor holds for the crop: the crop rectangle (in the
// picture's pixels), the rotation in whole degrees and the encoded picture,
// and the cropping of those into new picture bytes.
#pragma once

#include <QByteArray>
#include <QRect>

#include <optional>

struct CropEditorState {
  QRect cropRect;
  int rotateAngle = 0;
  QByteArray rawImageData;
  QSize imageSize;
  bool needCrop() const { return cropRect.isValid() && cropRect != QRect(QPoint(0, 0), imageSize); }
  bool needRotate() const { return rotateAngle % 360 != 0; }
};

// The picture clipped to the crop rectangle (when a crop is needed), then
// turned by the angle (when there is one), as JPEG bytes; none when the
// picture cannot be read or the rectangle holds nothing of it.
std::optional<QByteArray> cropImageDataWithNativeLibrary(const CropEditorState& editor);
