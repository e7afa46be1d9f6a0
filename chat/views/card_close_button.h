// The × of a card window (a person's or a group's) and of the about box: the
// window has no title bar, so its own control in the top right corner closes
// it, as Escape does.
#pragma once

#include <QPushButton>

#include <functional>

class CardCloseButton : public QPushButton {
 public:
  // Kept in the top right corner of `card` whatever its size; `close` closes
  // the card's window.
  CardCloseButton(QWidget* card, const QString& objectName, std::function<void()> close);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
};
