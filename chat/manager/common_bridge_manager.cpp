#include "manager/common_bridge_manager.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "main/app_navigator.h"
#include "main/conversation_opening.h"
#include "main/window_host.h"
#include "manager/im_http_manager.h"
#include "manager/session_services.h"
#include "models/card_model.h"
#include "models/zorvi_base_info.h"
#include "tools/scheme_utils.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"

#include "platform/async/spawn.h"
#include "platform/channel/channel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QUrl>

#include <cmath>

using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodResult;

namespace {

QVariantMap argsOf(const MethodCall& call) {
  return call.arguments.toMap();
}

QString textArg(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

QVariantList listArg(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.isNull() ? QVariantList() : v.toList();
}

// Starts an outbound call whose answer nobody reads; a failure is dropped.
void fireAndForget(QString method, QVariant arguments) {
  platform::async::spawn(
      [method = std::move(method), arguments = std::move(arguments)]() -> QCoro::Task<void> {
        try {
          MethodChannel ch = CommonBridgeManager::channel();
          const QString m = method;
          const QVariant a = arguments;
          co_await ch.invokeMethod(m, a);
        } catch (const std::exception&) {
          // Not waited for: a window without the plug-in ignores it.
        }
      });
}

class RegistPush : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    const QVariantMap m = argsOf(call);
    const QString token = textArg(m, "token");
    const QString platname = textArg(m, "platname");
    if (token.isEmpty() || platname.isEmpty()) {
      Log::d(QStringLiteral("registPush 参数不完整"));
      co_return QVariantMap{{"isSuccess", false}};
    }
    Log::d(QStringLiteral("registPush platname:") + platname);
    const bool ok = co_await ImHttpManager::registerPush(token, platname);
    co_return QVariantMap{{"isSuccess", ok}};
  }
};

class UnRegistPush : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    const QString platname = textArg(argsOf(call), "platname");
    if (platname.isEmpty()) {
      Log::d(QStringLiteral("unregistPush 缺少参数 platname"));
      co_return QVariantMap{{"isSuccess", false}};
    }
    Log::d(QStringLiteral("unregistPush platname:") + platname);
    const bool ok = co_await ImHttpManager::unregitstPush(platname);
    co_return QVariantMap{{"isSuccess", ok}};
  }
};

class GetDeviceId : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall) override {
    co_return QVariantMap{{"deviceId", VantleDeviceInfo::getAndroidUniqueId()}};
  }
};

class WriteLog : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    Log::d(textArg(argsOf(call), "content"));
    co_return QVariantMap{};
  }
};

std::int64_t conversationTypeOf(std::int64_t chatType) {
  switch (chatType) {
    case 7:
      return 1;
    case 17:
      return 2;
    case 132:
      return 3;
    default:
      return 0;
  }
}

class OpenConversation : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    const QVariantMap m = argsOf(call);
    const QString jid = textArg(m, "jid");
    const QVariant rawType = m.value(QStringLiteral("chatType"));
    std::int64_t chatType = 0;
    if (rawType.typeId() == QMetaType::QString) {
      bool ok = false;
      chatType = rawType.toString().trimmed().toLongLong(&ok);
      if (!ok)
        throw std::invalid_argument("chatType is not a number: " +
                                    rawType.toString().toStdString());
    } else if (!rawType.isNull()) {
      chatType = rawType.toLongLong();
    }
    if (jid.isEmpty() || chatType <= 0)
      co_return QVariantMap{};
    const QString id = JidParseUtil::groupIdToJid(jid);
    platform::async::spawn(
        openConversationPage(id, conversationTypeOf(chatType), QStringLiteral("page/homePagePc")));
    co_return QVariantMap{};
  }
};

class SendScheme : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    const QString scheme = textArg(argsOf(call), "scheme");
    if (scheme.isEmpty()) {
      SessionServices::current().showToast(QStringLiteral("跳转链接异常"), 2000);
      co_return QVariantMap{};
    }
    // A native sender is no user action: local files are not opened for it.
    SchemeUtils::sendScheme(scheme, false, false, SchemeOrigin::remote);
    co_return QVariantMap{};
  }
};

