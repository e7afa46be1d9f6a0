// The desktop home's layout against both peers and the demo user's database:
// the select-mode bar and every way out of select mode.
#include "manager/home_peers_fixture.h"

#include "generated/l10n.h"
#include "manager/conversation_list_data_manager.h"
#include "manager/group_manager.h"
#include "manager/login_complete_manager.h"
#include "models/conversation.h"
#include "module/message_list/bubble_selection.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/message_list_view.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "page_pc/home_page_pc/home_page_pc.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/status_bar/status_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar/top_title_bar_component.h"
#include "page_pc/home_page_pc/top_title_bar_action.h"
#include "page_pc/message_history_page_page/message_history_page.h"
#include "provider/dialogue_provider.h"
#include "tools/notification_service.h"
#include "utils/event_bus.h"
#include "utils/klipset.h"
#include "utils/log.h"
#include "utils/pc_webview_control.h"
#include "utils/window_util.h"
#include "window/desktop_window.h"

#include "platform/channel/channel.h"
#include "platform/pages/page.h"
#include "platform/windows/window_shell.h"

#include "suite_test_path.h"
#include "testing/qt_test_support.h"
#include "testing/widget_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QShortcut>
#include <QSplitter>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace {

class HomeLayoutTest : public home_test::HomePeersTest {
 public:
  static void SetUpTestSuite() {
    testing_support::widgetApp();
    HomePeersTest::SetUpTestSuite();
  }

 protected:
  void TearDown() override {
    widget.reset();
    testing_support::settle(10);
    NotificationService::reset();
    HomePeersTest::TearDown();
  }
  // Signs the demo user in and opens the home, its rows listed.
  void openSignedInHome() {
    loginDemo();
    bool done = false;
    platform::async::spawn([&done]() -> QCoro::Task<void> {
      co_await LoginCompleteManager::loginComplete();
      done = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return done; }, 5000, 500));
    widget.reset(HomePagePc::create()->build());
    widget->resize(1200, 700);
    widget->show();
    ASSERT_TRUE(advanceUntil(
        [&] { return ConversationListDataManager::instance().conversationList.size() >= 2; }, 3000,
        100));
  }
  platform::pages::View<HomePagePcState>* view() {
    return static_cast<platform::pages::View<HomePagePcState>*>(widget.get());
  }
  HomePagePcState state() { return view()->context().state(); }
  const MessageListComponentState& list() {
    shown_ = state();
    return shown_.messageListComponentState;
  }
  // Opens the `n`th listed conversation that has at least `minRows` stored messages.
  ConversationPtr openConversation(int minRows, int skip = 0) {
    for (const ConversationPtr& c : ConversationListDataManager::instance().conversationList) {
      const auto stored =
          rows("select msgid from IM_Message where xmppid=?", {c->id.toStdString()});
      if (int(stored.size()) < minRows || skip-- > 0)
        continue;
      EventBus::instance().commit("create_temp_and_scrollto_session", c);
      const bool loaded = advanceUntil(
          [&] {
            return state().currentDesktopConversation &&
                   state().currentDesktopConversation->id == c->id &&
                   MessageListRules::storedRowCount(list().messages) >= minRows;
          },
          3000, 50);
      return loaded ? c : nullptr;
    }
    return nullptr;
  }
  void select(const DialogueRows& rows) {
    view()->dispatch(platform::pages::makeAction(MessageListComponentAction::updateSelectMode,
                                                 std::pair<bool, DialoguePtr>{true, nullptr}));
    view()->dispatch(
        platform::pages::makeAction(MessageListComponentAction::updateSelectedMsgs, rows));
    testing_support::settle(10);
  }
  // Keeps a picture of the home in <build>/screenshots/.
  void shot(const char* name) {
    const QString out = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(out);
    EXPECT_TRUE(widget->grab().save(out + "/" + name)) << name;
  }
  QWidget* bar() { return widget->findChild<QWidget*>("selectModeBar"); }
  QWidget* editor() { return widget->findChild<QWidget*>("pcBottomEditor"); }
  QToolButton* button(const char* kind) {
    return widget->findChild<QToolButton*>(QStringLiteral("selectBar_") + kind);
  }
  DialogueRows storedRows() {
    DialogueRows out;
    for (const auto& r : list().messages)
      if (!MessageListRules::isSynthetic(*r))
        out.push_back(r);
    return out;
  }

  std::unique_ptr<QWidget> widget;
  HomePagePcState shown_;
};

