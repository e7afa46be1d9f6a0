// Real window processes under the test's X server: the main window serves the
// hub and reports errors; a window started through a hub is a secondary
// window (its bridge check fails), shows the window its initial data names,
// and reports nothing; a connection without the instance's token is refused.
#include "peers/chat_rest/rest_peer.h"
#include "peers/harness/temp_dir.h"
#include "platform/windows/window_hub.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>
#include "suite_test_path.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "hub_e2e";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  return done();
}

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether a window of the kind `role` is on the screen (every window's class is "Zorvi"; its
// kind is its WM_WINDOW_ROLE).
bool hasWindowOfRole(const QString& role) {
  QProcess search;
  search.start("xdotool", {"search", "--class", "^Zorvi$"});
  search.waitForFinished(10000);
  for (const QString& w :
       QString::fromLocal8Bit(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    QProcess prop;
    prop.start("xprop", {"-id", w, "WM_WINDOW_ROLE"});
    prop.waitForFinished(10000);
    if (QString::fromLocal8Bit(prop.readAllStandardOutput()).trimmed().endsWith("\"" + role + "\""))
      return true;
  }
  return false;
}

QString windowTree() {
  QProcess p;
  p.start("xwininfo", {"-root", "-tree"});
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

class HubE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    peer.route("/api/2/envelope/", {{"status", 200}, {"json", nlohmann::json::object()}});
    ::chmod(dir.path().c_str(), 0700);
    env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("ZORVI_PLUGIN_DIR");
    env.remove(platform::windows::kHubSocketEnv);
    const QString home = QString::fromStdString(dir.file("home"));
    QDir().mkpath(home + "/runtime");
    ::chmod((home + "/runtime").toUtf8().constData(), 0700);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("ZORVI_CA_FILE", QString::fromStdString(peer.caFile()));
    env.insert(
        "ZORVI_ERROR_REPORT_DSN",
        QStringLiteral("https://0123456789abcdef0123456789abcdef@127.0.0.1:%1/2").arg(peer.port()));
    env.insert("ZORVI_FAULT_INJECTION", "task");
    runtimeDir = home + "/runtime";
  }
  size_t reports() { return peer.requestsTo("/api/2/envelope/").size(); }
  QString bin() const { return QString(ZORVI_BIN_DIR) + "/zorvi"; }

  peers::RestPeer peer;
  peers::TempDir dir{"hub-e2e"};
  QProcessEnvironment env;
  QString runtimeDir;
};

TEST_F(HubE2e, TheMainWindowIsTheMainWindowAndAHubChildIsNot) {
  // The main window.
  QProcess main;
  main.setProcessEnvironment(env);
  QString out, err;
  main.start(bin(), {});
  ASSERT_TRUE(main.waitForStarted(10000));
  auto drain = [&] {
    out += QString::fromUtf8(main.readAllStandardOutput());
    err += QString::fromUtf8(main.readAllStandardError());
  };
  ASSERT_TRUE(pumpUntil([&] {
    drain();
    return out.contains("start-up step 19 global data");
  })) << out.toStdString()
      << err.toStdString();
  EXPECT_TRUE(out.contains("ZorviCommonBridgePlugin register 1"));
  EXPECT_TRUE(err.contains("zorvi: window hub listening"));

  // The start-up steps, in order, with the main window's steps.
  QStringList steps;
  for (const QString& line : out.split('\n'))
    if (const qsizetype at = line.indexOf("start-up step "); at >= 0)
      steps << line.mid(at + 14).section(' ', 0, 0);
  EXPECT_EQ(steps, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                                "14", "15", "16", "17", "18", "19"}));
  EXPECT_TRUE(out.contains("start-up step 10 enumProcess: main window"));
  EXPECT_TRUE(out.contains("start-up step 16 error reporting and root view"));

  // The injected error reaches the zone, is logged and goes to the endpoint.
  EXPECT_TRUE(pumpUntil([&] {
    drain();
    return out.contains("injected fault in a task") && reports() >= 1;
  })) << out.toStdString();
  EXPECT_TRUE(
      out.contains("发生异常 type:std::runtime_error, msg : {exception: injected fault in a task"));
  EXPECT_TRUE(pumpUntil([] { return windowTree().contains("\"Zorvi\""); }));

  // A process without the instance's token is refused by the main window's hub.
  const QString socket =
      QDir(runtimeDir + "/zorvi").filePath(QStringLiteral("hub-%1.sock").arg(main.processId()));
  ASSERT_TRUE(QFile::exists(socket));
  QString error;
  EXPECT_FALSE(platform::windows::joinHub(socket, "not-the-token", 5000, &error).has_value());
  EXPECT_TRUE(pumpUntil([&] {
    drain();
    return err.contains("window hub: refused a connection: wrong token");
  })) << err.toStdString();

  // A secondary window through a hub, with the initial data of a known class.
  const size_t mainReports = reports();
  platform::windows::WindowHub::Options o;
  o.socketDirectory = QString::fromStdString(dir.file("hub"));
  QDir().mkpath(o.socketDirectory);
  ::chmod(o.socketDirectory.toUtf8().constData(), 0700);
  const QString childLog = QString::fromStdString(dir.file("child.log"));
  o.program = "/bin/sh";
  o.arguments = {"-c", "exec \"$0\" >>\"$1\" 2>&1", bin(), childLog};
  o.environment = env;
  platform::windows::WindowHub hub(o);
  ASSERT_TRUE(hub.listen());
  ASSERT_GT(hub.createWindow({{"class", "PhotoViewWindow"},
                              {"photoList", QVariantList{"a.png"}},
                              {"newWindowOriginX", 10.0},
                              {"newWindowOriginY", 20.0},
                              {"newWindowWidth", 500.0},
                              {"newWindowHeight", 400.0}}),
            0);
  ASSERT_TRUE(pumpUntil([&] { return readAll(childLog).contains("start-up step 19 global data"); }))
      << readAll(childLog).toStdString();
  const QString child = readAll(childLog);
  EXPECT_TRUE(child.contains("zorvi: secondary window 2 (PhotoViewWindow)"));
  EXPECT_TRUE(child.contains("ZorviCommonBridgePlugin register 2"));
  EXPECT_TRUE(child.contains("start-up step 10 enumProcess: secondary window"));
  EXPECT_TRUE(child.contains("start-up step 16 root view"));
  EXPECT_FALSE(child.contains("step 17"));  // no launch transaction
  EXPECT_TRUE(pumpUntil([] { return hasWindowOfRole("PhotoViewWindow"); }));
  // Its error is logged there and reported nowhere.
  EXPECT_TRUE(
      pumpUntil([&] { return readAll(childLog).contains("发生异常 type:std::runtime_error"); }));
  QThread::msleep(300);
  EXPECT_EQ(reports(), mainReports);
  EXPECT_EQ(hub.connectedWindows().size(), 1);

  main.terminate();
  EXPECT_TRUE(main.waitForFinished(10000));
}

TEST_F(HubE2e, AWindowProcessThatTheHubRefusesEnds) {
  platform::windows::WindowHub::Options o;
  o.socketDirectory = QString::fromStdString(dir.file("hub"));
  QDir().mkpath(o.socketDirectory);
  ::chmod(o.socketDirectory.toUtf8().constData(), 0700);
  o.environment = env;
  o.program = bin();
  o.expectedUid = ::getuid() + 1;  // as if the peer ran as another user
  platform::windows::WindowHub hub(o);
  ASSERT_TRUE(hub.listen());
  ASSERT_GT(hub.createWindow({{"class", "AboutWindowWindow"}}), 0);
  EXPECT_TRUE(pumpUntil([&] { return hub.refusedCount() == 1; }));
  EXPECT_TRUE(hub.connectedWindows().isEmpty());
}

}  // namespace
