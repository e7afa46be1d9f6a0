// A window process stand-in for the hub's tests: joins the hub named in its
// environment and appends what it was given ("WELCOME <id> <class>") or
// "REFUSED <why>" to the file $HUB_TEST_OUT. With an argument "--token=<t>" it proves that token
// instead of the one on its standard input. With "--serve" it is a main window instead: it serves a
// hub in the folder $HUB_TEST_DIR, prints "LISTENING <socket>" and runs until it is ended. With
// "--call=<name>=<text>" it calls that window method with the text as its argument and reports
// "ANSWER <text>" or "ERROR <code>"; with "--await-close" it reports "CLOSE" when the hub asks it
// to close; with "--await-activate" it reports "ACTIVATE <id>" each time the hub asks it to take
// the keyboard (after its call, when it makes one) and ends when asked to close; with "--pid" the
// welcome line ends in
// " pid=<its process id>"; with
// "--data" it ends in " data=" and the initial data as compact JSON.
#include "platform/windows/window_hub.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>

namespace {
void report(const QByteArray& line) {
  if (qEnvironmentVariable("HUB_TEST_OUT") == "-") {
    std::printf("%s\n", line.constData());
    return;
  }
  QFile out(qEnvironmentVariable("HUB_TEST_OUT"));
  if (out.open(QIODevice::WriteOnly | QIODevice::Append))
    out.write(line + '\n');
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (app.arguments().contains("--serve")) {
    platform::windows::WindowHub::Options o;
    o.socketDirectory = qEnvironmentVariable("HUB_TEST_DIR");
    platform::windows::WindowHub hub(o);
    QString error;
    if (!hub.listen(&error)) {
      std::printf("NOT LISTENING %s\n", qPrintable(error));
      return 4;
    }
    std::printf("LISTENING %s\n", qPrintable(hub.socketPath()));
    std::fflush(stdout);
    return app.exec();
  }
  QByteArray token;
  for (const QString& a : app.arguments())
    if (a.startsWith("--token="))
      token = a.mid(8).toUtf8();
  if (token.isEmpty())
    token = platform::windows::readHubToken();
  QString error;
  std::unique_ptr<QLocalSocket> keep;
  auto welcome = platform::windows::joinHub(qEnvironmentVariable(platform::windows::kHubSocketEnv),
                                            token, 5000, &error, &keep);
  if (!welcome) {
    report("REFUSED " + error.toUtf8());
    return 3;
  }
  QByteArray line = "WELCOME " + QByteArray::number(static_cast<long long>(welcome->windowId)) +
                    " " + welcome->initData.value("class").toString().toUtf8();
  if (app.arguments().contains("--pid"))
    line += " pid=" + QByteArray::number(QCoreApplication::applicationPid());
  if (app.arguments().contains("--data"))
    line += " data=" + QJsonDocument(QJsonObject::fromVariantMap(welcome->initData))
                           .toJson(QJsonDocument::Compact);
  report(line);
  platform::windows::HubLink link(std::move(keep), nullptr, welcome->unread);
  const bool awaitActivate = app.arguments().contains("--await-activate");
  const QByteArray self = QByteArray::number(static_cast<long long>(welcome->windowId));
  if (awaitActivate) {
    QObject::connect(&link, &platform::windows::HubLink::activateRequested, &app,
                     [self] { report("ACTIVATE " + self); });
    QObject::connect(&link, &platform::windows::HubLink::closeRequested, &app,
                     [] { QCoreApplication::quit(); });
  }
  QString call;
  for (const QString& a : app.arguments())
    if (a.startsWith("--call="))
      call = a.mid(7);
  if (!call.isEmpty()) {
    const QString name = call.section('=', 0, 0);
    const QString argument = call.section('=', 1);
    auto run = [&]() -> QCoro::Task<void> {
      try {
        // A named task: no temporary with a destructor inside the co_await.
        QCoro::Task<QVariant> call = link.callMethod(name, argument);
        QVariant answer = co_await std::move(call);
        report("ANSWER " + answer.toString().toUtf8());
      } catch (const platform::windows::WindowMethodError& e) {
        report("ERROR " + e.code().toUtf8());
      }
      if (!awaitActivate)
        QCoreApplication::quit();
    };
    QCoro::Task<void> task = run();
    app.exec();
    return 0;
  }
  if (awaitActivate)
    return app.exec();
  if (app.arguments().contains("--await-close")) {
    QObject::connect(&link, &platform::windows::HubLink::closeRequested, &app, [] {
      report("CLOSE");
      QCoreApplication::quit();
    });
    return app.exec();
  }
  return 0;
}
