// A row that takes a colour while the mouse is over it (list rows, menu entries).
#pragma once

#include <QColor>
#include <QWidget>

class MouseRegionHoverWidget : public QWidget {
 public:
  MouseRegionHoverWidget(QWidget* child, QColor hoverColor, QWidget* parent = nullptr);
  bool hovered() const { return hover_; }
  QColor hoverColor() const { return hoverColor_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QColor hoverColor_;
  bool hover_ = false;
};
