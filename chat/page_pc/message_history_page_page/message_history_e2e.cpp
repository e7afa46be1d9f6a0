// The record-search pane as a real window under the test's X server, against
// both peers with the demo data: a demo conversation opened, "历史消息"
// pressed, a keyword filling the tabs, a clicked hit moving the list to it,
// the photos tab with the conversation's picture, and the files tab
// downloading the shared file from the peer into the download folder. The
// pictures are written to <build>/screenshots/history-pane-*.png.
#include "page_pc/home_page_pc/home_window_fixture.h"

#include "manager/conversation_list_data_manager.h"
#include "manager/im_database_manager.h"
#include "models/conversation.h"
#include "models/zorvi_base_info.h"
#include "module/message_list/message_action_effects.h"
#include "module/message_list/message_list_view.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "tools/file_util.h"
#include "utils/event_bus.h"
#include "utils/storage_util.h"

#include "peers/harness/temp_dir.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QListView>

namespace {

class HistoryPaneShot : public home_test::HomeWindowTest {
 protected:
  // The home signed in and synchronised; `before` runs then, and the
  // conversation with 林晓雨 opens.
  void openLinConversation(const std::function<void()>& before) {
    ASSERT_NO_FATAL_FAILURE(showSignedInHome(QSize(1300, 800)));
    before();
    auto& list = ConversationListDataManager::instance().conversationList;
    ASSERT_TRUE(advanceUntil(
        [&] {
          return std::any_of(list.begin(), list.end(),
                             [&](const ConversationPtr& c) { return c->id == kLin; });
        },
        3000, 100));
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ConversationPtr& c) { return c->id == kLin; });
    EventBus::instance().commit("create_temp_and_scrollto_session", *it);
    ASSERT_TRUE(advanceUntil(
        [&] {
          return state().currentDesktopConversation &&
                 state().currentDesktopConversation->id == kLin;
        },
        3000, 50));
  }
  // "历史消息" opens the pane.
  QWidget* openPane() {
    auto* button = nav->findChild<QWidget*>("utilsBarHistory");
    EXPECT_NE(button, nullptr);
    if (!button)
      return nullptr;
    click(button, button->rect().center());
    EXPECT_TRUE(advanceUntil([&] { return state().needShowRecordSearch; }, 2000, 20));
    auto* pane = nav->findChild<QWidget*>("messageHistory");
    EXPECT_TRUE(advanceUntil([&] { return pane->isVisible() && pane->width() == 350; }, 2000, 20));
    return pane;
  }
  static inline const QString kLin = QStringLiteral("lin.xiaoyu@zorvi.local");
};

// A message sent and then revoked (撤销) is the notice in the conversation; the
// history pane's tabs and the record search neither show nor find its text.
TEST_F(HistoryPaneShot, ARevokedMessageIsInNoTabAndNoRecordSearch) {
  // Two sent a moment ago and delivered, both with the word 机密; the second is revoked.
  const std::string kept = "revoke-e2e-kept";
  const std::string id = "revoke-e2e-1";
  const auto send = [&](const std::string& msgid, const std::string& text, std::int64_t at) {
    ZVMessageModel sent;
    sent.msgid = msgid;
    sent.xmppid = kLin.toStdString();
    sent.mFrom = ZorviBaseInfo::_instance().getFullJid().toStdString();
    sent.mTo = kLin.toStdString();
    sent.content = text;
    sent.type = 1;
    sent.status = 2;
    sent.direction = 1;
    sent.readFlag = 0;
    sent.platform = 1;
    sent.time = at;
    platform::async::testing::wait(IMDbManager::instance().insertChatMessage(sent, false));
  };
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  ASSERT_NO_FATAL_FAILURE(openLinConversation([&] {
    send(kept, "这条机密留着 kept", now - 1000);
    send(id, "不该再被读到的机密 draft", now);
  }));
  const auto rowOf = [&]() -> DialoguePtr {
    for (const DialoguePtr& r : state().messageListComponentState.messages)
      if (r && r->msgid == id)
        return r;
    return nullptr;
  };
  ASSERT_TRUE(advanceUntil([&] { return rowOf() != nullptr; }, 3000, 20)) << "the row is listed";
  home()->context().dispatch(
      platform::pages::makeAction(MessageListComponentAction::revokeMessage, rowOf()));
  ASSERT_TRUE(advanceUntil([&] { return rowOf() && rowOf()->type == -1; }, 3000, 20));

  QWidget* pane = openPane();
  ASSERT_NE(pane, nullptr);
  auto* search = pane->findChild<QLineEdit*>("historySearch");
  const auto holds = [](const RecordRows& rows, const std::string& msgid) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r->msgid == msgid; });
  };
  const auto holdsWords = [&](const RecordRows& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
      return r->msgid == id ||
             QString::fromStdString(r->content.value_or("")).contains(QStringLiteral("被读到"));
    });
  };
  // All messages (no keyword), then the keyword of the revoked text.
  for (const QString& keyword : {QString(), QStringLiteral("机密")}) {
    SCOPED_TRACE(keyword.toStdString());
    search->setText(keyword);
    ASSERT_TRUE(advanceUntil(
        [&] {
          const auto& tabs = state().messageHistoryState.tabs;
          return tabs.keyword == keyword && holds(tabs.allResults, kept);
        },
        3000, 20));
    testing_support::settle(100);
    const auto& tabs = state().messageHistoryState.tabs;
    EXPECT_FALSE(holdsWords(tabs.allResults));
    EXPECT_FALSE(holdsWords(tabs.linkResults));
    EXPECT_FALSE(holdsWords(tabs.fileResults));
    if (keyword.isEmpty())
      shoot("history-pane-4-after-revoke.png");
  }
  // The search page's record search finds nothing of it either.
  for (std::int64_t kind : {0, 1, 2}) {
    const auto hits = platform::async::testing::wait(
        IMDbManager::instance().selectConverstationRecoder("机密", 0, kind, 20));
    EXPECT_TRUE(std::none_of(hits.begin(), hits.end(), [&](const auto& h) {
      return h.msgid == id;
    })) << kind;
    if (kind == 0) {
      EXPECT_TRUE(
          std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.msgid == kept; }));
    }
  }
}