TEST_F(HomeLayoutTest, TheSelectModeBarReplacesTheComposerAndCancelLeavesIt) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  ASSERT_NE(bar(), nullptr);
  EXPECT_FALSE(bar()->isVisible());
  ASSERT_TRUE(editor() && editor()->isVisible());

  select({storedRows().front()});
  EXPECT_TRUE(bar()->isVisible());
  EXPECT_FALSE(editor()->isVisible());
  shot("home-select-mode.png");
  EXPECT_EQ(button("forward")->text(), S::current().forward());
  EXPECT_EQ(button("delete")->text(), S::current().delete_());
  EXPECT_EQ(button("cancel")->text(), S::current().common_cancel());
  EXPECT_TRUE(button("forward")->isEnabled());
  EXPECT_TRUE(button("delete")->isEnabled());

  // With nothing ticked, Delete does nothing but Cancel still leaves.
  select({});
  EXPECT_FALSE(button("delete")->isEnabled());
  ASSERT_TRUE(button("cancel")->isEnabled());
  QTest::mouseClick(button("cancel"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return !list().isSelectMode; }, 1000, 20));
  testing_support::settle(10);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_TRUE(editor()->isVisible());
}

// Escape leaves select mode as 取消 does, before the window's own Escape key
// (which sends the window back) can take it.
TEST_F(HomeLayoutTest, EscapeLeavesSelectModeBeforeTheWindowsOwnKey) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  int windowKey = 0;
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), widget->window());
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, [&windowKey] { ++windowKey; });
  select({storedRows().front()});
  ASSERT_TRUE(bar()->isVisible());
  widget->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : widget.get();
  QTest::keyClick(focus, Qt::Key_Escape);
  ASSERT_TRUE(advanceUntil([&] { return !list().isSelectMode; }, 1000, 20));
  testing_support::settle(10);
  EXPECT_FALSE(bar()->isVisible());
  EXPECT_EQ(windowKey, 0);
  // Outside select mode the key is the window's again.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : widget.get(),
                  Qt::Key_Escape);
  EXPECT_EQ(windowKey, 1);
  delete shortcut;
}

// The window's title names what the home shows: the open conversation, the
// settings tab while it is up, the conversation again after it.
TEST_F(HomeLayoutTest, TheWindowTitleNamesWhatTheHomeShows) {
  openSignedInHome();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  widget->setParent(&window);
  column->addWidget(widget.get());
  window.resize(1200, 700);
  window.show();
  const auto cleanup = qScopeGuard([&] { widget->setParent(nullptr); });
  const ConversationPtr c = openConversation(1);
  ASSERT_NE(c, nullptr);
  const QString chat = "Zorvi - " + TopTitleBarComponent::titleOf(state().topTitleBarState);
  ASSERT_NE(chat, "Zorvi - ");
  EXPECT_EQ(window.windowTitle(), chat);
  EventBus::instance().commit("PC_OPEN_SYSTEM_SETTING", QVariantMap());
  ASSERT_TRUE(advanceUntil([&] { return state().statusBarState.index == 8; }, 1000, 20));
  testing_support::settle(10);
  EXPECT_EQ(window.windowTitle(), "Zorvi - 系统设置");
  view()->dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
  testing_support::settle(10);
  EXPECT_EQ(window.windowTitle(), chat);
}

// The home with a conversation, the record pane open, fits a 1000 x 600
// window (less its menu bar): nothing holds it taller or wider, so a popup
// centred over it stays inside the window. Pictures go to <build>/screenshots/.
TEST_F(HomeLayoutTest, TheHomeFitsAWindowOfAThousandBySixHundred) {
  openSignedInHome();
  ASSERT_NE(openConversation(3), nullptr);
  const QSize window(1000, 600 - 25);
  widget->resize(window);
  testing_support::settle(20);
  EXPECT_LE(widget->minimumSizeHint().height(), window.height());
  EXPECT_LE(widget->minimumSizeHint().width(), window.width());
  EXPECT_EQ(widget->size(), window);
  shot("home-1000x600.png");
  view()->dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
  testing_support::settle(50);
  EXPECT_LE(widget->minimumSizeHint().height(), window.height());
  EXPECT_LE(widget->minimumSizeHint().width(), window.width());
  auto* pane = widget->findChild<QWidget*>("messageHistory");
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(pane->isVisible());
  // Every field of the pane lies inside it.
  for (QLineEdit* field : pane->findChildren<QLineEdit*>()) {
    if (!field->isVisible())
      continue;
    const QRect at(field->mapTo(pane, QPoint(0, 0)), field->size());
    EXPECT_LE(at.right(), pane->width() - 1) << field->objectName().toStdString();
  }
  shot("history-pane-1000x600.png");
}

