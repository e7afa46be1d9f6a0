// The composer of the signed-in home end to end under the test's X server: the
// real client against both peers with the demo data, driven by the X keyboard
// and mouse. A conversation opened from the list, a text typed, a picture
// that another program (xclip) holds on the clipboard pasted in, Return: the
// IM server receives the one message with the text and the uploaded picture,
// and the list's row of it takes the server's acknowledgement. The emoticon
// button opens the panel; a tap on an emoticon puts it into the editor. In a
// group whose members the IM server has sent, "@" offers them and a picked
// member goes out as a mention. Links typed among Chinese text go out whole:
// the IM server's log of what it received holds each text with its links as
// link elements, nothing cut off a host.
// Screenshots go to <build>/screenshots/.
#include "peers/chat_im/im_peer.h"
#include "peers/chat_rest/rest_peer.h"
#include "testing/client_process.h"
#include "testing/link_cases.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QRegularExpression>
#include <QThread>

#include <set>

#include "suite_test_path.h"

using testing_support::clickAt;
using testing_support::ClientProcess;
using testing_support::DemoPeers;
using testing_support::pollUntil;
using testing_support::runTool;
using testing_support::screenshot;
using testing_support::signInOnFirstStart;

namespace {

// The chat frames the IM server received whose body holds `text`.
std::vector<nlohmann::json> ceChatsWith(const peers::ImPeer& im, const std::string& text) {
  std::vector<nlohmann::json> out;
  for (const auto& f : im.receivedSignal(6)) {
    const std::string body = f["inner"]["body"].value("value", "");
    if (body.find(text) != std::string::npos)
      out.push_back(f);
  }
  return out;
}

// Places in the home window (1050 x 600 with its menu bar): the list's first
// row, the composer's text, its emoticon button; in the emoticon pop-up over
// it, the first cell of the grid and the default package's tab.
// (The row lies lower by the schedule banner while one is near: its lower
// half is the first row with or without it.) The list column starts 300 wide.
constexpr int kCeRowX = 195, kCeFirstRowY = 172, kCeSecondRowY = 235;
constexpr const char* kCeGroup = "aurora@conference.zorvi.local";
constexpr int kCeEditorX = 705, kCeEditorY = 540;
constexpr int kCeEmoticonX = 391, kCeEmoticonY = 462;
constexpr int kCeFirstCellX = 417, kCeFirstCellY = 188;
constexpr int kCeDefaultTabX = 473, kCeDefaultTabY = 410;
constexpr int kCeSmallCellX = 402, kCeSmallCellY = 173;

// Puts every character of the cases' texts that the keyboard of the test's X
// server lacks on a key of its own, two to each unused key (the second with
// Shift), before the client starts. Else xdotool maps one spare key anew for
// each such character, and the client, reading the key after the next change,
// types another one. "" when done, else what failed.
std::string ceKeysFor(const std::vector<testing_support::LinkCase>& cases) {
  std::set<char32_t> wanted;
  for (const auto& c : cases)
    for (const char32_t u : QString::fromUtf8(c.typed).toUcs4())
      if (u > 0x7e)
        wanted.insert(u);
  QString keymap;
  if (runTool("xmodmap", {"-pke"}, &keymap) != 0)
    return "xmodmap -pke: " + keymap.toStdString();
  std::vector<int> unused;
  static const QRegularExpression empty(QStringLiteral(R"(^keycode\s+(\d+)\s*=\s*$)"));
  for (const QString& line : keymap.split(QLatin1Char('\n'))) {
    const auto m = empty.match(line);
    if (m.hasMatch())
      unused.push_back(m.captured(1).toInt());
  }
  if (unused.size() * 2 < wanted.size())
    return "too few unused keys: " + std::to_string(unused.size());
  QStringList keysyms;
  for (const char32_t u : wanted)
    keysyms << QStringLiteral("U%1").arg(quint32(u), 4, 16, QLatin1Char('0')).toUpper();
  QStringList expressions;
  for (int i = 0; i < keysyms.size(); i += 2)
    expressions << QStringLiteral("keycode %1 = %2")
                       .arg(unused[std::size_t(i / 2)])
                       .arg(keysyms.mid(i, 2).join(QLatin1Char(' ')));
  QString out;
  QStringList args;
  for (const QString& e : expressions)
    args << QStringLiteral("-e") << e;
  if (runTool("xmodmap", args, &out) != 0)
    return "xmodmap: " + out.toStdString();
  return "";
}

TEST(ComposerE2E, TypePasteAPictureAndSendInTheSignedInHome) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "composer-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  DemoPeers demo("composer-e2e");
  const QString& d = demo.folder;
  peers::ImPeer& im = demo.im;
  peers::RestPeer& rest = demo.rest;
  const QProcessEnvironment& env = demo.env;
  ClientProcess client(env, QString(SUITE_BINARY_DIR) + "/bin/zorvi", d + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));

  // The first row of the list (the sticky one) opens its conversation.
  runTool("xdotool", {"windowfocus", "--sync", win});
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-home.png");
  clickAt(win, kCeRowX, kCeFirstRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表")) << client.output().toStdString();

  // A picture that another program holds on the clipboard.
  const QString picture = d + "/clip.png";
  {
    QImage img(120, 80, QImage::Format_RGB32);
    img.fill(QColor(0x2E, 0x7D, 0x32));
    ASSERT_TRUE(img.save(picture));
  }
  ASSERT_EQ(runTool("sh", {"-c", "xclip -selection clipboard -t image/png -i '" + picture + "'"}),
            0);

  // Typed, pasted, typed on, and sent with Return.
  clickAt(win, kCeEditorX, kCeEditorY);
  runTool("xdotool", {"type", "--delay", "15", "Poster v2 "});
  runTool("xdotool", {"key", "ctrl+v"});
  // The clipboard is read in the background: the picture is in once kept.
  ASSERT_TRUE(client.waitFor("剪切板 缓存图片key:")) << client.output().toStdString();
  runTool("xdotool", {"type", "--delay", "15", " is ready"});
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-typed.png");
  runTool("xdotool", {"key", "Return"});
  ASSERT_TRUE(pollUntil([&] { return !ceChatsWith(im, "is ready").empty(); }, 20000))
      << client.output().toStdString();
  const auto sent = ceChatsWith(im, "is ready");
  ASSERT_EQ(sent.size(), 1u);
  const std::string body = sent[0]["inner"]["body"].value("value", "");
  // One message: the text around the picture, which went up first.
  EXPECT_EQ(body.find("Poster v2 "), 0u) << body;
  EXPECT_NE(body.find("[obj type=\"image\" value=\"" + rest.base()), std::string::npos) << body;
  EXPECT_EQ(body.find(picture.toStdString()), std::string::npos) << body;
  EXPECT_FALSE(rest.requestsTo("/file/v3/upload/img").empty());
  // The list shows the sent row and takes the server's acknowledgement on it.
  EXPECT_TRUE(client.waitFor("发送消息回执刷新时间")) << client.output().toStdString();
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-sent.png");

  // The emoticon button opens the panel on the new default package, whose
  // emoticons go out at once as stickers.
  clickAt(win, kCeEmoticonX, kCeEmoticonY);
  ASSERT_TRUE(pollUntil([&] { return client.output().count("表情面板 显示") == 1; }, 20000))
      << client.output().toStdString();
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-emoticons.png");
  const std::size_t before = im.receivedSignal(6).size();
  clickAt(win, kCeFirstCellX, kCeFirstCellY);
  const bool stickerSent = pollUntil([&] { return im.receivedSignal(6).size() > before; }, 20000);
  screenshot("composer-e2e-sticker.png");
  ASSERT_TRUE(stickerSent) << client.output().toStdString();
  const std::string sticker = im.receivedSignal(6).back()["inner"]["body"].value("value", "");
  EXPECT_NE(sticker.find("[obj type=\"emoticon\""), std::string::npos) << sticker;
  // The default package's emoticons go into the editor, and out with the text.
  clickAt(win, kCeEmoticonX, kCeEmoticonY);
  ASSERT_TRUE(pollUntil([&] { return client.output().count("表情面板 显示") == 2; }, 20000))
      << client.output().toStdString();
  // The tab, the cell and the keys are taken in the order they arrive.
  clickAt(win, kCeDefaultTabX, kCeDefaultTabY);
  clickAt(win, kCeSmallCellX, kCeSmallCellY);
  runTool("xdotool", {"type", "--delay", "15", "sounds good"});
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-small-emoticon.png");
  runTool("xdotool", {"key", "Return"});
  ASSERT_TRUE(pollUntil([&] { return !ceChatsWith(im, "sounds good").empty(); }, 20000))
      << client.output().toStdString();
  const std::string withEmoticon =
      ceChatsWith(im, "sounds good").back()["inner"]["body"].value("value", "");
  EXPECT_EQ(withEmoticon.find("[obj type=\"emoticon\""), 0u) << withEmoticon;

  // The group's member list as the IM server sends it; the client stores it.
  nlohmann::json bodys = nlohmann::json::array();
  for (const auto& [user, role] :
       std::vector<std::pair<std::string, std::string>>{{"demo", "owner"},
                                                        {"lin.xiaoyu", "member"},
                                                        {"chen.hao", "admin"},
                                                        {"zhang.wei", "member"},
                                                        {"wu.tao", "member"},
                                                        {"huang.lei", "member"}})
    bodys.push_back({{"headers",
                      {{{"definedKey", "StringHeaderTypeJid"}, {"value", user + "@zorvi.local"}},
                       {{"definedKey", "StringHeaderTypeAffiliation"}, {"value", role}}}}});
  im.command({{"cmd", "push"},
              {"user", "demo@zorvi.local"},
              {"signal", 3},
              {"from", kCeGroup},
              {"inner",
               {{"definedKey", "IQKeyResult"},
                {"value", "muc_users"},
                {"receivedTime", 1},
                {"bodys", bodys}}}});
  // Opened from its row: the composer has the stored members (oneself among them).
  const int opened = client.output().count("初始化消息列表");
  clickAt(win, kCeRowX, kCeSecondRowY);
  ASSERT_TRUE(client.waitFor(QStringLiteral("点击进入会话 conversationid:") + kCeGroup))
      << client.output().right(3000).toStdString();
  ASSERT_TRUE(client.waitFor("初始化消息列表", opened + 1)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor(QStringLiteral("@列表 群成员 ") + kCeGroup + " 人数:6"))
      << client.output().right(3000).toStdString();

  // "@", then a part of a colleague's id: the list narrows to him; Return
  // picks him, and the text goes out with Return.
  clickAt(win, kCeEditorX, kCeEditorY);
  runTool("xdotool", {"type", "--delay", "15", "@"});
  ASSERT_TRUE(client.waitFor("@列表 显示 6 查询:")) << client.output().right(3000).toStdString();
  runTool("xdotool", {"type", "--delay", "15", "chen"});
  ASSERT_TRUE(client.waitFor("@列表 显示 1 查询:chen"))
      << client.output().right(3000).toStdString();
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-member-list.png");
  runTool("xdotool", {"key", "Return"});
  runTool("xdotool", {"type", "--delay", "15", "please review"});
  runTool("xdotool", {"key", "Return"});
  const auto groupChats = [&] {
    std::vector<nlohmann::json> out;
    for (const auto& f : im.receivedSignal(7))
      if (f["inner"]["body"].value("value", "").find("please review") != std::string::npos)
        out.push_back(f);
    return out;
  };
  ASSERT_TRUE(pollUntil([&] { return !groupChats().empty(); }, 20000))
      << client.output().right(3000).toStdString();
  const auto mention = groupChats();
  ASSERT_EQ(mention.size(), 1u);
  const auto inner = mention[0]["inner"];
  EXPECT_EQ(inner["body"].value("value", ""), "@陈浩 please review");
  EXPECT_EQ(inner.value("messageType", 0), 12);
  nlohmann::json blocks;
  for (const auto& h : inner["body"].value("headers", nlohmann::json::array()))
    if (h.value("definedKey", "") == "StringHeaderTypeBackupInfo")
      blocks = nlohmann::json::parse(h.value("value", ""), nullptr, false);
  EXPECT_EQ(blocks,
            nlohmann::json::parse(
                R"([{"type":10001,"data":[{"jid":"chen.hao@zorvi.local","text":"陈浩 "}]}])"))
      << inner.dump();
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-e2e-mention-sent.png");
}

