// The tiled text watermark over the message list and the forward view: four
// rows of texts rising to the right; clicks pass through it.
#pragma once

#include "widgets/text_style.h"

#include <QString>
#include <QWidget>

class Watarmark : public QWidget {
 public:
  static constexpr int kRows = 4;  // every caller passes 4, and 4 are drawn
  Watarmark(int columnCount,
            int rowCount,
            QString text,
            TextStyle textStyle,
            QWidget* parent = nullptr);

  // The centres of the cells in a view of `size`, row by row.
  static std::vector<QPointF> cellCentres(QSizeF size, int columnCount);
  // The rotation of each text: -pi/8.
  static constexpr double kAngle = -3.14159265358979323846 / 8;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int columns_;
  QString text_;
  TextStyle style_;
};