// The record pane lists what the store holds when it opens (a message stored
// while it was closed included) and follows a deletion while it is open.
TEST_F(HomeLayoutTest, TheRecordPaneShowsTheStoreWhenItOpensAndFollowsADeletion) {
  openSignedInHome();
  const ConversationPtr c = openConversation(3);
  ASSERT_NE(c, nullptr);
  const auto paneIds = [&] {
    std::set<std::string> out;
    for (const auto& r : state().messageHistoryState.tabs.allResults)
      if (r)
        out.insert(r->msgid.value_or(""));
    return out;
  };
  const auto storedIds = [&] {
    std::set<std::string> out;
    for (const auto& r :
         rows("select msgid from IM_Message where xmppid=? and type=1", {c->id.toStdString()}))
      out.insert(r.at("msgid").get<std::string>());
    return out;
  };
  // Stored after the conversation opened, with the pane closed.
  exec(
      "insert into IM_Message (msgid, xmppid, platform, m_from, m_to, content, type, status,"
      " direction, read_flag, last_update_time, realjid)"
      " select 'late-1', xmppid, platform, m_from, m_to, 'stored while the pane was closed', 1,"
      " status, direction, read_flag, last_update_time + 1, realjid from IM_Message"
      " where xmppid=? and type=1 order by last_update_time desc limit 1",
      {c->id.toStdString()});
  ASSERT_EQ(rows("select msgid from IM_Message where msgid='late-1'").size(), 1u);
  view()->dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
  ASSERT_TRUE(advanceUntil([&] { return paneIds().count("late-1") == 1; }, 3000, 20))
      << paneIds().size() << " rows in the pane";
  const std::set<std::string> shown = paneIds();
  for (const std::string& id : storedIds())
    EXPECT_EQ(shown.count(id), 1u) << id;
  // A message deleted from the conversation leaves the pane.
  DialogueRows listed = storedRows();
  ASSERT_FALSE(listed.empty());
  const DialoguePtr gone = listed.back();
  const std::string goneId = gone->msgid.value_or("");
  ASSERT_EQ(paneIds().count(goneId), 1u);
  select({gone});
  QTest::mouseClick(button("delete"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return paneIds().count(goneId) == 0; }, 3000, 20));
  EXPECT_EQ(paneIds().count("late-1"), gone->msgid == std::string("late-1") ? 0u : 1u);
}

TEST_F(HomeLayoutTest, AConversationSwitchLeavesSelectMode) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  select({storedRows().front()});
  ASSERT_TRUE(list().isSelectMode);
  ASSERT_NE(openConversation(1, 1), nullptr);
  EXPECT_FALSE(list().isSelectMode);
  EXPECT_TRUE(list().selectedMsgs.empty());
  testing_support::settle(10);
  EXPECT_FALSE(bar()->isVisible());
}

TEST_F(HomeLayoutTest, DeleteRemovesTheTwoChosenRowsAndLeavesSelectMode) {
  openSignedInHome();
  const ConversationPtr c = openConversation(3);
  ASSERT_NE(c, nullptr);
  const DialogueRows shown = storedRows();
  const DialogueRows chosen{shown[shown.size() - 1], shown[shown.size() - 2]};
  select(chosen);
  QTest::mouseClick(button("delete"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return !list().isSelectMode; }, 3000, 20));
  for (const auto& r : chosen) {
    const std::string id = r->msgid.value_or("");
    EXPECT_TRUE(rows("select msgid from IM_Message where msgid=?", {id}).empty()) << id;
    EXPECT_TRUE(advanceUntil(
        [&] {
          const DialogueRows now = storedRows();
          return std::none_of(now.begin(), now.end(),
                              [&](const DialoguePtr& x) { return x->msgid == r->msgid; });
        },
        1000, 20))
        << id;
  }
  EXPECT_EQ(storedRows().size(), shown.size() - 2);
  // The conversation's row previews the newest message left, not nothing.
  const std::string left = shown[shown.size() - 3]->content.value_or("");
  EXPECT_TRUE(advanceUntil(
      [&] {
        for (const ConversationPtr& x : ConversationListDataManager::instance().conversationList)
          if (x->id == c->id)
            return !x->lastMsg.isEmpty() &&
                   QString::fromStdString(left).contains(x->lastMsg.section(": ", -1).left(4));
        return false;
      },
      3000, 50))
      << "the row does not preview: " << left;
}

// The no-network banner reconnects on a tap: the connection is shut down and
// signs in again at the IM peer.
TEST_F(HomeLayoutTest, TappingTheNoNetworkBannerReconnects) {
  openSignedInHome();
  view()->dispatch(platform::pages::makeAction(HomePagePcAction::setNetworkStatus, false));
  testing_support::settle(10);
  auto* banner = widget->findChild<QLabel*>("statusTip");
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(banner->isVisible());
  EXPECT_TRUE(banner->text().contains("当前无网络连接，请检查网络后点击重试"));
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  const int before = count("login_completed");
  QTest::mouseClick(banner, Qt::LeftButton);
  const bool again = advanceUntil([&] { return count("login_completed") > before; }, 5000, 100);
  Log::removeRecordListener(id);
  EXPECT_TRUE(again) << "no new sign-in after the tap";
  EXPECT_EQ(lines.filter("### 手动点击触发重连").size(), 1);
}

