#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_view.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"

#include "cache/cache_data.h"
#include "manager/at_manager/at_manager.h"
#include "manager/draft_storage_manager.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "page/conversation_list_page/conversation_list_component/conversation_list_state.h"

#include "testing/log_writer_drain.h"
#include "testing/qt_test_support.h"
#include "tools/dio_manager.h"
#include "utils/emotion/emotion_util.h"

#include "platform/async/clock.h"
#include "platform/async/test_support.h"

#include "suite_test_path.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using platform::pages::Action;
namespace PbeA = PcBottomEditorComponentAction;

struct PbeHostState {
  PcBottomEditorComponentState editor;
};

std::shared_ptr<Conversation> pbeConversation(const QString& id, std::int64_t chatType) {
  return std::make_shared<Conversation>(id, QString(), 0, id, QString(), QString(), 0, chatType);
}

GroupMember pbeMember(const std::string& id, const std::string& name, const std::string& fuzzy) {
  GroupMember m;
  m.memberId = id;
  m.name = name;
  if (!fuzzy.empty())
    m.fuzzy = fuzzy;
  return m;
}

class PcBottomEditorTest : public ::testing::Test {
 protected:
  platform::async::ManualClock clock;
  std::vector<Action> seen;  // the host's record of what the composer sent out
  QWidget* root = nullptr;
  PcBottomEditorView* view = nullptr;
  std::shared_ptr<platform::pages::Page<PbeHostState>> page;

  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    platform::async::Clock::setCurrent(&clock);
    DraftStorageManager::instance().clear();
    AtManager::instance().clear();
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "me";
    ZorviBaseInfo::_instance().domain = "d1";
    page = std::make_shared<platform::pages::Page<PbeHostState>>();
    page->initState = [](const QVariantMap&) { return PbeHostState{}; };
    page->addSlot<PcBottomEditorComponentState>(
        "editor", PcBottomEditorComponent::create(false),
        {[](const PbeHostState& h) { return h.editor; },
         [](PbeHostState& h, const PcBottomEditorComponentState& e) { h.editor = e; }});
    for (const char* t : {PbeA::onSubmitted, PbeA::chooseAtListMemberByIndex, PbeA::stopAtListTimer,
                          PbeA::textToFileSend, ConversationListAction::onKeyboardEvent})
      page->effects.on(t, [this](const Action& a, const platform::pages::Context<PbeHostState>&) {
        seen.push_back(a);
      });
    page->view = [] {
      struct HostView : platform::pages::View<PbeHostState> {
        void build() override {
          auto* l = new QVBoxLayout(this);
          l->addWidget(slot("editor"));
        }
        void render(const PbeHostState&) override {}
      };
      return new HostView();
    };
    root = page->build();
    root->resize(600, 400);
    root->show();
    view = root->findChild<PcBottomEditorView*>();
    ASSERT_TRUE(view);
    QApplication::setActiveWindow(root);
    view->editor()->setFocus();
    QApplication::processEvents();
  }
  void TearDown() override {
    delete root;
    settleBackground();
    platform::async::Clock::setCurrent(nullptr);
  }

  // The tool row asks for a group's plug-ins (here no server answers, so the
  // request fails at once) and the request logs: let both end on this clock.
  void settleBackground() {
    EXPECT_TRUE(QTest::qWaitFor([] { return DioManager::instance().pendingRequests() == 0; }));
    finishLogWriterOn(clock);
  }
  const PcBottomEditorComponentState& st() const { return view->current(); }
  QuillController& ctl() const { return *st().quillController; }
  void dispatch(const Action& a) { view->dispatch(a); }
  void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(view->editor(), Qt::Key(k), m);
  }
  void type(const QString& text) { QTest::keyClicks(view->editor(), text); }
  int count(const char* type) const {
    return int(std::count_if(seen.begin(), seen.end(),
                             [type](const Action& a) { return a.type == type; }));
  }
  QString lastSubmitted() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->type == PbeA::onSubmitted)
        return it->as<QVariantMap>().value("textString").toString();
    return QString();
  }
};

