// The mobile conversation page by its route against both peers, signed in as
// the demo user: texts typed into the composer reach the IM server and the
// list, the length and blank rules, the panel modes and their heights, the
// keyboard height the page starts with, the emoticon panel inside the
// composer, and the page opened over the desktop home and closed back to it.
#include "page/conversation_page/conversation_page.h"

#include "main/conversation_opening.h"
#include "manager/draft_storage_manager.h"
#include "models/conversation.h"
#include "models/result/group_member.h"
#include "module/message_list/message_action_effects.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/emotion/emotion_util.h"
#include "utils/storage_util.h"
#include "views/common_appbar.h"

#include "platform/filedialogs/file_dialogs.h"
#include "platform/keyboard/keyboard_visibility.h"

#include "testing/test_video.h"

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

using CpState = ConversationPageState;
using Mode = BottomEditState;

constexpr const char* kPeer = "bob@zorvi.local";

class ConversationPageTest : public account_test::AccountPagesTest {
 protected:
  void SetUp() override {
    AccountPagesTest::SetUp();
    registerMobileHomePages();
    // Drafts live for the process: one test's leftover text is not the next one's.
    DraftStorageManager::instance().clear();
    loginDemo();
  }

  void openConversation(const QString& title = QStringLiteral("Bob")) {
    const Conversation c(kPeer, QString(), 0, title, QString(), kPeer, 0, 0);
    open(ConversationPage::kRoute, {{"conversation", QVariant::fromValue(c)}});
    ASSERT_NE(view<CpState>(), nullptr);
  }
  CpState st() const { return state<CpState>(); }
  QPlainTextEdit* input() const { return part<QPlainTextEdit>("bottomEditorInput"); }
  void type(const QString& text) {
    input()->setFocus();
    input()->insertPlainText(text);
    testing_support::settle(5);
  }
  // The chat frames of this test whose body holds `text`.
  std::vector<nlohmann::json> chatsWith(const std::string& text) {
    std::vector<nlohmann::json> out;
    for (const auto& f : fresh(6))
      if (f["inner"]["body"].value("value", "").find(text) != std::string::npos)
        out.push_back(f);
    return out;
  }
  // The chat frames this test sent to `who`: type, body, extend info and id.
  struct Sent {
    int type;
    std::string body;
    std::string extend;
    std::string id;
  };
  std::vector<Sent> sentTo(const std::string& who, int signal = 6) {
    std::vector<Sent> out;
    for (const auto& f : fresh(signal)) {
      if (f.value("to", "").rfind(who, 0) != 0)
        continue;
      const auto& inner = f["inner"];
      Sent s{inner.value("messageType", 0), inner["body"].value("value", ""), "",
             inner.value("messageId", "")};
      for (const auto& h : inner["body"].value("headers", nlohmann::json::array()))
        if (h.value("definedKey", "") == "StringHeaderTypeExtendInfo")
          s.extend = h.value("value", "");
      out.push_back(s);
    }
    return out;
  }
  void dispatch(const platform::pages::Action& a) { view<CpState>()->dispatch(a); }
  // A 40 x 30 PNG in the test's folder; empty when it cannot be written.
  QString picture40x30() {
    const QString path = testing_support::q(dir.file("shot.png"));
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    return img.save(path, "PNG") ? path : QString();
  }
  // The stored rows of a message type: msgid, status, backup_info.
  platform::sql::Rows stored(int type) {
    return rows("select msgid, status, backup_info, extend_info from IM_Message where type = ?",
                {type});
  }
  static std::string field(const nlohmann::json& row, const char* key) {
    return row[key].is_string() ? row[key].get<std::string>() : row[key].dump();
  }
  void refuseUploads(bool refuse) {
    rest().route("/file/v3/upload/img",
                 refuse
                     ? nlohmann::json{{"json", {{"ret", false}, {"errcode", 7}, {"errmsg", "no"}}}}
                     : nlohmann::json());
  }
  // The list's rows as "msgid:status" for failure messages.
  std::string listed() const {
    std::string out;
    for (const auto& row : st().messageListComponentState.messages)
      out += row->msgid.value_or("") + ":" + std::to_string(row->status.value_or(-1)) + " ";
    return out;
  }
  bool listShows(const std::string& content) const {
    for (const auto& row : st().messageListComponentState.messages)
      if (row->content.value_or("").find(content) != std::string::npos)
        return true;
    return false;
  }
};