// Drags the handle of `split` so that the divider lands at `pos`.
void hltDrag(QSplitter* split, int pos) {
  QSplitterHandle* handle = split->handle(1);
  const bool across = split->orientation() == Qt::Horizontal;
  const QPoint start = handle->rect().center();
  const QPoint inSplit = handle->mapTo(split, start);
  // The handle's leading edge lands at `pos`: the press point keeps its offset in the handle.
  const QPoint to =
      across ? QPoint(pos + start.x(), inSplit.y()) : QPoint(inSplit.x(), pos + start.y());
  const QPoint end = handle->mapFrom(split, to);
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &e);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(QEvent::MouseMove, end, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, end, Qt::NoButton);
  testing_support::settle(5);
}

// Both dividers move only inside their limits and come back after a restart.
TEST_F(HomeLayoutTest, DividersMoveInsideTheirLimitsAndAreKeptAcrossStarts) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  testing_support::settle(10);
  auto* split = widget->findChild<QSplitter*>("conversationSplit");
  auto* messages = widget->findChild<QSplitter*>("messageSplit");
  ASSERT_TRUE(split && messages);
  auto list = [&] { return widget->findChild<QWidget*>("conversationColumn")->width(); };
  EXPECT_EQ(list(), HomePagePc::kListMin);
  hltDrag(split, 400);
  EXPECT_EQ(list(), 400);
  for (int outside : {250, 460}) {
    hltDrag(split, outside);
    EXPECT_EQ(list(), 400) << outside;
  }
  hltDrag(messages, 300);
  const int top = messages->sizes().front();
  EXPECT_NEAR(top, 300, 2);

  // A new start of the home.
  widget.reset();
  testing_support::settle(5);
  widget.reset(HomePagePc::create()->build());
  widget->resize(1200, 700);
  widget->show();
  ASSERT_NE(openConversation(1), nullptr);
  testing_support::settle(10);
  EXPECT_EQ(list(), 400);
  EXPECT_EQ(widget->findChild<QSplitter*>("messageSplit")->sizes().front(), top);
  shot("home-dividers-restored.png");
}

// A dropped file is sent as a picked file; a dropped folder is refused with
// the text and ends the drop; dropped text goes into the editor.
TEST_F(HomeLayoutTest, DroppedFilesAreSentAFolderIsRefusedAndTextIsTyped) {
  openSignedInHome();
  const ConversationPtr c = openConversation(1);
  ASSERT_NE(c, nullptr);
  QWidget* chat = widget->findChild<QWidget*>("chatArea");
  ASSERT_NE(chat, nullptr);
  const QString file = testing_support::q(dir.file("plan.txt"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the plan");
  }
  const QString folder = testing_support::q(dir.file("a-folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  auto drop = [&](QMimeData* data) {
    const QPoint at = chat->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(chat, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(chat, &dropped);
    testing_support::settle(10);
    delete data;
  };
  auto fileRows = [&](const QString& name) {
    return rows("select msgid from IM_Message where xmppid=? and type=5 and content like ?",
                {c->id.toStdString(), "%" + name.toStdString() + "%"})
        .size();
  };
  QStringList lines;
  const int id = Log::addRecordListener([&](const LogRecord& r) { lines << r.message; });
  // A folder first: nothing of this drop is sent, not even the file after it.
  auto* both = new QMimeData;
  both->setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file)});
  drop(both);
  EXPECT_EQ(lines.filter("不支持发送文件夹").size(), 1);
  EXPECT_EQ(fileRows("plan.txt"), 0u);
  auto* one = new QMimeData;
  one->setUrls({QUrl::fromLocalFile(file)});
  drop(one);
  Log::removeRecordListener(id);
  EXPECT_TRUE(advanceUntil([&] { return fileRows("plan.txt") == 1; }, 3000, 50));
  // Text goes into the editor.
  auto* text = new QMimeData;
  text->setText("dropped words");
  drop(text);
  const auto editor = state().pcBottomEditorComponentState.quillController;
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->plainText().contains("dropped words"));
}

}  // namespace

