#include "manager/session_services.h"

#include "utils/log.h"

#include <stdexcept>

namespace {
SessionServices* g_sessionServices = nullptr;

void missingSessionService(const char* what) {
  Log::w(QStringLiteral("服务未接入: ") + QString::fromUtf8(what));
}
}  // namespace

SessionServices& SessionServices::current() {
  static SessionServices standIn;
  return g_sessionServices ? *g_sessionServices : standIn;
}

void SessionServices::install(SessionServices* services) {
  g_sessionServices = services;
}

void SessionServices::connectSocket(const QString&, const Secret&) {
  missingSessionService("WebSocketManager connectSocket");
}

QCoro::Task<void> SessionServices::shutdownSocket() {
  missingSessionService("WebSocketManager shutdown");
  co_return;
}

QCoro::Task<void> SessionServices::initDB(const QString&) {
  throw std::runtime_error("the database is not available");
  co_return;
}

QCoro::Task<void> SessionServices::closeDB() {
  missingSessionService("IMDbManager closeDB");
  co_return;
}

QString SessionServices::databaseFilePath(const QString&) {
  throw std::runtime_error("the database path is not available");
}

QCoro::Task<void> SessionServices::insertUserConfig(const QString&) {
  throw std::runtime_error("the user-configuration store is not available");
  co_return;
}

void SessionServices::captureError(const QString& what) {
  Log::error(what);
}

void SessionServices::showToast(const QString& text, int) {
  missingSessionService("ToastUtils show");
  Log::d(text);
}

void SessionServices::endToast(const QString&) {}

bool SessionServices::loginCompleted() {
  return false;
}

void SessionServices::clearLoginCompleted() {}

QCoro::Task<void> SessionServices::setWindowToLoginSize(std::int64_t) {
  missingSessionService("WindowUtil setWindowToLoginSize");
  co_return;
}

void SessionServices::showLoginPage() {
  missingSessionService("pcLoginPage route");
}

void SessionServices::updateBadge(int) {
  missingSessionService("NotificationService updateBadge");
}

QCoro::Task<QString> SessionServices::zipAllLogFile() {
  throw std::runtime_error("the log archive is not available");
  co_return QString();
}
