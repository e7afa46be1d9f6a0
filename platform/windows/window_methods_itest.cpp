// Window methods between real window processes and the main window's hub:
// the main window's answers, its errors, the caller a handler sees, and the
// close and activate requests.
#include "platform/windows/window_hub.h"

#include "peers/harness/temp_dir.h"
#include "platform/windows/hub_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include "suite_test_path.h"

namespace platform::windows {
namespace {

QCoreApplication& wmApp() {
  static int argc = 1;
  static char name[] = "window_method_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

bool wmPumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return done();
}

class WindowMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wmApp();
    ::chmod(dir_.path().c_str(), 0700);
    out_ = QString::fromStdString(dir_.file("children.txt"));
  }
  WindowHub::Options options(QStringList args) {
    WindowHub::Options o;
    o.socketDirectory = QString::fromStdString(dir_.file("sock"));
    o.program = HUB_TEST_CHILD;
    o.arguments = args;
    o.environment.insert("HUB_TEST_OUT", out_);
    return o;
  }
  QStringList lines() {
    QFile f(out_);
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  peers::TempDir dir_{"window-methods"};
  QString out_;
};

// The main window's handlers: one that answers from its argument, one that
// fails, one that completes later.
WindowHub::MethodLookup wmLookup() {
  return [](const QString& name) -> WindowHub::MethodHandler {
    if (name == "echo")
      return [](QVariant argument) -> QCoro::Task<QVariant> {
        co_return QVariant(QStringLiteral("main:") + argument.toString());
      };
    if (name == "fails")
      return [](QVariant) -> QCoro::Task<QVariant> {
        throw std::runtime_error("not now");
        co_return QVariant();
      };
    return {};
  };
}

TEST_F(WindowMethodsTest, ACallIsAnsweredByTheMainWindowsHandlerOrFailsWithItsCode) {
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"echo=card", "ANSWER main:card"},
      {"echo=", "ANSWER main:"},
      {"unknownName=x", "ERROR no-handler"},
      {"fails=x", "ERROR error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    QFile::remove(out_);
    WindowHub hub(options({QStringLiteral("--call=") + c.call}));
    hub.setMethodLookup(wmLookup());
    ASSERT_TRUE(hub.listen());
    ASSERT_GT(hub.createWindow({{"class", "UserCardInfoWindow"}}), 0);
    ASSERT_TRUE(wmPumpUntil([&] { return lines().size() == 2; }))
        << lines().join("|").toStdString();
    EXPECT_EQ(lines()[1], QString::fromUtf8(c.expected));
  }
}

TEST_F(WindowMethodsTest, WithoutHandlersEveryNameAnswersNoHandler) {
  WindowHub hub(options({"--call=echo=x"}));
  ASSERT_TRUE(hub.listen());
  ASSERT_GT(hub.createWindow({{"class", "AboutWindowWindow"}}), 0);
  ASSERT_TRUE(wmPumpUntil([&] { return lines().size() == 2; }));
  EXPECT_EQ(lines()[1], "ERROR no-handler");
}

TEST_F(WindowMethodsTest, AConnectionWithoutTheTokenCannotCall) {
  WindowHub hub(options({}));
  int called = 0;
  hub.setMethodLookup([&](const QString&) -> WindowHub::MethodHandler {
    ++called;
    return {};
  });
  ASSERT_TRUE(hub.listen());
  QLocalSocket intruder;
  intruder.connectToServer(hub.socketPath());
  ASSERT_TRUE(intruder.waitForConnected(5000));
  intruder.write(encodeFrame(QVariantMap{{"call", 1}, {"method", "echo"}, {"argument", "x"}}));
  intruder.flush();
  ASSERT_TRUE(wmPumpUntil([&] { return intruder.state() == QLocalSocket::UnconnectedState; }));
  QByteArray got = intruder.readAll();
  std::optional<QVariant> answer = takeFrame(got);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->toMap().contains("reply"));
  EXPECT_EQ(answer->toMap().value("error").toString(), "refused");
  EXPECT_EQ(called, 0);
  EXPECT_EQ(hub.refusedCount(), 1);
}

TEST_F(WindowMethodsTest, ClosingAWindowEndsItsProcessAndOnlyThatOne) {
  WindowHub hub(options({"--await-close"}));
  ASSERT_TRUE(hub.listen());
  std::vector<std::int64_t> closed;
  QObject::connect(&hub, &WindowHub::windowClosed, [&](std::int64_t id) { closed.push_back(id); });
  const auto first = hub.createWindow({{"class", "UserCardInfoWindow"}});
  const auto second = hub.createWindow({{"class", "AboutWindowWindow"}});
  ASSERT_TRUE(wmPumpUntil([&] { return hub.connectedWindows().size() == 2; }));
  EXPECT_FALSE(hub.closeWindow(second + 100));
  // The window is asked, and ended after a short grace if it has not gone.
  ASSERT_TRUE(hub.closeWindow(first, 1000));
  ASSERT_TRUE(wmPumpUntil([&] { return closed.size() == 1; }));
  EXPECT_EQ(closed[0], first);
  EXPECT_EQ(hub.connectedWindows(), QList<std::int64_t>{second});
  // At logout every window ends, by the request or after its grace.
  hub.closeAllWindows();
  EXPECT_TRUE(wmPumpUntil([&] { return closed.size() == 2; }));
}

TEST_F(WindowMethodsTest, AHandlerKnowsTheCallingWindowWhichCanBeGivenTheKeyboard) {
  WindowHub hub(options({"--call=who=x", "--await-activate"}));
  hub.setMethodLookup([&hub](const QString& name) -> WindowHub::MethodHandler {
    if (name != "who")
      return {};
    return [&hub](QVariant) -> QCoro::Task<QVariant> {
      const std::int64_t caller = hub.callingWindow();
      co_return QVariant(QString::number(caller));
    };
  });
  ASSERT_TRUE(hub.listen());
  const std::int64_t window = hub.createWindow({{"class", "CollectionMessageDetailWindow"}});
  ASSERT_GT(window, 0);
  ASSERT_TRUE(wmPumpUntil([&] { return lines().size() == 2; })) << lines().join("|").toStdString();
  EXPECT_EQ(lines()[1].toStdString(), "ANSWER " + std::to_string(window));
  EXPECT_EQ(hub.callingWindow(), 0);
  EXPECT_FALSE(hub.activateWindow(window + 100));
  EXPECT_FALSE(hub.activateWindow(0));
  ASSERT_TRUE(hub.activateWindow(window));
  ASSERT_TRUE(wmPumpUntil([&] { return lines().size() == 3; })) << lines().join("|").toStdString();
  EXPECT_EQ(lines()[2].toStdString(), "ACTIVATE " + std::to_string(window));
  std::vector<std::int64_t> closed;
  QObject::connect(&hub, &WindowHub::windowClosed, [&](std::int64_t id) { closed.push_back(id); });
  ASSERT_TRUE(hub.closeWindow(window, 1000));
  EXPECT_TRUE(wmPumpUntil([&] { return !closed.empty(); }));
}

}  // namespace
}  // namespace platform::windows