TEST_F(PcBottomEditorTest, ReturnAndControlReturnFollowTheHotkeySetting) {
  struct Case {
    int hotkey;
    Qt::KeyboardModifiers mods;
    bool sends;
    bool fromSettings;  // set by the settings panel's action rather than the composer's
  };
  const Case cases[] = {
      {0, Qt::NoModifier, true, false},  {0, Qt::ControlModifier, false, false},
      {1, Qt::NoModifier, false, false}, {1, Qt::ControlModifier, true, false},
      {1, Qt::NoModifier, false, true},  {1, Qt::ControlModifier, true, true},
      {0, Qt::NoModifier, true, true},   {0, Qt::ControlModifier, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey * 100 + int(c.mods == Qt::ControlModifier) * 10 + int(c.fromSettings));
    seen.clear();
    ctl().clear();
    if (c.fromSettings)
      dispatch(
          platform::pages::makeAction("SettingComponentAction.setSendMessageHotkey", c.hotkey));
    else
      dispatch(PcBottomEditorComponentActionCreator::setSendMessageHotkey(c.hotkey));
    EXPECT_EQ(st().sendMessageHotKey, c.hotkey);
    type("hi");
    key(Qt::Key_Return, c.mods);
    if (c.sends) {
      EXPECT_EQ(lastSubmitted(), "hi");
      EXPECT_TRUE(QuillUtil::textfieldisEmpty(ctl()));
    } else {
      EXPECT_EQ(count(PbeA::onSubmitted), 0);
      EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()), "hi\n");
    }
  }
}

TEST_F(PcBottomEditorTest, WithTheMemberListOpenReturnPicksControlReturnSendsEscapeCloses) {
  dispatch(PcBottomEditorComponentActionCreator::showAndUpdateAtList(
      {pbeMember("all", "all", ""), pbeMember("bob@d1", "Bob", "")}));
  dispatch(PcBottomEditorComponentActionCreator::updateAtListIndex(1));
  type("x");
  key(Qt::Key_Return);
  ASSERT_EQ(count(PbeA::chooseAtListMemberByIndex), 1);
  EXPECT_EQ(seen.front().as<int>(), 1);
  key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(lastSubmitted(), "x");
  seen.clear();
  key(Qt::Key_Escape);
  EXPECT_EQ(count(PbeA::stopAtListTimer), 1);
  // Down on the last row wraps to the first; up on the first to the last.
  key(Qt::Key_Down);
  EXPECT_EQ(st().atListCurIndex, 0);
  key(Qt::Key_Up);
  EXPECT_EQ(st().atListCurIndex, 1);
}

TEST_F(PcBottomEditorTest, TheSettingsPanelShowsAndHidesTheSendButton) {
  QWidget* button = root->findChild<QWidget*>("sendButton");
  ASSERT_TRUE(button);
  for (const bool show : {true, false, true}) {
    dispatch(platform::pages::makeAction("SettingComponentAction.setShowSendButton", show));
    EXPECT_EQ(st().isShowSendButton, show);
    EXPECT_EQ(button->isVisibleTo(root), show);
  }
}

// An action of the surrounding view's own for the pick key.
class PbeCountingPick : public ChooseMemberAction {
 public:
  int invoked = 0;
  bool passOn = false;  // hand the key on to the editor
  bool defer = false;   // let the composer's own action decide
  void invoke() override {
    ++invoked;
    if (defer && callingAction)
      callingAction->invoke();
    else if (passOn)
      setAnswer(false);
  }
};