// The record-search pane: the tool row's "历史消息" toggles it, a keyword
// fills its tabs from the store, a clicked hit moves the list to it, and a
// conversation switch or a rail tap closes it.
TEST_F(HomeLayoutTest, TheRecordSearchPaneOpensSearchesAndCloses) {
  openSignedInHome();
  const ConversationPtr c = openConversation(2);
  ASSERT_NE(c, nullptr);
  auto* history = widget->findChild<QWidget*>("messageHistory");
  ASSERT_NE(history, nullptr);
  EXPECT_FALSE(history->isVisible());
  auto* button = widget->findChild<QWidget*>("utilsBarHistory");
  ASSERT_NE(button, nullptr);
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(advanceUntil([&] { return state().needShowRecordSearch; }, 2000, 20));
  testing_support::settle(10);
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(history->width(), 350);
  EXPECT_TRUE(state().messageHistoryState.isOpenPage);
  // A keyword out of one of the conversation's stored messages.
  const auto stored =
      rows("select content from IM_Message where xmppid=? and type=1", {c->id.toStdString()});
  ASSERT_FALSE(stored.empty());
  const QString word = QString::fromStdString(stored.front()["content"].get<std::string>()).left(2);
  auto* field = history->findChild<QLineEdit*>("historySearch");
  ASSERT_NE(field, nullptr);
  field->setText(word);
  auto* all = history->findChild<QListView*>("recordAllList");
  ASSERT_TRUE(advanceUntil(
      [&] {
        const auto& rowsNow = state().messageHistoryState.tabs.allResults;
        return !rowsNow.empty() && all->model()->rowCount() == int(rowsNow.size()) &&
               std::all_of(rowsNow.begin(), rowsNow.end(), [&](const RecordRow& r) {
                 return QString::fromStdString(r->content.value_or("")).contains(word) ||
                        QString::fromStdString(r->extendInfo.value_or("")).contains(word);
               });
      },
      3000, 20));
  shot("history-pane-keyword.png");
  std::vector<std::any> moved;
  const auto handle =
      EventBus::instance().addEvent(QStringLiteral("message_history_status"),
                                    [&moved](const QString&, const std::any& payload,
                                             const std::any&) { moved.push_back(payload); });
  const QRect first = all->visualRect(all->model()->index(0, 0));
  QTest::mouseClick(all->viewport(), Qt::LeftButton, {}, first.center());
  ASSERT_TRUE(advanceUntil([&] { return !moved.empty(); }, 1000, 10));
  const RecordRow hit = state().messageHistoryState.tabs.allResults.front();
  const QVariantMap commit = std::any_cast<QVariant>(moved.front()).toMap();
  EXPECT_EQ(commit.value("msgId").toString(), QString::fromStdString(*hit->msgid));
  EXPECT_EQ(commit.value("lastUpdateTime").toString(), QString::number(*hit->lastUpdateTime));
  EXPECT_EQ(state().messageHistoryState.currentMsgId, QString::fromStdString(*hit->msgid));
  EventBus::instance().removeEvent(QStringLiteral("message_history_status"), handle);
  // The list moves to the hit (loaded already, or in its history mode).
  EXPECT_TRUE(advanceUntil(
      [&] { return list().currentHistoryMsgId == QString::fromStdString(*hit->msgid); }, 3000, 20));
  // The button again closes it; the filters go back, the rows stay.
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  ASSERT_TRUE(advanceUntil([&] { return !state().needShowRecordSearch; }, 2000, 20));
  EXPECT_FALSE(state().messageHistoryState.isOpenPage);
  EXPECT_TRUE(state().messageHistoryState.currentMsgId.isEmpty());
  testing_support::settle(10);
  EXPECT_FALSE(history->isVisible());
  // A conversation switch closes it, and the list leaves history mode.
  view()->dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
  ASSERT_TRUE(advanceUntil([&] { return state().needShowRecordSearch; }, 1000, 10));
  ASSERT_NE(openConversation(1, 1), nullptr);
  EXPECT_FALSE(state().needShowRecordSearch);
  EXPECT_FALSE(list().isMessageHistoryState);
  // The rail's tap closes it too.
  view()->dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
  ASSERT_TRUE(advanceUntil([&] { return state().needShowRecordSearch; }, 1000, 10));
  commonStatusBarTapAction([this](const platform::pages::Action& a) { view()->dispatch(a); });
  EXPECT_TRUE(advanceUntil([&] { return !state().needShowRecordSearch; }, 1000, 10));
}

// An open group's member column gives way to the pane.
TEST_F(HomeLayoutTest, TheMemberColumnGivesWayToTheRecordSearch) {
  HomePagePcState s;
  s.currentDesktopConversation = std::make_shared<Conversation>();
  s.currentDesktopConversation->id = "aurora@conference.zorvi.local";
  s.currentDesktopConversation->chatType = 1;
  GroupManager::instance().hideGroupBarInfo = false;
  EXPECT_EQ(HomePagePc::memberColumnWidth(s), 260);
  s.needShowRecordSearch = true;
  EXPECT_EQ(HomePagePc::memberColumnWidth(s), 0);
}

