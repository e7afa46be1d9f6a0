#include "app/common_alert.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/alerts/alerts.h"

namespace lumora::app {

CommonAlert& CommonAlert::checkInstance() {
  static CommonAlert* instance = new CommonAlert();
  return *instance;
}

QMessageBox* CommonAlert::alertWithContent(const QString& content, QWidget* window) {
  return checkInstance().begin(content, window, QStringLiteral("确定"), {});
}

QMessageBox* CommonAlert::alertWithContent(const QString& content,
                                           QWidget* window,
                                           const QString& confirm,
                                           Callback callback) {
  return checkInstance().begin(content, window, confirm, std::move(callback));
}

QMessageBox* CommonAlert::alertWithContentInKeyWindow(const QString& content, QWidget* window) {
  return alertWithContent(content, window ? window : QApplication::activeWindow());
}

QMessageBox* CommonAlert::begin(const QString& content,
                                QWidget* window,
                                const QString& confirm,
                                Callback callback) {
  // The alert begun last owns the callback.
  confirm_callback_ = std::move(callback);
  ::platform::alerts::Alert alert{
      title_, content, {confirm}, ::platform::alerts::AlertStyle::informational};
  return ::platform::alerts::BeginSheet(window, alert, [this](int response) {
    if (response != ::platform::alerts::kFirstButtonResponse)
      return;
    std::fputs("确定\n", stderr);
    if (confirm_callback_)
      confirm_callback_();
  });
}

}  // namespace lumora::app