TEST_F(ConversationPageTest, ATypedTextGoesToTheImServerAndTheList) {
  openConversation();
  const auto* bar = part<CommonAppBar>("conversationPageBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_NE(part("conversationPageMore"), nullptr);
  EXPECT_FALSE(part("conversationPageSelectBar")->isVisible());
  // "+" while the input is empty, send once there is text.
  EXPECT_TRUE(part("bottomEditorPlusButton")->isVisible());
  type(QStringLiteral("hello from the phone"));
  EXPECT_FALSE(part("bottomEditorPlusButton")->isVisible());
  click(part("bottomEditorSendButton"));
  ASSERT_TRUE(waitFor([&] { return !chatsWith("hello from the phone").empty(); }));
  const auto frame = chatsWith("hello from the phone").front();
  EXPECT_EQ(frame.value("to", "").rfind(kPeer, 0), 0u) << frame.dump();
  EXPECT_TRUE(waitFor([&] { return listShows("hello from the phone"); }));
  EXPECT_TRUE(input()->toPlainText().isEmpty());
  EXPECT_TRUE(st().bottomEditorState.editContent.isEmpty());
}

TEST_F(ConversationPageTest, TheLengthAndBlankRulesOfTheSendButton) {
  openConversation();
  struct Case {
    QString text;
    bool sent;
    const char* toast;
  };
  const QString longest(BottomEditorComponent::kMaxTextLength, QLatin1Char('a'));
  const Case cases[] = {
      {longest, true, nullptr},
      {longest + QLatin1Char('b'), false, "文本过大，请使用pc端发送"},
      {QStringLiteral("   "), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    input()->clear();
    type(c.text);
    const std::size_t before = fresh(6).size();
    click(part("bottomEditorSendButton"));
    if (c.sent) {
      EXPECT_TRUE(waitFor([&] { return fresh(6).size() == before + 1; }));
      EXPECT_TRUE(input()->toPlainText().isEmpty());
    } else {
      EXPECT_TRUE(toastShown(QString::fromUtf8(c.toast)));
      EXPECT_EQ(input()->toPlainText(), c.text);
      drain(100);
      EXPECT_EQ(fresh(6).size(), before);
    }
  }
}

TEST_F(ConversationPageTest, ThePanelModesByControlAndTheirHeights) {
  StorageUtil::_ins().putString(QStringLiteral("keyboardHeight"), QStringLiteral("300"));
  openConversation();
  EXPECT_EQ(st().bottomEditorState.keyBoardHeight, 300.0);
  EXPECT_EQ(st().bottomEditorState.emotionState->height, 300.0);
  struct Case {
    Mode from;
    const char* control;
    Mode to;
  };
  const Case cases[] = {
      {Mode::hide, "bottomEditorPanelButton", Mode::options},
      {Mode::keyboard, "bottomEditorPanelButton", Mode::options},
      {Mode::options, "bottomEditorPanelButton", Mode::keyboard},
      {Mode::emotion, "bottomEditorPanelButton", Mode::hide},
      {Mode::options, "bottomEditorPlusButton", Mode::keyboard},
      {Mode::emotion, "bottomEditorPlusButton", Mode::options},
      {Mode::hide, "bottomEditorPlusButton", Mode::options},
      {Mode::emotion, "bottomEditorEmoticonButton", Mode::keyboard},
      {Mode::keyboard, "bottomEditorEmoticonButton", Mode::emotion},
      {Mode::hide, "bottomEditorEmoticonButton", Mode::emotion},
      {Mode::options, "bottomEditorEmoticonButton", Mode::emotion},
  };
  auto* panel = part<QStackedWidget>("bottomEditorPanel");
  ASSERT_NE(panel, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + " from " + std::to_string(int(c.from)));
    view<CpState>()->dispatch(BottomEditorComponentActionCreator::addListState(c.from));
    testing_support::settle(5);
    click(part(c.control));
    EXPECT_EQ(st().bottomEditorState.bottomEditState, c.to);
    EXPECT_EQ(panel->currentIndex(), int(c.to));
    EXPECT_EQ(panel->height(), c.to == Mode::hide ? 0 : 300);
  }
  // The emoticon panel shows in emotion mode, and the input is read-only.
  view<CpState>()->dispatch(BottomEditorComponentActionCreator::addListState(Mode::emotion));
  testing_support::settle(5);
  EXPECT_NE(panel->currentWidget()->findChild<QWidget*>("emotionGrids"), nullptr);
  EXPECT_FALSE(input()->textInteractionFlags() & Qt::TextEditable);
  // The sticker page's state kept by the panel follows its actions and stays
  // while the panel is closed and opened again.
  dispatch(LocalEmotionActionCreator::updatedeleteEmotion(QStringLiteral("fav-1")));
  click(part("bottomEditorPanelButton"));
  EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::hide);
  click(part("bottomEditorEmoticonButton"));
  EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::emotion);
  EXPECT_EQ(
      st().bottomEditorState.emotionState->settingManageState.localEmotionState.deleteEmotions,
      QStringList{QStringLiteral("fav-1")});
}

