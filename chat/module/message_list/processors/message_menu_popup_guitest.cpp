// The message menus on screen: the right-click menu with its entries, one menu
// per message at a time (the open-menu guard), a choice reaching the list; the
// in-message menu above the bottom edge; and rich copies written with one
// clipboard call (pictures as Base64, emoticons as editor tokens, a selection
// without zero-width spaces, a failed picture keeping the plain text).
#include "module/message_list/processors/message_menu_popup.h"

#include "generated/l10n.h"
#include "module/message_list/bubble_selection.h"
#include "module/message_list/message_action_effects.h"
#include "res/theme_manager.h"
#include "testing/menu_surface.h"
#include "utils/klipset.h"
#include "utils/rich_editor_markers.h"
#include "views/custom_popup_menu.h"
#include "widgets/custom_message_menu.h"
#include "widgets/load_image.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"

#include "platform/async/clock.h"
#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

namespace {

using platform::navigator::Navigator;

// Pictures by address from files of the test's own.
class MmpFakeCache : public ImageCacheManager {
 public:
  std::map<QString, QString> files;
  std::optional<QString> cachedFile(const QString& url) const override {
    auto it = files.find(url);
    return it == files.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QCoro::Task<QString> getFile(QString url, Progress) override {
    co_return cachedFile(url).value_or(QString());
  }
};

class MessageMenuPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    platform::async::Clock::setCurrent(&clock);
    clock.setWallMs(50'000'000);
    nav = std::make_unique<Navigator>();
    nav->resize(400, 700);
    page = new QWidget;
    pageTask = std::make_unique<QCoro::Task<QVariant>>(nav->push(page));
    nav->show();
    service.context = page;
    service.dispatch = [this](platform::pages::Action a) { dispatched.push_back(a); };
    platform::channel::MethodChannel(messenger, "klipset")
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              if (call.method == "Klipset.setData")
                writes.push_back(call.arguments.toList());
              r.success();
            });
    Klipset::setMessengerForTest(&messenger);
    CustomTextSelectionControls::setImageCacheForTest(&cache);
  }
  void TearDown() override {
    CustomTextSelectionControls::setImageCacheForTest(nullptr);
    Klipset::setMessengerForTest(nullptr);
    tasks.clear();
    nav.reset();
    pump();
    platform::async::Clock::setCurrent(nullptr);
  }
  void pump() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  static DialoguePtr row(const std::string& id,
                         std::int64_t type,
                         const std::string& content = "hi") {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->type = type;
    r->content = content;
    r->mFrom = "bob@d1";
    return r;
  }
  std::vector<PopupCustomMenuItem*> shownEntries() const {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }
  static QString entryText(PopupCustomMenuItem* item) {
    auto* label = item->findChild<QLabel*>("menuEntryText");
    return label ? label->text() : QString();
  }
  void open(DialoguePtr r) {
    tasks.push_back(MessageMenuPopup::showRightClickMenu(service, r, QPoint(50, 60)));
    pump();
  }
  QString file(const QString& name, const QByteArray& bytes) {
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }

  platform::async::ManualClock clock;
  std::unique_ptr<Navigator> nav;
  QWidget* page = nullptr;
  std::unique_ptr<QCoro::Task<QVariant>> pageTask;
  std::vector<QCoro::Task<void>> tasks;
  MessageMenuService service;
  std::vector<platform::pages::Action> dispatched;
  platform::channel::Messenger messenger;
  std::vector<QVariantList> writes;
  MmpFakeCache cache;
  QTemporaryDir dir;
};

TEST_F(MessageMenuPopupTest, RightClickMenuShowsItsEntriesOnceAndRunsTheChoice) {
  const DialoguePtr fileRow = row("f1", 5);
  open(fileRow);
  ASSERT_EQ(nav->depth(), 2);
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), fileRow);
  const S s = S::current();
  std::vector<QString> texts;
  for (auto* item : shownEntries())
    texts.push_back(entryText(item));
  EXPECT_EQ(texts, (std::vector<QString>{s.forward(), s.save_as(), s.mac_openin_finder(),
                                         s.multiple(), s.collection(), s.set_todo(), s.delete_()}));

  // The same message again opens nothing; another one opens and leaves the guard.
  open(row("f1", 5));
  EXPECT_EQ(nav->depth(), 2);
  open(row("other", 5));
  EXPECT_EQ(nav->depth(), 3);
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), fileRow);
  nav->pop();
  pump();
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), fileRow);
  nav->pop();  // closed without a choice
  pump();
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), nullptr);
  EXPECT_TRUE(dispatched.empty());

  // Open again after closing; choosing "forward" reaches the list.
  open(fileRow);
  ASSERT_EQ(nav->depth(), 2);
  auto* forward = shownEntries().front();
  QTest::mouseClick(forward, Qt::LeftButton, {}, forward->rect().center());
  pump();
  EXPECT_EQ(nav->depth(), 1);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].type, MessageListComponentAction::forwardMsgs);
  EXPECT_EQ(dispatched[0].as<DialogueRows>().front(), fileRow);
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), nullptr);
}

