// The chat client's round check box. Like every view here it shows the value
// its owner gives it: a tap asks the owner (onChanged with the other value),
// and the owner sets the new value.
#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

class CommonCheckBox : public QWidget {
 public:
  static constexpr int kSize = 18;
  static constexpr QRgb kBorderGrey = 0xFF9E9E9E;

  CommonCheckBox(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

  bool value() const { return value_; }
  void setValue(bool value);
  // The box as this widget draws it, into `box` of `p` (lists paint it per row).
  static void paintBox(QPainter& p, const QRectF& box, bool value);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  bool value_;
  std::function<void(bool)> onChanged_;
};

// A check box; without onChanged it is disabled.
CommonCheckBox* getCommonCheckBox(bool value,
                                  std::function<void(bool)> onChanged,
                                  QWidget* parent = nullptr);
