#include "views/card_close_button.h"

#include <QEvent>

CardCloseButton::CardCloseButton(QWidget* card,
                                 const QString& objectName,
                                 std::function<void()> close)
    : QPushButton(QStringLiteral("✕"), card) {
  setObjectName(objectName);
  setAccessibleName(QStringLiteral("关闭"));
  setToolTip(QStringLiteral("关闭"));
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
  setFixedSize(28, 28);
  setStyleSheet(
      QStringLiteral("QPushButton{border:none;color:#999999;font-size:16px}"
                     "QPushButton:hover{color:#333333}"));
  connect(this, &QPushButton::clicked, this, [close = std::move(close)] { close(); });
  card->installEventFilter(this);
  place();
}

bool CardCloseButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    place();
  return false;
}

void CardCloseButton::place() {
  move(parentWidget()->width() - width() - 8, 8);
  raise();
}
