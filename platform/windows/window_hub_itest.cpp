// The hub with real processes on a real local socket: who gets initial data
// and who is refused.
#include "platform/windows/window_hub.h"

#include "peers/harness/temp_dir.h"
#include "platform/async/clock.h"
#include "platform/windows/hub_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include "suite_test_path.h"

namespace platform::windows {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "hub_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return done();
}

class WindowHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ::chmod(dir_.path().c_str(), 0700);
    out_ = QString::fromStdString(dir_.file("children.txt"));
  }
  WindowHub::Options options(QStringList args = {}) {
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
  peers::TempDir dir_{"hub-test"};
  QString out_;
};

TEST_F(WindowHubTest, AChildItStartedGetsItsInitialData) {
  WindowHub hub(options());
  QString error;
  ASSERT_TRUE(hub.listen(&error)) << error.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(hub.socketPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::int64_t> connected;
  QObject::connect(&hub, &WindowHub::windowConnected,
                   [&](std::int64_t id) { connected.push_back(id); });
  const auto first = hub.createWindow({{"class", "PhotoViewWindow"}, {"currentIndex", 2}});
  const auto second = hub.createWindow({{"class", "AboutWindowWindow"}});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  ASSERT_TRUE(pumpUntil([&] { return lines().size() == 2; })) << lines().join("|").toStdString();
  EXPECT_TRUE(lines().contains(QStringLiteral("WELCOME %1 PhotoViewWindow").arg(first)));
  EXPECT_TRUE(lines().contains(QStringLiteral("WELCOME %1 AboutWindowWindow").arg(second)));
  EXPECT_EQ(connected.size(), 2u);
  EXPECT_EQ(hub.refusedCount(), 0);
}

TEST_F(WindowHubTest, RefusesAWrongTokenAProcessItDidNotStartAndAnotherUser) {
  {
    WindowHub hub(options({"--token=0123"}));
    ASSERT_TRUE(hub.listen());
    ASSERT_GT(hub.createWindow({{"class", "PhotoViewWindow"}}), 0);
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 1; }));
    EXPECT_TRUE(lines()[0].startsWith("REFUSED")) << lines()[0].toStdString();
    EXPECT_EQ(hub.refusedCount(), 1);
    EXPECT_TRUE(hub.connectedWindows().isEmpty());

    // The right token, but from a process the hub did not start.
    QProcess stranger;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kHubSocketEnv, hub.socketPath());
    env.insert("HUB_TEST_OUT", out_);
    stranger.setProcessEnvironment(env);
    stranger.start(HUB_TEST_CHILD, {"--token=" + QString::fromLatin1(hub.tokenForTest())});
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 2; }));
    EXPECT_TRUE(lines()[1].startsWith("REFUSED"));
    EXPECT_EQ(hub.refusedCount(), 2);
    stranger.waitForFinished(5000);
  }
  {
    // A peer whose user id is not the expected one.
    WindowHub::Options o = options();
    o.expectedUid = ::getuid() + 1;
    WindowHub hub(o);
    ASSERT_TRUE(hub.listen());
    ASSERT_GT(hub.createWindow({{"class", "PhotoViewWindow"}}), 0);
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 3; }));
    EXPECT_TRUE(lines()[2].startsWith("REFUSED"));
    EXPECT_EQ(hub.refusedCount(), 1);
  }
}

// The child and the project libraries it loads, copied into a 0755 folder under /tmp, so that
// another user can run it wherever the checkout lies (a clone under a private folder too).
class ChildCopy {
 public:
  ChildCopy() {
    char pattern[] = "/tmp/hub-child-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0)
      return;
    dir_ = QString::fromLocal8Bit(pattern);
    const QString child = QString::fromLocal8Bit(HUB_TEST_CHILD);
    QProcess ldd;
    ldd.start("ldd", {child});
    ldd.waitForFinished(10000);
    QStringList files = {child};
    // "libx.so => /path/libx.so (0x...)": the project's own, not the system's.
    for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split('\n')) {
      const QStringList parts = line.simplified().split(' ');
      if (parts.size() >= 3 && parts[1] == "=>" && !parts[2].startsWith("/usr/") &&
          !parts[2].startsWith("/lib"))
        files << parts[2];
    }
    for (const QString& file : files) {
      const QString to = dir_ + "/" + QFileInfo(file).fileName();
      if (!QFile::copy(file, to) || ::chmod(QFile::encodeName(to).constData(), 0755) != 0) {
        error_ = "cannot copy " + file;
        return;
      }
    }
    program_ = dir_ + "/" + QFileInfo(child).fileName();
  }
  ~ChildCopy() {
    if (!dir_.isEmpty())
      QDir(dir_).removeRecursively();
  }
  // Empty when the copy failed (error() says why).
  const QString& program() const { return program_; }
  const QString& dir() const { return dir_; }
  QString error() const { return error_.isEmpty() ? "no folder under /tmp" : error_; }

 private:
  QString dir_, program_, error_;
};

