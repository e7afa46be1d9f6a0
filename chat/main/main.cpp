#include "main/main.h"

#include "platform/windows/window_hub.h"
#include "window/main_window_methods.h"

#include "common/constants.h"
#include "common/zorvi_nav_config.h"
#include "database/database_helper.h"
#include "main/app_error_reporting.h"
#include "main/app_push_services.h"
#include "main/app_session_services.h"
#include "main/conversation_opening.h"
#include "main/my_app.h"
#include "main/startup.h"
#include "manager/common_bridge_manager.h"
#include "manager/global_store.h"
#include "manager/group_manager.h"
#include "manager/im_database_manager.h"
#include "manager/pc_hotkey_manager.h"
#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "network/socket_exceptions.h"
#include "page/account_pages.h"
#include "page/collection_message_page/collection_message_page.h"
#include "page/conversation_record_page/conversation_record_page.h"
#include "page/emotion_setting_manage_page/emotion_setting_manage_page.h"
#include "page/forward_select_page/forward_select_page.h"
#include "page/group_at_page/group_at_page.h"
#include "page/group_pages.h"
#include "page/large_avatar_page/large_avatar_page.h"
#include "page/media_viewer_pages.h"
#include "page/mobile_home_pages.h"
#include "page/moment_belmo_circle_page/moment_belmo_circle_page.h"
#include "page/moment_post_pages.h"
#include "page/user_card_info_page/user_card_info_page.h"
#include "page/user_card_page/user_card_page.h"
#include "page_pc/emotion_page/emotion_page.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/screen_capture_editor_page/screen_capture_editor_page.h"
#include "page_pc/send_code_page_page/send_code_page_page.h"
#include "page_pc/star_mark_user_page/star_mark_user_page.h"
#include "res/theme_manager.h"
#include "tools/http_exception.h"
#include "tools/scheme_utils.h"
#include "tools/vantle_device_info.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/storage_util.h"
#include "utils/toast_utils.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/channel/channel.h"
#include "platform/errorreport/error_report.h"
#include "platform/errorreport/stack_trace.h"
#include "platform/navigator/navigator.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUrl>
#include <QWidget>

#include <stdexcept>

