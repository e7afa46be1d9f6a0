// Icons drawn here instead of taken from an icon font: the toolkit's cancel
// mark (a filled circle with a cross) and the row arrow (a right chevron).
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace painted_icons {

inline constexpr QRgb kStandardRed = 0xFFF44336;
inline constexpr QRgb kArrowGrey = 0xFF9E9E9E;

QIcon cancel(QColor color = QColor::fromRgba(kStandardRed), int size = 16);
QIcon arrowRight(QColor color = QColor::fromRgba(kArrowGrey), int size = 16);

// A fixed-size view of an icon.
class IconView : public QWidget {
 public:
  IconView(QIcon icon, int size, QWidget* parent = nullptr);
  const QIcon& icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QIcon icon_;
  int size_;
};

}  // namespace painted_icons
