// Lumora, the casting program: the application delegate and its main window controller.
#include <QApplication>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "app/lumora_app.h"
#include "app/lumora_crash_report.h"
#include "app/lumora_launch.h"
#include "app/process_end.h"
#include "app/quit_signals.h"
#include "app/update_views.h"
#include "platform/plaintext/plain_text.h"

// Every exit() of the process comes here, on whichever thread and from whichever library calls
// it (the toolkit's on a lost display, the crash module's after a report that ends the
// program), before any exit handler runs: the handlers registered after the start (the
// toolkit's caches among them) would tear down what the threads that still run use.
extern "C" void exit(int status) noexcept {
  lumora::app::EndByExit(status);
}

int main(int argc, char** argv) {
  // Ends the process at main's return without the exit's teardown under the threads that
  // still run (an exit() elsewhere ends through the one above).
  thread_local lumora::app::ProcessEndGuard end;
  // A termination signal from the start on: one that comes before the loop runs waits in the
  // socket and quits once it does.
  const int quit_signal = lumora::app::TakeQuitSignals();
  QApplication app(argc, argv);
  // Until the quit road is there (a loop of the start's own may run), a termination signal is
  // kept for it.
  bool terminate_asked = false;
  std::function<void()> on_terminate = [&terminate_asked] { terminate_asked = true; };
  if (quit_signal >= 0) {
    auto* notifier = new QSocketNotifier(quit_signal, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(quit_signal, &c, 1);
      on_terminate();
    });
  }
  QApplication::setApplicationName(QStringLiteral("Lumora"));
  QApplication::setQuitOnLastWindowClosed(false);
  lumora::app::InstallToolkitTexts();
  platform::plaintext::install();
  // The desktop starts the program with a "lumora://" link as its argument.
  std::string link;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("lumora://", 0) == 0)
      link = argv[i];
  auto instance = std::make_unique<lumora::app::SingleInstance>();
  switch (instance->Claim(link)) {
    case lumora::app::SingleInstance::Outcome::handedOver:
      end.setStatus(0);
      return 0;
    case lumora::app::SingleInstance::Outcome::stuck: {
      // Another instance holds the socket without answering: the warning, whose button ends.
      lumora::app::DKWAppUpdateUtil warning;
      warning.showDuplicateAppWarning();
      on_terminate = [] { QCoreApplication::quit(); };
      const int status = app.exec();
      end.setStatus(status);
      return status;
    }
    case lumora::app::SingleInstance::Outcome::failed:
    case lumora::app::SingleInstance::Outcome::first:
      break;
  }
  lumora::app::LumoraApp lumora;
  // Parameters a restart kept replace the link; they are taken only by the running instance.
  std::optional<lumora::app::LinkParams> params = lumora::app::LumoraApp::updateAndResetParams();
  if (!params && !link.empty())
    params = lumora::app::ParseBindLink(link);
  lumora.Start(params ? &*params : nullptr);
  QObject::connect(instance.get(), &lumora::app::SingleInstance::linkReceived, &app,
                   [&](const QString& url) { lumora.handleUrl(url.toStdString()); });
  QObject::connect(instance.get(), &lumora::app::SingleInstance::reopenRequested, &app,
                   [&] { lumora.handleReopen(); });

  bool quitting = false;
  auto quit = [&] {
    if (quitting)
      return;
    quitting = true;
    lumora.Quit([] { QCoreApplication::quit(); });
  };
  // A restart: the socket goes first, so the new instance (0.6 s later) becomes the running one.
  lumora.setRestartHandler([&] {
    instance.reset();
    lumora::app::RelaunchAfterDelay(QCoreApplication::applicationFilePath().toStdString(), 0.6);
    quit();
  });
  // The window side's exit (the end of a cast by the user, the loading window's exit) quits.
  lumora.setQuitHandler(quit);
  // Closing the last window or a termination signal quits through the same road. A window that
  // hands over to another (the binding window's 返回 to the main view) is no last window: the
  // check runs once that hand-over is done.
  QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&] {
    QTimer::singleShot(0, &app, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
          return;
      quit();
    });
  });
  on_terminate = quit;
  if (terminate_asked)
    QTimer::singleShot(0, &app, quit);
  const int status = app.exec();
  end.setStatus(status);
  return status;
}
