#include "utils/toast_utils.h"

#include "utils/log.h"

#include "platform/navigator/navigator.h"

#include <QLabel>
#include <QPainter>

namespace {

// The toast host's look: centred, a dark rounded box with light text.
constexpr QRgb kToastBackground = 0xCC000000;
constexpr QRgb kToastText = 0xFFFFFFFF;
constexpr int kToastRadius = 5;
constexpr int kTextPadding = 15;
constexpr double kDefaultFontSize = 12;

class ToastView : public QLabel {
 public:
  ToastView(const QString& text, const TextStyle& style) : QLabel(text) {
    setObjectName("toast");
    setContentsMargins(kTextPadding, kTextPadding, kTextPadding, kTextPadding);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    TextStyle{kDefaultFontSize, QColor::fromRgba(kToastText), std::nullopt}.applyTo(this);
    style.applyTo(this);
    adjustSize();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(kToastBackground));
      p.drawRoundedRect(rect(), kToastRadius, kToastRadius);
    }
    QLabel::paintEvent(e);
  }
};

}  // namespace

void ToastUtils::show(const QString& message, int durationMs, std::optional<TextStyle> style) {
  if (!platform::navigator::hasRootNavigator()) {
    Log::w(QStringLiteral("toast without a window: ") + message);
    return;
  }
  auto* toast = new ToastView(message, style.value_or(TextStyle{}));
  platform::navigator::rootNavigator().insertOverlay(toast, std::nullopt, durationMs);
}

void ToastUtils::dismiss(const QString& message) {
  for (QWidget* toast : visibleToasts())
    if (textOf(toast) == message)
      platform::navigator::rootNavigator().removeOverlay(toast);
}

std::vector<QWidget*> ToastUtils::visibleToasts() {
  std::vector<QWidget*> out;
  if (!platform::navigator::hasRootNavigator())
    return out;
  for (QWidget* w : platform::navigator::rootNavigator().overlayEntries())
    if (dynamic_cast<ToastView*>(w))
      out.push_back(w);
  return out;
}

QString ToastUtils::textOf(const QWidget* toast) {
  auto* label = dynamic_cast<const QLabel*>(toast);
  return label ? label->text() : QString();
}
