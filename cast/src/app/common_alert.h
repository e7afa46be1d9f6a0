// The casting app's standard notice: a system alert titled "温馨提示" with one button, shown as
// a sheet on a window. Ending it with its button runs the callback of the alert begun last.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace lumora::app {

class CommonAlert {
 public:
  using Callback = std::function<void()>;

  static QMessageBox* alertWithContent(const QString& content, QWidget* window);
  static QMessageBox* alertWithContent(const QString& content,
                                       QWidget* window,
                                       const QString& confirm,
                                       Callback callback);
  // On `window` when given, else on the application's active window (application-modal
  // without one).
  static QMessageBox* alertWithContentInKeyWindow(const QString& content,
                                                  QWidget* window = nullptr);

 private:
  static CommonAlert& checkInstance();
  QMessageBox* begin(const QString& content,
                     QWidget* window,
                     const QString& confirm,
                     Callback callback);

  QString title_ = QStringLiteral("温馨提示");
  Callback confirm_callback_;
};

}  // namespace lumora::app
