// The real client in a process of its own under the test's X server, for the
// end-to-end tests: the IM and REST peers with the demo data it signs in to, its
// console read from the file it goes to, the tools that find its window, click
// into it, sign in and photograph the screen. Everything here waits in real
// time (the client keeps its own clock), bounded.
#pragma once

#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "peers/harness/temp_dir.h"
#include "peers/netimpair/tcp_fault_proxy.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "suite_test_path.h"

namespace testing_support {

class ClientProcess {
 public:
  // The console goes to a file, as a user's terminal would keep it, and is read from there.
  ClientProcess(const QProcessEnvironment& env, const QString& bin, const QString& logFile)
      : log_(logFile) {
    process_.setProcessEnvironment(withPreloadAllowed(env));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logFile);
    process_.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), bin});
  }
  ~ClientProcess() { stop(); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // SIGKILL, as a crash or the OOM killer ends it: nothing of it runs on.
  void kill() {
    if (process_.state() == QProcess::NotRunning)
      return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Waits for the client to end by itself: its exit code, -1 when a signal ended it (a
  // crash), nothing when it still runs after `limitMs`.
  std::optional<int> waitForExit(int limitMs) {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(limitMs))
      return std::nullopt;
    return process_.exitStatus() == QProcess::CrashExit ? -1 : process_.exitCode();
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning)
      return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
  // Waits for `n` lines with `text`.
  bool waitFor(const QString& text, int n = 1, int limitMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
      if (output().count(text) >= n)
        return true;
      QThread::msleep(50);
    }
    return output().count(text) >= n;
  }
  const QString& output() {
    QFile f(log_);
    if (f.open(QIODevice::ReadOnly))
      out_ = QString::fromUtf8(f.readAll());
    return out_;
  }
  QStringList lines() { return output().split('\n'); }
  // The ordered ids (with unread counts) of the last conversation list the client logged.
  QString lastOrder() {
    QString last;
    for (const QString& l : lines())
      if (l.contains("列表顺序: "))
        last = l.section("列表顺序: ", 1);
    return last;
  }
  // The row of conversation `id` in the last conversation list the client logged, or -1.
  int rowOf(const QString& id) {
    const QStringList order = lastOrder().split(',');
    for (int i = 0; i < order.size(); ++i)
      if (order[i].startsWith(id + '('))
        return i;
    return -1;
  }
  qint64 pid() const { return process_.processId(); }

 private:
  // stdbuf sets the line buffering through a preloaded library, which comes before the
  // program's own sanitizer runtime; that runtime refuses to start behind it unless told the
  // order is fine (the library only sets the streams' buffering).
  static QProcessEnvironment withPreloadAllowed(QProcessEnvironment env) {
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
    return env;
  }

  QString log_;
  QProcess process_;
  QString out_;
};

// Runs a tool to its end; its exit code, and its output in `out`.
inline int runTool(const QString& program, const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(20000);
  if (out)
    *out = QString::fromUtf8(p.readAll()).trimmed();
  return p.exitCode();
}

// The client's window (the runner's top level), found by its process.
inline QString windowOf(qint64 pid) {
  QString out;
  for (int i = 0; i < 100 && out.isEmpty(); ++i) {
    runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}, &out);
    if (out.isEmpty())
      QThread::msleep(100);
  }
  return out.section('\n', 0, 0);
}

// The visible windows of the client's window role `role` (every class is "Zorvi").
inline QStringList windowsWithRole(const QString& role) {
  QString out;
  runTool("xdotool", {"search", "--onlyvisible", "--class", "^Zorvi$"}, &out);
  QStringList found;
  for (const QString& w : out.split('\n', Qt::SkipEmptyParts)) {
    QString prop;
    runTool("xprop", {"-id", w, "WM_WINDOW_ROLE"}, &prop);
    if (prop.endsWith("\"" + role + "\""))
      found << w;
  }
  return found;
}

