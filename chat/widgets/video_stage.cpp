#include "widgets/video_stage.h"

#include "widgets/video_controller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// The play mark: a white triangle in a dark translucent ring.
class VideoPlayMark : public QWidget {
 public:
  explicit VideoPlayMark(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("video_play"));
    setFixedSize(48, 48);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(QRectF(1, 1, 46, 46));
    QPainterPath tri;
    tri.moveTo(19, 14);
    tri.lineTo(35, 24);
    tri.lineTo(19, 34);
    tri.closeSubpath();
    p.fillPath(tri, Qt::white);
  }
};

}  // namespace

VideoStage::VideoStage(int progressStroke, QWidget* parent)
    : QWidget(parent), playMark_(new VideoPlayMark(this)), stroke_(progressStroke) {
  setObjectName(QStringLiteral("videoStage"));
  refresh();
}

void VideoStage::setController(std::shared_ptr<VideoController> controller) {
  if (controller_ == controller)
    return refresh();
  if (controller_)
    disconnect(controller_.get(), nullptr, this, nullptr);
  controller_ = std::move(controller);
  if (controller_) {
    connect(controller_.get(), &VideoController::frameChanged, this, qOverload<>(&QWidget::update));
    connect(controller_.get(), &VideoController::valueChanged, this, [this] { refresh(); });
  }
  refresh();
}

bool VideoStage::showsProgress() const {
  return !controller_ || !controller_->value().isInitialized;
}

bool VideoStage::showsPlayMark() const {
  return !controller_ || !controller_->value().isPlaying;
}

QRect VideoStage::pictureRect() const {
  if (showsProgress())
    return QRect();
  const double ratio = controller_->value().aspectRatio();
  QSizeF box(width(), width() / ratio);
  if (box.height() > height())
    box = QSizeF(height() * ratio, height());
  return QRect(QPoint(static_cast<int>((width() - box.width()) / 2),
                      static_cast<int>((height() - box.height()) / 2)),
               box.toSize());
}

void VideoStage::refresh() {
  playMark_->setVisible(showsPlayMark());
  playMark_->move((width() - 48) / 2, (height() - 48) / 2);
  if (showsProgress() && !spinTimer_)
    spinTimer_ = startTimer(50);
  else if (!showsProgress() && spinTimer_) {
    killTimer(spinTimer_);
    spinTimer_ = 0;
  }
  update();
}

void VideoStage::timerEvent(QTimerEvent*) {
  spin_ = (spin_ + 30) % 360;
  update();
}

void VideoStage::paintEvent(QPaintEvent*) {
  playMark_->move((width() - 48) / 2, (height() - 48) / 2);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (showsProgress()) {
    p.setPen(QPen(QColor(0xFF2196F3), stroke_, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring(width() / 2.0 - 18, height() / 2.0 - 18, 36, 36);
    p.drawArc(ring, -spin_ * 16, 270 * 16);
    return;
  }
  const QImage& frame = controller_->currentFrame();
  if (!frame.isNull())
    p.drawImage(pictureRect(), frame);
}

void VideoStage::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !controller_ || !controller_->value().isInitialized)
    return;
  if (controller_->value().isPlaying)
    controller_->pause();
  else
    controller_->play();
  if (onToggled)
    onToggled();
}