TEST_F(WindowHubTest, AnotherUserCannotEvenReachTheSocket) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to run a process as another user";
  constexpr int kNoSuchUser = 9;  // the child could not become user 65534
  WindowHub hub(options());
  ASSERT_TRUE(hub.listen());
  const ChildCopy copy;
  ASSERT_FALSE(copy.program().isEmpty()) << copy.error().toStdString();
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kHubSocketEnv, hub.socketPath());
  env.insert("HUB_TEST_OUT", "-");
  env.insert("LD_LIBRARY_PATH", copy.dir());
  other.setProcessEnvironment(env);
  other.setWorkingDirectory(copy.dir());
  other.setChildProcessModifier([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(kNoSuchUser);
  });
  other.start(copy.program(), {"--token=" + QString::fromLatin1(hub.tokenForTest())});
  // Not starting, or not running as the other user, is the test's failure, not a refusal.
  ASSERT_TRUE(other.waitForStarted(5000))
      << "the child did not start as user 65534: " << other.errorString().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return other.state() == QProcess::NotRunning; }));
  const QString out = QString::fromUtf8(other.readAllStandardOutput());
  ASSERT_NE(other.exitCode(), kNoSuchUser) << "the child could not become user 65534";
  ASSERT_NE(other.exitCode(), 127)
      << "the child could not load as user 65534: " << other.readAllStandardError().toStdString();
  EXPECT_EQ(other.exitCode(), 3) << out.toStdString();  // refused
  EXPECT_TRUE(out.startsWith("REFUSED")) << out.toStdString();
  EXPECT_TRUE(hub.connectedWindows().isEmpty());
}

