// Conversation switches in the signed-in home as a real window under the
// test's X server, against both peers with the demo data, with the history
// pane open and searched as a user leaves it: keywords typed into the all and
// files tabs of the design review group, then "icons" and "share" into the
// all tab, the pane left on one of its four tabs. A click on the other group
// in the list then switches every part of the home: the list's mark, the
// title bar, the messages, the composer's target and the pane. One test
// switches back and forth many times (under the sanitizers of the asan
// build); the other makes one step of a switch throw and sees every part
// stay on the conversation that was open, with an error line. Deleting the
// open conversation from its row's menu leaves the home on no conversation.
#include "page_pc/home_page_pc/home_window_fixture.h"

#include "manager/conversation_list_data_manager.h"
#include "models/conversation.h"
#include "module/message_list/message_list_state.h"
#include "module/message_list/message_list_view.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "page_pc/home_page_pc/home_page_pc_events.h"
#include "utils/log.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>

#include <cstdio>
#include <new>

namespace {

const QString kDesign = QStringLiteral("design-review@conference.zorvi.local");
const QString kAurora = QStringLiteral("aurora@conference.zorvi.local");

class ConversationSwitchShot : public home_test::HomeWindowTest {
 protected:
  ConversationPtr listed(const QString& id) {
    for (const ConversationPtr& c : ConversationListDataManager::instance().conversationList)
      if (c->id == id)
        return c;
    return nullptr;
  }
  // A press and release on the conversation's row of the "all" list.
  void clickRow(const QString& id) {
    auto& list = ConversationListDataManager::instance().conversationList;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ConversationPtr& c) { return c->id == id; });
    ASSERT_NE(it, list.end());
    QAbstractItemView* rows = HomePagePcEvents::allListView(home());
    ASSERT_NE(rows, nullptr);
    const QModelIndex row = rows->model()->index(int(it - list.begin()), 0);
    rows->scrollTo(row);
    click(rows->viewport(), rows->visualRect(row).center());
  }
  QWidget* pane() { return nav->findChild<QWidget*>("messageHistory"); }
  RecordTabsWidget* paneTabs() {
    return static_cast<RecordTabsWidget*>(pane()->findChild<QWidget*>("recordTabs"));
  }
  void clickTab(int tab) {
    QTabBar* bar = paneTabs()->tabBar();
    click(bar, bar->tabRect(tab).center());
  }
  // A keyword into the pane's field (each text of the field is a search).
  void type(const QString& word) {
    pane()->findChild<QLineEdit*>("historySearch")->setText(word);
    testing_support::settle(1);
  }
  // "历史消息" opens the pane over the open conversation; the keywords of the
  // report go into the all and files tabs, the last two into the all tab,
  // and the pane is left on `lastTab`.
  void openPaneAndSearch(int lastTab) {
    auto* button = nav->findChild<QWidget*>("utilsBarHistory");
    ASSERT_NE(button, nullptr);
    click(button, button->rect().center());
    ASSERT_TRUE(advanceUntil([&] { return state().needShowRecordSearch; }, 2000, 20));
    ASSERT_TRUE(advanceUntil([&] { return pane()->isVisible(); }, 2000, 20));
    for (int tab : {int(RecordTab::all), int(RecordTab::file)}) {
      clickTab(tab);
      for (const QString& w : {QStringLiteral("guidelines"), QStringLiteral("pdf"),
                               QStringLiteral("icon-guidelines.pdf")})
        type(w);
    }
    clickTab(int(RecordTab::all));
    type(QStringLiteral("icons"));
    type(QStringLiteral("share"));
    clickTab(lastTab);
    ASSERT_EQ(state().messageHistoryState.activeIndex, lastTab);
  }
  // What each part of the window shows, read off the window and the state;
  // the names of the parts on another conversation than `id`.
  QStringList partsElsewhere(const QString& id) {
    QStringList out;
    const HomePagePcState s = state();
    const ConversationPtr c = listed(id);
    if (!s.tabbarState.allListState.selectedConversation ||
        s.tabbarState.allListState.selectedConversation->id != id)
      out << "list mark";
    auto* title = nav->findChild<QPushButton*>("topTitleBarTitle");
    if (!title || !c || !title->text().startsWith(c->title))
      out << "title " + (title ? title->text() : QString());
    // The rows the list draws, each of this conversation (the no-more line
    // and the unread line are no one's).
    auto* messages = nav->findChild<MessageListView*>("messageListView");
    int own = 0;
    for (int i = 0; messages && i < messages->model()->rowCount(); ++i) {
      const std::string x = messages->model()->at(i)->xmppid.value_or("");
      if (x == id.toStdString())
        ++own;
      else if (!x.empty())
        out << "message of " + QString::fromStdString(x);
    }
    if (own == 0)
      out << "no message of its own";
    if (!s.pcBottomEditorComponentState.conversation ||
        s.pcBottomEditorComponentState.conversation->id != id)
      out << "composer";
    if (QString::fromStdString(s.messageHistoryState.loadedConvId) != id)
      out << "pane";
    // The pane's records, in every tab.
    const RecordTabsState& t = s.messageHistoryState.tabs;
    RecordRows records = t.allResults;
    records.insert(records.end(), t.fileResults.begin(), t.fileResults.end());
    records.insert(records.end(), t.linkResults.begin(), t.linkResults.end());
    for (const MessagePhotoGroupModel& g : t.photoResults)
      for (const MessagePhotoModel& cell : g.photoModels)
        records.push_back(cell.row);
    for (const RecordRow& r : records)
      if (r && r->xmppid.value_or("") != id.toStdString())
        out << "pane record of " + QString::fromStdString(r->xmppid.value_or(""));
    return out;
  }
  bool wholeOn(const QString& id) { return partsElsewhere(id).isEmpty(); }
  // The conversations of the rows the message list draws.
  QStringList drawnConversations() {
    QStringList out;
    auto* messages = nav->findChild<MessageListView*>("messageListView");
    for (int i = 0; messages && i < messages->model()->rowCount(); ++i)
      if (const auto x = messages->model()->at(i)->xmppid.value_or(""); !x.empty())
        out << QString::fromStdString(x);
    out.removeDuplicates();
    return out;
  }
  void openAndWait(const QString& id) {
    const QString before =
        state().currentDesktopConversation ? state().currentDesktopConversation->id : QString();
    ASSERT_NO_FATAL_FAILURE(clickRow(id));
    // At once, before the new messages are read: the header is the new
    // conversation's and no message of the last one stands under it.
    EXPECT_EQ(state().currentDesktopConversation->id.toStdString(), id.toStdString());
    if (!before.isEmpty()) {
      EXPECT_FALSE(drawnConversations().contains(before))
          << drawnConversations().join(", ").toStdString();
    }
    ASSERT_TRUE(advanceUntil([&] { return wholeOn(id); }, 3000, 20))
        << partsElsewhere(id).join(", ").toStdString();
  }
};

