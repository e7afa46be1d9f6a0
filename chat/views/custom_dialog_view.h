// A free-standing dialog panel placed by its distances from the window's
// edges, over a barrier that closes it on a click outside.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

class CustomDialogView : public QWidget {
 public:
  // The geometry is copied now; without a child an empty 0 x 0 box stands in.
  CustomDialogView(QWidget* child,
                   bool isCenter,
                   double left,
                   double top,
                   double bottom,
                   std::optional<double> right = std::nullopt,
                   std::optional<double> width = std::nullopt,
                   QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  // Where the child goes in a window of `window` size: centred, or by its left,
  // top and bottom distances (right and width when given; else its own width).
  static QRect childGeometry(QSize window,
                             QSize childHint,
                             bool isCenter,
                             double left,
                             double top,
                             double bottom,
                             std::optional<double> right,
                             std::optional<double> width);

  QSize sizeHint() const override { return QSize(1 << 20, 1 << 20); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_;
  bool empty_;
  bool isCenter_;
  double left_, top_, bottom_;
  std::optional<double> right_, width_;
};

class CustomDialogViewUtils {
 public:
  // Opens the toolkit's dialog route (dismissible, black at 54 %) whose page
  // is a CustomDialogView with these values.
  static void showCustomDialogView(QWidget* context,
                                   double bottom,
                                   QWidget* child,
                                   double left,
                                   double top,
                                   bool isCenter = false,
                                   std::optional<double> right = std::nullopt,
                                   std::optional<double> width = std::nullopt);
};