TEST_F(MessageMenuPopupTest, RightClickMenuShowsItsSurfaceUnderTheEntriesInBothModes) {
  const struct {
    ThemeMode mode;
    QColor surface;
  } cases[] = {{ThemeMode::light, QColor(Qt::white)}, {ThemeMode::dark, QColor(0xFF424242)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode == ThemeMode::dark ? "dark" : "light");
    auto* themed = new ThemeModeData(c.mode, page);
    themed->setGeometry(page->rect());
    service.context = themed;
    open(row("f1", 5));
    ASSERT_EQ(nav->depth(), 2);
    QWidget* panel = nav->currentWidget();
    ASSERT_EQ(panel->objectName(), "popupMenuPanel");
    ASSERT_EQ(shownEntries().size(), 7u);
    const QImage shot = testing_support::menuPanelShot(nav.get(), panel);
    EXPECT_EQ(testing_support::menuOffSurface(shot, c.surface, 5), "");
    nav->pop();
    pump();
    ASSERT_EQ(nav->depth(), 1);
    delete themed;
  }
}

TEST_F(MessageMenuPopupTest, InMessageMenuSitsFiveAboveTheBottomAndHidesAfterAChoice) {
  const DialoguePtr text = row("t1", 1);
  QWidget* layer = MessageMenuPopup::showInMessageMenu(service, nullptr, text, QPoint(30, 600));
  ASSERT_NE(layer, nullptr);
  auto* box = layer->findChild<QWidget*>("myContextMenuBox");
  ASSERT_NE(box, nullptr);
  const auto buttons = box->findChildren<QPushButton*>("messageMenuEntry");
  ASSERT_EQ(buttons.size(), 7);  // copy, forward, multiple, quote, collection, set todo, delete
  EXPECT_EQ(box->x(), 30);
  EXPECT_EQ(box->y(), 700 - 44 * 7 - 5);
  for (auto* b : buttons)
    EXPECT_EQ(b->height(), 44);

  QPushButton* del = buttons.back();
  EXPECT_EQ(del->text(), S::current().delete_());
  QPointer<QWidget> alive(layer);
  del->click();
  pump();
  EXPECT_TRUE(alive.isNull());
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].type, MessageListComponentAction::deleteSelectedMsgs);
}

// The in-message menu closes on Escape and on a press outside the list (the
// composer's tool row), holds its longest entry whole and opens inside the view.
TEST_F(MessageMenuPopupTest, InMessageMenuClosesOnEscapeAndOutsideAndStaysInside) {
  QWidget outside;
  outside.resize(100, 40);
  outside.show();
  struct Case {
    const char* name;
    std::function<void(QWidget* layer)> act;
  } cases[] = {
      {"escape", [](QWidget* layer) { QTest::keyClick(layer, Qt::Key_Escape); }},
      {"press outside",
       [&outside](QWidget*) { QTest::mouseClick(&outside, Qt::LeftButton, {}, QPoint(10, 10)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPointer<QWidget> layer(
        MessageMenuPopup::showInMessageMenu(service, nullptr, row("t1", 1), QPoint(30, 60)));
    ASSERT_TRUE(layer);
    c.act(layer);
    pump();
    EXPECT_TRUE(layer.isNull());
    EXPECT_TRUE(dispatched.empty());
  }
  // Near the right edge the menu moves left to stay whole; every label fits.
  QPointer<QWidget> layer(MessageMenuPopup::showInMessageMenu(service, nullptr, row("t1", 1),
                                                              QPoint(page->width() - 10, 60)));
  ASSERT_TRUE(layer);
  auto* box = layer->findChild<QWidget*>("myContextMenuBox");
  ASSERT_NE(box, nullptr);
  EXPECT_LE(box->geometry().right(), page->width() - 1);
  for (auto* b : box->findChildren<QPushButton*>("messageMenuEntry"))
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
  QTest::keyClick(layer, Qt::Key_Escape);
  pump();
}

// With the keyboard focus in the composer, Escape closes either menu before
// the window's own Escape key (which sends the window back) can take it.
TEST_F(MessageMenuPopupTest, EscapeClosesBothMenusBeforeTheWindowsOwnKey) {
  auto* composer = new QTextEdit(page);
  composer->setGeometry(0, 600, 400, 100);
  composer->show();
  int windowKey = 0;
  auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), nav.get());
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, [&windowKey] { ++windowKey; });
  nav->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(nav.get()));
  const auto escapeInComposer = [&] {
    composer->setFocus();
    QTest::keyClick(composer, Qt::Key_Escape);
    pump();
  };
  open(row("f1", 5));
  ASSERT_EQ(nav->depth(), 2);
  escapeInComposer();
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_EQ(MessageMenuPopup::openMenuRow(), nullptr);
  QPointer<QWidget> layer(
      MessageMenuPopup::showInMessageMenu(service, nullptr, row("t1", 1), QPoint(30, 60)));
  ASSERT_TRUE(layer);
  escapeInComposer();
  EXPECT_TRUE(layer.isNull());
  EXPECT_EQ(windowKey, 0);
  EXPECT_TRUE(dispatched.empty());
  // With no menu open the key is the window's.
  escapeInComposer();
  EXPECT_EQ(windowKey, 1);
  delete shortcut;
}