TEST_F(ConversationPageTest, APictureIsUploadedThenSentAndARefusedUploadIsStoredFailed) {
  openConversation();
  const QString path = picture40x30();
  ASSERT_FALSE(path.isEmpty());
  struct Case {
    bool refuse;
    std::int64_t storedStatus;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.refuse ? "refused" : "uploaded");
    rest().route("/file/v3/upload/img",
                 c.refuse
                     ? nlohmann::json{{"json", {{"ret", false}, {"errcode", 7}, {"errmsg", "no"}}}}
                     : nlohmann::json());
    const std::size_t before = fresh(6).size();
    const std::size_t stored = rows("select msgid from IM_Message where type = 3").size();
    view<CpState>()->dispatch(BottomEditorComponentActionCreator::sendImage(
        {{"filePath", path}, {"fileWidth", 40}, {"fileHeight", 30}}));
    ASSERT_TRUE(waitFor(
        [&] { return rows("select msgid from IM_Message where type = 3").size() == stored + 1; }));
    if (c.refuse) {
      ASSERT_TRUE(waitFor([&] {
        return !rows("select msgid from IM_Message where type = 3 and status = 0").empty();
      }));
      drain(100);
      EXPECT_EQ(fresh(6).size(), before);
    } else {
      ASSERT_TRUE(waitFor([&] { return fresh(6).size() == before + 1; }));
      const std::string body = fresh(6).back()["inner"]["body"].value("value", "");
      EXPECT_EQ(body.find(path.toStdString()), std::string::npos) << body;
      EXPECT_NE(body.find("http"), std::string::npos) << body;
    }
  }
}

