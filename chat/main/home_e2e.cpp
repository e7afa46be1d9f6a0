// The signed-in home end to end under the test's X server: the real runner
// against both peers with the demo data. Splash, login window, the demo
// credentials typed, the synchronisation's steps in order with one
// "login_sync_done", the list filled with the sticky row first, a chat from
// the IM peer moving its row up with a badge, and, with "自动登录", the next
// start going straight to the home. Screenshots of both themes are written
// to <build>/screenshots/.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include "suite_test_path.h"

using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::loginWindowOnFirstStart;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInAsDemo;

namespace {

TEST(HomeE2E, SignInSynchroniseListAndAutomaticLoginNextTime) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "home-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("home-e2e");
  const QString& d = demo.folder;
  peers::ImPeer& im = demo.im;
  const QProcessEnvironment& env = demo.env;
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";

  {
    ClientProcess client(env, bin, d + "/client-first.log");
    const QString win = loginWindowOnFirstStart(client);
    ASSERT_FALSE(win.isEmpty());
    screenshot("home-e2e-login-light.png");
    // The demo credentials, and "自动登录" for the next start.
    signInAsDemo(win, true);
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    // The steps in order, one "login_sync_done".
    const QStringList order = {"checkIsAllowLogin:",     "loadSettingConfig:",
                               "updateMessageState:",    "getClientConfig:",
                               "getVerifyToken:",        "initEmotion:",
                               "updateOfflineMessages:", "updateUserServiceConfig:",
                               "getPushMsgSettings:",    "updateGroupList:",
                               "syncOrganizeStructure:", "login_sync_done",
                               "getUserInfoByUserId:",   "total:"};
    int at = -1;
    for (const QString& step : order) {
      int found = -1;
      const QStringList lines = client.lines();
      for (int i = at + 1; i < lines.size(); ++i)
        if (lines[i].contains("同步过程 " + step)) {
          found = i;
          break;
        }
      EXPECT_GT(found, at) << step.toStdString();
      at = std::max(at, found);
    }
    EXPECT_EQ(client.output().count("同步过程 login_sync_done"), 1);
    // The list: nine rows, the sticky one first.
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
    EXPECT_EQ(client.lastOrder().split(',').size(), 9) << client.lastOrder().toStdString();
    // A colleague writes: the row moves up under the sticky one, with its badge.
    im.command({{"cmd", "chat"},
                {"user", "demo@zorvi.local"},
                {"from", "zhou.min@zorvi.local"},
                {"text", "海报已经改好了"}});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 &&
           !client.lastOrder().startsWith("lin.xiaoyu@zorvi.local(1),zhou.min@zorvi.local(1)"))
      client.waitFor("\n\n", 1, 200);
    EXPECT_TRUE(client.lastOrder().startsWith("lin.xiaoyu@zorvi.local(1),zhou.min@zorvi.local(1)"))
        << client.lastOrder().toStdString() << "\n"
        << client.output().toStdString();
    QThread::msleep(1500);
    screenshot("home-e2e-home-light.png");
    client.stop();
  }

  // The next start, in the dark theme: no login window.
  {
    const QString prefs = d + "/config/zorvi/preferences.json";
    QFile f(prefs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    EXPECT_EQ(o.value("auto_login").toBool(), true);
    o.insert("app_theme_mode", "Dark");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(o).toJson());
    f.close();
    ClientProcess client(env, bin, d + "/client-next.log");
    ASSERT_TRUE(client.waitFor("启动页跳转 page/homePagePc")) << client.output().toStdString();
    EXPECT_FALSE(client.output().contains("启动页跳转 pcPage/pcLoginPage"));
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
    QThread::msleep(1500);
    screenshot("home-e2e-home-dark.png");
  }
}

}  // namespace
