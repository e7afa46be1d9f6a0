// What the start-up leaves for the rest of the window: the period of use, the
// launch transaction, the window's role once known, the guarded zone's
// handlers, and the record of the start-up steps.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace platform::errorreport {
struct Transaction;
}

namespace app {

// Milliseconds since 1970 of the start of the current period of use.
inline std::int64_t usageStartTime = 0;
// The "ZorviLaunchTime" transaction (main window only); the splash page finishes it.
inline std::shared_ptr<platform::errorreport::Transaction> launchTransaction;

// The window's role: unset until the start-up has asked the bridge.
std::optional<bool> isMainWindow();
void setMainWindowForTest(std::optional<bool> value);
// Forgets the host main was given (a test whose window goes away).
void clearWindowHostForTest();

// The steps of this window's start-up so far, in order ("1 navigation configuration", ...).
QStringList startupSteps();

// The error-details record of the toolkit.
struct ErrorDetails {
  std::exception_ptr exception;
  QString stackTrace;  // empty: none
  QString library = QStringLiteral("ui toolkit framework");
  bool silent = false;
};
ErrorDetails makeDetails(std::exception_ptr error, const QString& stack);

// Makes the guarded zone the receiver of every error that escapes a task.
void installGuardedZone();
// The guarded zone's handler of an uncaught error.
QCoro::Task<void> zoneErrorHandler(std::exception_ptr error, QString stack);
// The framework's error handler: captures in the main window, then the zone.
QCoro::Task<void> frameworkErrorHandler(ErrorDetails details);
// Logs the error and reacts to the connection-level kinds.
QCoro::Task<void> reportErrorAndLog(ErrorDetails details);
// Hands an error of the toolkit (an exception out of an event handler) to the
// framework error handler once the start-up installed it, else to the zone.
void frameworkError(std::exception_ptr error, const QString& stack);

// Removes the three preferences of the signed-in user whose stored values are
// texts (they must be integers); runs again after each sign-in.
QCoro::Task<void> clearErrorData();
// The saved theme mode to the global store.
void initGlobalData();

// The web-view channel's calls ("webview_mac").
QCoro::Task<void> onWebViewBridgeCall(QString method, QVariant arguments);
// Opens the conversation of a page's message scrolled to it; a message not
// stored runs `notStored` (else the calling native view's messageIdNotExist).
QCoro::Task<void> locateMessage(QVariantMap arguments, std::function<void()> notStored = {});
// What the start-up hands to the pieces that ask the message store (the
// group scheme's membership check); main installs it.
void installStoreNeighbours();
// Whether a page of `pageUrl` may read the session cookie: its host is one of
// the navigation configuration's servers.
bool mayReadSessionKey(const QString& pageUrl);

// The DSN the error-reporting client uses: the client configuration's
// "server_macos", else the built-in one (the setting "ZORVI_ERROR_REPORT_DSN").
QString errorReportDsn();

}  // namespace app
