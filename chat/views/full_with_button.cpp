#include "views/full_with_button.h"

#include "widgets/elided_text.h"
#include "widgets/load_image.h"
#include "widgets/painted_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr QRgb kTitleGrey = 0xFF999999;
constexpr QRgb kDescGrey = 0xFF666666;
constexpr QRgb kText = 0xFF212121;
constexpr QRgb kBorder = 0xFFF5F5F5;
constexpr int kArrowSize = 16;
constexpr int kIconSize = 24;

// An icon painted in one colour (its shape, whatever its own colours).
class TintedIcon : public QWidget {
 public:
  TintedIcon(QIcon icon, QColor color, int size, QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), color_(color) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPixmap shape = icon_.pixmap(size(), devicePixelRatioF());
    if (shape.isNull())
      return;
    QPainter tint(&shape);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shape.rect(), color_);
    tint.end();
    QPainter p(this);
    p.drawPixmap(rect(), shape);
  }

 private:
  QIcon icon_;
  QColor color_;
};

void applyStyle(QWidget* w, const std::optional<TextStyle>& given, const TextStyle& fallback) {
  (given ? given->over(fallback) : fallback).applyTo(w);
}

}  // namespace

FullWithTextButton::FullWithTextButton(const QString& title,
                                       FullWithTextButtonOptions o,
                                       QWidget* parent)
    : QWidget(parent),
      onPressed_(std::move(o.onPressed)),
      onLongPressed_(std::move(o.onLongPressed)) {
  setMinimumHeight(kMinHeight);
  setEnabled(onPressed_ || onLongPressed_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(15, kVerticalMargin, 15, kVerticalMargin);
  row->setSpacing(0);

  auto* block = new QWidget(this);
  block->setObjectName("titleBlock");
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  title_ = new QLabel(title, block);
  applyStyle(title_, o.titleStyle, {15, QColor::fromRgba(kTitleGrey), {}});
  column->addWidget(title_);
  if (o.desc && !o.desc->isEmpty()) {
    desc_ = new ElidedText(*o.desc, 3, block);
    TextStyle{11, QColor::fromRgba(kDescGrey), {}}.applyTo(desc_);
    column->addWidget(desc_);
  }
  // Without a value the title block takes all the free width.
  row->addWidget(block, o.content ? 0 : 1, Qt::AlignVCenter);
  last_ = block;
  row->addSpacing(10);
  if (o.content) {
    content_ = new ElidedText(*o.content, 2, this);
    content_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyStyle(content_, o.contentStyle, {15, QColor::fromRgba(kText), {}});
    row->addWidget(content_, 1);
    last_ = content_;
  }
  if (o.rightIconWidget) {
    rightIcon_ = o.rightIconWidget;
    rightIcon_->setParent(this);
    row->addWidget(rightIcon_, 2, Qt::AlignTop | Qt::AlignRight);
    last_ = rightIcon_;
  }
  if (o.showRightArrow) {
    arrow_ = new painted_icons::IconView(painted_icons::arrowRight(), kArrowSize, this);
    row->addWidget(arrow_, 0, Qt::AlignVCenter);
    last_ = arrow_;
  }
}

void FullWithTextButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton)
    return;
  longPressed_ = false;
  if (onLongPressed_) {
    longPress_.start(kLongPressMs, [this] {
      longPressed_ = true;
      onLongPressed_();
    });
  }
}

void FullWithTextButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  longPress_.stop();
  if (event->button() != Qt::LeftButton || longPressed_) {
    longPressed_ = false;
    return;
  }
  if (onPressed_ && rect().contains(event->position().toPoint()))
    onPressed_();
}

void FullWithTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::white);
  p.setPen(QPen(QColor::fromRgba(kBorder), 0.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
}

FullWithIconButton::FullWithIconButton(const QString& imageUrl,
                                       const QIcon& icon,
                                       bool useImage,
                                       const QString& title,
                                       std::function<void()> onPressed,
                                       bool hideArrow,
                                       QWidget* parent)
    : QWidget(parent), onPressed_(std::move(onPressed)), hideArrow_(hideArrow) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(30, 0, 0, 0);
  row->setSpacing(0);
  if (useImage) {
    LoadImage::Options image;
    image.url = imageUrl;
    image.width = kLeadingSize;
    image.height = kLeadingSize;
    image.fit = BoxFit::cover;
    image.defaultImage = QStringLiteral("singleHeaderDefault");
    auto* view = new LoadImage(image, this);
    view->setFixedSize(kLeadingSize, kLeadingSize);
    leading_ = view;
  } else {
    leading_ = new TintedIcon(icon, QColor::fromRgba(kIconColor), kIconSize, this);
  }
  row->addWidget(leading_, 0, Qt::AlignVCenter);
  row->addSpacing(kGap);
  title_ = new QLabel(title, this);
  TextStyle{15, QColor::fromRgba(kText), {}}.applyTo(title_);
  row->addWidget(title_, 1, Qt::AlignVCenter);
  if (hideArrow) {
    arrow_ = new QWidget(this);
    arrow_->setFixedSize(0, 0);
  } else {
    arrow_ = new painted_icons::IconView(painted_icons::arrowRight(), kArrowSize, this);
  }
  row->addWidget(arrow_, 0, Qt::AlignVCenter);
  row->addSpacing(kGap);
}

void FullWithIconButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton && onPressed_ &&
      rect().contains(event->position().toPoint()))
    onPressed_();
}

void FullWithIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  // The bottom border of the inner box, which starts after the 30 inset.
  p.fillRect(QRectF(30, height() - 0.5, width() - 30, 0.5), QColor(0, 0, 0, 31));
}