namespace app {
namespace {

WindowHost& host() {
  static WindowHost h;
  return h;
}

std::optional<bool> g_isMainWindow;
QStringList g_steps;
bool g_frameworkHandlerInstalled = false;
_MyAppState* g_root = nullptr;

void step(int n, const char* what) {
  const QString line = QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(what));
  g_steps << line;
  Log::d(QStringLiteral("start-up step ") + line);
}

std::int64_t nowMs() {
  return platform::async::Clock::current().wallMs();
}

QString stackText(const QStringList& frames) {
  return frames.join('\n');
}

// The exception's text form and run-time type.
platform::errorreport::ExceptionText textOf(std::exception_ptr e) {
  return platform::errorreport::describeException(e);
}

// What the error-report filter reads of an HTTP status failure.
std::optional<platform::errorreport::Throwable> throwableOf(std::exception_ptr e,
                                                            const QString& mechanism) {
  platform::errorreport::Throwable t;
  const auto text = textOf(e);
  t.type = text.type;
  t.value = text.value;
  t.mechanism = mechanism;
  try {
    if (e)
      std::rethrow_exception(e);
  } catch (const HttpStatusException& s) {
    t.statusCode = s.statusCode;
    t.url = s.url;
  } catch (...) {
  }
  return t;
}

template <class T>
bool isA(std::exception_ptr e) {
  try {
    if (e)
      std::rethrow_exception(e);
  } catch (const T&) {
    return true;
  } catch (...) {
  }
  return false;
}

void showRoot() {
  registerPages();
  g_root = MyApp::createState(
      host(), host().initData ? std::optional<QVariant>(*host().initData) : std::nullopt);
}

// The page function `name` of the web view that called, through the web-view channel.
void runPageFunction(const QString& name, const QString& argument, std::optional<int> view) {
  platform::async::spawn(PCWebViewControl::executeScript(name, argument, view));
}

// The view a page call came from, as the web-view plug-in names it.
std::optional<int> callingView(const QVariantMap& call) {
  bool ok = false;
  const int id = call.value(QStringLiteral("identifier")).toInt(&ok);
  return ok ? std::optional<int>(id) : std::nullopt;
}

QCoro::Task<void> startupBody(QStringList arguments) {
  // 1-2
  ZorviNavConfig::_instance();
  Log::init();
  step(1, "navigation configuration");
  step(2, "logging");
  // 3
  usageStartTime = nowMs();
  step(3, "usage start time");
  // 4-5
  Constants::IS_MULTIPLE_OPEN = arguments.contains(QStringLiteral("AUTO_LOGIN=OFF"));
  step(4, "multi-open flag");
  Constants::PUSH_IDENTIFIER.clear();
  for (const QString& a : arguments)
    if (a.startsWith(QLatin1String("PUSH_IDENTIFIER_"))) {
      Constants::PUSH_IDENTIFIER = a;
      break;
    }
  step(5, "push identifier");
  // 6: the runner made the application object before calling us.
  if (!QCoreApplication::instance())
    throw std::logic_error("no application object");
  step(6, "toolkit binding");
  // 7
  QString storeError;
  if (!StorageUtil::_ins().initDefault(&storeError)) {
    // Error reporting is not initialised yet: nothing is sent.
    std::exception_ptr failure = std::make_exception_ptr(
        std::runtime_error("preference store: " + storeError.toStdString()));
    auto capture = platform::errorreport::ErrorReport::captureException(failure);
    co_await std::move(capture);
    Log::w(QStringLiteral("preference store not opened: ") + storeError);
  } else {
    ZorviNavConfig::_instance().restoreFromPreferences();
  }
  step(7, "preference store");
  // The database's own warnings (no keyring, a file it may not touch) reach the user.
  DbHelper::setToastHandler([](const QString& text) { ToastUtils::show(text); });
  // 8
  CommonBridgeManager::registerBridgeChannel();
  step(8, "bridge channel");
  // 9
  // App's end of the web-view channel (the native web view answers "webview_mac").
  platform::channel::MethodChannel(windowMessenger(), QStringLiteral("webview_mac:app"))
      .setMethodCallHandler(
          [](const platform::channel::MethodCall& call, platform::channel::MethodResult result) {
            platform::async::spawn(onWebViewBridgeCall(call.method, call.arguments));
            result.success();
          });
  WebviewMac::installCopyKeyListener();
  step(9, "web-view channel");
  // 10
  try {
    co_await CommonBridgeManager::enumProcess();
    Log::f(QStringLiteral("IS_MULTIPLE_OPEN ") + (Constants::IS_MULTIPLE_OPEN ? "true" : "false"));
    g_isMainWindow = true;
  } catch (const std::exception&) {
    g_isMainWindow = false;
  }
  Constants::IS_MAIN_WINDOW = *g_isMainWindow;
  step(10, *g_isMainWindow ? "enumProcess: main window" : "enumProcess: secondary window");
  // 11-15
  VantleDeviceInfo::instance();
  step(11, "device information");
  CommonBridgeManager::setVantleWindow();
  step(12, "setVantleWindow");
  // A desktop window has no orientation to restrict.
  step(13, "orientations");
  platform::async::spawn(clearErrorData());
  EventBus::instance().addEvent(QStringLiteral("login_completed"),
                                [](const QString&, const std::any&, const std::any&) {
                                  platform::async::spawn(clearErrorData());
                                });
  step(14, "clearErrorData");
  g_frameworkHandlerInstalled = true;
  step(15, "framework error handler");
  // 16-17
  if (*g_isMainWindow) {
    platform::errorreport::Options options = errorReportOptions();
    installLogIntegration();
    std::function<void()> runner = [] { showRoot(); };
    auto init = platform::errorreport::ErrorReport::init(std::move(options), runner);
    co_await std::move(init);
    step(16, "error reporting and root view");
    launchTransaction = platform::errorreport::ErrorReport::startTransaction(
        QStringLiteral("ZorviLaunchTime"), QStringLiteral("launch"));
    step(17, "launch transaction");
  } else {
    showRoot();
    step(16, "root view");
  }
  // 18: not awaited.
  platform::async::spawn(PCHotKeyManager::instance().registHotkey());
  step(18, "hotkeys");
  initGlobalData();
  step(19, "global data");
  if (qEnvironmentVariable("ZORVI_FAULT_INJECTION") == QLatin1String("task")) {
    // A diagnostics aid: an error in a task, to see it reach the zone.
    platform::async::spawn([]() -> QCoro::Task<void> {
      co_await platform::async::sleepFor(0);
      throw std::runtime_error("injected fault in a task");
    });
  }
}

}  // namespace