class SelectUser : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    QStringList users;
    for (const QVariant& u : listArg(argsOf(call), "users"))
      users << u.toString();
    QVariantMap args{{"memberOperationType", "select_user"}, {"selected_users", users}};
    const QString route = QStringLiteral("page/groupMember");
    const QVariant picked = co_await AppNavigator::pushNamed(route, args);
    QJsonArray out;
    if (picked.canConvert<std::vector<CardInfo>>()) {
      for (const CardInfo& card : picked.value<std::vector<CardInfo>>())
        out.append(QJsonObject{{"userId", QString::fromStdString(card.userId.value_or(""))},
                               {"nick", QString::fromStdString(card.name.value_or(""))}});
    }
    if (out.isEmpty())
      co_return QVariantMap{{"is_ok", false}};
    co_return QVariantMap{
        {"data", QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact))},
        {"is_ok", true}};
  }
};

class ShareFileToUser : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    if (ZorviBaseInfo::_instance().userName.isEmpty())
      co_return QVariant();
    const QVariantList messages = listArg(argsOf(call), "messages");
    if (messages.isEmpty()) {
      Log::w(QStringLiteral("system_share_vantle, shareMessage.isEmpty"));
      co_return QVariant();
    }
    platform::async::spawn([messages]() -> QCoro::Task<void> {
      const QString picker = QStringLiteral("page/forwardSelectPage");
      const QVariantMap pickerArgs{{"isSingle", true}};
      const QVariant picked = co_await AppNavigator::pushNamed(picker, pickerArgs);
      if (picked.isNull())
        co_return;
      QVariantMap args{{"conversation", picked}, {"sharemessage", messages}};
      const QString page = QStringLiteral("page/conversationPage");
      // The desktop stack holds its own home, never the mobile one: what is
      // above it goes, the home stays.
      const QString desktopHome = QStringLiteral("page/homePagePc");
      const bool onDesktop =
          platform::navigator::hasRootNavigator() &&
          platform::navigator::rootNavigator().routeNames().contains(desktopHome);
      const QString until = onDesktop ? desktopHome : QStringLiteral("page/homePage");
      co_await AppNavigator::pushNamedAndRemoveUntil(page, args, until);
    });
    co_return QVariantMap{{"is_ok", true}};
  }
};

class BrowseBigImage : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    const QVariant url = argsOf(call).value(QStringLiteral("imageUrl"));
    if (!url.isNull()) {
      QVariantMap args{{"photoList", QVariantList{url.toString()}}, {"currentIndex", 0}};
      platform::async::spawn(
          AppNavigator::pushNamed(QStringLiteral("page/PhotoViewGalleryPage"), args));
    }
    co_return QVariant();
  }
};

class WebViewFocuseChanged : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall call) override {
    WebviewMac::focusChanged(call.arguments);
    co_return QVariant();
  }
};

class ShowWindow : public BridgeModule {
 public:
  QCoro::Task<QVariant> handleBridge(MethodCall) override {
    EventBus::instance().commit(QStringLiteral("SHOW_HIDE_WINDOW"), Constants::IS_NATIVE_SHELL);
    co_return QVariant();
  }
};

}  // namespace

namespace {
platform::channel::Messenger* g_testMessenger = nullptr;
}

MethodChannel CommonBridgeManager::channel() {
  return MethodChannel(g_testMessenger ? *g_testMessenger : app::windowMessenger(),
                       QString::fromLatin1(kChannel));
}

void CommonBridgeManager::setMessengerForTest(platform::channel::Messenger* messenger) {
  g_testMessenger = messenger;
}

const std::map<QString, std::shared_ptr<BridgeModule>>& CommonBridgeManager::mBridgeHandlers() {
  static const std::map<QString, std::shared_ptr<BridgeModule>> table = {
      {"registPush", std::make_shared<RegistPush>()},
      {"unregistPush", std::make_shared<UnRegistPush>()},
      {"getDeviceId", std::make_shared<GetDeviceId>()},
      {"log", std::make_shared<WriteLog>()},
      {"openConversation", std::make_shared<OpenConversation>()},
      {"sendScheme", std::make_shared<SendScheme>()},
      {"selectUser", std::make_shared<SelectUser>()},
      {"shareFileToUser", std::make_shared<ShareFileToUser>()},
      {"browseBigImage", std::make_shared<BrowseBigImage>()},
      {"webViewFocuseChanged", std::make_shared<WebViewFocuseChanged>()},
      {"showWindow", std::make_shared<ShowWindow>()},
  };
  return table;
}

