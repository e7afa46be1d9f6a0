// The process's tray object. It is made and kept, without icon, title or menu,
// so nothing shows in the tray.
#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>

class QSystemTrayIcon;

class ZorviTrayManager {
 public:
  static ZorviTrayManager& instance();
  // Does nothing.
  QCoro::Task<void> setContextMenu();
  QSystemTrayIcon* tray() const { return tray_.data(); }

 private:
  ZorviTrayManager();
  bool flag_ = false;
  // Owned by the application object, so it goes before the toolkit does.
  QPointer<QSystemTrayIcon> tray_;
};
