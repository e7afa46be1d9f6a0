// The conversation row's avatar fetched through the image cache from the REST
// peer, with the row's delegate replaced while the picture is on its way.
#include "page/conversation_list_page/conversation_list_component/conversation_list_component.h"
#include "page/conversation_list_page/conversation_list_component/conversation_widget.h"

#include "models/conversation.h"
#include "testing/rest_widget_fixture.h"
#include "testing/screen_pixels.h"
#include "testing/widget_app.h"
#include "widgets/load_image.h"

#include "platform/async/spawn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QListView>

#include <cstdlib>

namespace {

class ConversationAvatarLoad : public testing_support::RestCallsWidgetTest {
 protected:
  static void pump() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  static bool near(QRgb a, QColor b, int tolerance = 8) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
  }
};

TEST_F(ConversationAvatarLoad, ADelegateDeletedWhileItsPictureLoadsIsLeftAlone) {
  ImageCacheManager& cache = ImageCacheManager::defaultManager();
  // A new name each run: the image cache has never seen it.
  const QString url = servedPicture(
      QStringLiteral("conv-%1.png").arg(QDateTime::currentMSecsSinceEpoch()), Qt::red);
  auto c = std::make_shared<Conversation>();
  c->id = "bob@test.zorvi";
  c->title = "Bob";
  c->chatType = 0;
  c->headsrc = url;
  ConversationListModel model;
  model.setConversations({c});
  QListView view;
  view.setModel(&model);
  auto* first = new ConversationWidget;
  view.setItemDelegate(first);
  view.resize(360, 200);
  view.show();
  pump();
  // The avatar's centre in the first row.
  const QPoint avatar(16 + 24, (ConversationWidget::kRowHeight - 48) / 2 + 24);

  view.viewport()->grab();  // drawn once: the load starts
  ASSERT_FALSE(cache.cachedFile(url)) << "still loading";
  // A second waiter on the same download, resumed after the delegate's load.
  bool arrived = false;
  platform::async::spawn([&cache, url, &arrived]() -> QCoro::Task<void> {
    const QString file = co_await cache.getFile(url, {});
    arrived = !file.isEmpty();
  });
  // The delegate is replaced and deleted before the picture comes; the view stays.
  view.setItemDelegate(new ConversationWidget(&view));
  delete first;
  ASSERT_TRUE(testing_support::pumpUntil([&] { return arrived; }));
  pump();

  // The new delegate draws the picture from the cache.
  const QImage shot = view.viewport()->grab().toImage();
  EXPECT_TRUE(near(shot.pixel(avatar), Qt::red)) << std::hex << shot.pixel(avatar);
}

// The row's last message shows its emoji in colour, as the conversation's bubble
// does, also after another run of text (an unsent message's mark).
TEST(ConversationRowPreview, EmojiInTheLastMessageAreInColour) {
  testing_support::widgetApp();
  const auto conversation = [](const char* id, const char* last, std::int64_t status) {
    auto c = std::make_shared<Conversation>();
    c->id = id;
    c->title = "Bob";
    c->chatType = 0;
    c->lastMsg = QString::fromUtf8(last);
    c->lastMsgStatus = status;
    return c;
  };
  ConversationListModel model;
  model.setConversations({conversation("bob@test.zorvi", "好的 😀 see you", 2),
                          conversation("al@test.zorvi", "周五见 😀", 0)});
  QListView view;
  view.setModel(&model);
  view.setItemDelegate(new ConversationWidget);
  view.resize(360, 200);
  view.show();
  testing_support::settle(10);
  const QImage shot = view.viewport()->grab().toImage();
  shot.save(QStringLiteral("conversation-row-emoji.png"));
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    // The preview's line, right of the avatar.
    const QRect cell = view.visualRect(model.index(row));
    EXPECT_TRUE(testing_support::showsColourEmoji(
        shot, QRect(cell.left() + 76, cell.top() + 34, cell.width() - 76, 22)));
  }
}

}  // namespace
