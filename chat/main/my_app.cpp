#include "main/my_app.h"

#include "utils/emotion/emotion_util.h"

#include "common/constants.h"
#include "main/app_navigator.h"
#include "main/startup.h"
#include "main/window_host_view.h"
#include "manager/global_store.h"
#include "manager/web_socket_manager.h"
#include "models/zorvi_base_info.h"
#include "res/theme_manager.h"
#include "utils/event_bus.h"
#include "utils/log.h"
#include "utils/storage_util.h"
#include "window/desktop_window.h"
#include "window/desktop_windows.h"
#include "window/veil.h"
#include "window/window_states.h"

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/errorreport/error_report.h"
#include "platform/navigator/navigator.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

namespace {

std::int64_t nowMs() {
  return platform::async::Clock::current().wallMs();
}

// The toolkit's own texts (the file dialogs, standard buttons and edit menus)
// in the interface language; English is the toolkit's own.
void maToolkitTexts(const AppLocale& locale) {
  static QTranslator* shown = nullptr;
  static QString shownName;
  const QString name = locale.languageCode == QLatin1String("en")
                           ? QString()
                           : QStringLiteral("qtbase_") + locale.toString();
  if (name == shownName)
    return;
  if (shown) {
    QCoreApplication::removeTranslator(shown);
    delete shown;
    shown = nullptr;
  }
  shownName = name;
  if (name.isEmpty())
    return;
  auto* translator = new QTranslator;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(name, folder)) {
    Log::w(QStringLiteral("toolkit texts not found: ") + name + QStringLiteral(" in ") + folder);
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  shown = translator;
}

}  // namespace

AppLocale MyApp::locale() {
  std::optional<bool> chinese;
  try {
    chinese = StorageUtil::_ins().getBool(QStringLiteral("is_language_chinese"));
  } catch (const std::exception&) {
    chinese.reset();  // a value of another type counts as absent
  }
  if (!chinese || *chinese)
    return AppLocale{QStringLiteral("zh"), QStringLiteral("CN")};
  return AppLocale{QStringLiteral("en"), QStringLiteral("US")};
}

QString MyApp::windowTitle(const WindowState& state) {
  const auto* secondary = std::get_if<SecondaryWindowState>(&state);
  if (!secondary)
    return mainWindowTitle(QString());
  struct Named {
    const char* windowClass;
    const char* zh;
    const char* en;
  };
  static const Named named[] = {
      {CollectionMessageDetailWindowState::className, "收藏详情", "Favourite"},
      {GroupInvitationWindowState::className, "选择成员", "Choose Members"},
      {GroupCardInfoWindowState::className, "群资料", "Group Profile"},
      {UserCardInfoWindowState::className, "个人资料", "Profile"},
      {PhotoViewWindowState::className, "图片查看", "Photo Viewer"},
      {AboutWindowState::className, "关于 Zorvi", "About Zorvi"},
      {ScreenCaptureWindowState::className, "截图", "Screenshot"},
  };
  const bool chinese = locale().languageCode == QLatin1String("zh");
  for (const Named& n : named)
    if (secondary->windowClass == QLatin1String(n.windowClass))
      return QString::fromUtf8(chinese ? n.zh : n.en);
  return QString::fromLatin1(kTitle);
}

QString MyApp::mainWindowTitle(const QString& shown) {
  QString name = QString::fromLatin1(kTitle);
  if (Constants::IS_MULTIPLE_OPEN)
    name += locale().languageCode == QLatin1String("zh") ? QStringLiteral(" (多开)")
                                                         : QStringLiteral(" (another client)");
  return shown.isEmpty() ? name : name + QStringLiteral(" - ") + shown;
}

_MyAppState* MyApp::createState(const app::WindowHost& host, std::optional<QVariant> initData) {
  auto* state = new _MyAppState(host, std::move(initData));
  state->initState();
  if (host.window) {
    Veil::attach(host.window);
    platform::windows::WindowShell* shell = desktop_window::shell();
    if (shell && !desktop_windows::initialise(state->windowState(), *shell, host.window)) {
      // A window that cannot start ends its process instead of living on invisible.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(3); }, Qt::QueuedConnection);
      return state;
    }
  }
  state->build();
  return state;
}

_MyAppState::_MyAppState(const app::WindowHost& host, std::optional<QVariant> initData)
    : QObject(host.window),
      host_(host),
      initData_(std::move(initData)),
      windowState_(chooseWindowState(initData_)) {}

_MyAppState::~_MyAppState() {
  removeGlobleEvent();
}

void _MyAppState::initState() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      AppLifecycleState state = AppLifecycleState::inactive;
      switch (s) {
        case Qt::ApplicationActive:
          state = AppLifecycleState::resumed;
          break;
        case Qt::ApplicationInactive:
          state = AppLifecycleState::inactive;
          break;
        case Qt::ApplicationHidden:
          state = AppLifecycleState::hidden;
          break;
        case Qt::ApplicationSuspended:
          state = AppLifecycleState::paused;
          break;
      }
      platform::async::spawn(didChangeAppLifecycleState(state));
    });
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      platform::async::spawn(didChangeAppLifecycleState(AppLifecycleState::detached));
    });
  }
  addGlobleEvent();
  // The toolkit's theme mode follows the global store at once.
  globalSub_ = GlobalStore::store()->subscribe([this] {
    if (GlobalStore::state().themeMode != shownMode_)
      build();
  });
}