TEST_F(WindowHubTest, APeerThatSaysNothingIsDroppedOnTheClientsClock) {
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  WindowHub hub(options());
  ASSERT_TRUE(hub.listen());
  QLocalSocket silent;
  silent.connectToServer(hub.socketPath());
  ASSERT_TRUE(silent.waitForConnected(5000));
  ASSERT_TRUE(pumpUntil([&] { return clock.pending() > 0; }));
  clock.advance(5000);
  EXPECT_TRUE(pumpUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(hub.refusedCount(), 1);
  platform::async::Clock::setCurrent(nullptr);
}

TEST_F(WindowHubTest, AFolderThatIsNotPrivateIsRefused) {
  const std::string open = dir_.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  WindowHub::Options o = options();
  o.socketDirectory = QString::fromStdString(open);
  WindowHub hub(o);
  QString error;
  EXPECT_FALSE(hub.listen(&error));
  EXPECT_TRUE(error.contains("not a private folder")) << error.toStdString();
  const std::string link = dir_.file("link");
  ASSERT_EQ(::symlink(dir_.path().c_str(), link.c_str()), 0);
  o.socketDirectory = QString::fromStdString(link);
  WindowHub viaLink(o);
  EXPECT_FALSE(viaLink.listen());
}

// A main window ended by a signal takes its socket with it; sockets that
// ended processes left behind are removed by the next hub, and only those.
TEST_F(WindowHubTest, NoSocketOutlivesItsProcess) {
  const QString sockDir = QString::fromStdString(dir_.file("sock"));
  for (const char* how : {"terminate", "interrupt"}) {
    SCOPED_TRACE(how);
    QProcess main;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HUB_TEST_DIR", sockDir);
    main.setProcessEnvironment(env);
    main.start(HUB_TEST_CHILD, {"--serve"});
    ASSERT_TRUE(main.waitForStarted(10000));
    ASSERT_TRUE(pumpUntil([&] { return main.canReadLine() || main.state() != QProcess::Running; }));
    const QString line = QString::fromUtf8(main.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("LISTENING ")) << line.toStdString();
    const QString socket = line.mid(10);
    ASSERT_TRUE(QFileInfo::exists(socket));
    ::kill(pid_t(main.processId()), std::string(how) == "terminate" ? SIGTERM : SIGINT);
    ASSERT_TRUE(main.waitForFinished(10000));
    // Still ended by the signal, as before.
    EXPECT_EQ(main.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(socket));
  }

  // Left behind: by a process that has ended, by one that still runs, and a
  // file that is not a hub's.
  QProcess ended;
  ended.start("sleep", {"30"});
  ASSERT_TRUE(ended.waitForStarted(10000));
  const qint64 endedPid = ended.processId();
  ended.kill();
  ASSERT_TRUE(ended.waitForFinished(10000));
  QProcess running;
  running.start("sleep", {"30"});
  ASSERT_TRUE(running.waitForStarted(10000));
  const qint64 runningPid = running.processId();
  const QString endedName = QString("hub-%1.sock").arg(endedPid);
  const QStringList left = {endedName, QString("hub-%1.sock").arg(runningPid), "hub-x.sock",
                            "notes.txt"};
  QDir().mkpath(sockDir);
  for (const QString& name : left) {
    QFile f(sockDir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  WindowHub hub(options());
  ASSERT_TRUE(hub.listen());
  EXPECT_FALSE(QFileInfo::exists(sockDir + "/" + endedName));
  for (const QString& name : left.mid(1))
    EXPECT_TRUE(QFileInfo::exists(sockDir + "/" + name)) << name.toStdString();
  running.kill();
  running.waitForFinished(10000);
}

// A hub that answers the token with its welcome and, in the same write, the
// given frames: as the real hub does when a window is closed right after it
// joined. Plain sockets on a thread of their own, since joining blocks.
TEST_F(WindowHubTest, WhatCameWithTheWelcomeReachesTheLink) {
  const std::string path = dir_.file("fake-hub");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const QByteArray answer =
      encodeFrame(
          QVariantMap{{"ok", true}, {"windowId", 5}, {"initData", QVariantMap{{"class", "X"}}}}) +
      encodeFrame(QVariantMap{{"reply", 99}, {"ok", true}}) +
      encodeFrame(QVariantMap{{"close", true}});
  std::thread server([listener, answer] {
    const int c = ::accept(listener, nullptr, nullptr);
    QByteArray got;
    char chunk[256];
    while (true) {
      QByteArray copy = got;
      if (takeFrame(copy))
        break;
      const ssize_t n = ::read(c, chunk, sizeof chunk);
      if (n <= 0)
        break;
      got.append(chunk, n);
    }
    (void)!::write(c, answer.constData(), static_cast<size_t>(answer.size()));
    // Held open until the link has read it all; the test closes its end.
    while (::read(c, chunk, sizeof chunk) > 0) {
    }
    ::close(c);
  });
  QString error;
  std::unique_ptr<QLocalSocket> keep;
  auto welcome = joinHub(QString::fromStdString(path), "token", 5000, &error, &keep);
  ASSERT_TRUE(welcome) << error.toStdString();
  EXPECT_EQ(welcome->windowId, 5);
  {
    HubLink link(std::move(keep), nullptr, welcome->unread);
    bool closeAsked = false;
    QObject::connect(&link, &HubLink::closeRequested, [&] { closeAsked = true; });
    EXPECT_TRUE(pumpUntil([&] { return closeAsked; }));
  }
  server.join();
  ::close(listener);
}

// The spare: started on the client's clock, proven but given no window until
// one is asked for; then that process is the window and the next spare follows.
TEST_F(WindowHubTest, TheSpareProcessBecomesTheNextWindow) {
  platform::async::ManualClock clock;
  platform::async::Clock::setCurrent(&clock);
  {
    WindowHub::Options o = options({"--pid"});
    o.spareAfterMs = 1000;
    WindowHub hub(o);
    ASSERT_TRUE(hub.listen());
    EXPECT_EQ(hub.spareProcessId(), 0);
    clock.advance(999);
    EXPECT_EQ(hub.spareProcessId(), 0);
    clock.advance(1);
    const qint64 spare = hub.spareProcessId();
    ASSERT_GT(spare, 0);
    ASSERT_TRUE(pumpUntil([&] { return hub.spareReady(); }));
    // No window yet, and the hello time-out does not drop it.
    clock.advance(10000);
    hub.closeAllWindows();
    EXPECT_TRUE(hub.connectedWindows().isEmpty());
    EXPECT_EQ(hub.refusedCount(), 0);
    EXPECT_TRUE(lines().isEmpty());

    std::vector<std::int64_t> connected;
    QObject::connect(&hub, &WindowHub::windowConnected,
                     [&](std::int64_t id) { connected.push_back(id); });
    const auto id = hub.createWindow({{"class", "PhotoViewWindow"}});
    ASSERT_GT(id, 0);
    EXPECT_EQ(hub.spareProcessId(), 0);
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 1; }));
    EXPECT_EQ(lines()[0], QStringLiteral("WELCOME %1 PhotoViewWindow pid=%2").arg(id).arg(spare));
    EXPECT_EQ(connected, std::vector<std::int64_t>{id});

    // The next spare, again after the delay; taken while it is still
    // starting, it gets its window at its hello.
    clock.advance(1000);
    const qint64 next = hub.spareProcessId();
    ASSERT_GT(next, 0);
    EXPECT_NE(next, spare);
    const auto second = hub.createWindow({{"class", "AboutWindowWindow"}});
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines()[1],
              QStringLiteral("WELCOME %1 AboutWindowWindow pid=%2").arg(second).arg(next));

    // A spare that ended is not handed a window: a new process is started.
    clock.advance(1000);
    const qint64 third = hub.spareProcessId();
    ASSERT_GT(third, 0);
    ASSERT_TRUE(pumpUntil([&] { return hub.spareReady(); }));
    ::kill(pid_t(third), SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return hub.spareProcessId() == 0; }));
    const auto fourth = hub.createWindow({{"class", "PhotoViewWindow"}});
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 3; }));
    EXPECT_TRUE(
        lines()[2].startsWith(QStringLiteral("WELCOME %1 PhotoViewWindow pid=").arg(fourth)));
    EXPECT_FALSE(lines()[2].endsWith(QStringLiteral("pid=%1").arg(third)));
    EXPECT_FALSE(hub.closeWindow(0));
  }
  platform::async::Clock::setCurrent(nullptr);
}

