#include "page/todo_page/todo_widgets.h"

#include "platform/async/clock.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>

TodoMarker::TodoMarker(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void TodoMarker::setMarker(Kind kind, const QString& text, QColor colour) {
  kind_ = kind;
  text_ = kind == Kind::badge ? text : QString();
  colour_ = colour;
  if (kind == Kind::badge) {
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    setFont(f);
    setFixedSize(std::max(16, QFontMetrics(f).horizontalAdvance(text_) + 10), 16);
  } else {
    setFixedSize(16, 16);
  }
  setVisible(kind != Kind::none);
  update();
}

void TodoMarker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour_);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (kind_ == Kind::badge) {
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text_);
    return;
  }
  p.drawEllipse(box);
  QPen bar(Qt::white, 2);
  bar.setCapStyle(Qt::RoundCap);
  p.setPen(bar);
  const QPointF c = box.center();
  p.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 4, c.y()));
  if (kind_ == Kind::add)
    p.drawLine(QPointF(c.x(), c.y() - 4), QPointF(c.x(), c.y() + 4));
}

TodoEntryCell::TodoEntryCell(int width, QWidget* icon, const QString& name, QWidget* parent)
    : QWidget(parent), name_(name), longPress_(std::make_unique<platform::async::Timer>()) {
  setFixedSize(width, kHeight);
  setCursor(Qt::PointingHandCursor);
  const int iconX = (width - kIconSide) / 2;
  icon->setParent(this);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  icon->setFixedSize(kIconSide, kIconSide);
  icon->move(iconX, 12);
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("todoEntryName"));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont f = label->font();
  f.setPixelSize(12);
  label->setFont(f);
  label->setStyleSheet(QStringLiteral("color:#333333"));
  const int textWidth = std::max(1, width - 8);
  label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, textWidth));
  label->setGeometry(4, 12 + kIconSide + 8, textWidth, label->fontMetrics().height() + 2);
  marker_ = new TodoMarker(this);
  marker_->setObjectName(QStringLiteral("todoMarker"));
}

TodoEntryCell::~TodoEntryCell() = default;

void TodoEntryCell::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  longPressed_ = false;
  pressAt_ = e->position().toPoint();
  if (onLongPress) {
    longPress_->start(kLongPressMs, [this] {
      pressed_ = false;
      longPressed_ = true;
      // May rebuild the page: nothing of this cell is touched after the call.
      auto call = onLongPress;
      call();
    });
  }
}

void TodoEntryCell::mouseMoveEvent(QMouseEvent* e) {
  if (pressed_ &&
      (e->position().toPoint() - pressAt_).manhattanLength() > QApplication::startDragDistance())
    longPress_->stop();
}

void TodoEntryCell::mouseReleaseEvent(QMouseEvent* e) {
  longPress_->stop();
  const bool tap = pressed_ && !longPressed_ && e->button() == Qt::LeftButton &&
                   rect().contains(e->position().toPoint());
  pressed_ = false;
  longPressed_ = false;
  if (tap && onTap) {
    auto call = onTap;
    call();
  }
}

ReorderableWrap::ReorderableWrap(int columns, int cellWidth, int cellHeight, QWidget* parent)
    : QWidget(parent),
      columns_(std::max(1, columns)),
      cellWidth_(cellWidth),
      cellHeight_(cellHeight) {
  setFixedHeight(0);
  setMinimumWidth(columns_ * cellWidth_);
}

void ReorderableWrap::addCell(QWidget* cell) {
  cell->setParent(this);
  cell->installEventFilter(this);
  cells_.push_back(cell);
  animations_.emplace_back();
  cell->move(slotPosition(int(cells_.size()) - 1));
  const int rows = (int(cells_.size()) + columns_ - 1) / columns_;
  setFixedHeight(rows * cellHeight_);
}

QPoint ReorderableWrap::slotPosition(int slot) const {
  return QPoint((slot % columns_) * cellWidth_, (slot / columns_) * cellHeight_);
}

int ReorderableWrap::slotAt(QPoint at) const {
  if (cells_.empty())
    return -1;
  const int column = std::clamp(at.x() / std::max(1, cellWidth_), 0, columns_ - 1);
  const int row = std::max(0, at.y() / std::max(1, cellHeight_));
  return std::clamp(row * columns_ + column, 0, int(cells_.size()) - 1);
}

void ReorderableWrap::moveCell(QWidget* cell, QPoint to, bool animate) {
  const auto index = std::size_t(std::find(cells_.begin(), cells_.end(), cell) - cells_.begin());
  if (index < animations_.size() && animations_[index])
    animations_[index]->stop();
  if (!animate || cell->pos() == to) {
    cell->move(to);
    return;
  }
  auto* a = new QPropertyAnimation(cell, "pos", cell);
  a->setDuration(kMoveAsideMs);
  a->setEndValue(to);
  animations_[index] = a;
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReorderableWrap::layoutCells(int draggedSlot, bool animate) {
  std::vector<QWidget*> order;
  for (int i = 0; i < int(cells_.size()); ++i)
    if (i != dragged_)
      order.push_back(cells_[std::size_t(i)]);
  if (dragged_ >= 0)
    order.insert(order.begin() + std::clamp(draggedSlot, 0, int(order.size())),
                 cells_[std::size_t(dragged_)]);
  for (int slot = 0; slot < int(order.size()); ++slot)
    if (order[std::size_t(slot)] != (dragged_ >= 0 ? cells_[std::size_t(dragged_)] : nullptr))
      moveCell(order[std::size_t(slot)], slotPosition(slot), animate);
}

bool ReorderableWrap::eventFilter(QObject* watched, QEvent* event) {
  auto* cell = qobject_cast<QWidget*>(watched);
  const auto it = std::find(cells_.begin(), cells_.end(), cell);
  if (!reorderable_ || it == cells_.end())
    return QWidget::eventFilter(watched, event);
  const int index = int(it - cells_.begin());
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        pressed_ = index;
        pressAt_ = mapFromGlobal(e->globalPosition().toPoint());
      }
      return false;  // a press without a drag stays the cell's tap
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (pressed_ < 0 || !(e->buttons() & Qt::LeftButton))
        return false;
      const QPoint at = mapFromGlobal(e->globalPosition().toPoint());
      if (dragged_ < 0) {
        if ((at - pressAt_).manhattanLength() < QApplication::startDragDistance())
          return false;
        dragged_ = pressed_;
        target_ = pressed_;
        grabOffset_ = pressAt_ - cells_[std::size_t(dragged_)]->pos();
        cells_[std::size_t(dragged_)]->raise();
      }
      QWidget* moving = cells_[std::size_t(dragged_)];
      moving->move(at - grabOffset_);
      const int slot = slotAt(moving->geometry().center());
      if (slot != target_) {
        target_ = slot;
        layoutCells(target_, true);
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      pressed_ = -1;
      if (dragged_ < 0)
        return false;
      const int from = dragged_;
      const int to = target_;
      QWidget* moved = cells_[std::size_t(from)];
      cells_.erase(cells_.begin() + from);
      cells_.insert(cells_.begin() + to, moved);
      dragged_ = target_ = -1;
      for (auto& a : animations_)
        if (a)
          a->stop();
      layoutCells(-1, false);
      if (from != to && onReorder)
        onReorder(from, to);
      if (onDragEnd)
        onDragEnd();
      return true;  // the drop is no tap
    }
    default:
      return false;
  }
}
