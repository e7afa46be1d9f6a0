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
#include <QElapsedTimer>
#include <QRegularExpression>

#include <map>
#include <memory>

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
using testing_support::windowGeometry;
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

// The client's one database in the kept folder, opened with its key from the keyring; null, with
// the reason in `why`, when there is not exactly one or it does not open.
std::unique_ptr<CampaignDatabase> kwOpenDatabase(const QString& folder, std::string* why) {
  const QStringList dbs = kwDatabases(folder);
  if (dbs.size() != 1) {
    *why = "databases: " + dbs.join(' ').toStdString();
    return nullptr;
  }
  const QString path = folder + "/data/zorvi/db/" + dbs.front();
  CredentialStore store(QStringLiteral("zorvi-database-keys"));
  const std::optional<QString> key = store.load() ? store.get(path) : std::nullopt;
  if (!key) {
    *why = "no key in the keyring for " + path.toStdString();
    return nullptr;
  }
  auto db = std::make_unique<CampaignDatabase>(path, *key);
  if (!db->ok()) {
    *why = "the database does not open with its key: " + path.toStdString();
    return nullptr;
  }
  return db;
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
  std::string why;
  const std::unique_ptr<CampaignDatabase> db = kwOpenDatabase(folder, &why);
  ASSERT_TRUE(db) << why;
  for (const char* sent : {kKwSent, kKwGroupWord}) {
    SCOPED_TRACE(sent);
    const auto rows = db->query(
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

// The own card's signature field, found by its ground in a screenshot: the rows of the card's
// header, right of the avatar, that are mostly that ground (text covers only part of a row).
const QColor kKwMoodGround(0xF7, 0xF7, 0xF7);

QRect kwMoodField(const QImage& shot, const QRect& card) {
  QRect field;
  for (int y = card.top(); y < card.top() + 200; ++y) {
    int count = 0, left = card.right(), right = card.left();
    for (int x = card.left() + 90; x < card.right() - 30; ++x)
      if (shot.rect().contains(x, y) && QColor(shot.pixel(x, y)) == kKwMoodGround) {
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    if (count > 80)
      field |= QRect(QPoint(left, y), QPoint(right, y));
    else if (!field.isEmpty())
      break;
  }
  return field;
}

// The unread count of each conversation in a logged list ("id(count),...").
std::map<std::string, int> kwCounts(const QString& order) {
  std::map<std::string, int> counts;
  static const QRegularExpression entry("^(.+)\\((\\d+)\\)$");
  for (const QString& e : order.split(',', Qt::SkipEmptyParts)) {
    const auto m = entry.match(e);
    if (m.hasMatch())
      counts[m.captured(1).toStdString()] = m.captured(2).toInt();
  }
  return counts;
}

// The first list the client logged after it had applied the group read marks of its sign-in's
// synchronisation; empty when none came.
QString kwOrderAfterReadMarks(ClientProcess& client) {
  QString order;
  pollUntil(
      [&] {
        const QStringList lines = client.lines();
        int marks = -1;
        for (int i = 0; i < lines.size(); ++i)
          if (lines[i].contains("获取群阅读指针成功"))
            marks = i;
        for (int i = marks + 1; marks >= 0 && i < lines.size(); ++i)
          if (lines[i].contains("列表顺序: ")) {
            order = lines[i].section("列表顺序: ", 1);
            return true;
          }
        return false;
      },
      30000);
  return order;
}

// The rail's avatar → 个人资料: the own card's window, once its signature field shows (the
// card has learnt whose it is). Empty when it did not open.
QString kwOpenOwnCard(const QString& win) {
  const QRect main = windowGeometry(win);
  clickAt(win, 33, 92);
  // The menu opens below the pointer, its first entry 个人资料 over the list's tabs.
  if (!pollUntil(
          [&] {
            const QImage shot = screenshot("kept-work-menu.png");
            return QColor(shot.pixel(main.left() + 130, main.top() + 125)) == QColor(Qt::white);
          },
          10000)) {
    ADD_FAILURE() << "the header menu did not open";
    return {};
  }
  clickAt(win, 83, 138);
  QString card;
  if (!pollUntil(
          [&] {
            const QStringList found = windowsWithRole("UserCardInfoWindow");
            card = found.isEmpty() ? QString() : found.front();
            return !card.isEmpty() &&
                   !kwMoodField(screenshot("kept-work-card.png"), windowGeometry(card)).isEmpty();
          },
          20000)) {
    ADD_FAILURE() << "no own card with its signature field";
    return {};
  }
  return card;
}

// The card's signature field as it is drawn, once it shows `wanted` (or after `limitMs`).
QImage kwFieldWhen(const QString& card, const QImage& wanted, const QString& name, int limitMs) {
  QImage field;
  pollUntil(
      [&] {
        const QImage shot = screenshot(name);
        field = shot.copy(kwMoodField(shot, windowGeometry(card)));
        return field == wanted;
      },
      limitMs);
  return field;
}

void kwCloseCard(const QString& card) {
  runTool("xdotool", {"windowfocus", "--sync", card});
  runTool("xdotool", {"key", "Escape"});
  ASSERT_TRUE(pollUntil([] { return windowsWithRole("UserCardInfoWindow").isEmpty(); }, 10000));
}

// The signature typed into the own card (个人资料) and ended with Enter is saved as typed, shown
// when the card opens again and at the next start, and held in the user store; and every
// conversation's unread count (the muted 设计评审's "[2条]" too) is the same at a later start,
// nobody having opened them. The demo peer dates its data set from the first run on its folder:
// dated from each start, its read marks moved with it, 40 s apart per message, and covered the
// messages the client still held unread. Screenshots: <build>/screenshots/kept-work-signature-*
// and kept-work-unread-*.
TEST(KeptWorkE2E, TheSignatureAndEveryUnreadCountAreThereAtALaterStart) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "kept-work-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  peers::TempDir kept("kept-signature-e2e");
  const QString folder = QString::fromStdString(kept.path());
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  const std::string profilePath = "/package/newapi/profile/set_profile.belmo";
  const QString signature = "Out until Monday 4417";
  QElapsedTimer sinceFirstStart;
  std::map<std::string, int> unread;
  QImage typed;
  {
    DemoPeers demo("kept-signature-e2e-1", folder);
    sinceFirstStart.start();
    ClientProcess client(demo.env, bin, folder + "/client-1.log");
    const QString win = signInOnFirstStart(client, true);
    ASSERT_FALSE(win.isEmpty());
    unread = kwCounts(kwOrderAfterReadMarks(client));
    ASSERT_EQ(unread["design-review@conference.zorvi.local"], 2)
        << client.lastOrder().toStdString();
    ASSERT_EQ(unread["aurora@conference.zorvi.local"], 3);
    ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000));
    runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
    runTool("xdotool", {"windowfocus", "--sync", win});

    const QString card = kwOpenOwnCard(win);
    ASSERT_FALSE(card.isEmpty());
    const QRect field = kwMoodField(screenshot("kept-work-card.png"), windowGeometry(card));
    runTool("xdotool", {"windowfocus", "--sync", card});
    clickAt(card, field.center().x() - windowGeometry(card).left(),
            field.center().y() - windowGeometry(card).top());
    runTool("xdotool", {"type", "--delay", "15", signature});
    runTool("xdotool", {"key", "Return"});
    // Enter ended the edit: the signature is saved as typed, without a line break.
    const auto saved = demo.rest.awaitRequestsTo(profilePath, 1);
    ASSERT_EQ(saved.size(), 1u) << "Enter did not end the edit";
    const auto change = nlohmann::json::parse(saved[0].value("body", ""), nullptr, false);
    ASSERT_TRUE(change.is_array() && change.size() == 1) << change.dump();
    EXPECT_EQ(change[0].value("mood", ""), signature.toStdString());
    const QImage shot = testing_support::screenshotWhen(
        "kept-work-signature-0-typed.png",
        [&](const QImage& s) { return !kwMoodField(s, windowGeometry(card)).isEmpty(); });
    typed = shot.copy(kwMoodField(shot, windowGeometry(card)));
    ASSERT_FALSE(typed.isNull());
    kwCloseCard(card);

    // Opened again, the card shows the signature (the placeholder is drawn otherwise).
    const QString again = kwOpenOwnCard(win);
    ASSERT_FALSE(again.isEmpty());
    EXPECT_TRUE(kwFieldWhen(again, typed, "kept-work-signature-1-reopened.png", 15000) == typed)
        << "the card opened again does not show the signature";
    kwCloseCard(again);

    runTool("xdotool", {"windowfocus", "--sync", win});
    quitFromAppMenu(win);
    EXPECT_EQ(client.waitForExit(15000), std::optional<int>(0))
        << client.output().right(3000).toStdString();
  }
  // A later start: a peer dating its data set from its own start would move the read marks a
  // message (40 s) past the first unread one.
  while (sinceFirstStart.elapsed() < 45000)
    QThread::msleep(200);

  DemoPeers demo("kept-signature-e2e-2", folder);
  ClientProcess client(demo.env, bin, folder + "/client-2.log");
  const std::map<std::string, int> later = kwCounts(kwOrderAfterReadMarks(client));
  EXPECT_EQ(later, unread) << client.lastOrder().toStdString();
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  const QString win = windowOf(client.pid());
  ASSERT_FALSE(win.isEmpty());
  runTool("xdotool", {"windowmove", "--sync", win, "0", "0"});
  // The list as it shows them (looked at in the picture).
  testing_support::screenshotWhen("kept-work-unread-next-start.png",
                                  [](const QImage&) { return true; });

  // The store holds the signature, and the card shows it.
  std::string why;
  const std::unique_ptr<CampaignDatabase> db = kwOpenDatabase(folder, &why);
  ASSERT_TRUE(db) << why;
  const auto mood = db->query("select mood from IM_User where xmppid = 'demo@zorvi.local'");
  ASSERT_TRUE(mood.has_value() && mood->size() == 1u);
  EXPECT_EQ(mood->at(0).at(0), signature.toStdString());
  runTool("xdotool", {"windowfocus", "--sync", win});
  const QString card = kwOpenOwnCard(win);
  ASSERT_FALSE(card.isEmpty());
  EXPECT_TRUE(kwFieldWhen(card, typed, "kept-work-signature-2-next-start.png", 15000) == typed)
      << "the card does not show the signature at the next start";
}

}  // namespace
