// The chat client's tooltip: a rounded bubble under the view the mouse rests
// on, dark on a light page and light on a dark one.
#pragma once

#include "platform/async/clock.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class CommonTooltip : public QWidget {
 public:
  static constexpr std::int64_t kExitMs = 100;  // the bubble stays this long after the mouse leaves
  static constexpr int kVerticalOffset = 24;    // from the view's centre to the bubble's top

  CommonTooltip(QWidget* context,
                const QString& message,
                QWidget* child,
                QWidget* parent = nullptr);
  ~CommonTooltip() override;

  QString message() const { return message_; }
  // The bubble while it shows, else null.
  QWidget* bubble() const { return bubble_; }
  QColor bubbleColor() const;
  QColor textColor() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void showBubble();
  void hideBubble();
  QWidget* context_;
  QString message_;
  QPointer<QWidget> bubble_;
  platform::async::Timer exit_;
};

// `child` with a tooltip of `message`, coloured by `context`'s theme.
CommonTooltip* getCommonTooltip(QWidget* context, const QString& message, QWidget* child);