TEST_F(MessageMenuPopupTest, WholeMessageCopyWritesPicturesAndEmoticonsInOneCall) {
  const QByteArray png = QByteArray("\x89PNG-bytes", 10);
  cache.files["https://h/p.png"] = file("p.png", png);
  const QString content = QStringLiteral(
      "see [obj type=\"image\" value=\"https://h/p.png\" width=1 height=2] and "
      "[obj type=\"emoticon\" value=\"[smile]\" width=7 height=0]"
      "[obj type=\"emoticon\" value=\"[nopkg]\" height=0]");
  QGuiApplication::clipboard()->setText("before");
  tasks.push_back(
      MessageMenuPopup::copyFromInMessageMenu(nullptr, row("c1", 1, content.toStdString())));
  pump();
  ASSERT_EQ(writes.size(), 1u);
  const QVariantList& e = writes[0];
  ASSERT_EQ(e.size(), 4);
  auto entry = [&](int i) {
    const QVariantMap m = e[i].toMap();
    return std::pair<QString, QString>(m.value("type").toString(), m.value("value").toString());
  };
  EXPECT_EQ(entry(0), std::make_pair(QString("text"), QString("see ")));
  EXPECT_EQ(entry(1), std::make_pair(QString("image"), QString::fromLatin1(png.toBase64())));
  EXPECT_EQ(entry(2), std::make_pair(QString("text"), QString(" and ")));
  const QString token = QChar(RichEditorMarkers::emotionStartFlag) + QStringLiteral("7") +
                        QChar(RichEditorMarkers::emotionSeparator) + QStringLiteral("smile") +
                        QChar(RichEditorMarkers::emotionEndFlag);
  EXPECT_EQ(entry(3), std::make_pair(QString("text"), token));
}

TEST_F(MessageMenuPopupTest, SelectionCopyDropsZeroWidthSpacesAndAFailedPictureKeepsTheText) {
  QTextDocument doc;
  doc.setPlainText(QStringLiteral("ab\u200Bcd"));
  BubbleSelection selection([&doc](const QString& id) { return id == "s1" ? &doc : nullptr; });
  selection.press("s1", QPointF(0, 0));
  selection.selectAll();
  ASSERT_TRUE(selection.hasSelection());
  tasks.push_back(MessageMenuPopup::copyFromInMessageMenu(&selection, row("s1", 1, "abcd whole")));
  pump();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].size(), 1);
  EXPECT_EQ(writes[0][0].toMap().value("value").toString(), "abcd");
  EXPECT_FALSE(selection.hasSelection());

  // A picture that cannot be had: nothing is written, the plain text stays.
  QGuiApplication::clipboard()->setText("plain text");
  tasks.push_back(MessageMenuPopup::copyFromInMessageMenu(
      nullptr,
      row("s2", 1, "x [obj type=\"image\" value=\"https://h/gone.png\" width=1 height=2]")));
  pump();
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "plain text");
  // A local path from a message is not read as a file.
  const QString outside = file("outside.png", "secret");
  tasks.push_back(MessageMenuPopup::copyFromInMessageMenu(
      nullptr,
      row("s3", 1,
          ("[obj type=\"image\" value=\"" + outside + "\" width=1 height=2]").toStdString())));
  pump();
  EXPECT_EQ(writes.size(), 1u);
}

}  // namespace
