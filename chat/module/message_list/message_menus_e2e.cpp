// The message menus over a real list window under the test's X server: a
// right click on a received file opens its menu over the conversation, a
// choice closes it, and a screenshot of the open menu goes to
// <build>/screenshots/message-menu.png.
#include "testing/message_list_window.h"

#include "generated/l10n.h"
#include "models/zv_message_model.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "views/custom_popup_menu.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>

namespace {

// A press and release of `button` at `at` of `w`, as the window system sends them.
void mmeClick(QWidget* w, Qt::MouseButton button, QPoint at) {
  const QPointF global = w->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, button, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

class MessageMenusWindow : public testing_support::MessageListWindowTest {
 protected:
  std::vector<QString> shownEntries() const {
    std::vector<QString> out;
    for (QWidget* w : nav_->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        if (auto* label = item->findChild<QLabel*>("menuEntryText"))
          out.push_back(label->text());
    return out;
  }
  // The middle of the bubble of row `i`, in the list's viewport.
  QPoint bubbleOf(int i) const {
    const QModelIndex at = list_->model()->index(i);
    const QRect cell = list_->list()->visualRect(at);
    const MessageCellLayout L = list_->delegate()->layout(*list_->model()->at(i), cell.width());
    return cell.topLeft() + L.bubble.center();
  }
};

TEST_F(MessageMenusWindow, RightClickOnAFileOpensItsMenuOnceOverTheList) {
  const std::int64_t t0 = 1'765'000'000'000;
  ZVMessageModel hello = received("t1", "bob@d1", t0);
  hello.content = "The report is attached";
  receive(hello);
  ZVMessageModel file = received("f1", "bob@d1", t0 + 1000);
  file.type = 5;
  file.content = "[文件]";
  file.extendInfo = nlohmann::json{{"FileName", "quarterly report 2026.pdf"},
                                   {"FileSize", "1.20M"},
                                   {"FILEMD5", "ab"},
                                   {"HttpUrl", "https://files.invalid/report.pdf"}}
                        .dump();
  receive(file);
  auto conv = std::make_shared<Conversation>();
  conv->id = "bob@d1";
  conv->realJid = "bob@d1";
  conv->title = "Bob";
  conv->chatType = 0;
  conv->unreadCount = 0;
  openWindow(conv, QSize(640, 720), true);
  ASSERT_TRUE(testing_support::listWindowPump([&] { return list_->model()->rowCount() == 2; }));
  ASSERT_EQ(list_->model()->at(1)->msgid.value_or(""), "f1");
  testing_support::listWindowSettle(200);

  QWidget* viewport = list_->list()->viewport();
  mmeClick(viewport, Qt::RightButton, bubbleOf(1));
  ASSERT_TRUE(testing_support::listWindowPump([&] { return nav_->depth() == 2; }));
  ASSERT_TRUE(MessageMenuPopup::openMenuRow());
  EXPECT_EQ(MessageMenuPopup::openMenuRow()->msgid.value_or(""), "f1");
  const S s = S::current();
  EXPECT_EQ(shownEntries(),
            (std::vector<QString>{s.forward(), s.save_as(), s.mac_openin_finder(), s.multiple(),
                                  s.collection(), s.set_todo(), s.delete_()}));
  // What the X server shows, the menu's shadow included.
  testing_support::listWindowSettle(400);
  const QImage image = window_->screen()->grabWindow(window_->winId()).toImage();
  const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(image.save(dir + "/message-menu.png"));
  EXPECT_EQ(image.size(), window_->size() * window_->devicePixelRatio());

  // "Multiple" closes the menu and starts selecting with this row.
  PopupCustomMenuItem* multiple = nullptr;
  for (QWidget* w : nav_->currentWidget()->findChildren<QWidget*>())
    if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
      if (auto* label = item->findChild<QLabel*>("menuEntryText");
          label && label->text() == s.multiple())
        multiple = item;
  ASSERT_TRUE(multiple);
  mmeClick(multiple, Qt::LeftButton, multiple->rect().center());
  ASSERT_TRUE(testing_support::listWindowPump([&] { return nav_->depth() == 1; }));
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), nullptr);
  testing_support::listWindowSettle(100);
  settle();
}

}  // namespace