TEST_F(ConversationSwitchShot, ManySwitchesWithThePaneOpenAndSearchedAreEachWhole) {
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1300, 800)));
  ASSERT_TRUE(advanceUntil([&] { return listed(kDesign) && listed(kAurora); }, 3000, 100));
  ASSERT_NO_FATAL_FAILURE(openAndWait(kDesign));
  // Each switch leaves a conversation whose pane is open, searched and left on
  // one of the four tabs in turn (the files tab first: the tab that the pane's
  // reset moved back to "all" while the home rendered).
  constexpr int kSwitches = 8;
  const int tabs[] = {int(RecordTab::file), int(RecordTab::link), int(RecordTab::photo),
                      int(RecordTab::all)};
  int withPaneOpen = 0;
  for (int n = 0; n < kSwitches; ++n) {
    SCOPED_TRACE(n);
    const QString to = n % 2 == 0 ? kAurora : kDesign;
    ASSERT_NO_FATAL_FAILURE(openPaneAndSearch(tabs[n % 4]));
    ASSERT_TRUE(state().needShowRecordSearch);
    ++withPaneOpen;
    ASSERT_NO_FATAL_FAILURE(openAndWait(to));
    // Once whole it stays whole: nothing of the other conversation arrives later.
    testing_support::settle(50);
    EXPECT_TRUE(wholeOn(to)) << partsElsewhere(to).join(", ").toStdString();
    EXPECT_FALSE(state().needShowRecordSearch);
  }
  EXPECT_EQ(withPaneOpen, kSwitches);
  std::printf("switches with the history pane open and searched: %d\n", withPaneOpen);
  RecordProperty("switchesWithPaneOpen", withPaneOpen);
  shoot("conversation-switch-1-after-many.png");
}

