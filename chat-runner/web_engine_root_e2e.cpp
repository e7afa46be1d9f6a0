// The web views' engine under the user the client runs as, with nothing set in
// the environment for it (as scripts/run-demo starts the client): as root the
// client switches the engine's sandbox off itself and says so once, an
// ordinary user keeps it; either way the rail's to-do tab shows the REST peer's
// page and the client keeps running. Screenshots go to <build>/screenshots/.
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::DemoPeers;
using testing_support::pageAnswers;
using testing_support::pollUntil;
using testing_support::screenshot;
using testing_support::startSignedIn;

namespace {

TEST(WebEngineRootE2E, TheToDoPageOpensWithoutTheTestsSandboxSwitch) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "web-engine-root-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("web-engine-root-e2e");
  demo.env.remove("QTWEBENGINE_DISABLE_SANDBOX");
  demo.env.insert("ZORVI_COOKIE_DOMAIN", "127.0.0.1");
  auto signedIn = startSignedIn(demo);
  ASSERT_FALSE(signedIn.window.isEmpty());
  auto& client = *signedIn.client;
  QThread::msleep(500);

  // Rail tab 1, the to-do tab: a native web view with the peer's page.
  clickAt(signedIn.window, 33, 257);
  ASSERT_TRUE(client.waitFor("zorvi_webview: view 1 opened", 1, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil([&] { return !pageAnswers(demo.rest, "todo", "loaded").empty(); }, 30000))
      << client.output().right(3000).toStdString();
  QThread::msleep(800);
  EXPECT_FALSE(screenshot("web-engine-root-1-todo.png").isNull());
  EXPECT_TRUE(client.running()) << client.output().right(3000).toStdString();
  const QString said = "running as root: the web views start without the engine's sandbox";
  // Every window process writes to the same console: the first one alone says it.
  EXPECT_EQ(client.output().count(said), geteuid() == 0 ? 1 : 0)
      << client.output().right(3000).toStdString();
  EXPECT_FALSE(client.output().contains("Running as root without --no-sandbox"));
}

}  // namespace