std::optional<bool> isMainWindow() {
  return g_isMainWindow;
}
void setMainWindowForTest(std::optional<bool> value) {
  g_isMainWindow = value;
}
void clearWindowHostForTest() {
  host() = WindowHost();
  platform::navigator::setRootNavigator(nullptr);
}
QStringList startupSteps() {
  return g_steps;
}

void installGuardedZone() {
  // Every error that escapes a task of this window.
  platform::async::setUnhandledHandler([](std::exception_ptr error) {
    const QString stack = stackText(platform::errorreport::currentStackTrace(1));
    platform::async::spawn(zoneErrorHandler(error, stack));
  });
}

ErrorDetails makeDetails(std::exception_ptr error, const QString& stack) {
  ErrorDetails d;
  d.exception = error;
  d.stackTrace = stack;
  return d;
}

QCoro::Task<void> zoneErrorHandler(std::exception_ptr error, QString stack) {
  // Before the role is known nothing is sent: only the main window reports.
  if (g_isMainWindow.value_or(false)) {
    const QStringList frames = stack.split('\n', Qt::SkipEmptyParts);
    auto described = throwableOf(error, QStringLiteral("zone"));
    auto capture = platform::errorreport::ErrorReport::captureException(error, frames, described);
    co_await std::move(capture);
  }
  platform::async::spawn(reportErrorAndLog(makeDetails(error, stack)));
}

QCoro::Task<void> frameworkErrorHandler(ErrorDetails details) {
  const auto text = textOf(details.exception);
  const bool clipboard = text.value.contains(QLatin1String("Unable to open clipboard"));
  // The image viewer's zoom gestures raise harmless layout errors.
  const bool zoom = details.stackTrace.contains(QLatin1String("photo_view_zoom"));
  if (g_isMainWindow.value_or(false) && !clipboard && !zoom) {
    auto described = throwableOf(details.exception, QStringLiteral("framework"));
    const QStringList frames = details.stackTrace.split('\n', Qt::SkipEmptyParts);
    auto capture =
        platform::errorreport::ErrorReport::captureException(details.exception, frames, described);
    co_await std::move(capture);
  }
  const QString stack =
      details.stackTrace.isEmpty() ? QStringLiteral("unknown") : details.stackTrace;
  co_await zoneErrorHandler(details.exception, stack);
}

void frameworkError(std::exception_ptr error, const QString& stack) {
  if (g_frameworkHandlerInstalled)
    platform::async::spawn(frameworkErrorHandler(makeDetails(error, stack)));
  else
    platform::async::spawn(zoneErrorHandler(error, stack));
}