TEST_F(ConversationSwitchShot, AStepThatThrowsLeavesEveryPartOnTheOpenConversation) {
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1300, 800)));
  ASSERT_TRUE(advanceUntil([&] { return listed(kDesign) && listed(kAurora); }, 3000, 100));
  ASSERT_NO_FATAL_FAILURE(openAndWait(kDesign));
  ASSERT_NO_FATAL_FAILURE(openPaneAndSearch(int(RecordTab::file)));
  // The keyword's own hits (not those of an earlier round), in the all tab.
  const auto searched = [&] {
    const auto& t = state().messageHistoryState.tabs;
    return t.keyword == "share" && !t.allResults.empty() &&
           std::all_of(t.allResults.begin(), t.allResults.end(), [](const RecordRow& r) {
             return QString::fromStdString(r->content.value_or("")).contains("share");
           });
  };
  ASSERT_TRUE(advanceUntil(searched, 3000, 20));
  const std::size_t hits = state().messageHistoryState.tabs.allResults.size();

  // The composer's step of the switch fails as the allocation of the report
  // did: its reducer's line throws, once, after the title bar and the message
  // list took the new conversation and before the composer, the list's mark,
  // the pane and the messages did.
  const LogLevel level = Log::level();
  Log::setLogLevel(0);
  bool armed = true;
  QStringList errors;
  const int listener = Log::addRecordListener([&](const LogRecord& r) {
    if (r.level == LogLevels::SEVERE)
      errors << r.message;
    if (armed && r.message.contains(
                     QLatin1String("dispatch _PcBottomEditorComponentAction.setConversation"))) {
      armed = false;
      throw std::bad_alloc();
    }
  });
  bool escaped = false;
  try {
    clickRow(kAurora);
  } catch (const std::bad_alloc&) {
    escaped = true;
  }
  // At once, before anything asynchronous ran: no part on Aurora.
  const HomePagePcState now = state();
  Log::removeRecordListener(listener);
  Log::setLogLevel(level.value);
  EXPECT_FALSE(armed) << "the step never ran";
  EXPECT_FALSE(escaped) << "the error left the switch";
  const auto idOf = [](const ConversationPtr& c) { return c ? c->id.toStdString() : "none"; };
  EXPECT_EQ(idOf(now.currentDesktopConversation), kDesign.toStdString());
  EXPECT_EQ(idOf(now.tabbarState.allListState.selectedConversation), kDesign.toStdString());
  EXPECT_EQ(idOf(now.messageListComponentState.conversation), kDesign.toStdString());
  EXPECT_EQ(idOf(now.pcBottomEditorComponentState.conversation), kDesign.toStdString());
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_TRUE(errors.front().startsWith("切换会话失败 conversationid:" + kAurora))
      << errors.front().toStdString();
  EXPECT_TRUE(errors.front().contains(kDesign));

  // And once the messages and records were read again: every part on the
  // design review group, its pane open with its search on the tab it was on.
  ASSERT_TRUE(advanceUntil(
      [&] {
        return wholeOn(kDesign) && state().needShowRecordSearch && searched() &&
               state().messageHistoryState.tabs.allResults.size() == hits;
      },
      3000, 20))
      << partsElsewhere(kDesign).join(", ").toStdString() << " pane open "
      << state().needShowRecordSearch << " keyword "
      << state().messageHistoryState.tabs.keyword.toStdString() << " hits "
      << state().messageHistoryState.tabs.allResults.size() << " of " << hits;
  EXPECT_EQ(state().messageHistoryState.activeIndex, int(RecordTab::file));
  EXPECT_EQ(paneTabs()->tabBar()->currentIndex(), int(RecordTab::file));
  shoot("conversation-switch-2-kept-after-a-failed-step.png");

  // The next click switches whole.
  ASSERT_NO_FATAL_FAILURE(openAndWait(kAurora));
}