TEST_F(ConversationPageTest, TheToolPanelsFileEntryRefusesNothingAndEmptyAndSendsAFile) {
  openConversation();
  const QString empty = testing_support::q(dir.file("empty.txt"));
  const QString small = testing_support::q(dir.file("notes.bin"));
  QFile(empty).open(QIODevice::WriteOnly);
  {
    QFile f(small);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'x'));
  }
  // One byte over 320 MiB, sparse: refused before anything is written.
  const QString huge = testing_support::q(dir.file("huge.bin"));
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(MessageShareActions::kMaxFileBytes + 1));
  }
  click(part("bottomEditorPlusButton"));
  struct Case {
    QString picked;  // empty: the chooser is cancelled
    const char* toast;
  };
  for (const Case& c : {Case{QString(), "无效的空文件"}, Case{empty, "无效的空文件"},
                        Case{huge, "文件太大，超出先限制，请使用PC端发送"}, Case{small, nullptr}}) {
    SCOPED_TRACE(c.picked.toStdString());
    platform::filedialogs::Chooser chooser;
    chooser.openFiles = [p = c.picked](QWidget*, const QString&, const QString&, bool) {
      return p.isEmpty() ? QStringList() : QStringList{p};
    };
    platform::filedialogs::install(chooser);
    const QString toast = QString::fromUtf8(c.toast ? c.toast : "");
    const auto shown = toasts().count(toast);
    const std::size_t before = fresh(6).size();
    click(part("toolFile"));
    if (c.toast) {
      EXPECT_TRUE(waitFor([&] { return toasts().count(toast) > shown; }, 3000));
      drain(100);
      EXPECT_EQ(fresh(6).size(), before);
      EXPECT_TRUE(stored(5).empty());
    } else {
      ASSERT_TRUE(waitFor([&] { return fresh(6).size() == before + 1; }));
      const auto stored = rows("select extend_info from IM_Message where type = 5");
      ASSERT_EQ(stored.size(), 1u);
      const auto record =
          nlohmann::json::parse(nlohmann::json(stored.front())["extend_info"].get<std::string>());
      EXPECT_EQ(record.value("FileSize", ""), "1.50K");
      EXPECT_EQ(record.value("FileName", ""), "notes.bin");
      EXPECT_EQ(record.value("HttpUrl", "").rfind("http", 0), 0u) << record.dump();
    }
  }
  platform::filedialogs::install({});
}

TEST_F(ConversationPageTest, KeyboardHeightsReportedWhileTypingAndNoListenerAfterLeaving) {
  auto& keyboard = platform::keyboard::KeyboardVisibility::instance();
  openConversation();
  EXPECT_GT(st().keyboardListenerId, 0);
  EXPECT_TRUE(keyboard.subscribed());
  auto& heights = listenTo(QStringLiteral("set_keyboard_height"));
  view<CpState>()->dispatch(BottomEditorComponentActionCreator::addListState(Mode::keyboard));
  struct Case {
    double reported;
    double kept;
    std::size_t commits;
  };
  for (const Case c : {Case{300, 300, 1}, Case{280, 300, 1}}) {
    SCOPED_TRACE(c.reported);
    keyboard.report(true, c.reported);
    clock.advance(200);
    testing_support::settle(10);
    EXPECT_EQ(st().bottomEditorState.keyBoardHeight, c.kept);
    EXPECT_EQ(heights.size(), c.commits);
    EXPECT_EQ(StorageUtil::_ins().getString(QStringLiteral("keyboardHeight")).value_or(""),
              QString::number(c.kept));
  }
  // The keyboard going away in keyboard mode hides the panel area.
  keyboard.report(false, 0);
  testing_support::settle(5);
  EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::hide);
  nav->pop();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle(10);
  EXPECT_FALSE(keyboard.hasListeners());
  EXPECT_FALSE(keyboard.subscribed());
}

TEST_F(ConversationPageTest, TheStartingKeyboardHeight) {
  struct Case {
    const char* stored;
    double height;
  };
  const Case cases[] = {{nullptr, 240.0}, {"0", 240.0}, {"0.0", 240.0}, {"300", 300.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    if (c.stored)
      StorageUtil::_ins().putString(QStringLiteral("keyboardHeight"),
                                    QString::fromLatin1(c.stored));
    else
      StorageUtil::_ins().removeValue(QStringLiteral("keyboardHeight"));
    openConversation();
    EXPECT_EQ(st().bottomEditorState.keyBoardHeight, c.height);
    EXPECT_EQ(st().bottomEditorState.toolListState->keyBoardHeight, c.height);
    nav->pop();
    testing_support::settle(10);
  }
}

TEST_F(ConversationPageTest, TheEmoticonPanelInsertsASmallEmoticonAtTheCursor) {
  openConversation();
  type(QStringLiteral("ab"));
  QTextCursor cur = input()->textCursor();
  cur.setPosition(1);
  input()->setTextCursor(cur);
  click(part("bottomEditorEmoticonButton"));
  auto* panel = part<QStackedWidget>("bottomEditorPanel");
  QWidget* cell = nullptr;
  ASSERT_TRUE(waitFor([&] {
    auto* grids = panel->currentWidget()->findChild<QStackedWidget*>("emotionGrids");
    if (!grids || !grids->currentWidget())
      return false;
    const auto cells = grids->currentWidget()->findChildren<QWidget*>("emotionItem");
    cell = cells.isEmpty() ? nullptr : cells.front();
    return cell != nullptr;
  }));
  const auto cur_emotion = st().bottomEditorState.emotionState->curEmotion;
  ASSERT_NE(cur_emotion, nullptr);
  const QString code = EmotionUtil::getEmotionMessageByPkgShortcut(
      cur_emotion->pkgId, cell->property("shortcut").toString());
  const std::size_t before = fresh(6).size();
  click(cell);
  const QString kind = EmotionManagerComponent::tapKindOf(*cur_emotion);
  if (kind == QLatin1String("small_emotion_click")) {
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("a") + code + QStringLiteral("b"));
    EXPECT_EQ(input()->textCursor().position(), 1 + code.size());
  } else {
    // A big emoticon goes out at once as a sticker; the input stays.
    EXPECT_TRUE(waitFor([&] { return fresh(6).size() == before + 1; }));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("ab"));
  }
}

