#include "views/commom_widget.h"

#include "res/theme_manager.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kRadius = 5;
constexpr int kFontPx = 12;
constexpr int kPadH = 8;
constexpr int kPadV = 4;

class Bubble : public QWidget {
 public:
  Bubble(QString text, QColor background, QColor color)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint),
        text_(std::move(text)),
        background_(background),
        color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f = font();
    f.setPixelSize(kFontPx);
    setFont(f);
    const QFontMetrics fm(f);
    setFixedSize(fm.horizontalAdvance(text_) + 2 * kPadH, fm.height() + 2 * kPadV);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(rect(), kRadius, kRadius);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  QColor background_;
  QColor color_;
};

}  // namespace

CommonTooltip::CommonTooltip(QWidget* context,
                             const QString& message,
                             QWidget* child,
                             QWidget* parent)
    : QWidget(parent), context_(context), message_(message) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child)
    layout->addWidget(child);
}

CommonTooltip::~CommonTooltip() {
  delete bubble_.data();
}

QColor CommonTooltip::bubbleColor() const {
  return ZVColors::adjustToThemeColor(context_ ? context_ : this, QColor::fromRgba(0xFFFEFEFE),
                                      QColor::fromRgba(0xFF212121));
}

QColor CommonTooltip::textColor() const {
  return ZVColors::adjustToThemeColor(context_ ? context_ : this, QColor::fromRgba(0xFF212121),
                                      QColor(Qt::white));
}

void CommonTooltip::enterEvent(QEnterEvent* event) {
  exit_.stop();
  showBubble();
  event->accept();
}

void CommonTooltip::leaveEvent(QEvent* event) {
  exit_.start(kExitMs, [this] { hideBubble(); });
  event->accept();
}

void CommonTooltip::showBubble() {
  if (bubble_ || message_.isEmpty())
    return;
  auto* b = new Bubble(message_, bubbleColor(), textColor());
  const QPoint centre = mapToGlobal(rect().center());
  b->move(centre.x() - b->width() / 2, centre.y() + kVerticalOffset);
  b->show();
  bubble_ = b;
}

void CommonTooltip::hideBubble() {
  if (bubble_)
    bubble_->deleteLater();
  bubble_.clear();
}

CommonTooltip* getCommonTooltip(QWidget* context, const QString& message, QWidget* child) {
  return new CommonTooltip(context, message, child);
}
