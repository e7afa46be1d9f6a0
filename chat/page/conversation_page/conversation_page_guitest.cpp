// The mobile conversation page by its route against both peers, signed in as
// the demo user: texts typed into the composer reach the IM server and the
// list, the length and blank rules, the panel modes and their heights, the
// keyboard height the page starts with, the emoticon panel inside the
// composer, and the page opened over the desktop home and closed back to it.
#include "page/conversation_page/conversation_page.h"

#include "main/conversation_opening.h"
#include "manager/draft_storage_manager.h"
#include "models/conversation.h"
#include "page/account_common/account_pages_fixture.h"
#include "page/mobile_home_pages.h"
#include "utils/emotion/emotion_util.h"
#include "utils/storage_util.h"
#include "views/common_appbar.h"

#include "platform/filedialogs/file_dialogs.h"
#include "platform/keyboard/keyboard_visibility.h"

#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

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
}

TEST_F(ConversationPageTest, APictureIsUploadedThenSentAndARefusedUploadIsStoredFailed) {
  openConversation();
  const QString path = testing_support::q(dir.file("shot.png"));
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(path, "PNG"));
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
  click(part("bottomEditorPlusButton"));
  struct Case {
    QString picked;  // empty: the chooser is cancelled
    const char* toast;
  };
  for (const Case& c :
       {Case{QString(), "无效的空文件"}, Case{empty, "无效的空文件"}, Case{small, nullptr}}) {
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

}  // namespace