// Where the window `win` lies on the screen (empty when xdotool cannot tell).
inline QRect windowGeometry(const QString& win) {
  QString out;
  runTool("xdotool", {"getwindowgeometry", win}, &out);
  const auto pos = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(out);
  const auto size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
  if (!pos.hasMatch() || !size.hasMatch())
    return {};
  return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
               size.captured(2).toInt());
}

// A left click at (x, y) of the window `win`.
inline void clickAt(const QString& win, int x, int y) {
  runTool("xdotool",
          {"mousemove", "--window", win, QString::number(x), QString::number(y), "click", "1"});
}

// The whole screen into <build>/screenshots/`name`. What is returned is read
// from the test process's own copy: copies of a test running side by side
// share the folder and overwrite one another's pictures.
inline QImage screenshot(const QString& name) {
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  const QString own =
      dir + QStringLiteral("/.%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
  EXPECT_EQ(runTool("import", {"-window", "root", own}), 0) << name.toStdString();
  const QImage shot(own);
  QFile::remove(dir + "/" + name);
  QFile::rename(own, dir + "/" + name);
  return shot;
}

// The demo user's password login at the login window `win`: name, password,
// "自动登录" when `autoLogin`, then the login button. The fields lie below the
// main window's menu bar.
inline constexpr int kLoginMenuBar = 22;
inline void signInAsDemo(const QString& win, bool autoLogin) {
  // Typing into a window that is still being placed and laid out (a busy machine, other tests
  // beside this one) can miss its fields: first the window keeps its place for a moment.
  QRect placed = windowGeometry(win);
  for (int i = 0; i < 50; ++i) {
    QThread::msleep(200);
    const QRect now = windowGeometry(win);
    if (!now.isEmpty() && now == placed)
      break;
    placed = now;
  }
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, 160, 283 + kLoginMenuBar);
  runTool("xdotool", {"type", "--delay", "20", "demo"});
  clickAt(win, 100, 363 + kLoginMenuBar);
  runTool("xdotool", {"type", "--delay", "20", "zorvi-demo"});
  if (autoLogin)
    clickAt(win, 170, 468 + kLoginMenuBar);
  clickAt(win, 160, 423 + kLoginMenuBar);
}

// Polls `done` until it holds or `limitMs` passed.
inline bool pollUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < limitMs) {
    if (done())
      return true;
    QThread::msleep(50);
  }
  return done();
}

// Screenshots (as `screenshot` keeps them) until `shown` holds of one and the
// next is the same (the client paints and scrolls at its own pace), at most
// `limitMs`; the last one taken.
inline QImage screenshotWhen(const QString& name,
                             const std::function<bool(const QImage&)>& shown,
                             int limitMs = 15000) {
  QElapsedTimer t;
  t.start();
  QImage last = screenshot(name);
  while (t.elapsed() < limitMs) {
    QThread::msleep(150);
    QImage next = screenshot(name);
    if (shown(next) && next == last)
      return next;
    last = next;
  }
  return last;
}

// The login window of a first start (no account saved), once the login page is
// there to stay. The client builds its root twice while it starts, and each
// splash goes to the login page twice when no account is saved, each time
// replacing the page before: keys typed after the first of these reached a page
// that was then replaced, and the sign-in never started (seen under load). So
// this waits for the last of the splashes' navigations, then for the page's
// login button to be painted and the screen to stay the same. The window, or
// nothing after a failure (reported).
inline QString loginWindowOnFirstStart(ClientProcess& client) {
  // A start beside a build and other clients can take long.
  if (!client.waitFor("启动页跳转 pcPage/pcLoginPage", 1, 60000)) {
    ADD_FAILURE() << "no login page\n" << client.output().toStdString();
    return {};
  }
  const QString win = windowOf(client.pid());
  if (win.isEmpty()) {
    ADD_FAILURE() << "no window of the client";
    return {};
  }
  const QString decided = "获取上次登录账号失败 lasterUser:\n", went = "启动页跳转";
  if (!pollUntil([&] { return client.output().count(decided) > 0; }, 30000)) {
    ADD_FAILURE() << "the splash did not decide\n" << client.output().toStdString();
    return {};
  }
  const QPoint button = windowGeometry(win).topLeft() + QPoint(160, 423 + kLoginMenuBar);
  const auto teal = [&](const QImage& s) {
    const QColor c = s.pixelColor(button);
    return c.red() < 80 && c.green() > 150 && c.blue() > 150;
  };
  if (!teal(screenshotWhen("client-login.png", teal))) {
    ADD_FAILURE() << "no login page drawn";
    return {};
  }
  // One start, one decision, one navigation: a second one would rebuild the login page under
  // the user's first keystrokes.
  if (client.output().count(decided) != 1 || client.output().count(went) != 1) {
    ADD_FAILURE() << "the splash went to the login page more than once\n"
                  << client.output().toStdString();
    return {};
  }
  return win;
}

