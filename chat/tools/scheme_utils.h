// The one dispatcher every link, local file and scanned code is handed to. The
// app's group scheme ("zorvi://group?id=") is acted on inside the app; every
// other text is revealed in the file manager or handed to UrlUtils launchUri,
// which lets only web, mail and download-folder files through.
#pragma once

#include "utils/url_utils.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class SchemeHandler {
 public:
  virtual ~SchemeHandler() = default;
  virtual QCoro::Task<void> handleScheme(QUrl uri) = 0;
};

class GroupSchemeHandle : public SchemeHandler {
 public:
  QCoro::Task<void> handleScheme(QUrl uri) override;
  // Whether the signed-in user is a member of the group (the directory
  // store's membership query). Until a store is installed the check fails,
  // which ends the action without a message.
  using MembershipCheck = std::function<QCoro::Task<bool>(QString groupId, QString fullJid)>;
  static void setMembershipCheck(MembershipCheck check);
};

class SchemeUtils {
 public:
  static constexpr const char* kGroupPrefix = "zorvi://group?id=";

  // Not awaited by callers; runs on the event loop.
  // `own`: the file message asking, for the one allowance of UrlUtils.
  static void sendScheme(const QString& text,
                         bool locate = false,
                         bool fromWorkbench = false,
                         SchemeOrigin origin = SchemeOrigin::userAction,
                         std::optional<OwnSentFile> own = std::nullopt);
  static QCoro::Task<void> sendSchemeAsync(QString text,
                                           bool locate,
                                           bool fromWorkbench,
                                           SchemeOrigin origin,
                                           std::optional<OwnSentFile> own = std::nullopt);
  static const std::map<QString, std::shared_ptr<SchemeHandler>>& schemeHandlerMap();
};

// Opens a link of an extended message card: nothing of the session is added.
QCoro::Task<void> openBrowserWithAuth(QString link);
