#include "tools/exit_manager.h"

#include "manager/session_services.h"
#include "utils/log.h"

#include "platform/async/spawn.h"

#include <QCoreApplication>

namespace {

ExitManager::Quit& exitQuit() {
  static ExitManager::Quit quit;
  return quit;
}

QCoro::Task<void> exitAppTask() {
  Log::d(QStringLiteral("exitApp"));
  try {
    co_await SessionServices::current().closeDB();
  } catch (const std::exception& e) {
    Log::w(QStringLiteral("exitApp: the database was not closed: ") + QString::fromUtf8(e.what()));
  }
  if (exitQuit())
    exitQuit()(0);
  else
    QCoreApplication::exit(0);
}

}  // namespace

void ExitManager::exitApp() {
  platform::async::spawn(exitAppTask());
}

void ExitManager::setQuitForTest(Quit quit) {
  exitQuit() = std::move(quit);
}