// The demo user's sign-in on a first start, at the login window once it is
// there to stay; the login click must carry the whole user name. The client's
// window, or nothing after a failure (reported).
inline QString signInOnFirstStart(ClientProcess& client, bool autoLogin) {
  const QString win = loginWindowOnFirstStart(client);
  if (win.isEmpty())
    return {};
  signInAsDemo(win, autoLogin);
  if (!client.waitFor("点击登录 user:demo\n", 1, 20000)) {
    ADD_FAILURE() << "the login button was not pressed with the demo's name\n"
                  << client.output().right(3000).toStdString();
    return {};
  }
  return win;
}

// A new group through the main window at its first size: the list's "+" opens the member
// picker (600 x 600) in its create-group form, with its candidates' tick column, first row and
// row height, the group name field and 确定.
inline constexpr int kNewGroupPlusX = 343, kNewGroupPlusY = 50;
inline constexpr int kPickerTickX = 64, kPickerFirstY = 186, kPickerRowH = 51;
inline constexpr int kPickerNameX = 479, kPickerNameY = 528;
inline constexpr int kPickerOkX = 544, kPickerOkY = 574;

// Opens the picker from the list's "+" of `win`, moves it to (500, 200) and gives it time to
// list its candidates; the picker's window, or nothing after a failure (reported).
inline QString openNewGroupPicker(ClientProcess& client, const QString& win) {
  clickAt(win, kNewGroupPlusX, kNewGroupPlusY);
  if (!pollUntil([] { return !windowsWithRole("GroupInvitationWindow").isEmpty(); }, 20000)) {
    ADD_FAILURE() << "the member picker did not open\n"
                  << client.output().right(3000).toStdString();
    return {};
  }
  const QString picker = windowsWithRole("GroupInvitationWindow").front();
  runTool("xdotool", {"windowmove", "--sync", picker, "500", "200"});
  QThread::msleep(1000);  // its candidates listed
  return picker;
}

// In the picker: the first two candidates ticked and `name` given to the group.
inline void pickTwoAndName(const QString& picker, const QString& name) {
  clickAt(picker, kPickerTickX, kPickerFirstY);
  clickAt(picker, kPickerTickX, kPickerFirstY + kPickerRowH);
  clickAt(picker, kPickerNameX, kPickerNameY);
  runTool("xdotool", {"type", "--delay", "50", name});
}

// 确定 in the picker: the new group's JID as the client logs it, or nothing after a failure
// (reported).
inline QString confirmNewGroup(ClientProcess& client, const QString& picker) {
  clickAt(picker, kPickerOkX, kPickerOkY);
  if (!client.waitFor("创建群: ", 1, 20000)) {
    ADD_FAILURE() << "no group was made\n" << client.output().right(3000).toStdString();
    return {};
  }
  return QRegularExpression("创建群: (\\S+@conference\\S+)").match(client.output()).captured(1);
}

// Zorvi → 退出, the application menu's last entry, in the main window `win`.
inline void quitFromAppMenu(const QString& win) {
  clickAt(win, 22, 10);
  QThread::msleep(500);  // the menu open
  runTool("xdotool", {"key", "Up"});
  runTool("xdotool", {"key", "Return"});
}