QCoro::Task<void> reportErrorAndLog(ErrorDetails details) {
  const auto text = textOf(details.exception);
  const QString stack =
      details.stackTrace.isEmpty() ? QStringLiteral("unknown") : details.stackTrace;
  const QString map = QStringLiteral("{exception: %1, stackTrace: %2}").arg(text.value, stack);
  Log::d(QStringLiteral("发生异常 type:") + text.type + QStringLiteral(", msg : ") + map);
  std::exception_ptr e = details.exception;
  if (isA<SocketException>(e))
    co_return;
  if (isA<ProtobufParseException>(e) || isA<TlsHandshakeException>(e)) {
    const bool loggedIn = ZorviBaseInfo::_instance().userHasLoggedIn();
    Log::d(QStringLiteral("发生异常 SocketManager 长连接发生异常 : ") + map +
           QStringLiteral(",  hasLogined: ") + (loggedIn ? "true" : "false"));
    if (loggedIn) {
      GlobalStore::dispatch(GlobalActionCreator::updateLoginStatus("disconnected"));
      co_await WebSocketManager::instance().shutdown();
      platform::async::spawn(WebSocketManager::instance().reconnectScocket(false, true));
    }
    co_return;
  }
  if (isA<HttpException>(e) && text.value.contains(QLatin1String("/v2/"))) {
    Log::f(QStringLiteral("发生异常 v2地址上报异常"));
    co_return;
  }
  Log::f(QStringLiteral("发生异常 其他上报异常"));
}

QCoro::Task<void> clearErrorData() {
  // The keys belong to the signed-in user; with nobody signed in there is
  // nothing of theirs to clean (it runs again after the sign-in).
  if (ZorviBaseInfo::_instance().userName.isEmpty())
    co_return;
  StorageUtil& store = StorageUtil::_ins();
  for (const char* key : {"auto_reply_from", "auto_reply_to", "leave_computer_beyond_minutes"}) {
    const QString k = QString::fromLatin1(key);
    const auto value = store.get(k);
    if (value && std::holds_alternative<QString>(*value))
      store.removeValue(k);
  }
  co_return;
}

void initGlobalData() {
  GlobalStore::dispatch(GlobalActionCreator::updateThemeMode(ThemeManager::getThemeMode()));
}

bool mayReadSessionKey(const QString& pageUrl) {
  const QUrl page(pageUrl, QUrl::StrictMode);
  if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
    return false;
  // Scheme, host and port: another port of a server's host is another site.
  return ZorviNavConfig::serverOrigins().contains(ZorviNavConfig::originOf(page));
}

QCoro::Task<void> onWebViewBridgeCall(QString method, QVariant arguments) {
  static const QStringList kPageCalls{QStringLiteral("locateMessage"), QStringLiteral("closeH5"),
                                      QStringLiteral("getQckey"), QStringLiteral("macWriteLog")};
  // A page is answered only while its view shows one of the company's servers
  // over TLS, by the plug-in's own record of the view's address.
  if (kPageCalls.contains(method)) {
    const QString page = arguments.typeId() == QMetaType::QVariantMap
                             ? arguments.toMap().value(QStringLiteral("url")).toString()
                             : QString();
    if (!mayReadSessionKey(page)) {
      Log::w(QStringLiteral("web view call ") + method +
             QStringLiteral(" refused for a page outside the company's servers"));
      co_return;
    }
  }
  if (method == QLatin1String("webViewFocuseChanged")) {
    WebviewMac::focusChanged(arguments);
  } else if (method == QLatin1String("locateMessage")) {
    if (arguments.typeId() == QMetaType::QVariantMap)
      platform::async::spawn(locateMessage(arguments.toMap()));
  } else if (method == QLatin1String("closeH5")) {
    if (const auto view = callingView(arguments.toMap()))
      co_await PCWebViewControl::closeWebViewInPc(*view);
  } else if (method == QLatin1String("webViewClosed")) {
    // The plug-in closed a box itself (its close control, Escape, a press beside it): App
    // forgets the view as after its own close.
    if (const auto view = callingView(arguments.toMap())) {
      auto forget = PCWebViewControl::closeWebViewInPc(*view);
      co_await std::move(forget);
    }
  } else if (method == QLatin1String("getQckey")) {
    const QString value = ZorviBaseInfo::_instance().thirdPartKeyWithValue();
    runPageFunction(
        QStringLiteral("setQckey"),
        QString::fromUtf8(
            QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1),
        callingView(arguments.toMap()));
  } else if (method == QLatin1String("macWriteLog")) {
    Log::d(QStringLiteral("mac端执行js结果回调 ") +
           arguments.toMap().value(QStringLiteral("argument")).toString());
  }
  co_return;
}

