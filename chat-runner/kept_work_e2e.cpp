// What the user did is there at the next start, as scripts/run-demo starts the demo again on
// the folder it keeps: a colleague's chat read, a message sent back, a group made with the
// list's "+", then Zorvi → 退出; the peers end and start again on the same folder, where they
// listen on the ports they had, so the client signs in by itself to the same navigation
// address, reads the same database (the only one in its folder), and lists the group and the
// read conversation, which holds the sent message. Screenshots go to
// <build>/screenshots/kept-work-*.png.
#include "testing/delivery_campaign.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include "suite_test_path.h"

using testing_support::CampaignDatabase;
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
using testing_support::windowsWithRole;

namespace {

// The main window at the screen's origin at its first size: the list's rows and the composer.
constexpr int kKwRowX = 195, kKwListTop = 140, kKwRowH = 64;
constexpr int kKwEditorX = 705, kKwEditorY = 540;
const char* const kKwChen = "chen.hao@zorvi.local";
const char* const kKwSent = "Kept across runs 7311";
const char* const kKwGroupWord = "First word in the kept group";

QStringList kwDatabases(const QString& folder) {
  return QDir(folder + "/data/zorvi/db").entryList({"*_sqlcipher.db"}, QDir::Files);
}

TEST(KeptWorkE2E, TheSentMessageTheReadMarkAndTheNewGroupAreThereAtTheNextStart) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "kept-work-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  peers::TempDir kept("kept-work-e2e");
  const QString folder = QString::fromStdString(kept.path());
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  int restPort = 0, imPort = 0;
  QString group;
  {
    DemoPeers demo("kept-work-e2e-1", folder);
    restPort = demo.rest.port();
    imPort = demo.im.port();
    ClientProcess client(demo.env, bin, folder + "/client-1.log");
    // "自动登录": the next start signs in by itself.
    const QString win = signInOnFirstStart(client, true);
    ASSERT_FALSE(win.isEmpty());
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
    ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
    runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
    runTool("xdotool", {"windowfocus", "--sync", win});

    // 陈浩 writes (his conversation has a demo message unread already); once the list has
    // taken it and stays as it is, his conversation is opened (read) and answered.
    const int heard =
        client.output().count("NotificationService 收到消息: chat_message_rec_after_db");
    demo.im.command({{"cmd", "chat"},
                     {"user", "demo@zorvi.local"},
                     {"from", kKwChen},
                     {"text", "明天的评审改到十点"}});
    ASSERT_TRUE(
        client.waitFor("NotificationService 收到消息: chat_message_rec_after_db", heard + 1, 20000))
        << client.output().right(3000).toStdString();
    QString settled;
    ASSERT_TRUE(pollUntil(
        [&] {
          const QString now = client.lastOrder();
          const bool same = now == settled && client.rowOf(kKwChen) >= 0 &&
                            !now.contains(QString(kKwChen) + "(0)");
          settled = now;
          QThread::msleep(300);
          return same;
        },
        20000))
        << client.lastOrder().toStdString();
    const int row = client.rowOf(kKwChen);
    ASSERT_GE(row, 0);
    const int opened = client.output().count("初始化消息列表");
    clickAt(win, kKwRowX, kKwListTop + kKwRowH * row + kKwRowH / 2);
    ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1)) << client.output().toStdString();
    ASSERT_TRUE(
        pollUntil([&] { return client.lastOrder().contains(QString(kKwChen) + "(0)"); }, 20000))
        << client.lastOrder().toStdString();
    clickAt(win, kKwEditorX, kKwEditorY);
    runTool("xdotool", {"type", "--delay", "15", kKwSent});
    runTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(client.waitFor("发送消息回执刷新时间"))
        << client.output().right(3000).toStdString();

    // A group made with the list's "+": two colleagues ticked, a name, 确定.
    const QString picker = openNewGroupPicker(client, win);
    ASSERT_FALSE(picker.isEmpty());
    pickTwoAndName(picker, "Kept group");
    group = confirmNewGroup(client, picker);
    ASSERT_FALSE(group.isEmpty());
    ASSERT_TRUE(client.waitFor("加入群成功 " + group, 1, 20000))
        << client.output().right(3000).toStdString();
    ASSERT_TRUE(pollUntil([&] { return client.rowOf(group) >= 0; }, 20000));
    // It opened; a first word in it gives it its row (until then it is listed for this run).
    ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 2)) << client.output().toStdString();
    clickAt(win, kKwEditorX, kKwEditorY);
    runTool("xdotool", {"type", "--delay", "15", kKwGroupWord});
    runTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(client.waitFor("发送消息回执刷新时间", 2))
        << client.output().right(3000).toStdString();
    QThread::msleep(800);
    screenshot("kept-work-1-first-run.png");

    quitFromAppMenu(win);
    EXPECT_EQ(client.waitForExit(15000), std::optional<int>(0))
        << client.output().right(3000).toStdString();
  }
  ASSERT_EQ(kwDatabases(folder).size(), 1u) << kwDatabases(folder).join(' ').toStdString();

  DemoPeers demo("kept-work-e2e-2", folder);
  EXPECT_EQ(demo.rest.port(), restPort) << "the navigation address is the last run's";
  EXPECT_EQ(demo.im.port(), imPort);
  ClientProcess client(demo.env, bin, folder + "/client-2.log");
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  // The group keeps its place, 陈浩's conversation stays read.
  EXPECT_TRUE(pollUntil([&] { return client.rowOf(group) >= 0; }, 20000))
      << client.lastOrder().toStdString();
  EXPECT_TRUE(client.lastOrder().contains(QString(kKwChen) + "(0)"))
      << client.lastOrder().toStdString();
  // One database, read again: the message sent in the first run is in it.
  const QStringList dbs = kwDatabases(folder);
  ASSERT_EQ(dbs.size(), 1u) << dbs.join(' ').toStdString();
  const QString path = folder + "/data/zorvi/db/" + dbs.front();
  CredentialStore store(QStringLiteral("zorvi-database-keys"));
  ASSERT_TRUE(store.load());
  const auto key = store.get(path);
  ASSERT_TRUE(key.has_value());
  CampaignDatabase db(path, *key);
  ASSERT_TRUE(db.ok());
  for (const char* sent : {kKwSent, kKwGroupWord}) {
    SCOPED_TRACE(sent);
    const auto rows = db.query(
        std::string("select count(*) from IM_Message where content like '%") + sent + "%'");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->at(0).at(0), "1");
  }
  // The conversation shows it (looked at in the picture).
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  const int row = client.rowOf(kKwChen);
  ASSERT_GE(row, 0);
  const int opened = client.output().count("初始化消息列表");
  clickAt(win, kKwRowX, kKwListTop + kKwRowH * row + kKwRowH / 2);
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1));
  QThread::msleep(1500);
  screenshot("kept-work-2-next-start.png");
  EXPECT_FALSE(client.output().contains("连接被拒绝")) << "an address of the last run";
}

}  // namespace
