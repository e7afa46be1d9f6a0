#include "tools/tray_manager.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

ZorviTrayManager& ZorviTrayManager::instance() {
  static ZorviTrayManager m;
  return m;
}

ZorviTrayManager::ZorviTrayManager() : tray_(new QSystemTrayIcon(QCoreApplication::instance())) {
  // The tray's callbacks have nothing to do.
  QObject::connect(tray_.data(), &QSystemTrayIcon::activated, tray_.data(),
                   [this](QSystemTrayIcon::ActivationReason) { (void)flag_; });
}

QCoro::Task<void> ZorviTrayManager::setContextMenu() {
  co_return;
}