TEST_F(PcBottomEditorTest, ThePickKeyDuringACompositionAndAnActionFromAround) {
  dispatch(PcBottomEditorComponentActionCreator::showAndUpdateAtList(
      {pbeMember("all", "all", ""), pbeMember("bob@d1", "Bob", "")}));
  // An input-method composition: Return is left to the editor and picks no one.
  QInputMethodEvent compose(QStringLiteral("ni"), {});
  QApplication::sendEvent(view->editor(), &compose);
  ASSERT_TRUE(ctl().composing());
  key(Qt::Key_Return);
  EXPECT_EQ(count(PbeA::chooseAtListMemberByIndex), 0);
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你"));
  QApplication::sendEvent(view->editor(), &commit);
  ASSERT_FALSE(ctl().composing());
  key(Qt::Key_Return);
  EXPECT_EQ(count(PbeA::chooseAtListMemberByIndex), 1);

  struct Case {
    bool passOn, defer;
    int picks;       // picks dispatched by the composer's own action
    bool lineBreak;  // the key reached the editor
  };
  const Case cases[] = {
      {false, false, 0, false},
      {true, false, 0, true},
      {false, true, 1, false},
  };
  for (const Case& c : cases) {
    seen.clear();
    ctl().clear();
    dispatch(PcBottomEditorComponentActionCreator::showAndUpdateAtList(
        {pbeMember("all", "all", ""), pbeMember("bob@d1", "Bob", "")}));
    auto around = std::make_shared<PbeCountingPick>();
    around->passOn = c.passOn;
    around->defer = c.defer;
    ChooseMemberAction::setOverride(root, around);
    key(Qt::Key_Return);
    EXPECT_EQ(around->invoked, 1);
    EXPECT_EQ(count(PbeA::chooseAtListMemberByIndex), c.picks);
    EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()) == "\n", c.lineBreak);
    ChooseMemberAction::setOverride(root, nullptr);
  }
}

TEST_F(PcBottomEditorTest, ArrowsSwitchConversationsOnlyInAnEmptyEditor) {
  key(Qt::Key_Up);
  key(Qt::Key_Down);
  ASSERT_EQ(count(ConversationListAction::onKeyboardEvent), 2);
  EXPECT_EQ(seen[0].as<ConversationListKeyboardEvent>(), ConversationListKeyboardEvent::UP);
  EXPECT_EQ(seen[1].as<ConversationListKeyboardEvent>(), ConversationListKeyboardEvent::DOWN);
  seen.clear();
  ctl().insertText(0, "ab\nhello");
  ctl().setCursor(8);
  key(Qt::Key_Up);
  EXPECT_EQ(ctl().extentOffset(), 2);
  EXPECT_TRUE(seen.empty());
  // The caret keys stop at both ends.
  ctl().setCursor(0);
  key(Qt::Key_Left);
  EXPECT_EQ(ctl().baseOffset(), 0);
  key(Qt::Key_End, Qt::ControlModifier);
  key(Qt::Key_Right);
  EXPECT_EQ(ctl().baseOffset(), ctl().plainLength() - 1);
  key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "ab\nhello");
}

TEST_F(PcBottomEditorTest, TheLongestTextIsSentAndOneMoreCharacterIsNot) {
  const QString longest(PcBottomEditorView::kMaxSendText, QLatin1Char('a'));
  ctl().insertText(0, longest);
  view->submitContext();
  EXPECT_EQ(lastSubmitted().size(), longest.size());
  seen.clear();
  ctl().insertText(0, longest + "b");
  view->submitContext();
  EXPECT_EQ(count(PbeA::onSubmitted), 0);
  // Kept as it is until the user chooses to send it as a file.
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()).size(), longest.size() + 1);
  // Blanks only: cleared, nothing sent.
  ctl().clear();
  ctl().insertText(0, "  \n ");
  view->submitContext();
  EXPECT_EQ(count(PbeA::onSubmitted), 0);
  EXPECT_TRUE(QuillUtil::textfieldisEmpty(ctl()));
}

