#include "widgets/qr_code_view.h"

#include <QPainter>

#include <qrcodegen.hpp>

#include <algorithm>

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrCodeView::setData(const QString& data) {
  if (data == data_)
    return;
  data_ = data;
  update();
}

QImage QrCodeView::render(const QString& data, int side, int quiet) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  if (data.isEmpty() || side <= 0)
    return image;
  const qrcodegen::QrCode code =
      qrcodegen::QrCode::encodeText(data.toUtf8().constData(), qrcodegen::QrCode::Ecc::LOW);
  const int n = code.getSize() + 2 * quiet;
  // Whole pixels per module, the code centred: modules of one size read back
  // reliably; the few pixels left over stay white.
  const int module = std::max(1, side / n);
  const int offset = (side - module * n) / 2 + quiet * module;
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  for (int y = 0; y < code.getSize(); ++y)
    for (int x = 0; x < code.getSize(); ++x)
      if (code.getModule(x, y))
        p.drawRect(offset + x * module, offset + y * module, module, module);
  return image;
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int side = std::min(width(), height());
  p.fillRect(rect(), Qt::white);
  p.drawImage(0, 0, render(data_, side));
}
