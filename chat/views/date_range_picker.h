// A month view that picks a range of days between a first and a last
// selectable day: the first tap sets the start, the second the end (a day
// before the start starts again). Each change reports the selection.
#pragma once

#include <QCalendarWidget>
#include <QDate>

#include <functional>
#include <vector>

class DateRangePicker : public QCalendarWidget {
 public:
  explicit DateRangePicker(QWidget* parent = nullptr);

  void setLimits(const QDate& first, const QDate& last);
  void clearSelection();
  const QDate& start() const { return start_; }
  const QDate& end() const { return end_; }
  // Picks a day as a tap does.
  void pick(const QDate& day);

  // {start} or {start, end}.
  std::function<void(std::vector<QDate>)> onSelectionChanged;

 protected:
  void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;

 private:
  QDate start_;
  QDate end_;
};