TEST_F(PcBottomEditorTest, MenuPlacementAndMouseGestures) {
  struct Case {
    QPoint anchor;
    int windowHeight;
    QPoint want;
  };
  const Case cases[] = {
      {{100, 300}, 800, {110, 256}},  // one row above the anchor for five entries
      {{100, 700}, 800, {110, 575}},  // pushed up to stay 5 above the bottom
      {{0, 0}, 200, {10, -44}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PcBottomEditorView::menuTopLeft(c.anchor, c.windowHeight, 5), c.want);

  ctl().insertText(0, "one two\nthree");
  QTest::mouseDClick(view->editor()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "one two\nthree");
  view->editor()->showMenuAt(QPoint(10, 10));
  QWidget* menu = root->findChild<QWidget*>("editorMenu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->size(), QSize(120, 5 * 44));
  menu->close();
}

// A press, moves and a release of the left button on the editor's text area,
// as the window system delivers them.
void pbeDrag(QWidget* viewport, const std::vector<QPoint>& path) {
  const auto send = [viewport](QEvent::Type t, QPoint at, Qt::MouseButton b,
                               Qt::MouseButtons held) {
    QMouseEvent e(t, QPointF(at), viewport->mapToGlobal(QPointF(at)), b, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  };
  send(QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
  for (std::size_t i = 1; i < path.size(); ++i)
    send(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
}

// The gestures over text with a picture in it: what a drag selected stays
// selected for the menu's copy and cut, the menu opens next to the pointer,
// and a double click takes the picture and the line break too.
TEST_F(PcBottomEditorTest, GesturesOverTextWithAPicture) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString path = tmp.filePath("p.png");
  QImage img(40, 30, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  ASSERT_TRUE(img.save(path));
  const QString key = QuillUtil::imageKey(path, 40, 30);
  CacheData::pasteImageCache[key] = path;
  ctl().insertText(0, "alpha beta\ngamma delta");
  ctl().setCursor(ctl().plainLength() - 1);
  QuillUtil::insertContent(ctl(), QChar(0x226E) + key + QChar(0x226F));
  QApplication::processEvents();
  BottomEditorTextEdit* editor = view->editor();
  QWidget* viewport = editor->viewport();
  const auto at = [&](int offset) {
    QTextCursor c(editor->document());
    c.setPosition(offset);
    return editor->cursorRect(c).center();
  };
  const auto menuOpen = [editor] {
    return editor->selectionMenu() && editor->selectionMenu()->isVisible();
  };
  pbeDrag(viewport, {at(0), at(4), at(8)});
  QApplication::processEvents();
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "alpha be");
  EXPECT_FALSE(menuOpen());

  // The right button's press and the menu it brings.
  const QPoint rightAt = at(6);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(rightAt),
                    viewport->mapToGlobal(QPointF(rightAt)), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, rightAt, viewport->mapToGlobal(rightAt));
  QApplication::sendEvent(viewport, &menuEvent);
  ASSERT_TRUE(QTest::qWaitFor(menuOpen, 2000));
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "alpha be");
  // The menu's left edge 10 to the right of the pointer (the window system
  // may move a pop-up by its frame's width).
  EXPECT_NEAR(editor->selectionMenu()->pos().x(), viewport->mapToGlobal(rightAt).x() + 10, 3);
  editor->hideSelectionMenu();
  QApplication::processEvents();

  QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(13));
  const QString all = QString("alpha beta\ngamma delta") + QChar(0xFFFC);
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()), all);
  EXPECT_EQ(std::min(ctl().baseOffset(), ctl().extentOffset()), 0);
  EXPECT_EQ(std::max(ctl().baseOffset(), ctl().extentOffset()), int(all.size()));
  EXPECT_FALSE(menuOpen());
  CacheData::pasteImageCache.erase(key);
}