// The pane's Reset link shows while a keyword or a sender is set and brings
// back the empty fields, the no-range label and the full list; "View
// context" from a photo's menu moves the list to the photo's message and
// leaves the chosen row's highlight where it was.
TEST_F(HomeLayoutTest, TheRecordSearchResetAndAPhotosViewContext) {
  openSignedInHome();
  const ConversationPtr c = openConversation(2);
  ASSERT_NE(c, nullptr);
  const auto pictures =
      rows("select msgid, last_update_time from IM_Message where xmppid=? and content like ?",
           {c->id.toStdString(), "[obj type=\"image\"%"});
  ASSERT_FALSE(pictures.empty()) << "a conversation with a picture first: " << c->id.toStdString();
  const std::size_t stored =
      rows("select msgid from IM_Message where xmppid=?", {c->id.toStdString()}).size();
  view()->dispatch(HomePagePcActionCreator::changeRecordSearchShow(true));
  auto* history = widget->findChild<QWidget*>("messageHistory");
  ASSERT_TRUE(advanceUntil([&] { return history->isVisible(); }, 2000, 20));
  const auto mh = [this] { return state().messageHistoryState; };
  ASSERT_TRUE(advanceUntil([&] { return mh().tabs.allResults.size() == stored; }, 3000, 20));
  auto* reset = history->findChild<QWidget*>("historyReset");
  ASSERT_NE(reset, nullptr);
  EXPECT_FALSE(reset->isVisible());

  // A keyword and a sender: Reset shows, the rows narrow.
  history->findChild<QLineEdit*>("historySearch")->setText(QStringLiteral("评审"));
  auto* sender = history->findChild<QLineEdit*>("historySender");
  sender->setFocus();
  // Typed as a key holding the name's first character (no Latin key gives it).
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c->title.left(1));
  QApplication::sendEvent(sender, &typed);
  ASSERT_TRUE(advanceUntil(
      [&] {
        return !mh().selectNameKey.isEmpty() && mh().tabs.keyword == "评审" &&
               mh().tabs.allResults.size() < stored;
      },
      3000, 20));
  testing_support::settle(10);
  EXPECT_TRUE(reset->isVisible());
  QTest::mouseClick(reset, Qt::LeftButton, {}, reset->rect().center());
  ASSERT_TRUE(advanceUntil([&] { return mh().tabs.allResults.size() == stored; }, 3000, 20));
  EXPECT_TRUE(mh().tabs.keyword.isEmpty());
  EXPECT_TRUE(mh().selectNameKey.isEmpty());
  EXPECT_EQ(mh().rangTimeStr, MessageHistoryPageState::noRangeLabel());
  EXPECT_TRUE(history->findChild<QLineEdit*>("historySearch")->text().isEmpty());
  EXPECT_TRUE(sender->text().isEmpty());
  testing_support::settle(10);
  EXPECT_FALSE(reset->isVisible());

  // A row chosen, then "View context" from the picture's menu.
  auto* all = history->findChild<QListView*>("recordAllList");
  QTest::mouseClick(all->viewport(), Qt::LeftButton, {},
                    all->visualRect(all->model()->index(0, 0)).center());
  ASSERT_TRUE(advanceUntil([&] { return !mh().currentMsgId.isEmpty(); }, 1000, 10));
  const QString chosen = mh().currentMsgId;
  std::vector<QVariantMap> moved;
  const auto handle = EventBus::instance().addEvent(
      QStringLiteral("message_history_status"),
      [&moved](const QString&, const std::any& payload, const std::any&) {
        moved.push_back(std::any_cast<QVariant>(payload).toMap());
      });
  auto* tabs = static_cast<RecordTabsWidget*>(history->findChild<QWidget*>("recordTabs"));
  tabs->selectTab(int(RecordTab::photo));
  auto* photos = history->findChild<QListView*>("recordPhotoList");
  ASSERT_TRUE(advanceUntil([&] { return photos->model()->rowCount() > 0; }, 3000, 20));
  testing_support::settle(10);
  // The menu's one entry, chosen by keys once it is up.
  bool chose = false;
  QTimer::singleShot(50, [&chose] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menu->setActiveAction(menu->actions().value(0));
      QTest::keyClick(menu, Qt::Key_Return);
      chose = true;
    }
  });
  QTest::mouseClick(photos->viewport(), Qt::RightButton, {}, tabs->photoCellRect(0, 0).center());
  ASSERT_TRUE(chose) << "no photo menu";
  ASSERT_TRUE(advanceUntil([&] { return !moved.empty(); }, 2000, 10));
  EventBus::instance().removeEvent(QStringLiteral("message_history_status"), handle);
  const RecordRow newest = mh().tabs.photoResults.front().photoModels.front().row;
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(moved.front().value("msgId").toString(), QString::fromStdString(*newest->msgid));
  EXPECT_EQ(moved.front().value("lastUpdateTime").toString(),
            QString::number(*newest->lastUpdateTime));
  EXPECT_TRUE(moved.front().value("isHistoryStatus").toBool());
  EXPECT_NE(chosen, QString::fromStdString(*newest->msgid));
  EXPECT_EQ(mh().currentMsgId, chosen) << "the highlight stays";
  EXPECT_TRUE(advanceUntil(
      [&] { return list().currentHistoryMsgId == QString::fromStdString(*newest->msgid); }, 3000,
      20));
}

