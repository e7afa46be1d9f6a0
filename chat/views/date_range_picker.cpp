#include "views/date_range_picker.h"

#include <QPainter>

DateRangePicker::DateRangePicker(QWidget* parent) : QCalendarWidget(parent) {
  setObjectName(QStringLiteral("dateRangePicker"));
  setGridVisible(false);
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  connect(this, &QCalendarWidget::clicked, this, [this](QDate d) { pick(d); });
}

void DateRangePicker::setLimits(const QDate& first, const QDate& last) {
  setDateRange(first, last);
}

void DateRangePicker::clearSelection() {
  start_ = QDate();
  end_ = QDate();
  updateCells();
}

void DateRangePicker::pick(const QDate& day) {
  if (!day.isValid() || day < minimumDate() || day > maximumDate())
    return;
  if (!start_.isValid() || end_.isValid() || day < start_) {
    start_ = day;
    end_ = QDate();
  } else {
    end_ = day;
  }
  updateCells();
  if (!onSelectionChanged)
    return;
  if (end_.isValid())
    onSelectionChanged({start_, end_});
  else
    onSelectionChanged({start_});
}

void DateRangePicker::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
  const bool inRange =
      start_.isValid() && (date == start_ || (end_.isValid() && date >= start_ && date <= end_));
  if (!inRange) {
    QCalendarWidget::paintCell(painter, rect, date);
    return;
  }
  painter->save();
  painter->fillRect(rect, QColor(0x1E, 0x88, 0xE5, 40));
  QFont f = painter->font();
  f.setBold(true);
  painter->setFont(f);
  painter->setPen(QColor(0x1E, 0x88, 0xE5));
  painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
  painter->restore();
}
