// Loads the native plug-ins of a window and registers each with the window's
// channel registrar through its exported entry point.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLibrary;

namespace platform::channel {
class Registrar;
}

namespace zorvi::runner {

class PluginHost {
 public:
  PluginHost();
  ~PluginHost();  // libraries stay loaded for the life of the process

  // Loads the library at `path` and calls its registration entry point with
  // `registrar`. On failure returns false and says why in `error`.
  bool load(const QString& path, platform::channel::Registrar& registrar, QString* error);
  QStringList loaded() const { return loaded_; }

 private:
  std::vector<std::unique_ptr<QLibrary>> libraries_;
  QStringList loaded_;
};

// The plug-ins every window registers, in order.
QStringList pluginNames();
// Where the plug-in `name` is found: $ZORVI_PLUGIN_DIR when set, else the
// "plugins" folder beside the runner's executable.
QString pluginPath(const QString& name);

// The web views' engine ends the whole process when it starts as root with its
// sandbox on. For a process of `euid` 0 without a choice of its own in the
// environment, the sandbox is switched off for this process and the windows it
// starts; true when that happened (the caller logs it).
bool switchOffWebSandboxForRoot(unsigned euid);

// Starts one window process: the application, the window with its navigator
// and registrar, the plug-ins, then App's entry routine; runs the event loop.
int runWindow(int argc, char** argv);

}  // namespace zorvi::runner