TEST_F(HistoryPaneShot, KeywordHitPhotosAndADownload) {
  peers::TempDir downloads;
  ASSERT_NO_FATAL_FAILURE(openLinConversation([&] {
    StorageUtil::_ins().putString(QStringLiteral("file_dir"),
                                  QString::fromStdString(downloads.path()));
  }));
  QWidget* pane = openPane();
  ASSERT_NE(pane, nullptr);
  // The records slot is registered but not shown anywhere.
  EXPECT_FALSE(nav->findChild<QWidget*>("conversationRecord")->isVisible());

  // A keyword fills the tabs; a clicked hit moves the list to it.
  pane->findChild<QLineEdit*>("historySearch")->setText(QStringLiteral("评审"));
  auto* all = pane->findChild<QListView*>("recordAllList");
  // The keyword's own rows, not those of the round before it (all messages,
  // newest first), whose first row is the conversation's last message.
  ASSERT_TRUE(advanceUntil(
      [&] {
        const auto& tabs = state().messageHistoryState.tabs;
        return tabs.keyword == "评审" && tabs.allResults.size() >= 2 &&
               all->model()->rowCount() == int(tabs.allResults.size()) &&
               std::all_of(tabs.allResults.begin(), tabs.allResults.end(), [](const auto& r) {
                 return QString::fromStdString(r->content.value_or("")).contains("评审");
               });
      },
      3000, 20));
  const QRect first = all->visualRect(all->model()->index(0, 0));
  click(all->viewport(), first.center());
  const QString hit =
      QString::fromStdString(*state().messageHistoryState.tabs.allResults[0]->msgid);
  ASSERT_TRUE(advanceUntil(
      [&] { return state().messageListComponentState.currentHistoryMsgId == hit; }, 3000, 20));
  testing_support::settle(200);
  // The located message is in view (its scroll loads nothing from inside the
  // list's render, which once left the list at its last row and the state
  // it drew freed).
  auto* messages = nav->findChild<MessageListView*>("messageListView");
  ASSERT_TRUE(messages);
  int located = -1;
  for (int i = 0; i < messages->model()->rowCount(); ++i)
    if (QString::fromStdString(messages->model()->at(i)->msgid.value_or("")) == hit)
      located = i;
  ASSERT_GE(located, 0);
  const QRect shown = messages->list()->visualRect(messages->model()->index(located));
  EXPECT_TRUE(messages->list()->viewport()->rect().intersects(shown))
      << "row " << located << " at " << shown.y();
  shoot("history-pane-1-keyword-hit.png");

  // The photos tab shows the conversation's picture.
  auto* tabs = static_cast<RecordTabsWidget*>(pane->findChild<QWidget*>("recordTabs"));
  tabs->selectTab(int(RecordTab::photo));
  auto* photos = pane->findChild<QListView*>("recordPhotoList");
  ASSERT_TRUE(advanceUntil([&] { return photos->model()->rowCount() == 1; }, 3000, 20));
  ASSERT_TRUE(advanceUntil(
      [&] {
        testing_support::settle(20);
        const QImage shot = photos->viewport()->grab().toImage();
        const QPoint c = tabs->photoCellRect(0, 0).center();
        return shot.valid(c) && QColor(shot.pixel(c)) != QColor(0xEE, 0xEE, 0xEE);
      },
      5000, 100))
      << "the picture loads from the peer";
  shoot("history-pane-2-photos.png");

  // The files tab (searched by the file's name) downloads it from the peer.
  pane->findChild<QLineEdit*>("historySearch")->setText(QStringLiteral("review"));
  tabs->selectTab(int(RecordTab::file));
  auto* files = pane->findChild<QListView*>("recordFileList");
  ASSERT_TRUE(advanceUntil([&] { return files->model()->rowCount() == 1; }, 3000, 20));
  testing_support::settle(50);
  click(files->viewport(), tabs->fileControlRect(0).center());
  const QString saved = QString::fromStdString(downloads.path()) + "/review-notes.pdf";
  ASSERT_TRUE(advanceUntil([&] { return QFileInfo::exists(saved); }, 5000, 50));
  ASSERT_TRUE(advanceUntil(
      [&] {
        const auto& rows = state().messageHistoryState.tabs.fileResults;
        return !rows.empty() && rows[0]->fileModel && !rows[0]->fileModel->localFilePath->empty();
      },
      3000, 20));
  testing_support::settle(200);
  shoot("history-pane-3-file-downloaded.png");
}

}  // namespace
