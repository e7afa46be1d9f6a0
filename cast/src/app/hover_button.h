// The casting app's image button: it swaps image and title while the pointer is over it,
// shows a small tip panel under itself, draws an extra text at a fixed point over its image,
// can switch between image sets (kinds), and never stays on after a click. `DKWHoverTipsView`
// is the tip panel: one line in a small white box with curved corners.
#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVector>

class QLabel;

namespace lumora::app {

class DKWHoverTipsView : public QWidget {
  Q_OBJECT

 public:
  explicit DKWHoverTipsView(QWidget* parent = nullptr);
  void setTipsString(const QString& text);
  QString tipsString() const;
  // The label's width plus 6.
  int getViewWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
};

class VKMulStatusHoverButton : public QPushButton {
  Q_OBJECT

 public:
  explicit VKMulStatusHoverButton(QWidget* parent = nullptr);

  void setNormalImage(const QPixmap& image);
  void setHoverImage(const QPixmap& image) { hover_image_ = image; }
  void setAlternateImage(const QPixmap& image) { alternate_image_ = image; }
  QPixmap normalImage() const { return normal_image_; }
  QPixmap hoverImage() const { return hover_image_; }
  QPixmap alternateImage() const { return alternate_image_; }
  // The image shown now.
  QPixmap shownImage() const { return shown_image_; }
  void setShownImage(const QPixmap& image);

  void setNormalTitle(const QString& title) { normal_title_ = title; }
  void setHoverTitle(const QString& title) { hover_title_ = title; }

  void setHoverTips(const QString& tips) { tips_ = tips; }
  QString hoverTips() const { return tips_; }
  DKWHoverTipsView* hoverTipsView();
  bool tipShown() const;

  // The extra text, drawn with its top-left corner at `point` in the button.
  void setDrawText(const QString& text, const QColor& color, const QFont& font, QPointF point);
  QString getDrawText() const { return draw_text_; }
  QColor drawTextColor() const { return draw_color_; }
  QPointF textPoint() const { return text_point_; }
  void setDrawTextFonts(const QFont& font) {
    draw_font_ = font;
    has_draw_font_ = true;
  }
  void resetDrawText(const QString& text, const QColor& color);
  bool isNeedDrawText() const { return need_draw_text_; }
  void setIsNeedDrawText(bool need) { need_draw_text_ = need; }

  // Kinds: each a map of "NormalImagePath", "HoverImagePath", "AlternateImagePath" to bundle
  // image names.
  void setImagePathArray(const QVector<QMap<QString, QString>>& kinds, quint64 count);
  void setCurrentKind(quint64 kind);
  quint64 currentKind() const { return current_kind_; }

  void setSelected(bool selected);

  // Pointer states (the toolkit's enter and leave events call them).
  void mouseEntered();
  void mouseExited();

 protected:
  // The variant without tips: titles never swap and no tip shows.
  VKMulStatusHoverButton(QWidget* parent, bool plain_hover);
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void showTip();

  bool plain_hover_ = false;

  QPixmap normal_image_, hover_image_, alternate_image_, shown_image_;
  QString normal_title_, hover_title_;
  QString tips_;
  QPointer<DKWHoverTipsView> tips_view_;
  QString draw_text_;
  QColor draw_color_ = Qt::white;
  QFont draw_font_;
  bool has_draw_font_ = false;
  QPointF text_point_;
  bool need_draw_text_ = false;
  QVector<QMap<QString, QString>> kinds_;
  quint64 kind_count_ = 0;
  quint64 current_kind_ = 0;
};

// The small close button of a casting window, at its top-left corner.
VKMulStatusHoverButton* MakeWindowCloseButton(QWidget* window);

// The same image button without the tip panel and without title swapping (the update notice
// with install progress uses it): a tip text set on it is kept but never shown.
class DKWVKMulStatusHoverButton : public VKMulStatusHoverButton {
  Q_OBJECT

 public:
  explicit DKWVKMulStatusHoverButton(QWidget* parent = nullptr)
      : VKMulStatusHoverButton(parent, true) {}
};

}  // namespace lumora::app