namespace {

// The web navigation bar: at the foot of the to-do and calendar tabs, and of
// an open group's plug-in; each button asks the shown web page to go back,
// forward or reload over the web-view channel. The to-do tab has the
// window's 25-pixel drag strip on top.
TEST_F(HomeLayoutTest, TheWebNavigationBarDrivesTheShownWebPage) {
  platform::channel::Messenger messenger;
  QStringList calls;
  platform::channel::MethodChannel(messenger, QStringLiteral("webview_mac"))
      .setMethodCallHandler(
          [&calls](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
            // Only the page moves: the tab switches place and hide views of their own.
            if (call.method.startsWith(QLatin1String("webGo")) ||
                call.method == QLatin1String("webReload"))
              calls << call.method;
            r.success();
          });
  PCWebViewControl::setMessengerForTest(&messenger);
  const std::shared_ptr<void> unset(nullptr, [](void*) { PCWebViewControl::resetForTest(); });
  openSignedInHome();
  auto* nav = widget->findChild<QWidget*>("webNavBar");
  auto* strip = widget->findChild<QWidget*>("dragStrip");
  ASSERT_TRUE(nav && strip);
  for (int tab : {0, 1, 2, 3, 4, 6, 8}) {
    view()->dispatch(StatusBarActionCreator::setCurrentTabIndex(tab));
    testing_support::settle(5);
    EXPECT_EQ(nav->isVisible(), tab == 1 || tab == 4) << "tab " << tab;
    EXPECT_EQ(strip->isVisible(), tab == 1) << "tab " << tab;
  }
  view()->dispatch(StatusBarActionCreator::setCurrentTabIndex(1));
  testing_support::settle(5);
  EXPECT_EQ(strip->height(), 25);
  EXPECT_EQ(nav->height(), 40);
  // A double tap on the strip maximises the window.
  platform::windows::WidgetWindowShell shell(widget.get());
  desktop_window::setShellForTest(&shell);
  WindowUtil::resetForTest();
  const std::shared_ptr<void> noShell(nullptr,
                                      [](void*) { desktop_window::setShellForTest(nullptr); });
  std::vector<bool> maximised;
  const auto h = EventBus::instance().addEvent(
      "SET_WINDOW_MAX_ICON", [&](const QString&, const std::any& p, const std::any&) {
        maximised.push_back(std::any_cast<bool>(p));
      });
  QTest::mouseDClick(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, 12));
  ASSERT_TRUE(advanceUntil([&] { return !maximised.empty(); }, 1000, 20));
  EventBus::instance().removeEvent("SET_WINDOW_MAX_ICON", h);
  EXPECT_EQ(maximised, std::vector<bool>{true});
  calls.clear();
  for (const char* name : {"goBack", "goFront", "refresh"}) {
    auto* b = nav->findChild<QToolButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->size(), QSize(25, 25));
    QTest::mouseClick(b, Qt::LeftButton);
  }
  ASSERT_TRUE(advanceUntil([&] { return calls.size() >= 3; }, 1000, 20));
  EXPECT_EQ(calls, QStringList({"webGoBack", "webGoForward", "webReload"}));

  // An open group: the member column carries the bar only while a plug-in
  // is shown in it.
  view()->dispatch(StatusBarActionCreator::setCurrentTabIndex(0));
  ConversationPtr group;
  for (const ConversationPtr& c : ConversationListDataManager::instance().conversationList)
    if (c->chatType.value_or(0) == 1)
      group = c;
  ASSERT_NE(group, nullptr);
  EventBus::instance().commit("create_temp_and_scrollto_session", group);
  ASSERT_TRUE(advanceUntil(
      [&] {
        return state().currentDesktopConversation &&
               state().currentDesktopConversation->id == group->id;
      },
      3000, 50));
  auto* pluginNav = widget->findChild<QWidget*>("pluginWebNavBar");
  ASSERT_NE(pluginNav, nullptr);
  view()->dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
  testing_support::settle(5);
  EXPECT_FALSE(pluginNav->isVisible());
  view()->dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(ImGroupMucPlugin{}));
  testing_support::settle(5);
  EXPECT_TRUE(pluginNav->isVisible());
  EXPECT_EQ(widget->findChild<QWidget*>("memberColumn")->width(), 370);
  calls.clear();
  QTest::mouseClick(pluginNav->findChild<QToolButton*>("refresh"), Qt::LeftButton);
  ASSERT_TRUE(advanceUntil([&] { return calls.contains("webReload"); }, 1000, 20));
  view()->dispatch(TopTitleBarComponentActionCreator::setCurrentMucPlugin(std::nullopt));
  testing_support::settle(5);
  EXPECT_FALSE(pluginNav->isVisible());
}