TEST(ComposerLinksE2E, TypedLinksGoOutWhole) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
  int argc = 1;
  char arg0[] = "composer-links-e2e";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  ASSERT_EQ(ceKeysFor(testing_support::linkCases()), "");
  DemoPeers demo("composer-links-e2e");
  peers::ImPeer& im = demo.im;
  ClientProcess client(demo.env, QString(SUITE_BINARY_DIR) + "/bin/zorvi",
                       demo.folder + "/client.log");
  const QString win = signInOnFirstStart(client, false);
  ASSERT_FALSE(win.isEmpty());
  ASSERT_TRUE(client.waitFor("同步过程 total:", 1, 60000)) << client.output().toStdString();
  ASSERT_TRUE(client.waitFor("列表顺序: lin.xiaoyu@zorvi.local"));
  runTool("xdotool", {"windowfocus", "--sync", win});
  clickAt(win, kCeRowX, kCeFirstRowY);
  ASSERT_TRUE(client.waitFor("初始化消息列表")) << client.output().toStdString();

  for (const auto& c : testing_support::linkCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t before = im.receivedSignal(6).size();
    clickAt(win, kCeEditorX, kCeEditorY);
    runTool("xdotool", {"type", "--delay", "30", QString::fromUtf8(c.typed)});
    runTool("xdotool", {"key", "Return"});
    ASSERT_TRUE(pollUntil([&] { return im.receivedSignal(6).size() > before; }, 20000))
        << client.output().right(3000).toStdString();
    const auto frames = im.receivedSignal(6);
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back()["inner"]["body"].value("value", ""),
              testing_support::linkCaseMarkup(c).toStdString());
  }
  QThread::msleep(500);  // painted, for the picture
  screenshot("composer-links-e2e-sent.png");
}

}  // namespace
