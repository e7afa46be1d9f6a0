// Groups in the real client under the test's X server, signed in against both
// peers with the demo data: the search bar's "+" opens the member picker in a
// window of its own (Escape closes it at once), two colleagues are picked and a
// name typed, and "确定" makes the IM server see the create and the invitation
// IQs; the new group's conversation opens. The demo group's title opens its card window (400 x 700,
// centred), whose QR code reads as the group link and which offers destroy to
// its owner; the member column shows the roles (tags and crowns, read off the
// screen); the contact panel lists the groups in "我的群组", a row each. 邀请入群 in Aurora adds
// a colleague the IM server takes in, and its refusal of the next one is said on the screen.
// Screenshots go to <build>/screenshots/groups-*.png.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"
#include "testing/screen_pixels.h"
#include "utils/zxing_scanner/scan_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <nlohmann/json.hpp>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;
using testing_support::windowGeometry;

namespace {

// Places in the main window moved to (150, 20) at 1300 x 940: the search
// bar's "+", the conversation list's first row and row height, the title.
constexpr int GW_PLUS_X = 343, GW_PLUS_Y = 50;
constexpr int GW_LIST_TOP = 153, GW_ROW_H = 64;
constexpr int GW_TITLE_X = 440, GW_TITLE_Y = 49;
// The open group's invite button (right of the title bar) and the invitation picker's rows
// (the recent conversations, members ticked already): 王芳 and 周敏, the first two who are not
// in Aurora.
constexpr int GW_INVITE_X = 1194, GW_INVITE_Y = 47;
constexpr int GW_CANDIDATE_X = 160, GW_WANG_FANG_Y = 110 + 25 + 2 * 51,
              GW_ZHOU_MIN_Y = 110 + 25 + 3 * 51;
constexpr const char* kGwAurora = "aurora@conference.zorvi.local";
// The rail's contacts entry and the contact panel's "我的群组".
constexpr int GW_CONTACTS_X = 32, GW_CONTACTS_Y = 357;
constexpr int GW_GROUPING_X = 125, GW_GROUPING_Y = 110;
constexpr int GW_MY_GROUPS_X = 138, GW_MY_GROUPS_Y = 159;

// Visible windows of the window role `role` (every class is "Zorvi").
QStringList gwWindows(const QString& role) {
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

// Pixel tests of what the screen shows.
bool gwAvatarBlue(const QColor& c) {
  return c.blue() > 200 && c.red() < 130 && c.green() > 110 && c.green() < 180;
}
// The role tag's blue frame and text (names are dark grey).
bool gwTagBlue(const QColor& c) {
  return c.blue() > 230 && c.blue() - c.red() > 60 && c.red() < 200;
}
bool gwGold(const QColor& c) {
  return c.red() > 220 && c.green() > 130 && c.green() < 200 && c.blue() < 90;
}
bool gwSlate(const QColor& c) {
  return c.red() > 130 && c.red() < 175 && c.blue() > 165 && c.blue() < 200 &&
         c.blue() - c.red() > 15;
}
// What the member column (the window's right 260 pixels) shows: per row,
// whether it carries a role tag, a gold crown or a slate one.
struct GwMemberRow {
  bool tag = false;
  bool gold = false;
  bool slate = false;
};
std::vector<GwMemberRow> gwMemberColumn(const QImage& screen, const QRect& window) {
  const int left = window.right() + 1 - 260;
  std::vector<GwMemberRow> rows;
  for (int y : testing_support::pixelBands(screen, QRect(left + 15, window.top() + 200, 45, 600),
                                           gwAvatarBlue, 6, 10)) {
    GwMemberRow r;
    r.tag = testing_support::countPixels(screen, QRect(left + 60, y - 8, 160, 17), gwTagBlue) > 15;
    r.gold = testing_support::countPixels(screen, QRect(left + 220, y - 8, 39, 17), gwGold) > 10;
    r.slate = testing_support::countPixels(screen, QRect(left + 220, y - 8, 39, 17), gwSlate) > 10;
    rows.push_back(r);
  }
  return rows;
}

// The group IQs of `key` the IM server received.
std::vector<nlohmann::json> gwIqs(const peers::ImPeer& im, const std::string& key) {
  std::vector<nlohmann::json> out;
  for (const auto& f : im.receivedSignal(2))
    if (f["inner"].value("definedKey", "") == key)
      out.push_back(f);
  return out;
}

TEST(GroupsSignedIn, ThePickerCreatesAGroupAndTheCardWindowShowsTheDemoGroup) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "groups-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("groups-e2e");
  peers::ImPeer& im = demo.im;
  const QString bin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  ClientProcess client(demo.env, bin, demo.folder + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowmove", "--sync", win, "150", "20"});
  runTool("xdotool", {"windowsize", "--sync", win, "1300", "940"});
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(800);
  screenshot("groups-0-home.png");

  // The search bar's "+": the picker in a window of its own, which takes the keyboard when it
  // is shown, so Escape closes it without a click into it first.
  clickAt(win, GW_PLUS_X, GW_PLUS_Y);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupInvitationWindow").size() == 1; }, 20000))
      << client.output().right(3000).toStdString();
  const QString first = gwWindows("GroupInvitationWindow").front();
  QString focused;
  EXPECT_TRUE(pollUntil(
      [&] { return runTool("xdotool", {"getwindowfocus"}, &focused) == 0 && focused == first; },
      10000))
      << "the keyboard is with " << focused.toStdString() << ", not the picker";
  runTool("xdotool", {"key", "Escape"});
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupInvitationWindow").isEmpty(); }, 10000))
      << "Escape closes the picker";
  clickAt(win, GW_PLUS_X, GW_PLUS_Y);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupInvitationWindow").size() == 1; }, 20000))
      << client.output().right(3000).toStdString();
  const QString picker = gwWindows("GroupInvitationWindow").front();
  const QRect pf = windowGeometry(picker);
  EXPECT_EQ(pf.size(), QSize(600, 600));
  QThread::msleep(1500);  // the recent conversations arrive from the main window
  // The first two recent colleagues, then a name for the group.
  clickAt(picker, 160, 110 + 25);
  QThread::msleep(500);
  clickAt(picker, 160, 110 + 51 + 25);
  QThread::msleep(500);
  clickAt(picker, 470, 527);
  runTool("xdotool", {"type", "--delay", "30", "Weekly sync"});
  QThread::msleep(300);
  screenshot("groups-1-picker.png");
  clickAt(picker, 600 - 16 - 40, 575);
  ASSERT_TRUE(pollUntil([&] { return !gwIqs(im, "IQKeyMucInviteV2").empty(); }, 20000))
      << client.output().right(4000).toStdString();
  const auto created = gwIqs(im, "IQKeyMucCreate");
  ASSERT_EQ(created.size(), 1u);
  const std::string group = created[0]["inner"].value("value", "");
  EXPECT_NE(group.find("@conference.zorvi.local"), std::string::npos) << group;
  const auto invited = gwIqs(im, "IQKeyMucInviteV2");
  ASSERT_EQ(invited.size(), 1u);
  EXPECT_EQ(invited[0]["inner"]["bodys"].size(), 2u);
  const auto cards = demo.rest.requestsTo("/package/newapi/muc/set_muc_vcard.belmo");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(cards[0].value("body", std::string()).find("Weekly sync"), std::string::npos);
  ASSERT_TRUE(pollUntil([&] { return gwWindows("GroupInvitationWindow").isEmpty(); }, 10000))
      << "the picker closes";
  ASSERT_TRUE(client.waitFor("加入群成功")) << client.output().right(3000).toStdString();
  ASSERT_TRUE(
      pollUntil([&] { return client.lastOrder().contains(QString::fromStdString(group)); }, 15000))
      << client.lastOrder().toStdString();
  QThread::msleep(800);
  screenshot("groups-2-created.png");

  // The demo group Aurora: its member column shows the roles.
  ASSERT_TRUE(pollUntil(
      [&] { return client.lastOrder().contains("aurora@conference.zorvi.local"); }, 5000));
  const QStringList order = client.lastOrder().split(',');
  int row = -1;
  for (int i = 0; i < order.size(); ++i)
    if (order[i].startsWith("aurora@conference.zorvi.local"))
      row = i;
  ASSERT_GE(row, 0) << client.lastOrder().toStdString();
  clickAt(win, 200, GW_LIST_TOP + GW_ROW_H * row + GW_ROW_H / 2);
  ASSERT_TRUE(client.waitFor("点击进入会话 conversationid:aurora@conference.zorvi.local"))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("切换会话 getGroupInfoByGroupIdFromLocal:"));
  // The column shows Aurora's six members, the owner first with its tag and
  // the gold crown, then the administrator with its tag and the slate one,
  // then four members without either.
  ASSERT_TRUE(client.waitFor("群角色 aurora@conference.zorvi.local 2"))
      << client.output().right(3000).toStdString();
  const QRect mainWindow = windowGeometry(win);
  std::vector<GwMemberRow> column;
  const auto columnShows = [&] {
    column = gwMemberColumn(screenshot("groups-3-member-column.png"), mainWindow);
    return column.size() == 6u && column[0].tag && column[1].tag;
  };
  EXPECT_TRUE(pollUntil(columnShows, 10000)) << column.size() << " rows";
  ASSERT_EQ(column.size(), 6u);
  for (std::size_t i = 0; i < column.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(column[i].tag, i < 2);
    EXPECT_EQ(column[i].gold, i == 0);
    EXPECT_EQ(column[i].slate, i == 1);
  }

  // The title opens the group's card window.
  clickAt(win, GW_TITLE_X, GW_TITLE_Y);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupCardInfoWindow").size() == 1; }, 20000))
      << client.output().right(3000).toStdString();
  const QString card = gwWindows("GroupCardInfoWindow").front();
  const QRect cf = windowGeometry(card);
  EXPECT_EQ(cf.size(), QSize(400, 700));
  QThread::msleep(2000);
  const QImage all = screenshot("groups-4-card-window.png");
  ASSERT_FALSE(all.isNull());
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  all.copy(cf).save(&buffer, "PNG");
  const auto read = zxing_scanner::scanImageNow(png);
  ASSERT_TRUE(read && !read->isEmpty());
  EXPECT_EQ(read->front(), "zorvi://group?id=aurora@conference.zorvi.local");
  // The demo user owns Aurora: the red destroy button is in the header's right end.
  const QImage header = all.copy(cf.x() + 300, cf.y() + 30, 100, 60);
  int red = 0;
  for (int y = 0; y < header.height(); ++y)
    for (int x = 0; x < header.width(); ++x) {
      const QColor c = header.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 120 && c.blue() < 120;
    }
  EXPECT_GT(red, 10) << "the owner sees destroy";

  // A name typed, then the bell: the server gets the mute, the typed text stays.
  const std::size_t configs =
      demo.rest.requestsTo("/package/newapi/configuration/setclientconfig.belmo").size();
  clickAt(card, 200, 147);
  runTool("xdotool", {"key", "End"});
  runTool("xdotool", {"type", "--delay", "30", " v2"});
  clickAt(card, 281, 60);
  ASSERT_TRUE(pollUntil(
      [&] {
        return demo.rest.requestsTo("/package/newapi/configuration/setclientconfig.belmo").size() >
               configs;
      },
      15000));
  QThread::msleep(800);
  screenshot("groups-5-card-toggled.png");
  // The title again: still one card, never two.
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, GW_TITLE_X, GW_TITLE_Y);
  QThread::msleep(3000);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupCardInfoWindow").size() == 1; }, 10000));
  QThread::msleep(1000);
  EXPECT_EQ(gwWindows("GroupCardInfoWindow").size(), 1) << "one card after a second click";
  // Its own × (top right) closes it; a new one closes by Escape.
  const QString again = gwWindows("GroupCardInfoWindow").front();
  QThread::msleep(1000);
  screenshot("groups-6-card-close-control.png");
  clickAt(again, 400 - 8 - 14, 8 + 14);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupCardInfoWindow").isEmpty(); }, 10000))
      << "the × closes the card";
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, GW_TITLE_X, GW_TITLE_Y);
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupCardInfoWindow").size() == 1; }, 20000));
  QThread::msleep(1500);
  runTool("xdotool", {"key", "--window", gwWindows("GroupCardInfoWindow").front(), "Escape"});
  ASSERT_TRUE(pollUntil([] { return gwWindows("GroupCardInfoWindow").isEmpty(); }, 10000));

  // The rail's contacts entry loads my groups; "我的群组" shows them.
  const std::size_t searches =
      demo.rest.requestsTo("/package/newapi/mucmanage/search.belmo").size();
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, GW_CONTACTS_X, GW_CONTACTS_Y);
  ASSERT_TRUE(pollUntil(
      [&] {
        return demo.rest.requestsTo("/package/newapi/mucmanage/search.belmo").size() > searches;
      },
      15000));
  // "群组" opens its list, "我的群组" is its entry.
  QThread::msleep(500);
  clickAt(win, GW_GROUPING_X, GW_GROUPING_Y);
  QThread::msleep(500);
  clickAt(win, GW_MY_GROUPS_X, GW_MY_GROUPS_Y);
  // The pane lists the demo user's three groups and the one made above: one
  // avatar a row, down the list's left side.
  std::vector<int> myGroups;
  const auto listed = [&] {
    const QImage shot = screenshot("groups-6-my-groups.png");
    myGroups = testing_support::pixelBands(
        shot, QRect(mainWindow.left() + 410, mainWindow.top() + 60, 60, mainWindow.height() - 140),
        gwAvatarBlue, 10, 20);
    return myGroups.size() == 4u;
  };
  EXPECT_TRUE(pollUntil(listed, 10000)) << myGroups.size() << " rows";
}

