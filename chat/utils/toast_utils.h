// Short toasts: a text shown in the middle of the window for a while, on the
// root navigator's overlay, gone after its duration on the chat client's clock.
#pragma once

#include "widgets/text_style.h"

#include <QString>

#include <optional>
#include <vector>

class QWidget;

class ToastUtils {
 public:
  static constexpr int kDefaultDurationMs = 2000;

  // Shows the toast and returns at once. Text padding 15 on every side, the
  // text in `style`, or in size 12 when none is given. Without a root navigator
  // (before the window exists) the text only goes to the log.
  static void show(const QString& message,
                   int durationMs = kDefaultDurationMs,
                   std::optional<TextStyle> style = std::nullopt);

  // Ends the toasts of `message` still on screen (a "please wait" line once the outcome is
  // told: both sit in the middle, and the waiting one would outlast the outcome).
  static void dismiss(const QString& message);
  // The toasts on screen now, oldest first (the overlay's entries that are toasts).
  static std::vector<QWidget*> visibleToasts();
  // A toast view's text.
  static QString textOf(const QWidget* toast);
};