TEST_F(ConversationPageTest, OpenedOverTheDesktopHomeAndBackToIt) {
  attachStandIn(QStringLiteral("page/homePagePc"));
  open(QStringLiteral("page/homePagePc"));
  attachStandIn(QStringLiteral("page/zorviWebviewPage"));
  open(QStringLiteral("page/zorviWebviewPage"));
  platform::async::spawn(openConversationPage(kPeer, 0, QStringLiteral("page/homePagePc")));
  ASSERT_TRUE(waitFor([&] { return nav->currentName() == ConversationPage::kRoute; }));
  testing_support::settle(20);
  const QStringList names = nav->routeNames();
  ASSERT_GE(names.size(), 2);
  EXPECT_EQ(names.at(names.size() - 2), QStringLiteral("page/homePagePc"))
      << names.join(',').toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("page/zorviWebviewPage")));
  part<CommonAppBar>("conversationPageBar")->goBack();
  ASSERT_TRUE(waitFor([&] { return nav->currentName() == QStringLiteral("page/homePagePc"); }));
}

TEST_F(ConversationPageTest, AVideoGoesOutWithItsFirstFrameOrWithoutOne) {
  openConversation();
  const QString good = testing_support::q(dir.file("clip.mp4"));
  ASSERT_TRUE(testing_support::writeTestVideo(good.toStdString()));
  const QString broken = testing_support::q(dir.file("broken.mp4"));
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'v'));
  }
  struct Case {
    QString path;
    bool thumbnail;
    const char* toast;
  };
  const Case cases[] = {
      {good, true, nullptr},
      {broken, false, nullptr},
      {testing_support::q(dir.file("gone.mp4")), false, "视频不存在，发送失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const std::size_t sent = sentTo(kPeer).size();
    const std::size_t kept = stored(32).size();
    dispatch(platform::pages::makeAction(BottomEditorComponentAction::sendVideo,
                                         QVariantMap{{"filePath", c.path},
                                                     {"fileWidth", 160},
                                                     {"fileHeight", 120},
                                                     {"duration", 2000},
                                                     {"size", QStringLiteral("12.00K")}}));
    if (c.toast) {
      EXPECT_TRUE(toastShown(QString::fromUtf8(c.toast)));
      drain(100);
      EXPECT_EQ(stored(32).size(), kept);
      EXPECT_EQ(sentTo(kPeer).size(), sent);
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return sentTo(kPeer).size() == sent + 1; }, 10000));
    const Sent out = sentTo(kPeer).back();
    EXPECT_EQ(out.type, 32);
    const auto record = nlohmann::json::parse(out.extend, nullptr, false);
    ASSERT_TRUE(record.is_object()) << out.extend;
    EXPECT_EQ(record.value("FileUrl", "").rfind("http", 0), 0u) << out.extend;
    EXPECT_EQ(record.value("FileName", ""), QFileInfo(c.path).fileName().toStdString());
    EXPECT_EQ(record.value("Width", ""), "160");
    EXPECT_EQ(record.value("Duration", ""), "2000");
    EXPECT_EQ(record.value("FileSize", ""), "12.00K");
    EXPECT_EQ(record.value("LocalVideoOutPath", ""), c.path.toStdString());
    if (c.thumbnail)
      EXPECT_EQ(record.value("ThumbUrl", "").rfind("http", 0), 0u) << out.extend;
    else
      EXPECT_FALSE(record.contains("ThumbUrl")) << out.extend;
    // The local copy is named for a resend; without a thumbnail as the video path.
    const auto rowsNow = stored(32);
    ASSERT_EQ(rowsNow.size(), kept + 1);
    const auto backup = nlohmann::json::parse(field(nlohmann::json(rowsNow.back()), "backup_info"));
    ASSERT_TRUE(backup.is_array() && !backup.empty()) << backup.dump();
    EXPECT_EQ(backup[0].value("type", 0), 10002);
    EXPECT_EQ(backup[0]["data"].value("filePath", ""), c.path.toStdString());
    EXPECT_EQ(backup[0]["data"].contains("localVideoPath"), !c.thumbnail) << backup.dump();
  }
}

