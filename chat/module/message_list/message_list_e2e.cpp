// The message list of one conversation as a real window under the test's X
// server, over a real store: a text with a link and an emoticon, a photo of
// the user's own, a card, a meeting reminder, a recall line and the unread
// boundary, then a live arrival. Screenshots of both themes go to
// <build>/screenshots/.
#include "module/message_list/message_list_component.h"

#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_list_view.h"
#include "res/theme_manager.h"
#include "testing/message_list_window.h"
#include "utils/chat_text_helper.h"
#include "utils/emotion/emotion_util.h"
#include "utils/event_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include "suite_test_path.h"

namespace {

using testing_support::listWindowPump;

class MessageListWindow : public testing_support::MessageListWindowTest {
 protected:
  // The stored conversation with bob: the last six of it unread.
  void storeConversation() {
    const std::int64_t t0 = 1'765'000'000'000;
    ZVMessageModel m = received("t1", "bob@d1", t0);
    m.content =
        "Notes are at [obj type=\"url\" value=\"https://example.test/notes\"]have a look "
        "[obj type=\"emoticon\" value=\"[微笑]\"]";
    receive(m);
    // A photo of the user's own, its local copy named by its backup.
    const QString photo = dir_.filePath("photo.png");
    QImage img(600, 400, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 600, 400);
    g.setColorAt(0, QColor(0x36, 0x7D, 0x7E));
    g.setColorAt(1, QColor(0xF2, 0xC1, 0x4E));
    p.fillRect(img.rect(), g);
    p.end();
    ASSERT_TRUE(img.save(photo));
    ZVMessageModel own = StoreTest::own("p1", "bob@d1", t0 + 60000);
    own.type = 3;
    own.status = 2;
    own.content = ChatTextHelper::textToImgHtml(photo, 600, 400).toStdString();
    own.backupInfo =
        nlohmann::json::array(
            {{{"type", 10002},
              {"data",
               {{"localPaths",
                 nlohmann::json{{photo.toStdString(), photo.toStdString()}}.dump()}}}}})
            .dump();
    send(own);
    ZVMessageModel card = received("c1", "bob@d1", t0 + 400000);
    card.type = 666;
    card.content = "[链接]";
    card.extendInfo =
        nlohmann::json{{"title", "Release notes 4.2: what changed in the list"},
                       {"desc", "Cards, reminders and recall lines"},
                       {"img", "https://127.0.0.1:9/cover.png"},  // a closed port: no name lookup
                       {"linkurl", "https://example.test/notes"}}
            .dump();
    receive(card);
    ZVMessageModel meeting = received("g1", "bob@d1", t0 + 420000);
    meeting.type = 257;
    meeting.content = "[会议提醒]";
    meeting.extendInfo = nlohmann::json{
        {"title", "Weekly sync"},
        {"url", "https://meet.example.test/join?"},
        {"keyValues", {{{"时间", "周三 10:00"}}, {{"地点", "Room 3"}}}},
        {"params",
         {{"id", "889"}}}}.dump();
    receive(meeting);
    ZVMessageModel recall = received("r1", "bob@d1", t0 + 430000);
    recall.type = -1;
    recall.direction = 2;
    recall.content = "Bob 撤回了一条消息";
    recall.extendInfo =
        nlohmann::json{{"fromId", "bob@d1"}, {"message", "Bob 撤回了一条消息"}}.dump();
    receive(recall);
    const char* const replies[] = {
        "See you there", "I'll bring the slides", "Room 3 is booked", "Lunch after?", "Sure",
        "Great"};
    for (int i = 0; i < 6; ++i) {
      ZVMessageModel next = received("t" + std::to_string(i + 2), "bob@d1", t0 + 800000 + i * 1000);
      next.content = replies[i];
      receive(next);
    }
  }

  void open() {
    auto conv = std::make_shared<Conversation>();
    conv->id = "bob@d1";
    conv->realJid = "bob@d1";
    conv->title = "Bob";
    conv->chatType = 0;
    conv->unreadCount = 6;
    openWindow(conv, QSize(760, 1400));
  }
};

TEST_F(MessageListWindow, MixedBubblesAndALiveArrivalInBothThemes) {
  storeConversation();
  std::map<bool, QImage> shots;
  for (const bool dark : {false, true}) {
    ThemeManager::setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    open();
    // Eleven messages and the boundary above the six unread ones.
    ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == 12; }))
        << list_->model()->rowCount();
    EXPECT_EQ(list_->model()->at(5)->type.value_or(0), -100);
    // The photo is drawn at 300 x 200.
    const QRect photoCell = list_->list()->visualRect(list_->model()->index(1));
    EXPECT_EQ(list_->delegate()->layout(*list_->model()->at(1), photoCell.width()).text.size(),
              QSize(300, 200));
    // A live arrival is appended and scrolled to.
    ZVMessageModel live = received(dark ? "live-dark" : "live-light", "bob@d1", 1'765'000'900'000);
    live.content = "Just arrived";
    EventBus::instance().commit(QStringLiteral("chat_message_rec"), live);
    ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == 13; }));
    EXPECT_EQ(list_->model()->at(12)->content.value_or(""), "Just arrived");
    shots[dark] = shot(dark ? "message-list-dark.png" : "message-list-light.png");
    closeWindow();
  }
  ThemeManager::setThemeMode(ThemeMode::light);
  ASSERT_FALSE(shots[false].isNull());
  EXPECT_NE(shots[false], shots[true]);
}

TEST_F(MessageListWindow, SelectModeShowsACheckBoxOnEveryMessage) {
  storeConversation();
  open();
  ASSERT_TRUE(listWindowPump([&] { return list_->model()->rowCount() == 12; }));
  // "Multiple" on the first text, then a click on the last reply.
  list_->dispatch(
      platform::pages::makeAction(MessageListComponentAction::updateSelectMode,
                                  std::pair<bool, DialoguePtr>{true, list_->model()->at(0)}));
  ASSERT_TRUE(list_->context().state().isSelectMode);
  QListView* rows = list_->list();
  const DialoguePtr last = list_->model()->at(11);
  const QRect cell = rows->visualRect(list_->model()->index(11));
  const QRect bubble =
      list_->delegate()->layout(*last, cell.width()).bubble.translated(cell.topLeft());
  const QPointF at(bubble.center());
  const QPointF global = rows->viewport()->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(rows->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(rows->viewport(), &release);
  ASSERT_TRUE(listWindowPump([&] { return list_->context().state().selectedMsgs.size() == 2; }));
  EXPECT_EQ(list_->context().state().selectedMsgs.back(), last);
  // Every message has its box; the middle lines (recall, unread boundary) have none.
  for (int i = 0; i < list_->model()->rowCount(); ++i) {
    const DialogueProvider& r = *list_->model()->at(i);
    const QRect c = rows->visualRect(list_->model()->index(i));
    EXPECT_EQ(list_->delegate()->layout(r, c.width()).selectBox.isEmpty(),
              r.direction.value_or(0) == 2)
        << i;
  }
  EXPECT_FALSE(shot("message-list-select-light.png").isNull());
  closeWindow();
}

}  // namespace
