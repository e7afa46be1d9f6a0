// The about box's content: logo, product name, version line and legal notice,
// on white, and the × that closes the box; a drag anywhere else on it moves
// the window.
#pragma once

#include "tools/vantle_device_info.h"

#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

class AboutWindowWindow : public QWidget {
 public:
  explicit AboutWindowWindow(const QVariantMap& initData, QWidget* parent = nullptr);

  // The box's data: the application's name, version and build number of this client.
  static QVariantMap deviceData();
  // Opens the box with that data under the veil (the menu's and the status bar's 关于).
  static QCoro::Task<void> open();

  QString appName() const { return appName_; }
  QString versionLine() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString appName_ = QStringLiteral("Zorvi");
  QString version_ = VantleDeviceInfo::kVersion;
  QString buildVersion_ = VantleDeviceInfo::kBuildVersion;
  QString notice_;
};