// A child told it is the spare waits on for its window, whatever comes in
// which writes; what is not a window ends it.
TEST_F(WindowHubTest, ASpareChildWaitsForItsWindow) {
  const QByteArray spare = encodeFrame(QVariantMap{{"ok", true}, {"spare", true}});
  const QByteArray window = encodeFrame(
      QVariantMap{{"ok", true}, {"windowId", 7}, {"initData", QVariantMap{{"class", "Y"}}}});
  struct Case {
    const char* name;
    std::vector<QByteArray> writes;  // in this order; then the hub closes its end
    bool joins;
  };
  const std::vector<Case> cases = {
      {"spare and window in one write", {spare + window}, true},
      {"spare, then the window", {spare, window}, true},
      {"the window split across writes", {spare, window.left(3), window.mid(3)}, true},
      {"the hub goes away", {spare}, false},
      {"a bad frame", {spare, QByteArray("\x7f\xff\xff\xff", 4)}, false},
      {"a second spare frame", {spare, spare}, false},
      {"no window id", {spare, encodeFrame(QVariantMap{{"ok", true}})}, false},
      {"refused after all", {spare, encodeFrame(QVariantMap{{"ok", false}})}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("spare-hub-" + std::to_string(n++));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener, writes = c.writes] {
      const int conn = ::accept(listener, nullptr, nullptr);
      QByteArray got;
      char chunk[256];
      while (true) {
        QByteArray copy = got;
        if (takeFrame(copy))
          break;
        const ssize_t r = ::read(conn, chunk, sizeof chunk);
        if (r <= 0)
          break;
        got.append(chunk, r);
      }
      for (const QByteArray& w : writes)
        (void)!::write(conn, w.constData(), static_cast<size_t>(w.size()));
      ::close(conn);
    });
    QString error;
    auto welcome = joinHub(QString::fromStdString(path), "token", 5000, &error);
    server.join();
    ::close(listener);
    EXPECT_EQ(welcome.has_value(), c.joins) << error.toStdString();
    if (welcome) {
      EXPECT_EQ(welcome->windowId, 7);
      EXPECT_EQ(welcome->initData.value("class").toString(), "Y");
    } else {
      EXPECT_FALSE(error.isEmpty());
    }
  }
}

TEST(HubFrame, WholeFramesOnlyAndMalformedOnesFail) {
  QByteArray buffer = encodeFrame(QVariantMap{{"a", 1}}) + encodeFrame(QString("b"));
  QByteArray partial = buffer.left(5);
  EXPECT_FALSE(takeFrame(partial).has_value());
  EXPECT_EQ(takeFrame(buffer)->toMap().value("a").toInt(), 1);
  EXPECT_EQ(takeFrame(buffer)->toString(), "b");
  EXPECT_TRUE(buffer.isEmpty());
  QByteArray huge("\x7f\xff\xff\xff", 4);
  EXPECT_THROW(takeFrame(huge), std::runtime_error);
  QByteArray garbage = QByteArray("\0\0\0\x03", 4) + QByteArray("\xff\xff\xff", 3);
  EXPECT_THROW(takeFrame(garbage), std::runtime_error);
}

}  // namespace
}  // namespace platform::windows
