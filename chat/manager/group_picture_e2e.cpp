// A new group's picture as the demo user meets it: the group made with the list's "+" names
// the file server's default group picture in its card, and the client fetches it from the REST
// peer's file service with a 200 and keeps the peer's bytes. At the next start, with the peers
// run again on the folder they kept (as scripts/run-demo keeps its own) and the client's picture
// cache emptied, it is fetched again and served again. Screenshots go to
// <build>/screenshots/group-picture-*.png.
#include "testing/client_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::confirmNewGroup;
using testing_support::DemoPeers;
using testing_support::openNewGroupPicker;
using testing_support::pickTwoAndName;
using testing_support::pollUntil;
using testing_support::quitFromAppMenu;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;
using testing_support::windowOf;

namespace {

// The main window at the screen's origin at its first size: the composer.
constexpr int kGpEditorX = 705, kGpEditorY = 540;

// How the client's fetch of `address` ended: its "*** Response ***" line with the status, or
// its "*** DioError ***" line with the failure; empty while it has not ended.
QString gpFetchOutcome(ClientProcess& client, const QString& address) {
  for (const QString& line : client.lines())
    if (line.contains("*** Response *** " + address + ' ') ||
        line.contains("*** DioError *** " + address + ' '))
      return line.section("zorvi.http: ", 1);
  return {};
}

// What the client kept of `address` in its file cache (one file named by the address's MD5).
QByteArray gpCached(const QString& folder, const QString& address) {
  const QString name = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex();
  QDirIterator it(folder + "/cache", {name}, QDir::Files, QDirIterator::Subdirectories);
  if (!it.hasNext())
    return {};
  QFile f(it.next());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The client's fetch of the group's `picture` ends with a 200 and leaves the peer's bytes,
// `served`, in the client's cache under the `folder` it runs on.
void gpExpectFetched(ClientProcess& client,
                     const QString& folder,
                     const QString& picture,
                     const QByteArray& served) {
  ASSERT_TRUE(pollUntil([&] { return !gpFetchOutcome(client, picture).isEmpty(); }, 20000))
      << client.output().right(3000).toStdString();
  EXPECT_EQ(gpFetchOutcome(client, picture).toStdString(),
            ("*** Response *** " + picture + " 200").toStdString());
  EXPECT_TRUE(pollUntil([&] { return gpCached(folder, picture) == served; }, 10000))
      << "the client keeps what the file service holds";
}

QByteArray gpPeerDefaultPicture() {
  QFile f(QString(SUITE_SOURCE_DIR) + "/peers/chat_rest/perm/2227ff2e304cb44a1980e9c1a3d78164.png");
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(GroupPictureE2E, ANewGroupsPictureIsServedAtOnceAndAgainAtTheNextStart) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "group-picture-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  peers::TempDir kept("group-picture-e2e");
  const QString folder = QString::fromStdString(kept.path());
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  const QByteArray served = gpPeerDefaultPicture();
  ASSERT_FALSE(served.isEmpty());
  QString group, picture;
  {
    DemoPeers demo("group-picture-e2e-1", folder);
    ClientProcess client(demo.env, bin, folder + "/client-1.log");
    // "自动登录": the next start signs in by itself.
    const QString win = signInOnFirstStart(client, true);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
    runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
    runTool("xdotool", {"windowfocus", "--sync", win});
    const int opened = client.output().count("初始化消息列表");

    const QString picker = openNewGroupPicker(client, win);
    ASSERT_FALSE(picker.isEmpty());
    pickTwoAndName(picker, "Picture group");
    group = confirmNewGroup(client, picker);
    ASSERT_FALSE(group.isEmpty());
    ASSERT_TRUE(client.waitFor("加入群成功 " + group, 1, 20000))
        << client.output().right(3000).toStdString();
    // The picture the group's new card names.
    const auto cards = demo.rest.awaitRequestsTo("/package/newapi/muc/set_muc_vcard.belmo", 1);
    ASSERT_EQ(cards.size(), 1u);
    const nlohmann::json card = nlohmann::json::parse(cards[0].value("body", "[]"), nullptr, false);
    ASSERT_TRUE(card.is_array() && card.size() == 1u) << cards[0].dump();
    picture = QString::fromStdString(card[0].value("pic", ""));
    ASSERT_TRUE(picture.startsWith(QString::fromStdString(demo.rest.base()) + "/file/v2/download/"))
        << picture.toStdString();

    gpExpectFetched(client, folder, picture, served);

    // The group opened; a first word in it keeps its row for the next start.
    ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1)) << client.output().toStdString();
    clickAt(win, kGpEditorX, kGpEditorY);
    runTool("xdotool", {"type", "--delay", "15", "A word for the picture group"});
    runTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(client.waitFor("发送消息回执刷新时间"))
        << client.output().right(3000).toStdString();
    QThread::msleep(800);
    screenshot("group-picture-1-new-group.png");

    quitFromAppMenu(win);
    EXPECT_EQ(client.waitForExit(15000), std::optional<int>(0))
        << client.output().right(3000).toStdString();
  }
  // Without its cached copy the client asks the file service again.
  ASSERT_TRUE(QDir(folder + "/cache/Zorvi/file_cache").removeRecursively());
  ASSERT_TRUE(gpCached(folder, picture).isEmpty());

  DemoPeers demo("group-picture-e2e-2", folder);
  ClientProcess client(demo.env, bin, folder + "/client-2.log");
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(pollUntil([&] { return client.rowOf(group) >= 0; }, 20000))
      << client.lastOrder().toStdString();
  gpExpectFetched(client, folder, picture, served);
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  QThread::msleep(800);
  screenshot("group-picture-2-next-start.png");
}

}  // namespace
