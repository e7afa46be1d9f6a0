#include "app/hover_button.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/lumora_style.h"

namespace lumora::app {

DKWHoverTipsView::DKWHoverTipsView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(LumoraFont(QStringLiteral("PingFangSC-Regular"), 12, 12));
  label_->setStyleSheet(QStringLiteral("color: black; background: transparent"));
}

void DKWHoverTipsView::setTipsString(const QString& text) {
  label_->setText(text);
  label_->adjustSize();
  label_->move(3, 2);
}

QString DKWHoverTipsView::tipsString() const {
  return label_->text();
}

int DKWHoverTipsView::getViewWidth() const {
  return label_->width() + 6;
}

void DKWHoverTipsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.fillPath(path, Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 51), 1));
  p.drawPath(path);
}

VKMulStatusHoverButton::VKMulStatusHoverButton(QWidget* parent)
    : VKMulStatusHoverButton(parent, false) {}

VKMulStatusHoverButton::VKMulStatusHoverButton(QWidget* parent, bool plain_hover)
    : QPushButton(parent), plain_hover_(plain_hover) {
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void VKMulStatusHoverButton::setNormalImage(const QPixmap& image) {
  const bool differs = image.cacheKey() != normal_image_.cacheKey();
  normal_image_ = image;
  if (differs)
    setShownImage(image);
}

void VKMulStatusHoverButton::setShownImage(const QPixmap& image) {
  shown_image_ = image;
  update();
}

DKWHoverTipsView* VKMulStatusHoverButton::hoverTipsView() {
  if (!tips_view_)
    tips_view_ = new DKWHoverTipsView();
  return tips_view_;
}

bool VKMulStatusHoverButton::tipShown() const {
  return tips_view_ && tips_view_->parentWidget() && tips_view_->isVisible();
}

void VKMulStatusHoverButton::setDrawText(const QString& text,
                                         const QColor& color,
                                         const QFont& font,
                                         QPointF point) {
  draw_text_ = text;
  draw_color_ = color;
  draw_font_ = font;
  text_point_ = point;
  need_draw_text_ = true;
  update();
}

void VKMulStatusHoverButton::resetDrawText(const QString& text, const QColor& color) {
  setDrawText(text, color, draw_font_, text_point_);
}

void VKMulStatusHoverButton::setImagePathArray(const QVector<QMap<QString, QString>>& kinds,
                                               quint64 count) {
  kinds_ = kinds;
  kind_count_ = count;
}

void VKMulStatusHoverButton::setCurrentKind(quint64 kind) {
  const quint64 index = kind < kind_count_ ? kind : 0;
  current_kind_ = index;
  if (index >= static_cast<quint64>(kinds_.size()))
    return;
  const QMap<QString, QString>& k = kinds_[static_cast<qsizetype>(index)];
  const QSize sz = size().isEmpty() ? QSize(1, 1) : size();
  setNormalImage(BundleImage(k.value(QStringLiteral("NormalImagePath")), sz));
  setHoverImage(BundleImage(k.value(QStringLiteral("HoverImagePath")), sz));
  setAlternateImage(BundleImage(k.value(QStringLiteral("AlternateImagePath")), sz));
}

void VKMulStatusHoverButton::setSelected(bool selected) {
  if (normal_image_.isNull())
    normal_image_ = shown_image_;
  if (selected) {
    setShownImage(hover_image_);
    if (!need_draw_text_ && !hover_title_.isEmpty())
      setText(hover_title_);
  } else {
    setShownImage(normal_image_);
    if (!need_draw_text_ && !normal_title_.isEmpty())
      setText(normal_title_);
  }
}

void VKMulStatusHoverButton::mouseEntered() {
  // Leaving restores what was shown before the pointer came.
  if (normal_image_.isNull())
    normal_image_ = shown_image_;
  if (!hover_image_.isNull())
    setShownImage(hover_image_);
  if (plain_hover_)
    return;
  if (!hover_title_.isEmpty())
    setText(hover_title_);
  if (!tips_.isEmpty())
    showTip();
}

void VKMulStatusHoverButton::mouseExited() {
  if (!normal_image_.isNull())
    setShownImage(normal_image_);
  if (plain_hover_)
    return;
  if (!normal_title_.isEmpty())
    setText(normal_title_);
  if (!tips_.isEmpty() && tips_view_ && tips_view_->parentWidget() == window())
    tips_view_->setParent(nullptr);
}

void VKMulStatusHoverButton::showTip() {
  QWidget* super = parentWidget();
  if (!super)
    return;
  DKWHoverTipsView* tip = hoverTipsView();
  tip->setParent(window());
  tip->setTipsString(tips_);
  // Centred under the button; the panel's top overlaps the superview's bottom edge by 4 points
  // (the frames are those of the superview, which lies directly in the content view).
  const QRect sf = super->geometry();
  const int w = tip->getViewWidth();
  const int x = sf.x() + geometry().x() + width() / 2 - w / 2;
  const int y = sf.y() + sf.height() - 4;
  tip->setGeometry(x, y, w, 42);
  tip->show();
  tip->raise();
}

void VKMulStatusHoverButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  mouseEntered();
}

void VKMulStatusHoverButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  mouseExited();
}

void VKMulStatusHoverButton::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  // A toggle-type button never stays on.
  if (isCheckable())
    setChecked(false);
}

void VKMulStatusHoverButton::paintEvent(QPaintEvent* event) {
  const bool custom = !shown_image_.isNull() || !normal_image_.isNull() || need_draw_text_;
  if (!custom) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter p(this);
  const QPixmap& img = (isDown() && !alternate_image_.isNull()) ? alternate_image_ : shown_image_;
  if (!img.isNull())
    p.drawPixmap(rect(), img);
  if (!text().isEmpty()) {
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
  if (need_draw_text_ && !draw_text_.isEmpty()) {
    p.setFont(draw_font_);
    p.setPen(draw_color_);
    const QFontMetrics fm(draw_font_);
    p.drawText(QPointF(text_point_.x(), text_point_.y() + fm.ascent()), draw_text_);
  }
}

VKMulStatusHoverButton* MakeWindowCloseButton(QWidget* window) {
  auto* close = new VKMulStatusHoverButton(window);
  close->resize(14, 14);
  close->setNormalImage(BundleImage(QStringLiteral("icon-close.png"), {14, 14}));
  close->setHoverImage(BundleImage(QStringLiteral("icon-close-normal@2x.png"), {14, 14}));
  close->setAccessibleName(QStringLiteral("CloseButton"));
  close->setGeometry(12, 6, 14, 14);
  return close;
}

}  // namespace lumora::app