// 邀请入群 in the demo group Aurora: the title bar's invite button opens the picker in its
// invitation form; a colleague ticked and 确定 sends the invitation, which the IM server takes
// (the group is one it serves) and the member column grows by one. A second invitation the
// server refuses is said on the screen (its toast drawn over the window), not only logged.
TEST(GroupsSignedIn, AnInvitationIntoTheDemoGroupIsTakenAndARefusalIsSaid) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "groups-invite-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("groups-invite-e2e");
  peers::ImPeer& im = demo.im;
  testing_support::SignedInClient signedIn = testing_support::startSignedIn(demo);
  ASSERT_FALSE(signedIn.window.isEmpty());
  ClientProcess& client = *signedIn.client;
  const QString win = signedIn.window;
  QThread::msleep(800);
  const int row = client.rowOf(kGwAurora);
  ASSERT_GE(row, 0) << client.lastOrder().toStdString();
  clickAt(win, 200, GW_LIST_TOP + GW_ROW_H * row + GW_ROW_H / 2);
  ASSERT_TRUE(client.waitFor(QStringLiteral("群角色 ") + kGwAurora + " 2"))
      << client.output().right(3000).toStdString();
  QThread::msleep(800);
  const QRect mainWindow = windowGeometry(win);
  screenshot("groups-invite-0-aurora.png");

  const auto invite = [&](const char* step) -> QString {
    clickAt(win, GW_INVITE_X, GW_INVITE_Y);
    if (!pollUntil([] { return gwWindows("GroupInvitationWindow").size() == 1; }, 20000)) {
      ADD_FAILURE() << "no picker for " << step << "\n"
                    << client.output().right(3000).toStdString();
      return {};
    }
    const QString picker = gwWindows("GroupInvitationWindow").front();
    QThread::msleep(1500);  // the candidates arrive from the main window
    screenshot(QStringLiteral("groups-invite-%1-picker.png").arg(step));
    return picker;
  };

  QString picker = invite("1");
  ASSERT_FALSE(picker.isEmpty());
  clickAt(picker, GW_CANDIDATE_X, GW_WANG_FANG_Y);
  QThread::msleep(500);
  screenshot("groups-invite-2-ticked.png");
  clickAt(picker, 600 - 16 - 40, 575);
  ASSERT_TRUE(pollUntil([&] { return gwIqs(im, "IQKeyMucInviteV2").size() == 1u; }, 20000))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(pollUntil(
      [&] {
        for (const auto& g : im.linesOf("GROUP "))
          if (g.value("group", "") == kGwAurora && g.value("value", "") == "invite_user")
            return true;
        return false;
      },
      10000))
      << "the IM server did not take the invitation";
  EXPECT_FALSE(client.output().contains("邀请入群失败"));
  std::vector<GwMemberRow> column;
  EXPECT_TRUE(pollUntil(
      [&] {
        column = gwMemberColumn(screenshot("groups-invite-3-member-added.png"), mainWindow);
        return column.size() == 7u;
      },
      15000))
      << column.size() << " rows";

  // Refused by the server: the toast says so over the window.
  im.set({{"muc_fail", {{"invite", "body"}}}});
  picker = invite("4");
  ASSERT_FALSE(picker.isEmpty());
  clickAt(picker, GW_CANDIDATE_X, GW_ZHOU_MIN_Y);
  QThread::msleep(500);
  const QImage before = screenshot("groups-invite-5-before-refusal.png");
  clickAt(picker, 600 - 16 - 40, 575);
  ASSERT_TRUE(client.waitFor("邀请入群失败: ", 1, 20000))
      << client.output().right(3000).toStdString();
  // The toast: a dark box in the middle of the main window.
  const QRect middle(mainWindow.center() - QPoint(200, 60), QSize(400, 120));
  const auto dark = [](const QColor& c) { return c.red() < 90 && c.green() < 90 && c.blue() < 90; };
  int shown = 0;
  EXPECT_TRUE(pollUntil(
      [&] {
        const QImage now = screenshot("groups-invite-6-refused.png");
        shown = testing_support::countPixels(now, middle, dark) -
                testing_support::countPixels(before, middle, dark);
        return shown > 2000;
      },
      5000))
      << shown << " more dark pixels in the middle of the window";
}

}  // namespace
