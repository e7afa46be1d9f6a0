#include "tools/scheme_utils.h"

#include "main/app_navigator.h"
#include "main/conversation_opening.h"
#include "manager/common_bridge_manager.h"
#include "manager/session_services.h"
#include "models/zorvi_base_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"

#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"

#include <QUrlQuery>

namespace {

GroupSchemeHandle::MembershipCheck& membership() {
  static GroupSchemeHandle::MembershipCheck check;
  return check;
}

QString queryValue(const QUrl& uri, const char* key) {
  return QUrlQuery(uri).queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

class OpenScanQrSchemeHandle : public SchemeHandler {
 public:
  QCoro::Task<void> handleScheme(QUrl) override {
    const QString route = QStringLiteral("page/qrScanPage");
    const QVariant text = co_await AppNavigator::pushNamed(route, QVariantMap());
    if (!text.toString().isEmpty())
      SchemeUtils::sendScheme(text.toString());
  }
};

class OpenSearchSchemeHandle : public SchemeHandler {
 public:
  QCoro::Task<void> handleScheme(QUrl) override {
    const QString route = QStringLiteral("page/searchPage");
    co_await AppNavigator::pushNamed(route, QVariantMap());
  }
};

class OpendownloadHandle : public SchemeHandler {
 public:
  QCoro::Task<void> handleScheme(QUrl uri) override {
    const QString noMd5 = queryValue(uri, "file_noMd5");
    QVariantMap file{{"FileName", queryValue(uri, "file_name")},
                     {"FileSize", queryValue(uri, "file_size")},
                     {"FILEMD5", queryValue(uri, "file_md5")},
                     {"HttpUrl", queryValue(uri, "file_url")},
                     {"noMD5", noMd5 == QLatin1String("true")}};
    const QString route = QStringLiteral("page/downloadFilePage");
    const QVariantMap args{{"msg", file}};
    co_await AppNavigator::pushNamed(route, args);
  }
};

}  // namespace

void GroupSchemeHandle::setMembershipCheck(MembershipCheck check) {
  membership() = std::move(check);
}

QCoro::Task<void> GroupSchemeHandle::handleScheme(QUrl uri) {
  const QString id = queryValue(uri, "id");
  if (id.isEmpty()) {
    SessionServices::current().showToast(QStringLiteral("群二维码解析异常"), 2000);
    co_return;
  }
  bool isInGroup = false;
  try {
    if (!membership())
      throw std::runtime_error("IMDbManager checkIsInGroup is not available");
    MembershipCheck check = membership();
    const QString jid = ZorviBaseInfo::_instance().getFullJid();
    isInGroup = co_await check(id, jid);
  } catch (const std::exception& e) {
    // A failed membership check ends the action without a message.
    Log::w(QStringLiteral("检查是否在群失败: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  Log::d(QStringLiteral("检查是否在群isInGroup:") + (isInGroup ? "true" : "false"));
  if (isInGroup) {
    commitTemporaryConversation(id, 1);
    co_return;
  }
  const QString route = QStringLiteral("page/groupJoinInfoPage");
  const QVariantMap args{{"groupId", id}};
  co_await AppNavigator::showDialog(route, args, 350, 600, true);
}

const std::map<QString, std::shared_ptr<SchemeHandler>>& SchemeUtils::schemeHandlerMap() {
  static const std::map<QString, std::shared_ptr<SchemeHandler>> table = {
      {"group", std::make_shared<GroupSchemeHandle>()},
      {"openscan", std::make_shared<OpenScanQrSchemeHandle>()},
      {"opensearch", std::make_shared<OpenSearchSchemeHandle>()},
      {"opendownload", std::make_shared<OpendownloadHandle>()},
  };
  return table;
}

void SchemeUtils::sendScheme(const QString& text,
                             bool locate,
                             bool fromWorkbench,
                             SchemeOrigin origin,
                             std::optional<OwnSentFile> own) {
  platform::async::spawn(sendSchemeAsync(text, locate, fromWorkbench, origin, std::move(own)));
}

QCoro::Task<void> SchemeUtils::sendSchemeAsync(QString text,
                                               bool locate,
                                               bool fromWorkbench,
                                               SchemeOrigin origin,
                                               std::optional<OwnSentFile> own) {
  (void)fromWorkbench;  // no text the dispatcher acts on depends on it
  Log::d(QStringLiteral("sendScheme: ") + text);
  if (!text.startsWith(QLatin1String(kGroupPrefix))) {
    if (locate) {
      // Revealing is for local files of the download folder, like opening.
      QString why;
      if (!text.startsWith(QLatin1String("file:")) ||
          !UrlUtils::mayLaunch(text, origin, &why, own)) {
        Log::w(QStringLiteral("locateFile refused: ") +
               (why.isEmpty() ? QStringLiteral("not a file") : why));
        co_return;
      }
      bool shown = co_await CommonBridgeManager::locateFile(text);
      (void)shown;
    } else {
      UrlUtils::launchUri(text, origin, own);
    }
    co_return;
  }
  const QUrl uri(text, QUrl::StrictMode);
  if (!uri.isValid()) {
    const QString why = uri.errorString();
    platform::async::spawn(platform::errorreport::ErrorReport::captureMessage(
        QStringLiteral("sendScheme parse error: ") + why, QStringLiteral("warning")));
    Log::w(why);
    Log::w(QStringLiteral("scheme is empty"));
    co_return;
  }
  const auto& table = schemeHandlerMap();
  auto it = table.find(uri.host());
  if (it == table.end()) {
    Log::w(QStringLiteral("scheme host is not valid , scheme: ") + text);
    co_return;
  }
  std::shared_ptr<SchemeHandler> handler = it->second;
  platform::async::spawn(handler->handleScheme(uri));
}

QCoro::Task<void> openBrowserWithAuth(QString link) {
  Log::d(QStringLiteral("openBrowserWithAuth: ") + link);
  auto t = platform::errorreport::ErrorReport::startTransaction(
      QStringLiteral("OpenBrowserFromCard"), QStringLiteral("click"));
  co_await t->finish();
  // A card's address is its sender's: it opens as an outside link, never as the user's own.
  SchemeUtils::sendScheme(link, false, false, SchemeOrigin::remote);
}