TEST_F(ConversationSwitchShot, DeletingTheOpenConversationLeavesTheHomeOnNone) {
  ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1300, 800)));
  ASSERT_TRUE(advanceUntil([&] { return listed(kDesign) && listed(kAurora); }, 3000, 100));
  ASSERT_NO_FATAL_FAILURE(openAndWait(kDesign));
  ASSERT_NO_FATAL_FAILURE(openPaneAndSearch(int(RecordTab::all)));
  auto* composer = nav->findChild<QWidget*>("pcBottomEditor");
  auto* title = nav->findChild<QWidget*>("topTitleBarTitle");
  ASSERT_TRUE(composer && composer->isVisible());
  ASSERT_TRUE(title && title->isVisible());

  // 删除会话 from the open row's menu.
  auto& list = ConversationListDataManager::instance().conversationList;
  const auto row = std::find_if(list.begin(), list.end(),
                                [&](const ConversationPtr& c) { return c->id == kDesign; });
  ASSERT_NE(row, list.end());
  QAbstractItemView* rows = HomePagePcEvents::allListView(home());
  const QModelIndex index = rows->model()->index(int(row - list.begin()), 0);
  rows->scrollTo(index);
  const QPoint at = rows->visualRect(index).center();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, rows->viewport()->mapToGlobal(at));
  QApplication::sendEvent(rows->viewport(), &menuEvent);
  QMenu* menu = nullptr;
  ASSERT_TRUE(advanceUntil(
      [&] {
        menu = nav->findChild<QMenu*>("conversationMenu");
        return menu && menu->isVisible();
      },
      2000, 20));
  QAction* remove = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("删除会话"))
      remove = a;
  ASSERT_NE(remove, nullptr);
  remove->trigger();
  menu->close();

  ASSERT_TRUE(advanceUntil([&] { return !listed(kDesign); }, 3000, 20)) << "the row stays";
  // As at the start: nothing of it in any part, nor a composer to type into.
  const auto none = [&] {
    const HomePagePcState s = state();
    return s.currentDesktopConversation && s.currentDesktopConversation->id.isEmpty();
  };
  EXPECT_TRUE(advanceUntil(none, 2000, 20))
      << "still open: " << state().currentDesktopConversation->id.toStdString();
  testing_support::settle(50);
  shoot("conversation-switch-3-after-deleting-the-open-one.png");
  EXPECT_FALSE(title->isVisible());
  EXPECT_FALSE(composer->isVisible());
  EXPECT_FALSE(pane()->isVisible());
  EXPECT_TRUE(nav->findChild<QWidget*>("welcome")->isVisible());
  // The list holds no message (its "no more" line is no one's).
  EXPECT_EQ(MessageListRules::storedRowCount(state().messageListComponentState.messages), 0);
  const HomePagePcState s = state();
  EXPECT_EQ(s.messageListComponentState.conversation
                ? s.messageListComponentState.conversation->id.toStdString()
                : std::string(),
            "");
  EXPECT_EQ(s.pcBottomEditorComponentState.conversation
                ? s.pcBottomEditorComponentState.conversation->id.toStdString()
                : std::string(),
            "");
  EXPECT_EQ(s.tabbarState.allListState.selectedConversation
                ? s.tabbarState.allListState.selectedConversation->id.toStdString()
                : std::string(),
            "");
  EXPECT_FALSE(s.needShowRecordSearch);

  // Another conversation opens whole afterwards.
  ASSERT_NO_FATAL_FAILURE(openAndWait(kAurora));
}

}  // namespace