void _MyAppState::addGlobleEvent() {
  favorHandle_ =
      EventBus::instance().addEvent(QStringLiteral("favor_emo_update"),
                                    [](const QString& name, const std::any&, const std::any&) {
                                      // A sticker just added shows in the favourites at once.
                                      if (name == QLatin1String("favor_emo_update"))
                                        platform::async::spawn([]() -> QCoro::Task<void> {
                                          co_await EmotionUtil::getFavorEmotion(true);
                                        }());
                                    });
  refreshHandle_ =
      EventBus::instance().addEvent(QStringLiteral("pc_refresh_main_page"),
                                    [this](const QString&, const std::any&, const std::any&) {
                                      // Rebuild after the delivery: the listener list must not
                                      // change under it.
                                      QMetaObject::invokeMethod(
                                          this, [this] { _refresh(); }, Qt::QueuedConnection);
                                    });
}

void _MyAppState::removeGlobleEvent() {
  EventBus::instance().removeEvent(QStringLiteral("favor_emo_update"), favorHandle_);
  EventBus::instance().removeEvent(QStringLiteral("pc_refresh_main_page"), refreshHandle_);
  favorHandle_ = refreshHandle_ = 0;
}

WindowHostView* _MyAppState::home() const {
  if (!host_.navigator || host_.navigator->depth() == 0)
    return nullptr;
  return host_.navigator->depth() == 1
             ? dynamic_cast<WindowHostView*>(host_.navigator->currentWidget())
             : nullptr;
}

void _MyAppState::build() {
  ++builds_;
  S::load(MyApp::locale());
  maToolkitTexts(MyApp::locale());
  const ThemeMode mode = ThemeManager::getThemeMode();
  shownMode_ = GlobalStore::state().themeMode;
  const bool dark = shownMode_ ? *shownMode_ == ThemeMode::dark : mode == ThemeMode::dark;
  const AppTheme theme = ThemeManager::getTheme(dark);
  if (host_.window) {
    host_.window->setPalette(theme.palette());
    host_.window->setAutoFillBackground(true);
  }
  if (!host_.navigator)
    return;
  const WindowState state = windowState_;
  host_.navigator->setRouteFactory(
      [state](const platform::navigator::RouteSettings& s) -> QWidget* {
        if (s.name == QLatin1String("/")) {
          auto* home = new WindowHostView(state);
          home->setObjectName(QStringLiteral("rootHome"));
          return home;
        }
        return AppNavigator::generate(s);
      });
  // The root is placed once. A rebuild for the appearance (the theme mode the global data
  // brings at start, a switch in the settings) restyles the window and keeps what it shows:
  // placing it again would start the splash's sign-in decision a second time.
  if (!rootPlaced_) {
    rootPlaced_ = true;
    platform::async::spawn(host_.navigator->replaceAll(QStringLiteral("/")));
  }
  if (host_.window) {
    host_.window->setWindowTitle(MyApp::windowTitle(state));
    // The title names what the window shows; the window's kind goes into its role (window
    // rules, tests).
    host_.window->setWindowRole(std::holds_alternative<SecondaryWindowState>(state)
                                    ? std::get<SecondaryWindowState>(state).windowClass
                                    : QStringLiteral("main"));
    host_.window->show();
  }
}

QCoro::Task<void> _MyAppState::didChangeAppLifecycleState(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      app::usageStartTime = nowMs();
      Log::d(
          QStringLiteral("前后台切换 didChangeAppLifecycleState resumed 从后台切换前台，界面可见"));
      WebSocketManager::instance().backgroundToFront();
      EventBus::instance().commit(QStringLiteral("ON_APPLICATION_RESUME"), QVariantMap{});
      break;
    case AppLifecycleState::inactive:
      Log::d(QStringLiteral("前后台切换 前台非活跃状态"));
      EventBus::instance().commit(QStringLiteral("ON_APPLICATION_INACTIVE"), QVariantMap{});
      break;
    case AppLifecycleState::paused: {
      const QString description =
          QStringLiteral("UserDuration user:") + ZorviBaseInfo::_instance().userName +
          QStringLiteral(" duration:") + QString::number(nowMs() - app::usageStartTime);
      auto t = platform::errorreport::ErrorReport::startTransaction(
          QStringLiteral("User-Duration"), QStringLiteral("statistics"), description);
      co_await t->finish();
      Log::d(QStringLiteral("前后台切换 进入后台"));
      break;
    }
    case AppLifecycleState::detached:
      Log::d(QStringLiteral("前后台切换 结束"));
      break;
    case AppLifecycleState::hidden:
      break;
  }
}

void _MyAppState::didHaveMemoryPressure() {
  Log::d(QStringLiteral("didHaveMemoryPressure low memory"));
}
