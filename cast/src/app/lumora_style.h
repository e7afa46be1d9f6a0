// The one place for the casting app's faces, colours and images. A face the Parts name is used
// where installed, else "Arial" (which fontconfig maps to the installed sans); callers ask
// whether the face exists because some layouts shift without it. Images of the resource bundle
// "LumoraBundleMac" are our own drawings under the bundle's names.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QTimer>

namespace lumora::app {

// The faces of the windows' texts and of their buttons' titles.
inline const QString kRegularFace = QStringLiteral("PingFangSC-Regular");
inline const QString kMediumFace = QStringLiteral("PingFangSC-Medium");

bool HasFontFamily(const QString& family);
// `family` at `size` points when installed, else "Arial" at `fallback_size`.
QFont LumoraFont(const QString& family, int size, int fallback_size);
// The bundle's image `name` (e.g. "bottom_major_normal@2x.png"), drawn at `size`; a null
// pixmap for a name the bundle does not hold.
QPixmap BundleImage(const QString& name, QSize size);

// The spinning indicator's picture, `size` points square: an open arc in `color` whose gap
// starts at `angle` degrees.
QPixmap SpinnerImage(int size, QColor color = Qt::white, int angle = 90);

// The spinning indicator: it turns while shown. Over the white cast buttons it is drawn in the
// buttons' blue (a white one there is not seen at all).
class LoadingSpinner : public QLabel {
 public:
  LoadingSpinner(QWidget* parent, int size, QColor color = Qt::white);
  int angle() const { return angle_; }
  QColor color() const { return color_; }
  static constexpr int kStepMs = 80;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void step();

  int size_;
  QColor color_;
  int angle_ = 90;
  QTimer* timer_;
};

// The blue of the cast buttons' titles, which a spinner over them takes.
inline const QColor kCastButtonBlue(0, 116, 246);

}  // namespace lumora::app