// The IM peer with the demo user's password (and its RSA key pair) and the REST
// peer with the demo data, in a folder of their own; `env` is the client's
// environment: its folders in there, both peers' CAs trusted, the navigation
// document from the REST peer, and the test's X server; the REST peer's member
// lists follow the IM peer's groups. With
// `throughFaultProxy` the navigation document sends the client to the TCP
// fault proxy, which forwards to the IM peer.
class DemoPeers {
 public:
  explicit DemoPeers(const std::string& name, bool throughFaultProxy = false)
      : DemoPeers(name, QString(), throughFaultProxy) {}
  // The peers on `kept`, a folder that outlives them, as scripts/run-demo keeps its own: the
  // client's folders, the login's keys, the groups and what the demo user changed are there,
  // and peers started again on it listen on the ports the last ones had.
  DemoPeers(const std::string& name, const QString& kept) : DemoPeers(name, kept, false) {}

 private:
  DemoPeers(const std::string& name, const QString& kept, bool throughFaultProxy)
      : dir(name),
        folder(kept.isEmpty() ? QString::fromStdString(dir.path()) : kept),
        im(imOptions(folder, !kept.isEmpty())),
        proxy(throughFaultProxy ? std::make_unique<peers::TcpFaultProxy>(im.port()) : nullptr),
        rest(restOptions(folder, proxy ? proxy->port() : im.port(), !kept.isEmpty())) {
    {
      std::ofstream ca(dir.file("ca.pem"));
      for (const std::string& f : {im.caFile(), rest.caFile()}) {
        std::ifstream in(f);
        ca << in.rdbuf();
      }
    }
    env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", folder + "/config");
    env.insert("XDG_DATA_HOME", folder + "/data");
    env.insert("XDG_CACHE_HOME", folder + "/cache");
    env.insert("ZORVI_CA_FILE", QString::fromStdString(dir.file("ca.pem")));
    env.insert("ZORVI_NAV_URL",
               QString::fromStdString(rest.base()) + "/package/newapi/nck/nav.belmo");
    env.remove("QT_QPA_PLATFORM");
  }

 public:
  peers::TempDir dir;
  const QString folder;
  peers::ImPeer im;
  std::unique_ptr<peers::TcpFaultProxy> proxy;
  peers::RestPeer rest;
  QProcessEnvironment env;

 private:
  // The password login's RSA key pair, made first: the IM peer reads its half at start.
  // A kept folder keeps its pair: the client keeps the public key it downloaded.
  static peers::ImPeer::Options imOptions(const QString& d, bool kept) {
    const bool have = kept && QFile::exists(d + "/rsa.pem") && QFile::exists(d + "/rsa_pub.pem");
    if (!have && (runTool("openssl", {"genrsa", "-out", d + "/rsa.pem", "2048"}) != 0 ||
                  runTool("openssl", {"rsa", "-in", d + "/rsa.pem", "-pubout", "-out",
                                      d + "/rsa_pub.pem"}) != 0))
      throw std::runtime_error("openssl could not make the login's RSA key pair");
    peers::ImPeer::Options io;
    io.rsaKeyPath = (d + "/rsa.pem").toStdString();
    io.settings = {{"users", {{"demo", {{"password", "zorvi-demo"}}}}}};
    io.groupsFile = (d + "/groups.json").toStdString();
    io.sessionsFile = (d + "/sessions.json").toStdString();
    io.demo = true;
    if (kept)
      io.portFile = (d + "/im.port").toStdString();
    return io;
  }
  static peers::RestPeer::Options restOptions(const QString& d, int imPort, bool kept) {
    peers::RestPeer::Options ro;
    ro.demo = true;
    ro.imPort = imPort;
    ro.rsaPublicKeyFile = (d + "/rsa_pub.pem").toStdString();
    ro.groupsFile = (d + "/groups.json").toStdString();
    ro.sessionsFile = (d + "/sessions.json").toStdString();
    if (kept) {
      ro.portFile = (d + "/rest.port").toStdString();
      ro.filesDir = (d + "/files").toStdString();
    }
    return ro;
  }
};

