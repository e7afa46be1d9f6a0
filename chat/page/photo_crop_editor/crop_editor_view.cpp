#include "page/photo_crop_editor/crop_editor_view.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

CropEditorView::CropEditorView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("photoCropEditorView"));
  setMinimumSize(120, 120);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

bool CropEditorView::load(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return false;
  raw_ = f.readAll();
  image_ = QImage::fromData(raw_);
  zoom_ = 1.0;
  rotation_ = 0;
  if (image_.isNull()) {
    crop_ = QRectF();
    return false;
  }
  const double side = std::min(image_.width(), image_.height());
  crop_ = QRectF((image_.width() - side) / 2, (image_.height() - side) / 2, side, side);
  update();
  return true;
}

CropEditorState CropEditorView::editorState() const {
  CropEditorState s;
  s.rawImageData = raw_;
  s.imageSize = image_.size();
  s.cropRect = crop_.toAlignedRect().intersected(image_.rect());
  // Rounding may leave one side a pixel longer: the result stays square.
  const int side = std::min(s.cropRect.width(), s.cropRect.height());
  s.cropRect.setSize(QSize(side, side));
  s.rotateAngle = rotation_;
  return s;
}

void CropEditorView::setCropRect(const QRectF& r) {
  crop_ = clampSquare(r);
  update();
}

void CropEditorView::setZoom(double z) {
  zoom_ = std::clamp(z, 1.0, kMaxZoom);
  update();
}

double CropEditorView::scale() const {
  if (image_.isNull())
    return 1.0;
  const QSizeF area(std::max(1, width() - 2 * kSpace), std::max(1, height() - 2 * kSpace));
  return std::min(area.width() / image_.width(), area.height() / image_.height()) * zoom_;
}

// The picture point at the view's centre: the picture's centre, or the
// frame's once zoomed in.
QPointF CropEditorView::focus() const {
  return zoom_ > 1.0 ? crop_.center() : QRectF(image_.rect()).center();
}

QPointF CropEditorView::toView(const QPointF& p) const {
  return QRectF(rect()).center() + (p - focus()) * scale();
}

QPointF CropEditorView::toImage(const QPointF& v) const {
  return focus() + (v - QRectF(rect()).center()) / scale();
}

QRectF CropEditorView::clampSquare(QRectF r) const {
  const QRectF bounds(image_.rect());
  double side = std::min({r.width(), r.height(), bounds.width(), bounds.height()});
  side = std::max(side, std::min(16.0, std::min(bounds.width(), bounds.height())));
  r.setSize(QSizeF(side, side));
  r.moveLeft(std::clamp(r.left(), bounds.left(), bounds.right() - side));
  r.moveTop(std::clamp(r.top(), bounds.top(), bounds.bottom() - side));
  return r;
}

void CropEditorView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (image_.isNull())
    return;
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);  // low filter quality
  const QRectF shown(toView(QPointF(0, 0)), toView(QPointF(image_.width(), image_.height())));
  p.drawImage(shown, image_);
  const QRectF frame(toView(crop_.topLeft()), toView(crop_.bottomRight()));
  // Outside the frame is dimmed.
  QPainterPath outside;
  outside.addRect(QRectF(rect()));
  QPainterPath inside;
  inside.addRect(frame);
  p.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 140));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 0.6));
  p.setBrush(Qt::NoBrush);
  p.drawRect(frame);
  // Corner handles: two bars of 30 x 5 at each corner.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const double l = 30, t = 5;
  struct Corner {
    QPointF at;
    double inX, inY;  // towards the frame's inside
  };
  const Corner corners[] = {{frame.topLeft(), 1, 1},
                            {frame.topRight(), -1, 1},
                            {frame.bottomLeft(), 1, -1},
                            {frame.bottomRight(), -1, -1}};
  for (const Corner& c : corners) {
    const QPointF o = c.at;
    p.drawRect(QRectF(o, QPointF(o.x() + c.inX * l, o.y() - c.inY * t)).normalized());
    p.drawRect(QRectF(o, QPointF(o.x() - c.inX * t, o.y() + c.inY * l)).normalized());
  }
}

void CropEditorView::mousePressEvent(QMouseEvent* e) {
  if (image_.isNull() || e->button() != Qt::LeftButton)
    return;
  const QRectF frame(toView(crop_.topLeft()), toView(crop_.bottomRight()));
  const QPointF pos = e->position();
  const QPointF corners[] = {frame.topLeft(), frame.topRight(), frame.bottomLeft(),
                             frame.bottomRight()};
  const QPointF opposite[] = {crop_.bottomRight(), crop_.bottomLeft(), crop_.topRight(),
                              crop_.topLeft()};
  for (int i = 0; i < 4; ++i) {
    if (std::abs(pos.x() - corners[i].x()) <= kTouch &&
        std::abs(pos.y() - corners[i].y()) <= kTouch) {
      drag_ = Drag::corner;
      anchor_ = opposite[i];
      return;
    }
  }
  if (frame.contains(pos)) {
    drag_ = Drag::move;
    grab_ = toImage(pos);
    grabRect_ = crop_;
  }
}

void CropEditorView::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ == Drag::none)
    return;
  const QPointF at = toImage(e->position());
  if (drag_ == Drag::move) {
    setCropRect(grabRect_.translated(at - grab_));
    return;
  }
  // A square from the fixed corner towards the mouse, inside the picture.
  const double dx = at.x() - anchor_.x(), dy = at.y() - anchor_.y();
  const double sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const double room = std::min(sx < 0 ? anchor_.x() : image_.width() - anchor_.x(),
                               sy < 0 ? anchor_.y() : image_.height() - anchor_.y());
  const double side = std::clamp(std::max(std::abs(dx), std::abs(dy)), 16.0, std::max(16.0, room));
  const QPointF other(anchor_.x() + sx * side, anchor_.y() + sy * side);
  setCropRect(QRectF(anchor_, other).normalized());
}

void CropEditorView::mouseReleaseEvent(QMouseEvent*) {
  drag_ = Drag::none;
}

void CropEditorView::wheelEvent(QWheelEvent* e) {
  const double steps = e->angleDelta().y() / 120.0;
  setZoom(zoom_ * std::pow(1.1, steps));  // zoom speed 1.0
}
