// The native web views through the running client under the test's X server:
// the rail's to-do tab shows the REST peer's to-do page at its place, the page
// asks for the session key and gets it through "runJavaScript", and the peer
// sees it posted back with the session's cookie (sent for the navigation host
// only). Screenshots go to <build>/screenshots/.
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pageAnswers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInAsDemo;
using testing_support::windowOf;

namespace {

TEST(WebViewsE2E, TheRailsToDoTabShowsThePeersPageWithTheSessionKey) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "web-views-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("web-views-e2e");
  QProcessEnvironment env = demo.env;
  env.insert("ZORVI_COOKIE_DOMAIN", "127.0.0.1");
  // The engine refuses root with its sandbox on; only tests turn it off.
  if (geteuid() == 0)
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  ClientProcess client(env, bin, demo.folder + "/client.log");
  ASSERT_TRUE(client.waitFor("启动页跳转 pcPage/pcLoginPage")) << client.output().toStdString();
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  QThread::msleep(800);
  signInAsDemo(win, false);
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(500);

  // Rail tab 1, the to-do tab.
  clickAt(win, 33, 257);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return !pageAnswers(demo.rest, "todo", "setQckey").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  // The page function got the JSON text of the session key.
  const auto key = pageAnswers(demo.rest, "todo", "setQckey").front();
  const std::string value = key.value("value", "");
  ASSERT_GT(value.size(), 2u);
  EXPECT_EQ(value.front(), '"');
  EXPECT_EQ(value.back(), '"');
  EXPECT_NE(key.value("cookie", "").find("q_ckey="), std::string::npos) << key.dump();
  const auto loaded = pageAnswers(demo.rest, "todo", "loaded");
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front().value("href", ""), demo.rest.base() + "/todo");
  QThread::msleep(800);
  screenshot("web-views-1-todo.png");
}

}  // namespace