QCoro::Task<QVariant> CommonBridgeManager::dispatchBridgeCall(MethodCall call) {
  const auto& table = mBridgeHandlers();
  auto it = table.find(call.method);
  if (it == table.end())
    throw BridgeMethodNotFound();
  if (!ZorviBaseInfo::_instance().userHasLoggedIn()) {
    Log::d(QStringLiteral("CommonBridgeManager因为没有登录态,不做任何响应"));
    co_return QVariant();
  }
  std::shared_ptr<BridgeModule> handler = it->second;
  co_return co_await handler->handleBridge(std::move(call));
}

void CommonBridgeManager::registerBridgeChannel() {
  MethodChannel(app::windowMessenger(), QString::fromLatin1(kInboundChannel))
      .setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        platform::async::spawn([call, result]() mutable -> QCoro::Task<void> {
          try {
            QVariant answer = co_await dispatchBridgeCall(call);
            result.success(answer);
          } catch (const std::exception& e) {
            result.error(QStringLiteral("error"), QString::fromUtf8(e.what()));
          }
        });
      });
}

QCoro::Task<QStringList> CommonBridgeManager::enumProcess() {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("enumProcess");
  const QVariant none;
  const QVariant answer = co_await ch.invokeMethod(method, none);
  const QStringList list = (answer.isNull() ? QString() : answer.toString()).split('|');
  Log::f(QStringLiteral("enumProcess ") + list.join(QStringLiteral(", ")));
  co_return list;
}

void CommonBridgeManager::setVantleWindow() {
  fireAndForget(QStringLiteral("setVantleWindow"), QVariantMap{});
}

void CommonBridgeManager::setWindowSize(bool resizable, int width, int height) {
  fireAndForget(QStringLiteral("setWindowSize"),
                QVariantMap{{"resizeble", resizable}, {"width", width}, {"height", height}});
}

QCoro::Task<int> CommonBridgeManager::getCurrentScreenIndex() {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("getCurrentScreenIndex");
  const QVariant noArgs = QVariantMap{};
  const QVariant answer = co_await ch.invokeMethod(method, noArgs);
  co_return answer.isNull() ? -1 : answer.toInt();
}

QPointF CommonBridgeManager::mousePositionFrom(const QVariant& answer,
                                               const QList<QRectF>& screens) {
  QPointF native(-1000000, -1000000);
  const QVariantList list = answer.toList();
  if (list.size() >= 2) {
    const double x = list[0].toDouble(), y = list[1].toDouble();
    if (std::isfinite(x) && std::isfinite(y))
      native = QPointF(x, y);
  }
  for (const QRectF& s : screens)
    Log::f(QStringLiteral("getCurrentMouseP screen (%1, %2, %3, %4)")
               .arg(s.left())
               .arg(s.top())
               .arg(s.width())
               .arg(s.height()));
  if (screens.isEmpty())
    return native;
  // The desktop's vertical axis is flipped about the bottom edge of the screen
  // at the origin; that flip maps every screen, not only that one.
  const QRectF* origin = nullptr;
  for (const QRectF& s : screens)
    if (s.left() == 0 && s.top() == 0)
      origin = &s;
  if (origin) {
    Log::f(QStringLiteral("getCurrentMouseP main screen found"));
    return QPointF(native.x(), origin->bottom() - native.y());
  }
  // No screen at the origin: take the screen under the pointer (by its
  // horizontal span, else the first) as the reference.
  const QRectF* under = &screens.front();
  for (const QRectF& s : screens)
    if (native.x() >= s.left() && native.x() < s.right())
      under = &s;
  Log::f(QStringLiteral("getCurrentMouseP no screen at the origin"));
  return QPointF(native.x(), under->bottom() - native.y());
}

QCoro::Task<QPointF> CommonBridgeManager::getCurrentMouseP() {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("getCurrentMouseP");
  const QVariant noArgs = QVariantMap{};
  const QVariant answer = co_await ch.invokeMethod(method, noArgs);
  QList<QRectF> screens;
  for (QScreen* s : QGuiApplication::screens())
    screens << QRectF(s->geometry());
  co_return mousePositionFrom(answer, screens);
}

QCoro::Task<QString> CommonBridgeManager::getFileMd5(QString path) {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("getFileMd5");
  const QVariant argument = path;
  const QVariant answer = co_await ch.invokeMethod(method, argument);
  co_return answer.isNull() ? QString() : answer.toString();
}

QCoro::Task<bool> CommonBridgeManager::locateFile(QString fileUri) {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("locateFile");
  const QVariant argument = fileUri;
  const QVariant answer = co_await ch.invokeMethod(method, argument);
  co_return !answer.isNull() && answer.toBool();
}

