#include "main/app_session_services.h"

#include <nlohmann/json.hpp>

#include "main/app_navigator.h"
#include "main/window_host.h"
#include "manager/im_database_manager.h"
#include "manager/login_complete_manager.h"
#include "manager/user_config_service.h"
#include "manager/web_socket_manager.h"
#include "tools/notification_service.h"
#include "utils/log.h"
#include "utils/logs_storage.h"
#include "utils/toast_utils.h"
#include "utils/window_util.h"
#include "window/desktop_window.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/windows/window_hub.h"

#include <stdexcept>

AppSessionServices& AppSessionServices::instance() {
  static AppSessionServices services;
  return services;
}

void AppSessionServices::connectSocket(const QString& user, const Secret& secret) {
  WebSocketManager::connectSocketForSession(user, secret);
}

QCoro::Task<void> AppSessionServices::shutdownSocket() {
  co_await WebSocketManager::shutdownSocketForSession();
}

QCoro::Task<void> AppSessionServices::initDB(const QString& userName) {
  const QString user = userName;
  co_await IMDbManager::instance().initDB(user);
}

QCoro::Task<void> AppSessionServices::closeDB() {
  co_await IMDbManager::instance().closeDB();
}

QString AppSessionServices::databaseFilePath(const QString& userName) {
  return IMDbManager::databaseFilePath(userName);
}

QCoro::Task<void> AppSessionServices::insertUserConfig(const QString& jid) {
  const QString own = jid;
  co_await insertUserConfigForSession(own);
}

void AppSessionServices::captureError(const QString& what) {
  // Logged below SEVERE: the log integration would report a SEVERE line again.
  Log::w(what);
  platform::async::spawn(
      platform::errorreport::ErrorReport::captureMessage(what, QStringLiteral("error")));
}

QCoro::Task<void> AppSessionServices::setWindowToLoginSize(std::int64_t) {
  // The secondary windows show the signed-in user's data: they end with the session.
  try {
    if (platform::windows::WindowHub* hub = app::windowHost().hub)
      hub->closeAllWindows();
  } catch (const std::logic_error&) {
    // No window host (a window-less test): no windows to close.
  }
  if (platform::windows::WindowShell* window = desktop_window::shell())
    co_await WindowUtil::setWindowToLoginSize(*window);
}

void AppSessionServices::showLoginPage() {
  const QString route = QStringLiteral("pcPage/pcLoginPage");
  platform::async::spawn(AppNavigator::pushNamedAndRemoveUntil(route, QVariantMap(), QString()));
}

void AppSessionServices::showToast(const QString& text, int durationMs) {
  ToastUtils::show(text, durationMs);
}

void AppSessionServices::endToast(const QString& text) {
  ToastUtils::dismiss(text);
}

void AppSessionServices::updateBadge(int count) {
  platform::async::spawn(NotificationService::instance().updateBadge(count));
}

QCoro::Task<QString> AppSessionServices::zipAllLogFile() {
  co_return co_await LogsStorage::_singleton().zipAllLogFile();
}

bool AppSessionServices::loginCompleted() {
  return LoginCompleteManager::loginCompleted();
}

void AppSessionServices::clearLoginCompleted() {
  LoginCompleteManager::clearLoginCompleted();
}
