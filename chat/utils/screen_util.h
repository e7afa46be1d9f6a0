// The logical size of a view's window.
#pragma once

class QWidget;

class ScreenUtil {
 public:
  // Width and height of the top-level window of `context`, in logical pixels;
  // the primary screen's when there is no window.
  static double getScreenW(const QWidget* context);
  static double getScreenH(const QWidget* context);
  static double devicePixelRatio(const QWidget* context);
};
