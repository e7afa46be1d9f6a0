// The modal loading overlay: one at a time per window, up from showProgress
// until dismiss.
#pragma once

class QWidget;

class ProgressDialog {
 public:
  // Pushes a route showing `view` centred on a transparent surface over the
  // whole window on the navigator of `context`; does nothing while one is up.
  static void showProgress(QWidget* context, QWidget* view);
  // Pops the top route of the navigator of `context` when an overlay is up.
  static void dismiss(QWidget* context);
  static bool isShown();
  // Back to a fresh window (tests).
  static void reset();
};
