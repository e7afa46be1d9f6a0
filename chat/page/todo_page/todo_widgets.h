// The pieces of the workbench page's screen: an entry's cell with its marker,
// and the wrapping grid whose cells can be dragged into a new order.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPropertyAnimation;

namespace platform::async {
class Timer;
}

// The sign at an entry icon's upper right corner.
class TodoMarker : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { none, add, remove, badge };
  explicit TodoMarker(QWidget* parent = nullptr);
  void setMarker(Kind kind, const QString& text = {}, QColor colour = {});
  Kind kind() const { return kind_; }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Kind kind_ = Kind::none;
  QString text_;
  QColor colour_;
};

// One entry: the icon with its marker over the name. A tap and a long press
// are reported; a long press swallows the release that ends it.
class TodoEntryCell : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 84;
  static constexpr int kIconSide = 40;
  static constexpr std::int64_t kLongPressMs = 500;

  TodoEntryCell(int width, QWidget* icon, const QString& name, QWidget* parent = nullptr);
  ~TodoEntryCell() override;
  TodoMarker* marker() const { return marker_; }
  QString name() const { return name_; }

  std::function<void()> onTap;
  std::function<void()> onLongPress;  // none: no long press

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TodoMarker* marker_ = nullptr;
  QString name_;
  std::unique_ptr<platform::async::Timer> longPress_;  // on the client's clock
  bool pressed_ = false;
  bool longPressed_ = false;
  QPoint pressAt_;
};

// Cells in rows of `columns`, wrapping. While reorderable, a cell follows the
// pointer as soon as it is dragged (no long press first), the others move
// aside, and the drop reports where the dragged cell left and landed.
class ReorderableWrap : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMoveAsideMs = 200;

  ReorderableWrap(int columns, int cellWidth, int cellHeight, QWidget* parent = nullptr);
  void addCell(QWidget* cell);
  void setReorderable(bool on) { reorderable_ = on; }
  bool reorderable() const { return reorderable_; }
  bool dragging() const { return dragged_ >= 0; }
  const std::vector<QWidget*>& cells() const { return cells_; }
  // The slot (in order) under a point of this widget.
  int slotAt(QPoint at) const;
  QPoint slotPosition(int slot) const;

  std::function<void(int from, int to)> onReorder;
  std::function<void()> onDragEnd;  // after every drop, moved or not

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutCells(int draggedSlot, bool animate);
  void moveCell(QWidget* cell, QPoint to, bool animate);

  int columns_;
  int cellWidth_;
  int cellHeight_;
  bool reorderable_ = false;
  std::vector<QWidget*> cells_;
  int pressed_ = -1;  // the cell pressed, until the drag starts or the button is released
  int dragged_ = -1;
  int target_ = -1;
  QPoint grabOffset_;
  QPoint pressAt_;
  std::vector<QPointer<QPropertyAnimation>> animations_;
};