TEST_F(PcBottomEditorTest, DraftsFollowTheConversationSwitches) {
  const auto a = pbeConversation("a@d1", 0);
  const auto b = pbeConversation("b@d1", 0);
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(a));
  ctl().insertText(0, "for a");
  // The tool row follows the conversation and the text (the code panel's start).
  const auto barOf = [this] {
    const auto& bar = st().utilsBarComponentState;
    return (bar.conversation ? bar.conversation->id : QString("none")) + "|" + bar.editorText;
  };
  EXPECT_EQ(barOf(), "a@d1|for a");
  dispatch(PcBottomEditorComponentActionCreator::updateRefContent("「x: y」"));
  dispatch(PcBottomEditorComponentActionCreator::updateRefShowContent("「x: y」 short"));
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(b));
  EXPECT_TRUE(QuillUtil::textfieldisEmpty(ctl()));
  EXPECT_EQ(barOf(), "b@d1|");
  EXPECT_EQ(st().refContent, "");
  EXPECT_EQ(st().refShowContent, "");
  ASSERT_TRUE(DraftStorageManager::instance().getDraftContent("a@d1"));
  // A quote alone is a draft too.
  dispatch(PcBottomEditorComponentActionCreator::updateRefContent("q"));
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(a));
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()), "for a");
  EXPECT_EQ(ctl().baseOffset(), 5);
  EXPECT_EQ(barOf(), "a@d1|for a");
  EXPECT_EQ(st().refContent, "「x: y」");
  EXPECT_EQ(st().refShowContent, "「x: y」 short");
  EXPECT_FALSE(DraftStorageManager::instance().getDraftContent("a@d1"));
  ASSERT_TRUE(DraftStorageManager::instance().getDraftContent("b@d1"));
  // Reopening the open one keeps it; leaving it emptied leaves no draft.
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(a));
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()), "for a");
  ctl().clear();
  dispatch(PcBottomEditorComponentActionCreator::updateRefContent(""));
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(b));
  EXPECT_FALSE(DraftStorageManager::instance().getDraftContent("a@d1"));
  EXPECT_EQ(st().refContent, "q");
}

TEST_F(PcBottomEditorTest, QuoteBarAndSendButtonFollowTheState) {
  auto* quote = view->findChild<QWidget*>("quoteBar");
  auto* send = view->findChild<QPushButton*>("sendButton");
  ASSERT_TRUE(quote && send);
  EXPECT_FALSE(quote->isVisible());
  EXPECT_FALSE(send->isVisible());
  dispatch(PcBottomEditorComponentActionCreator::updateRefShowContent("「Ann: 明天见」"));
  dispatch(PcBottomEditorComponentActionCreator::setShowSendButton(true));
  EXPECT_TRUE(quote->isVisible());
  EXPECT_TRUE(send->isVisible());
  const QString idle = send->styleSheet();
  type("hello");
  EXPECT_NE(send->styleSheet(), idle);  // the label turns to the primary colour
  testing_support::wait(EmotionUtil::getDefaultEmotion());
  QuillUtil::insertContent(
      ctl(), QChar(0x2264) + QString("zx") + QChar(0x2260) + "[微笑]" + QChar(0x2265));
  QApplication::processEvents();
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(root->grab().save(dir + "/composer.png"));
  // The close button drops the pending quote.
  quote->findChild<QPushButton*>("quoteClose")->click();
  EXPECT_EQ(st().refShowContent, "");
  EXPECT_EQ(st().refContent, "");
  EXPECT_FALSE(quote->isVisible());
}

