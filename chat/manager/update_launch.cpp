// Opening a downloaded installer.
#include "manager/update_manager.h"

#include "tools/exit_manager.h"
#include "tools/scheme_utils.h"

#include "platform/async/clock.h"

#include <QUrl>

void UpdateManager::launchFileAfterDownload(const QString& path) {
  // Opened as the user's own action: the file lies in the download folder.
  SchemeUtils::sendScheme(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), false, false,
                          SchemeOrigin::userAction);
  platform::async::Clock::current().schedule(5000, [] { ExitManager::exitApp(); });
}