// A selection in the message list reaches the home: the bubble's region and
// its plain text. Over the message area the home's keys act on them: Ctrl+C
// copies the stored text (plain, and rich through the clipboard plug-in),
// Ctrl+A selects the stored region's whole text.
TEST_F(HomeLayoutTest, TheListsSelectionReachesTheHomeWhoseKeysCopyAndSelectAll) {
  openSignedInHome();
  ASSERT_NE(openConversation(1), nullptr);
  testing_support::settle(10);
  auto* lv = dynamic_cast<MessageListView*>(widget->findChild<QWidget*>("messageListView"));
  ASSERT_NE(lv, nullptr);
  QWidget* vp = lv->list()->viewport();
  // The first tap on the list tells it the user has seen it.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  ASSERT_TRUE(
      advanceUntil([&] { return list().viewDidLoad && list().isMessagesLoaded; }, 1000, 20));
  testing_support::settle(10);
  // The newest text bubble without pictures or emoticons.
  int at = -1;
  for (int i = lv->model()->rowCount() - 1; i >= 0 && at < 0; --i) {
    const DialogueProvider& r = *lv->model()->at(i);
    if (r.type.value_or(0) == 1 && !r.content.value_or("").empty() &&
        r.content->find("[obj") == std::string::npos)
      at = i;
  }
  ASSERT_GE(at, 0);
  const DialoguePtr row = lv->model()->at(at);
  const QString key = MessageRowModel::keyOf(*row);
  const QString whole = lv->delegate()->document(*row)->toPlainText();
  ASSERT_FALSE(whole.isEmpty());
  lv->list()->scrollTo(lv->model()->index(at));
  testing_support::settle(5);
  const QRect cell = lv->list()->visualRect(lv->model()->index(at));
  const QRect text = lv->delegate()->layout(*row, cell.width()).text.translated(cell.topLeft());

  platform::channel::Messenger messenger;
  std::vector<QVariantList> writes;
  platform::channel::MethodChannel(messenger, "klipset")
      .setMethodCallHandler(
          [&](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
            if (call.method == "Klipset.setData")
              writes.push_back(call.arguments.toList());
            r.success();
          });
  Klipset::setMessengerForTest(&messenger);
  const auto restore = qScopeGuard([] { Klipset::setMessengerForTest(nullptr); });
  QApplication::setActiveWindow(widget.get());
  const auto copied = [&] {
    return writes.empty() || writes.back().isEmpty()
               ? QString()
               : writes.back().front().toMap().value("value").toString();
  };

  // A double click selects the bubble's text 70 ms later.
  // (The window system sends a press and a release before the double click.)
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, text.center());
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, text.center());
  ASSERT_TRUE(advanceUntil([&] { return state().messageListSelectionText == whole; }, 1000, 20))
      << state().messageListSelectionText.toStdString();
  ASSERT_NE(state().selectableRegionState, nullptr);
  EXPECT_EQ(state().selectableRegionState->msgid(), key);
  ASSERT_TRUE(lv->list()->hasFocus());
  QTest::keyClick(lv->list(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(advanceUntil([&] { return !writes.empty(); }, 1000, 20));
  EXPECT_EQ(copied(), whole);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);

  // A tap beside the text clears the selection, and the home's text with it.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(3, text.center().y()));
  ASSERT_TRUE(advanceUntil([&] { return state().messageListSelectionText.isEmpty(); }, 1000, 20));
  // The copy key copies what the home holds, not what the list has selected.
  view()->dispatch(HomePagePcActionCreator::setMessageListSelectionText("kept by the home"));
  lv->list()->setFocus();
  QTest::keyClick(lv->list(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(advanceUntil([&] { return copied() == "kept by the home"; }, 1000, 20))
      << copied().toStdString();
  // Nothing stored: the key copies nothing.
  view()->dispatch(HomePagePcActionCreator::setMessageListSelectionText(QString()));
  const std::size_t before = writes.size();
  QTest::keyClick(lv->list(), Qt::Key_C, Qt::ControlModifier);
  testing_support::settle(10);
  EXPECT_EQ(writes.size(), before);

  // Select-all reaches the stored region's bubble.
  QTest::keyClick(lv->list(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(advanceUntil([&] { return state().messageListSelectionText == whole; }, 1000, 20))
      << state().messageListSelectionText.toStdString();
  EXPECT_EQ(lv->selection()->focused(), key);
}

}  // namespace