TEST_F(PcBottomEditorTest, TextAPictureAndTheMemberListOnScreen) {
  // The message area above the composer, where the member list opens.
  auto* above = new QWidget(root);
  static_cast<QVBoxLayout*>(root->layout())->insertWidget(0, above, 1);
  root->resize(600, 560);
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString path = tmp.filePath("shot.png");
  QImage img(300, 200, QImage::Format_RGB32);
  img.fill(QColor(0x36, 0x7D, 0x7E));
  ASSERT_TRUE(img.save(path));
  const QString key = QuillUtil::imageKey(path, 300, 200);
  CacheData::pasteImageCache[key] = path;
  type("Slides for ");
  QuillUtil::insertContent(ctl(), QChar(0x226E) + key + QChar(0x226F));
  type(" @");
  dispatch(PcBottomEditorComponentActionCreator::showAndUpdateAtList(
      {pbeMember("all", "所有人", ""), pbeMember("bob@d1", "Bob", ""),
       pbeMember("zhou@d1", "周敏", "")}));
  QApplication::processEvents();
  // The picture is one object between the two texts, drawn at its shown size.
  EditorObject o;
  ASSERT_TRUE(ctl().objectAt(11, &o));
  EXPECT_EQ(o.source, path);
  EXPECT_DOUBLE_EQ(o.width, 180.0);
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()),
            QString("Slides for ") + QChar(0xFFFC) + " @");
  auto* list = root->findChild<QListWidget*>("atMemberList");
  ASSERT_TRUE(list && list->isVisible());
  EXPECT_EQ(list->count(), 3);
  // The list sits on the composer's top edge, over the message area.
  const QPoint composerTop = view->mapTo(root, QPoint(0, 0));
  EXPECT_EQ(list->geometry().bottom() + 1, composerTop.y());
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(root->grab().save(dir + "/composer-picture-mentions.png"));
  CacheData::pasteImageCache.erase(key);
}

class PcBottomEditorAtListTest : public PcBottomEditorTest {
 protected:
  void SetUp() override {
    PcBottomEditorTest::SetUp();
    platform::async::testing::wait(IMDbManager::instance().closeDB());
    // The real handlers' picks reach the composer's own effects.
    group = pbeConversation("g@d1", 1);
    dispatch(PcBottomEditorComponentActionCreator::updateConversation(group));
    auto members = std::make_shared<std::vector<GroupMember>>(std::vector<GroupMember>{
        pbeMember("me@d1", "Me", ""), pbeMember("bob@d1", "Bob", ""),
        pbeMember("carol@d1", "Carol", "kaluo"), pbeMember("dave7@d1", "Dave", "")});
    // No store is open here (the switch's own load of the members fails at
    // once): the members are set as that load sets them.
    dispatch(PcBottomEditorComponentActionCreator::setGroupMembers(members));
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& m : st().atList)
      out.push_back(m.name.value_or(""));
    return out;
  }
  std::shared_ptr<Conversation> group;
};

TEST_F(PcBottomEditorAtListTest, TypingAtShowsAllThenFiltersOnTheClock) {
  type("hi @");
  EXPECT_TRUE(PcBottomEditorComponent::atListTimerActive());
  EXPECT_TRUE(st().atList.empty());  // nothing before the first tick
  clock.advance(PcBottomEditorComponent::kAtListTickMs);
  EXPECT_EQ(shown(), (std::vector<std::string>{"all", "Bob", "Carol", "Dave"}));
  ctl().setCursor(4);
  type("ka");  // fuzzy text
  clock.advance(150);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Carol"}));
  for (int i = 0; i < 2; ++i)
    key(Qt::Key_Backspace);
  // A tick notices only a cursor that moved since the last one.
  clock.advance(150);
  type("E7");  // id part, case ignored
  clock.advance(150);
  EXPECT_EQ(shown(), (std::vector<std::string>{"Dave"}));
  type("zz");
  clock.advance(150);
  EXPECT_TRUE(st().atList.empty());
  EXPECT_TRUE(PcBottomEditorComponent::atListTimerActive());  // the list can come back
  for (int i = 0; i < 4; ++i)
    key(Qt::Key_Backspace);
  clock.advance(150);
  EXPECT_EQ(shown().size(), 4u);
  // A range selected: nothing changes until it collapses.
  ctl().setSelection(0, 4);
  clock.advance(150);
  EXPECT_EQ(shown().size(), 4u);
  // The cursor in front of the "@" still shows the list; below it closes it.
  ctl().setCursor(3);
  clock.advance(150);
  EXPECT_EQ(shown().size(), 4u);
  ctl().setCursor(2);
  clock.advance(150);
  EXPECT_TRUE(st().atList.empty());
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
}

