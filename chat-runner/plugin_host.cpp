#include "plugin_host.h"

#include "main/main.h"
#include "main/startup.h"
#include "platform/channel/channel.h"
#include "platform/errorreport/stack_trace.h"
#include "platform/navigator/navigator.h"
#include "platform/windows/window_hub.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QLibrary>
#include <QLocalSocket>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace zorvi::runner {
namespace {

// What every window pays for on its first text and picture, paid before the
// join: font configuration, glyphs of both scripts, the picture readers.
void warmUpToolkit() {
  QImage scratch(64, 16, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&scratch);
  painter.drawText(scratch.rect(), QStringLiteral("Zorvi 截图 提示"));
  painter.end();
  (void)QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Version 6"));
  (void)QImageReader::supportedImageFormats();
}

// After the main window's own start, so the spare does not slow it.
constexpr std::int64_t kSpareWindowAfterMs = 3000;

// Errors thrown out of an event handler are the framework's errors: they go to
// App's framework error handler instead of ending the window.
class ZorviApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      app::frameworkError(std::current_exception(),
                          platform::errorreport::currentStackTrace(1).join('\n'));
      return false;
    }
  }
};

}  // namespace

PluginHost::PluginHost() = default;
PluginHost::~PluginHost() {
  // Unloading a plug-in whose objects the window still holds would leave
  // dangling code; the process ends soon after anyway.
  for (auto& lib : libraries_)
    lib->setLoadHints(QLibrary::PreventUnloadHint);
}

bool PluginHost::load(const QString& path,
                      platform::channel::Registrar& registrar,
                      QString* error) {
  auto lib = std::make_unique<QLibrary>(path);
  lib->setLoadHints(QLibrary::PreventUnloadHint);
  if (!lib->load()) {
    if (error)
      *error = lib->errorString();
    return false;
  }
  auto fn = reinterpret_cast<platform::channel::RegisterFunction>(
      lib->resolve(platform::channel::kRegisterSymbol));
  if (!fn) {
    if (error)
      *error = QString("%1 has no entry point %2").arg(path, platform::channel::kRegisterSymbol);
    return false;
  }
  fn(&registrar);
  loaded_ << path;
  libraries_.push_back(std::move(lib));
  return true;
}

QStringList pluginNames() {
  return {"klipset", "zorvi_common_bridge", "zorvi_webview"};
}

QString pluginPath(const QString& name) {
  QString dir = qEnvironmentVariable("ZORVI_PLUGIN_DIR");
  if (dir.isEmpty())
    dir = QCoreApplication::applicationDirPath() + "/plugins";
  return QDir(dir).filePath("lib" + name + ".so");
}

bool switchOffWebSandboxForRoot(unsigned euid) {
  constexpr const char* kSandboxOff = "QTWEBENGINE_DISABLE_SANDBOX";
  if (euid != 0 || qEnvironmentVariableIsSet(kSandboxOff))
    return false;
  // Set before any engine starts; the window processes inherit it, so only the
  // first process of a client logs it.
  qputenv(kSandboxOff, "1");
  return true;
}

int runWindow(int argc, char** argv) {
  // The console is the window's log: whoever reads it sees each line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (switchOffWebSandboxForRoot(::geteuid()))
    std::fprintf(stderr,
                 "zorvi: running as root: the web views start without the engine's sandbox\n");
  // The web views' engine comes from a plug-in, after the application exists:
  // it can share the toolkit's GL contexts only when asked for beforehand.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  ZorviApplication application(argc, argv);
  QApplication::setApplicationName("Zorvi");

  // The window and its plug-ins come before the join: a process the hub keeps
  // as its spare has them ready when it is given its window.
  platform::channel::Messenger messenger;
  QWidget window;
  window.resize(800, 600);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* navigator = new platform::navigator::Navigator(&window);
  layout->addWidget(navigator);
  platform::channel::Registrar registrar(messenger, navigator);

  PluginHost plugins;
  for (const QString& name : pluginNames()) {
    QString error;
    if (plugins.load(pluginPath(name), registrar, &error))
      std::fprintf(stderr, "zorvi: plug-in %s registered\n", qPrintable(name));
    else
      std::fprintf(stderr, "zorvi: plug-in %s not loaded: %s\n", qPrintable(name),
                   qPrintable(error));
  }

  // A secondary window joins the hub that started it and takes its initial
  // data from there; the main window serves the hub.
  std::optional<QVariantMap> initData;
  std::int64_t windowId = 0;
  std::unique_ptr<QLocalSocket> hubLink;
  QByteArray hubUnread;  // what the join read past the welcome
  std::unique_ptr<platform::windows::WindowHub> hub;
  if (platform::windows::isHubChild()) {
    warmUpToolkit();
    const QByteArray token = platform::windows::readHubToken();
    QString error;
    auto welcome = platform::windows::joinHub(
        qEnvironmentVariable(platform::windows::kHubSocketEnv), token, 10000, &error, &hubLink);
    if (!welcome) {
      std::fprintf(stderr, "zorvi: refused by the window hub: %s\n", qPrintable(error));
      return 2;
    }
    initData = welcome->initData;
    windowId = welcome->windowId;
    hubUnread = welcome->unread;
    std::fprintf(stderr, "zorvi: secondary window %lld (%s)\n", static_cast<long long>(windowId),
                 qPrintable(initData->value("class").toString()));
  } else {
    platform::windows::WindowHub::Options options;
    // One window process kept ahead: a new window then skips the process start.
    options.spareAfterMs = kSpareWindowAfterMs;
    hub = std::make_unique<platform::windows::WindowHub>(options);
    QString error;
    if (hub->listen(&error)) {
      std::fprintf(stderr, "zorvi: window hub listening\n");
    } else {
      std::fprintf(stderr, "zorvi: window hub not started: %s\n", qPrintable(error));
      hub.reset();
    }
  }

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();  // App gets the arguments without the program name
  app::WindowHost windowHost;
  windowHost.registrar = &registrar;
  windowHost.navigator = navigator;
  windowHost.window = &window;
  windowHost.initData = initData;
  windowHost.windowId = windowId;
  windowHost.hub = hub.get();
  // A secondary window keeps its hub connection as its link to the main
  // window, and closes when the hub asks it to (or when the main window ends).
  std::unique_ptr<platform::windows::HubLink> link;
  if (hubLink) {
    link = std::make_unique<platform::windows::HubLink>(std::move(hubLink), nullptr, hubUnread);
    QObject::connect(link.get(), &platform::windows::HubLink::closeRequested, &window, [&window] {
      window.close();
      QCoreApplication::quit();
    });
    // The window it opened has closed: the keyboard comes back here.
    QObject::connect(link.get(), &platform::windows::HubLink::activateRequested, &window,
                     [&window] {
                       window.raise();
                       window.activateWindow();
                     });
    QObject::connect(link.get(), &platform::windows::HubLink::disconnected, &window,
                     [] { QCoreApplication::quit(); });
    windowHost.hubLink = link.get();
  }
  app::main(arguments, windowHost);
  // Reported once the start-up has shown (or not shown) the root view.
  auto* shownCheck = new QTimer(&window);
  int checks = 0;
  QObject::connect(shownCheck, &QTimer::timeout, &window, [&window, shownCheck, &checks] {
    if (window.isVisible() || ++checks > 100) {
      std::fprintf(stderr, "zorvi: window %s\n", window.isVisible() ? "shown" : "hidden");
      shownCheck->stop();
    }
  });
  shownCheck->start(50);
  int rc = application.exec();
  platform::navigator::setRootNavigator(nullptr);
  return rc;
}

}  // namespace zorvi::runner
