// Lumora, the casting program: its start window over the main cast controller.
#include <QApplication>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>

#include "app/lumora_app.h"
#include "app/lumora_crash_report.h"
#include "app/start_window.h"

namespace {

int g_signal_fds[2] = {-1, -1};

void OnTerminate(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_fds[0], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumora"));
  QApplication::setQuitOnLastWindowClosed(false);
  lumora::app::StartWindow window;
  lumora::app::LumoraApp lumora(&window);
  lumora.Start();
  window.show();

  bool quitting = false;
  auto quit = [&] {
    if (quitting)
      return;
    quitting = true;
    lumora.Quit([] { QCoreApplication::quit(); });
  };
  // Closing the window or a termination signal quits through the same road.
  QObject::connect(&app, &QApplication::lastWindowClosed, &app, quit);
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) == 0) {
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(g_signal_fds[1], &c, 1);
      quit();
    });
    lumora::app::SetCrashExitFd(g_signal_fds[0]);
    std::signal(SIGTERM, OnTerminate);
    std::signal(SIGINT, OnTerminate);
  }
  return app.exec();
}