TEST_F(ConversationPageTest, AFailedPictureFileOrVideoIsResentFromTheListUnderItsId) {
  openConversation();
  // The first history page is in (a row it read while sending would come back).
  ASSERT_TRUE(waitFor([&] { return !st().messageListComponentState.messages.empty(); }));
  const QString picture = picture40x30();
  ASSERT_FALSE(picture.isEmpty());
  const QString file = testing_support::q(dir.file("notes.bin"));
  const QString stranger = testing_support::q(dir.file("stranger.bin"));
  for (const QString& p : {file, stranger}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'x'));
  }
  const QString video = testing_support::q(dir.file("clip.mp4"));
  ASSERT_TRUE(testing_support::writeTestVideo(video.toStdString()));
  namespace BEC = BottomEditorComponentActionCreator;
  struct Case {
    int type;
    platform::pages::Action send;
  };
  const Case cases[] = {
      {3, BEC::sendImage({{"filePath", picture}, {"fileWidth", 40}, {"fileHeight", 30}})},
      {5, BEC::sendFile({{"fileSize", QStringLiteral("2.00K")},
                         {"filePath", file},
                         {"fileName", QStringLiteral("notes.bin")},
                         {"fileMd5", QString()}})},
      {32, platform::pages::makeAction(BottomEditorComponentAction::sendVideo,
                                       QVariantMap{{"filePath", video},
                                                   {"fileWidth", 160},
                                                   {"fileHeight", 120},
                                                   {"duration", 2000},
                                                   {"size", QStringLiteral("10.00K")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    refuseUploads(true);
    dispatch(c.send);
    ASSERT_TRUE(waitFor([&] {
      const auto r = stored(c.type);
      return r.size() == 1 && nlohmann::json(r.front())["status"] == 0;
    }));
    const std::string id = field(nlohmann::json(stored(c.type).front()), "msgid");
    DialoguePtr row;
    ASSERT_TRUE(waitFor([&] {
      for (const auto& r : st().messageListComponentState.messages)
        if (r->msgid.value_or("") == id && r->status.value_or(1) == 0)
          row = r;
      return row != nullptr;
    })) << listed();
    const std::size_t sent = sentTo(kPeer).size();
    if (c.type == 5) {
      // A path the failed message does not name, outside the client's folders,
      // is not uploaded in its place: the row stays failed.
      dispatch(platform::pages::makeAction(
          BottomEditorComponentAction::resendFile,
          QVariantMap{{"fileParam", QVariantMap{{"filePath", stranger},
                                                {"fileName", QStringLiteral("stranger.bin")},
                                                {"fileSize", QStringLiteral("2.00K")}}},
                      {"msgId", QString::fromStdString(id)}}));
      drain(200);
      EXPECT_EQ(sentTo(kPeer).size(), sent);
      EXPECT_EQ(nlohmann::json(stored(c.type).front())["status"], 0);
    }
    refuseUploads(false);
    dispatch(platform::pages::makeAction(MessageListComponentAction::resendMessage, row));
    ASSERT_TRUE(waitFor([&] { return sentTo(kPeer).size() == sent + 1; }, 10000));
    const Sent out = sentTo(kPeer).back();
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.id, id);
    const auto after = stored(c.type);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(field(nlohmann::json(after.front()), "msgid"), id);
    if (c.type == 3)
      EXPECT_NE(out.body.find("http"), std::string::npos) << out.body;
    else if (c.type == 5)
      EXPECT_EQ(nlohmann::json::parse(out.extend).value("HttpUrl", "").rfind("http", 0), 0u)
          << out.extend;
    else
      EXPECT_EQ(nlohmann::json::parse(out.extend).value("FileUrl", "").rfind("http", 0), 0u)
          << out.extend;
  }
}

TEST_F(ConversationPageTest, CompletingTheEditingTrimsAndScrollingTheListHidesThePanels) {
  openConversation();
  struct Case {
    QString typed;
    bool sent;
  };
  for (const Case& c :
       {Case{QStringLiteral("   "), false}, Case{QStringLiteral("  hi there "), true}}) {
    SCOPED_TRACE(c.typed.toStdString());
    input()->clear();
    type(c.typed);
    const std::size_t sent = sentTo(kPeer).size();
    const auto shown = toasts().count(QStringLiteral("文本不能为空"));
    QTest::keyClick(input(), Qt::Key_Return, Qt::ControlModifier);
    if (c.sent) {
      ASSERT_TRUE(waitFor([&] { return sentTo(kPeer).size() == sent + 1; }));
      EXPECT_NE(sentTo(kPeer).back().body.find("hi there"), std::string::npos);
      EXPECT_TRUE(input()->toPlainText().isEmpty());
    } else {
      EXPECT_TRUE(waitFor([&] { return toasts().count(QStringLiteral("文本不能为空")) > shown; }));
      EXPECT_EQ(input()->toPlainText(), c.typed);
      drain(100);
      EXPECT_EQ(sentTo(kPeer).size(), sent);
    }
  }
  // The user starting to scroll the list hides an open panel.
  auto* rows = part<QAbstractScrollArea>("messageListRows");
  ASSERT_NE(rows, nullptr);
  for (const Mode m : {Mode::options, Mode::emotion, Mode::keyboard}) {
    SCOPED_TRACE(int(m));
    dispatch(BottomEditorComponentActionCreator::addListState(m));
    testing_support::settle(5);
    const QPointF at(20, 20);
    QWheelEvent wheel(at, rows->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollBegin, false);
    QApplication::sendEvent(rows->viewport(), &wheel);
    testing_support::settle(5);
    EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::hide);
  }
}

TEST_F(ConversationPageTest, AQuoteARevokedTextAndTheDraftOfAClosedConversation) {
  openConversation();
  auto quoted = std::make_shared<DialogueProvider>();
  quoted->content = "see you";
  quoted->name = "Bob";
  quoted->mFrom = kPeer;
  EventBus::instance().commit(QStringLiteral("quote_message"), quoted);
  clock.advance(150);
  testing_support::settle(10);
  EXPECT_TRUE(part("bottomEditorQuoteBar")->isVisible());
  EXPECT_EQ(st().bottomEditorState.refShowContent, QStringLiteral("「Bob: see you」"));
  EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::keyboard);
  type(QStringLiteral("ok"));
  click(part("bottomEditorSendButton"));
  ASSERT_TRUE(waitFor([&] { return !sentTo(kPeer).empty(); }));
  const Sent out = sentTo(kPeer).back();
  EXPECT_EQ(out.type, 1);
  // The full quote, its separator, then the typed text.
  const std::string prefix = "「Bob: see you \n - - - - - - - - - - - - - - - \n";
  EXPECT_EQ(out.body.rfind(prefix, 0), 0u) << out.body;
  EXPECT_EQ(out.body.substr(out.body.size() - 2), "ok") << out.body;
  EXPECT_TRUE(st().bottomEditorState.refContent.isEmpty());
  EXPECT_FALSE(part("bottomEditorQuoteBar")->isVisible());

  // A revoked text taken back is appended to what is typed, the cursor at its end.
  type(QStringLiteral("x"));
  dispatch(BottomEditorComponentActionCreator::addListState(Mode::options));
  dispatch(BottomEditorComponentActionCreator::reEditRevoke(QStringLiteral(" again")));
  testing_support::settle(5);
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("x again"));
  EXPECT_EQ(input()->textCursor().position(), 7);
  EXPECT_EQ(st().bottomEditorState.bottomEditState, Mode::keyboard);

  // Closing keeps the text and a pending quote as the draft; opening uses it once.
  EventBus::instance().commit(QStringLiteral("quote_message"), quoted);
  clock.advance(150);
  testing_support::settle(10);
  auto& sessions = listenTo(QStringLiteral("update_session"));
  nav->pop();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle(10);
  EXPECT_EQ(sessions.size(), 1u);
  const auto draft = DraftStorageManager::instance().getDraftContent(kPeer);
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->text, QStringLiteral("x again"));
  EXPECT_EQ(draft->refShowContent, QStringLiteral("「Bob: see you」"));
  openConversation();
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("x again"));
  EXPECT_EQ(st().bottomEditorState.refShowContent, QStringLiteral("「Bob: see you」"));
  EXPECT_FALSE(DraftStorageManager::instance().getDraftContent(kPeer).has_value());
  // Emptied, it leaves no draft behind.
  input()->clear();
  part<QToolButton>("bottomEditorQuoteClose")->click();
  testing_support::settle(5);
  nav->pop();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle(10);
  EXPECT_FALSE(DraftStorageManager::instance().getDraftContent(kPeer).has_value());
  EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(ConversationPageTest, AtInAGroupOpensTheMemberPickerAndThePickGoesOutAsAMention) {
  attachStandIn(QStringLiteral("page/groupAtPage"));
  const QString group = QStringLiteral("team@conference.zorvi.local");
  const Conversation c(group, QString(), 0, QStringLiteral("Team"), QString(), group, 0, 1);
  open(ConversationPage::kRoute, {{"conversation", QVariant::fromValue(c)}});
  ASSERT_NE(view<CpState>(), nullptr);
  type(QStringLiteral("hi "));
  type(QStringLiteral("@"));
  ASSERT_TRUE(waitFor([&] { return nav->currentName() == QStringLiteral("page/groupAtPage"); }));
  GroupMember bob;
  bob.memberId = std::string(kPeer);
  bob.name = "Bob";
  nav->pop(QVariant::fromValue(bob));
  ASSERT_TRUE(waitFor([&] { return nav->currentName() == ConversationPage::kRoute; }));
  ASSERT_TRUE(waitFor([&] { return input()->toPlainText().contains(QStringLiteral("@Bob ")); }))
      << input()->toPlainText().toStdString();
  click(part("bottomEditorSendButton"));
  ASSERT_TRUE(waitFor([&] { return !sentTo(group.toStdString(), 7).empty(); }));
  EXPECT_EQ(sentTo(group.toStdString(), 7).back().type, 12);
  const auto mentions = stored(12);
  ASSERT_EQ(mentions.size(), 1u);
  const auto backup = nlohmann::json::parse(field(nlohmann::json(mentions.front()), "backup_info"));
  ASSERT_TRUE(backup.is_array() && !backup.empty()) << backup.dump();
  EXPECT_EQ(backup[0].value("type", 0), 10001);
  ASSERT_EQ(backup[0]["data"].size(), 1u) << backup.dump();
  EXPECT_EQ(backup[0]["data"][0].value("jid", ""), kPeer);
  // The handler was reset: the next text is a plain one.
  type(QStringLiteral("plain"));
  click(part("bottomEditorSendButton"));
  ASSERT_TRUE(waitFor([&] { return sentTo(group.toStdString(), 7).size() == 2; }));
  EXPECT_EQ(sentTo(group.toStdString(), 7).back().type, 1);
}

}  // namespace
