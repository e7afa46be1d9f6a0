#include "widgets/water_mark_widget.h"

#include <QPainter>

#include <algorithm>
#include <numbers>

Watarmark::Watarmark(int columnCount, int, QString text, TextStyle textStyle, QWidget* parent)
    : QWidget(parent),
      columns_(std::max(1, columnCount)),
      text_(std::move(text)),
      style_(textStyle) {
  setObjectName("watermark");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  style_.applyTo(this);
}

std::vector<QPointF> Watarmark::cellCentres(QSizeF size, int columnCount) {
  std::vector<QPointF> out;
  const int cols = std::max(1, columnCount);
  const double cw = size.width() / cols, rh = size.height() / kRows;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < cols; ++c)
      out.emplace_back(cw * (c + 0.5), rh * (r + 0.5));
  return out;
}

void Watarmark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(palette().color(QPalette::WindowText));
  const QFontMetricsF fm(font());
  const double w = fm.horizontalAdvance(text_), h = fm.height();
  for (const QPointF& c : cellCentres(size(), columns_)) {
    p.save();
    p.translate(c);
    p.rotate(kAngle * 180 / std::numbers::pi);
    p.drawText(QRectF(-w / 2, -h / 2, w, h), Qt::AlignCenter, text_);
    p.restore();
  }
}
