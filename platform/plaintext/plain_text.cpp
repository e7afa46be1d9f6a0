#include "platform/plaintext/plain_text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPointer>

namespace platform::plaintext {
namespace {

class PlainLabels : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Polish comes once per widget, before it is first shown and painted.
    if (event->type() == QEvent::Polish) {
      if (auto* label = qobject_cast<QLabel*>(watched);
          label && label->textFormat() == Qt::AutoText)
        label->setTextFormat(Qt::PlainText);
    }
    return false;
  }
};

QPointer<PlainLabels>& current() {
  static QPointer<PlainLabels> filter;
  return filter;
}

}  // namespace

bool install() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app)
    return false;
  if (current() && current()->parent() == app)
    return true;
  auto* filter = new PlainLabels(app);
  app->installEventFilter(filter);
  current() = filter;
  return true;
}

bool installed() {
  return current() && current()->parent() == QCoreApplication::instance();
}

QString cut(const QString& text, int max_chars) {
  if (max_chars < 1 || text.size() <= max_chars)
    return text;
  qsizetype end = max_chars;
  // Never half a surrogate pair.
  if (text.at(end - 1).isHighSurrogate())
    --end;
  return text.left(end) + QChar(0x2026);
}

QString buttonText(const QString& text) {
  QString out = text;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace platform::plaintext