QCoro::Task<void> locateMessage(QVariantMap arguments, std::function<void()> notStored) {
  const QString messageId = arguments.value(QStringLiteral("messageId")).toString();
  const QString lastUpdateTime = QString::number(
      static_cast<qint64>(arguments.value(QStringLiteral("lastUpdateTime")).toDouble()));
  Json found;
  try {
    found = co_await IMDbManager::instance().messageExist(messageId.toStdString());
  } catch (const DbNotInitError&) {
    // Nobody is signed in: there is no conversation to open.
    Log::w(QStringLiteral("locateMessage before the message store is open: ") + messageId);
    co_return;
  }
  const auto id = found.find("xmppid");
  if (!found.is_object() || found.empty() || id == found.end() || !id->is_string()) {
    if (notStored)
      notStored();
    else
      runPageFunction(QStringLiteral("messageIdNotExist"), QStringLiteral("1"),
                      callingView(arguments));
    co_return;
  }
  const auto type = found.find("chat_type");
  const std::int64_t chatType =
      type != found.end() && type->is_number_integer() ? type->get<std::int64_t>() : 0;
  commitTemporaryConversation(QString::fromStdString(id->get<std::string>()), chatType);
  // The conversation page needs a moment to open before it can scroll.
  co_await platform::async::sleepFor(500);
  EventBus::instance().commit(
      QStringLiteral("message_history_status"),
      QVariant(QVariantMap{
          {"isHistoryStatus", true}, {"msgId", messageId}, {"lastUpdateTime", lastUpdateTime}}));
}

void installStoreNeighbours() {
  // The group scheme asks the message store whether the signed-in user is a
  // member (the store compares its own full JID).
  GroupSchemeHandle::setMembershipCheck([](QString groupId, QString) -> QCoro::Task<bool> {
    co_return co_await IMDbManager::instance().checkIsInGroup(groupId.toStdString());
  });
}

const WindowHost& windowHost() {
  if (!host().registrar || !host().navigator)
    throw std::logic_error("the window host is not set: main has not run");
  return host();
}

platform::channel::Messenger& windowMessenger() {
  return windowHost().registrar->messenger();
}

void registerPages() {
  registerHomePages();
  registerContactPages();
  registerForwardPages();
  registerCollectionPages();
  registerScreenCaptureEditorPage();
  registerSendCodePage();
  registerEmotionPage();
  registerLargeAvatarPage();
  registerUserCardPage();
  registerUserCardInfoPage();
  registerGroupAtPage();
  registerMediaViewerPages();
  registerMomentPages();
  registerMomentPostPages();
  registerGroupPages();
  registerEmotionSettingManagePage();
  registerConversationRecordPages();
  registerAccountPages();
  registerMobileHomePages();
}

void main(const QStringList& arguments, const WindowHost& given) {
  host() = given;
  // The main window answers its secondary windows' window methods.
  if (given.hub)
    given.hub->setMethodLookup(main_window_methods::onMethodCall);
  platform::navigator::setRootNavigator(given.navigator);
  SessionServices::install(&AppSessionServices::instance());
  installStoreNeighbours();
  installAppPushServices();
  // The group service's member-sync flags follow the IM connection's events.
  GroupManager::instance();
  installGuardedZone();
  platform::async::spawn(startupBody(arguments));
}

}  // namespace app
