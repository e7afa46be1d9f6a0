#include "views/split_view.h"

#include "utils/log.h"
#include "views/page_storage.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
class Grip : public QWidget {
 public:
  Grip(SplitView* owner, SplitViewMode mode, QColor color)
      : QWidget(owner), owner_(owner), mode_(mode), color_(color) {
    setObjectName("splitGrip");
    setCursor(mode == SplitViewMode::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_);
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    e->accept();
    const QPointF inOwner = mapTo(owner_, e->position().toPoint());
    owner_->dragTo(mode_ == SplitViewMode::Horizontal ? inOwner.x() : inOwner.y());
  }

 private:
  SplitView* owner_;
  SplitViewMode mode_;
  QColor color_;
};
}  // namespace

SplitView::SplitView(QWidget* firstView,
                     double gripSize,
                     double initialWeight,
                     double positionLimit,
                     QWidget* secondView,
                     SplitViewMode viewMode,
                     Options o,
                     QWidget* parent)
    : QWidget(parent),
      first_(firstView),
      second_(secondView),
      mode_(viewMode),
      gripSize_(gripSize),
      positionLimit_(positionLimit),
      positionLimitMax_(o.positionLimitMax.value_or(20)),
      endPositionLimit_(o.endPositionLimit.value_or(0)),
      weight_(initialWeight),
      prevWeight_(initialWeight),
      onWeightChanged_(std::move(o.onWeightChanged)),
      key_(std::move(o.key)) {
  setObjectName("splitView");
  first_->setParent(this);
  second_->setParent(this);
  grip_ = new Grip(this, mode_, o.gripColor.value_or(QColor::fromRgba(0xFFF2F2F2)));
  if (mode_ == SplitViewMode::Horizontal)
    Log::f(QStringLiteral("界面比例 当前build weight:") + QString::number(initialWeight));
}

SplitView::Layout SplitView::layoutFor(SplitViewMode mode,
                                       QSizeF size,
                                       double p,
                                       double g,
                                       double endLimit) {
  if (mode == SplitViewMode::Horizontal) {
    const double W = size.width(), H = size.height();
    return {QRectF(0, 0, p - g / 2, H), QRectF(p - g / 2, 0, g, H),
            QRectF(p + g / 2, 0, W - (p + g / 2), H)};
  }
  const double W = size.width(), H = size.height();
  p = std::min(p, H - endLimit);
  return {QRectF(0, 0, W, p), QRectF(0, p, W, g), QRectF(0, p + g, W, H - (p + g))};
}

bool SplitView::accepts(SplitViewMode mode,
                        QSizeF size,
                        double q,
                        double limit,
                        double limitMax,
                        double endLimit) {
  if (!(limit < q && q < limitMax))
    return false;
  return mode == SplitViewMode::Horizontal ? q < size.width() - limit
                                           : q < size.height() - endLimit;
}

void SplitView::dragTo(double q) {
  if (mode_ == SplitViewMode::Vertical)
    Log::f(QStringLiteral("%1 %2 %3 %4")
               .arg(q)
               .arg(positionLimit_)
               .arg(positionLimitMax_)
               .arg(height() - positionLimit_));
  if (!accepts(mode_, size(), q, positionLimit_, positionLimitMax_, endPositionLimit_))
    return;
  weight_ = q;
  place();
}

void SplitView::readStorage() {
  storageRead_ = true;
  if (key_.isEmpty())
    return;
  // The position last reported by a view of this key on this page, else the owner's.
  if (auto stored = PageStorageBucket::of(this).readState(key_))
    prevWeight_ = stored->toDouble();
}

void SplitView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange)
    storageRead_ = false;
}

void SplitView::place() {
  if (!storageRead_)
    readStorage();
  if (onWeightChanged_ && weight_ != prevWeight_) {
    prevWeight_ = weight_;
    if (!key_.isEmpty())
      PageStorageBucket::of(this).writeState(key_, weight_);
    onWeightChanged_(weight_);
  }
  const Layout l = layoutFor(mode_, size(), weight_, gripSize_, endPositionLimit_);
  first_->setGeometry(l.first.toRect());
  grip_->setGeometry(l.grip.toRect());
  second_->setGeometry(l.second.toRect());
}

void SplitView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place();
}