TEST_F(PcBottomEditorAtListTest, ChineseAndMixedNamesMatchByNameIdPartOrTheServersSearchText) {
  // The search text is the user table's search index as the server sent it (the pinyin of the
  // name); a member without one is found by name and id only.
  auto members = std::make_shared<std::vector<GroupMember>>(std::vector<GroupMember>{
      pbeMember("me@d1", "我", "wo"), pbeMember("u1@d1", "张三", "zhangsan"),
      pbeMember("u2@d1", "李四", ""), pbeMember("u3@d1", "Bob王", "bobwang"),
      pbeMember("u4@d1", "王五", "wangwu")});
  dispatch(PcBottomEditorComponentActionCreator::setGroupMembers(members));
  struct Case {
    const char* typed;  // after the "@"
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"", {"all", "张三", "李四", "Bob王", "王五"}},
      {"张", {"张三"}},
      {"zhang", {"张三"}},
      {"ZhAng", {"张三"}},
      {"wang", {"Bob王", "王五"}},  // in the members' order
      {"王", {"Bob王", "王五"}},
      {"BOB王", {"Bob王"}},
      {"u4", {"王五"}},
      {"d1", {}},  // the domain is no part of the match
      {"wo", {}},  // oneself is never offered
      {"li", {}},  // no search text: no reading is made up for 李四
      {"al", {"all"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ctl().clear();
    type(QStringLiteral("@"));
    // What follows as an input method commits it (the only way to type Chinese).
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8(c.typed));
    QApplication::sendEvent(view->editor(), &commit);
    clock.advance(PcBottomEditorComponent::kAtListTickMs);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_TRUE(PcBottomEditorComponent::atListTimerActive());
    dispatch(PcBottomEditorComponentActionCreator::stopAtListTimer());
    ASSERT_FALSE(PcBottomEditorComponent::atListTimerActive());
  }
}

TEST_F(PcBottomEditorAtListTest, PickingAllInsertsTheMentionAndRecordsIt) {
  type("@");
  clock.advance(150);
  ASSERT_FALSE(st().atList.empty());
  dispatch(PcBottomEditorComponentActionCreator::chooseAtListMemberByIndex(0));
  EXPECT_EQ(QuillUtil::getExclueEndReturnString(ctl()), "@all ");
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
  const auto blocks = AtManager::instance().getAtInfoHandler("g@d1")->getAtBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first, "all");
  EXPECT_EQ(blocks[0].second, "all ");
}

TEST_F(PcBottomEditorAtListTest, ASwitchOrADisposalStopsTheList) {
  type("@");
  clock.advance(150);
  ASSERT_FALSE(st().atList.empty());
  // The conversation changes under the running timer.
  dispatch(PcBottomEditorComponentActionCreator::setConversation(pbeConversation("h@d1", 1)));
  clock.advance(150);
  EXPECT_TRUE(st().atList.empty());
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(group));
  type("@");
  EXPECT_TRUE(PcBottomEditorComponent::atListTimerActive());
  delete root;
  root = nullptr;
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
  // Once the tool row's request and its log lines are done, nothing is left on
  // the clock: no list tick and no time-out of the request.
  settleBackground();
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(PcBottomEditorAtListTest, OneToOneConversationsShowNoList) {
  dispatch(PcBottomEditorComponentActionCreator::updateConversation(pbeConversation("x@d1", 0)));
  type("@");
  clock.advance(150);
  EXPECT_FALSE(PcBottomEditorComponent::atListTimerActive());
  EXPECT_TRUE(st().atList.empty());
}

}  // namespace