QCoro::Task<bool> CommonBridgeManager::requestUserAttention() {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("requestUserAttention");
  const QVariant none;
  const QVariant answer = co_await ch.invokeMethod(method, none);
  co_return !answer.isNull() && answer.toBool();
}

QCoro::Task<bool> CommonBridgeManager::cancelUserAttentionRequest() {
  MethodChannel ch = channel();
  const QString method = QStringLiteral("cancelUserAttentionRequest");
  const QVariant none;
  const QVariant answer = co_await ch.invokeMethod(method, none);
  co_return !answer.isNull() && answer.toBool();
}

QCoro::Task<bool> CommonBridgeManager::openmivro() {
  // Only the plug-in's plain "no" counts as not started: a window without the
  // plug-in, or one that does not answer, has nothing to say about the program.
  try {
    MethodChannel ch = channel();
    const QString method = QStringLiteral("openmivro");
    const QVariant none = QVariantMap{};
    const QVariant answer = co_await ch.invokeMethod(method, none);
    co_return answer.isNull() || answer.toBool();
  } catch (const std::exception&) {
    co_return true;
  }
}

void CommonBridgeManager::multipleOpen() {
  fireAndForget(QStringLiteral("multipleOpen"), QVariant());
}

QCoro::Task<bool> CommonBridgeManager::syncCookie() {
  co_return true;
}

QString CommonBridgeManager::cookieDomain() {
  const QString v = qEnvironmentVariable("ZORVI_COOKIE_DOMAIN");
  return v.isEmpty() ? QStringLiteral(".zorvi.com") : v;
}

QVariantList CommonBridgeManager::cookieRecords() {
  const ZorviBaseInfo& info = ZorviBaseInfo::_instance();
  const QString token =
      StorageUtil::_ins().getString(StorageUtil::_ins().verifyTokenKey()).value_or(QString());
  auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
  const QString domain = cookieDomain();
  const std::pair<const char*, QString> rows[] = {
      {"q_ckey", info.thirdPartKeyWithValue()},
      {"_u", info.userName},
      {"q_u", info.userName},
      {"_k", info.remoteKey},
      {"q_d", info.domain},
      {"zorvi_username", enc(info.userName)},
      {"zorvi_plat", enc(QStringLiteral("Mac"))},
      {"zorvi_mac_code", enc(VantleDeviceInfo::instance().platformId)},
      {"zorvi_token", enc(token)},
      {"zorvi_login_token", enc(token)},
  };
  QVariantList out;
  for (const auto& [key, value] : rows)
    out << QVariantMap{{"key", QString::fromLatin1(key)}, {"value", value}, {"domain", domain}};
  return out;
}

bool CommonBridgeManager::cookieDomainHoldsServer() {
  QString domain = cookieDomain().toLower();
  if (domain.startsWith(QLatin1Char('.')))
    domain.remove(0, 1);
  if (domain.isEmpty())
    return false;
  for (const QString& host : ZorviNavConfig::serverHosts())
    if (host == domain || host.endsWith(QLatin1Char('.') + domain))
      return true;
  return false;
}

void CommonBridgeManager::syncQCKeyCookie() {
  const QVariantList cookies = cookieRecords();
  fireAndForget(QStringLiteral("setCookies"), cookies);
  // The web views get the session only for a domain the company's servers are in.
  if (!cookieDomainHoldsServer())
    Log::w(
        QStringLiteral("syncQCKeyCookie: the cookie domain holds no server, web views get none"));
  else
    platform::async::spawn([cookies]() -> QCoro::Task<void> {
      try {
        MethodChannel web(app::windowMessenger(), QStringLiteral("webview_mac"));
        const QString method = QStringLiteral("mac_webview_set_cookie");
        const QVariant argument = cookies;
        co_await web.invokeMethod(method, argument);
      } catch (const std::exception&) {
        // No web view in this window.
      }
    });
  QStringList keys;
  for (const QVariant& c : cookies)
    keys << c.toMap().value("key").toString();
  Log::d(QStringLiteral("syncQCKeyCookie cookie:") + keys.join(QStringLiteral(",")));
}

void CommonBridgeManager::sendFileToOtherApp(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1String("http")))
    SessionServices::current().showToast(QStringLiteral("请先下载文件在分享"), 2000);
}