// The points of `area` of a screenshot whose colour passes `match`.
inline std::vector<QPoint> pixelsOf(const QImage& shot,
                                    const QRect& area,
                                    const std::function<bool(QColor)>& match) {
  std::vector<QPoint> out;
  const QRect inside = area & shot.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (match(shot.pixelColor(x, y)))
        out.emplace_back(x, y);
  return out;
}

// The blue of a message's links (antialiased edges left out).
inline bool isLinkBlue(QColor c) {
  return std::abs(c.red() - 0x33) < 40 && std::abs(c.green() - 0x7A) < 40 &&
         std::abs(c.blue() - 0xE8) < 40;
}

// The smallest rectangle of `area` around the pixels that differ between two screenshots.
inline QRect changedArea(const QImage& a, const QImage& b, const QRect& area) {
  QRect changed;
  const QRect inside = area & a.rect() & b.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        changed |= QRect(x, y, 1, 1);
  return changed;
}

// The stretch of `colour` in a screenshot around `inside`: as far as the
// colour goes along its row and its column (pick a row and a column that
// hold nothing but the background). Empty when `inside` is another colour.
inline QRect stretchOf(const QImage& shot, QPoint inside, const QColor& colour) {
  const auto is = [&](int x, int y) {
    return shot.rect().contains(x, y) && QColor(shot.pixel(x, y)) == colour;
  };
  if (!is(inside.x(), inside.y()))
    return {};
  int left = inside.x(), right = inside.x(), top = inside.y(), bottom = inside.y();
  while (is(left - 1, inside.y()))
    --left;
  while (is(right + 1, inside.y()))
    ++right;
  while (is(inside.x(), top - 1))
    --top;
  while (is(inside.x(), bottom + 1))
    ++bottom;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The middle of the close button ("closeH5") of a REST peer's web page shown
// in `frame`: the button lies 24 points in and 160 down, 200 by 60.
inline QPoint pageCloseButton(const QRect& frame) {
  return frame.topLeft() + QPoint(24 + 100, 160 + 30);
}

// The JSON body of a request the REST peer recorded; an empty object when it holds none.
inline nlohmann::json requestBody(const nlohmann::json& recorded) {
  auto body = nlohmann::json::parse(recorded.value("body", "{}"), nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

// What the REST peer's page `page` posted back under `name` ("/pages/answer"), oldest first:
// "cookie" is what the page's script sees, "sentCookies" what its request carried.
inline std::vector<nlohmann::json> pageAnswers(const peers::RestPeer& rest,
                                               const std::string& page,
                                               const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& r : rest.requestsTo("/pages/answer")) {
    auto body = requestBody(r);
    if (body.value("page", "") == page && body.value("name", "") == name) {
      body["sentCookies"] = r.value("cookies", nlohmann::json::object());
      out.push_back(body);
    }
  }
  return out;
}

// The client started against `demo` and signed in as the demo user, its first
// synchronisation done and its conversation list shown; the window is moved
// to (150, 20) at 1300 x 940 and focused, where the tests' places lie. A
// failure is reported, and the window then left empty.
struct SignedInClient {
  std::unique_ptr<ClientProcess> client;
  QString window;
};
inline SignedInClient startSignedIn(DemoPeers& demo) {
  SignedInClient out;
  out.client = std::make_unique<ClientProcess>(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                                               demo.folder + "/client.log");
  ClientProcess& client = *out.client;
  const QString win = signInOnFirstStart(client, false);
  if (win.isEmpty())
    return out;
  if (!client.waitFor("同步过程 total:", 1, 60000) ||
      !client.waitFor("列表顺序: lin.xiaoyu@zorvi.local")) {
    ADD_FAILURE() << "not signed in: " << client.output().right(3000).toStdString();
    return out;
  }
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  out.window = win;
  return out;
}

}  // namespace testing_support
