#include "plugin_host.h"

#include "main/main.h"
#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace zorvi::runner {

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
  return {"klipset", "zorvi_common_bridge"};
}

QString pluginPath(const QString& name) {
  QString dir = qEnvironmentVariable("ZORVI_PLUGIN_DIR");
  if (dir.isEmpty())
    dir = QCoreApplication::applicationDirPath() + "/plugins";
  return QDir(dir).filePath("lib" + name + ".so");
}

int runWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Zorvi");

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

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();  // App gets the arguments without the program name
  app::main(arguments, app::WindowHost{&registrar, navigator, &window});
  QTimer::singleShot(0, &window, [&window] {
    std::fprintf(stderr, "zorvi: window %s\n", window.isVisible() ? "shown" : "hidden");
  });
  int rc = application.exec();
  platform::navigator::setRootNavigator(nullptr);
  return rc;
}

}  // namespace zorvi::runner
