// The editor's clipboard: copy and cut as entries of the clipboard plug-in,
// paste through it (plain text when it offers nothing), "paste as image", the
// screen capture's picture, and the mouse gestures that are the composer's own.
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_component.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/pc_bottom_editor_view.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_controller.h"
#include "page_pc/home_page_pc/pc_bottom_editor_component/quill_util.h"

#include "manager/at_manager/at_manager.h"
#include "manager/draft_storage_manager.h"
#include "models/zorvi_base_info.h"
#include "testing/qt_test_support.h"
#include "utils/event_bus.h"
#include "utils/klipset.h"

#include "platform/async/clock.h"
#include "platform/channel/channel.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>

namespace {

using platform::pages::Action;
namespace PbcA = PcBottomEditorComponentAction;

struct PbcHostState {
  PcBottomEditorComponentState editor;
};

class PcBottomEditorClipboardTest : public ::testing::Test {
 protected:
  platform::async::ManualClock clock;
  platform::channel::Messenger messenger;
  // What the plug-in answers to "Klipset.getData"; an error when unset.
  std::optional<QVariant> offer;
  std::vector<QVariant> getDataArgs;
  std::vector<QVariantList> writes;
  std::vector<QVariantList> pasted;  // the composer's paste actions, in order
  QWidget* root = nullptr;
  QLineEdit* elsewhere = nullptr;
  PcBottomEditorView* view = nullptr;
  std::shared_ptr<platform::pages::Page<PbcHostState>> page;

  void SetUp() override {
    testing_support::widgetApp(testing_support::Display::kEnvironment);
    platform::async::Clock::setCurrent(&clock);
    DraftStorageManager::instance().clear();
    AtManager::instance().clear();
    ZorviBaseInfo::_instance().reset();
    ZorviBaseInfo::_instance().userName = "me";
    ZorviBaseInfo::_instance().domain = "d1";
    platform::channel::MethodChannel(messenger, "klipset")
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              if (call.method == "Klipset.setData") {
                writes.push_back(call.arguments.toList());
                r.success();
              } else if (call.method == "Klipset.getData") {
                getDataArgs.push_back(call.arguments);
                if (offer)
                  r.success(*offer);
                else
                  r.error("unavailable", "no clipboard");
              } else {
                r.notImplemented();
              }
            });
    Klipset::setMessengerForTest(&messenger);
    page = std::make_shared<platform::pages::Page<PbcHostState>>();
    page->initState = [](const QVariantMap&) { return PbcHostState{}; };
    page->addSlot<PcBottomEditorComponentState>(
        "editor", PcBottomEditorComponent::create(false),
        {[](const PbcHostState& h) { return h.editor; },
         [](PbcHostState& h, const PcBottomEditorComponentState& e) { h.editor = e; }});
    page->effects.on(PbcA::onPasteImageFromClipboard,
                     [this](const Action& a, const platform::pages::Context<PbcHostState>&) {
                       pasted.push_back(a.as<QVariantList>());
                     });
    page->view = [] {
      struct PbcHostView : platform::pages::View<PbcHostState> {
        void build() override {
          auto* l = new QVBoxLayout(this);
          l->addWidget(new QLineEdit(this));
          l->addWidget(slot("editor"));
        }
        void render(const PbcHostState&) override {}
      };
      return new PbcHostView();
    };
    root = page->build();
    root->resize(600, 400);
    root->show();
    // The view has no meta-object of its own: found by its name.
    view = static_cast<PcBottomEditorView*>(root->findChild<QWidget*>("pcBottomEditor"));
    elsewhere = root->findChild<QLineEdit*>();
    ASSERT_TRUE(view && elsewhere);
    QApplication::setActiveWindow(root);
    view->editor()->setFocus();
    QApplication::processEvents();
  }
  void TearDown() override {
    delete root;
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Klipset::setMessengerForTest(nullptr);
    platform::async::Clock::setCurrent(nullptr);
  }

  QuillController& ctl() const { return *view->current().quillController; }
  BottomEditorTextEdit* editor() const { return view->editor(); }
  QString text() const { return QuillUtil::getExclueEndReturnString(ctl()); }
  QWidget* menu() const { return root->findChild<QWidget*>("editorMenu"); }
  // Lets channel answers and the tasks waiting on them run.
  static void settle() {
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  static QVariantMap pbcEntry(const char* type, const QString& value) {
    return QVariantMap{{"type", QString::fromLatin1(type)}, {"value", value}};
  }
  void pressMenuRow(int row) {
    // The menu opens at once or, when the editor had to be given the focus, just after.
    ASSERT_TRUE(testing_support::pumpUntil([this] { return menu() != nullptr; }, 5000));
    QWidget* m = menu();
    ASSERT_TRUE(m);
    QTest::mousePress(m, Qt::LeftButton, {},
                      QPoint(20, row * PcBottomEditorView::kMenuRowHeight + 22));
    settle();
  }
  void rightClick(QPoint at) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, editor()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(editor()->viewport(), &e);
  }
};

TEST_F(PcBottomEditorClipboardTest, CopyAndCutWriteTheSelectionAsEntries) {
  struct Case {
    const char* how;  // "keys" or "menu"
    bool cut;
    int from, to;
    QVariantList written;  // empty: nothing written
    QString left;
  };
  const QVariantList lowo{pbcEntry("text", "lo wo")};
  const Case cases[] = {
      {"keys", false, 3, 8, lowo, "hello world"}, {"keys", true, 3, 8, lowo, "helrld"},
      {"menu", false, 8, 3, lowo, "hello world"}, {"menu", true, 8, 3, lowo, "helrld"},
      {"keys", false, 4, 4, {}, "hello world"},   {"keys", true, 4, 4, {}, "hello world"},
  };
  for (const Case& c : cases) {
    writes.clear();
    ctl().clear();
    ctl().insertText(0, "hello world");
    ctl().setSelection(c.from, c.to);
    if (QLatin1String(c.how) == QLatin1String("keys")) {
      QTest::keyClick(editor(), c.cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
    } else {
      editor()->showMenuAt(QPoint(10, 10));
      pressMenuRow(c.cut ? 1 : 0);
    }
    settle();
    const std::vector<QVariantList> want =
        c.written.isEmpty() ? std::vector<QVariantList>{} : std::vector<QVariantList>{c.written};
    EXPECT_EQ(writes, want) << c.how << c.cut << c.from << c.to;
    EXPECT_EQ(text(), c.left) << c.how << c.cut << c.from;
    if (c.cut && !c.written.isEmpty()) {
      EXPECT_TRUE(ctl().collapsed());
      EXPECT_EQ(ctl().baseOffset(), 3);
    }
  }
}

TEST_F(PcBottomEditorClipboardTest, PasteHandsEntriesOnOrPastesPlainTextAndPasteAsImageNever) {
  const QVariantList picture{pbcEntry("image", "iVBORw0KGgo=")};
  struct Case {
    const char* how;  // "keys", "menu" (粘贴) or "image" (粘贴为图片)
    std::optional<QVariant> offer;
    bool handedOn;
    QString inserted;
  };
  const Case cases[] = {
      {"keys", QVariant(picture), true, ""},
      {"menu", QVariant(picture), true, ""},
      {"keys", QVariant(QVariantList{}), false, "plain"},
      {"keys", QVariant(), false, "plain"},                        // no list at all
      {"keys", QVariant(QStringLiteral("junk")), false, "plain"},  // not a list
      {"keys", std::nullopt, false, "plain"},                      // the plug-in fails
      {"image", QVariant(picture), true, ""},
      {"image", QVariant(QVariantList{}), false, ""},
      {"image", std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    ctl().clear();
    pasted.clear();
    getDataArgs.clear();
    offer = c.offer;
    QGuiApplication::clipboard()->setText("plain");
    const bool asImage = QLatin1String(c.how) == QLatin1String("image");
    if (QLatin1String(c.how) == QLatin1String("keys")) {
      QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    } else {
      editor()->showMenuAt(QPoint(10, 10));
      pressMenuRow(asImage ? 3 : 2);
    }
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !getDataArgs.empty(); }, 5000)) << c.how;
    settle();
    ASSERT_EQ(getDataArgs.size(), 1u) << c.how;
    EXPECT_EQ(getDataArgs[0].toBool(), asImage) << c.how;
    EXPECT_EQ(pasted.size(), c.handedOn ? 1u : 0u) << c.how;
    if (c.handedOn && !pasted.empty()) {
      EXPECT_EQ(pasted[0], picture);
    }
    EXPECT_EQ(text(), c.inserted) << c.how;
    EXPECT_FALSE(menu()) << c.how;
  }
}

TEST_F(PcBottomEditorClipboardTest, TheCapturedPictureGoesInWithTheFocusAndTheMenuHidden) {
  const QVariantList picture{pbcEntry("image", "iVBORw0KGgo=")};
  struct Case {
    std::optional<QVariant> offer;
    bool handedOn;
  };
  const Case cases[] = {
      {QVariant(picture), true},
      {QVariant(QVariantList{}), false},
      {QVariant(QStringLiteral("junk")), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    pasted.clear();
    getDataArgs.clear();
    offer = c.offer;
    // Each case starts on the focused editor of the active window (closing the
    // last case's menu may leave no window active on the offscreen platform).
    QApplication::setActiveWindow(root);
    editor()->setFocus();
    ASSERT_TRUE(editor()->hasFocus());
    editor()->showMenuAt(QPoint(10, 10));
    ASSERT_TRUE(menu());
    elsewhere->setFocus();
    EventBus::instance().commit("copy_image_to_editor", QString());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !getDataArgs.empty(); }, 5000));
    settle();
    EXPECT_EQ(getDataArgs[0].toBool(), false);
    EXPECT_EQ(root->focusWidget(), editor());
    EXPECT_EQ(pasted.size(), c.handedOn ? 1u : 0u);
    if (c.handedOn && !pasted.empty()) {
      EXPECT_EQ(pasted[0], picture);
    }
    // Hidden only after a picture went in.
    EXPECT_EQ(menu() == nullptr, c.handedOn);
    editor()->hideSelectionMenu();
    settle();
  }
}

TEST_F(PcBottomEditorClipboardTest, RightClickFocusesThenOpensTheMenuAndEscapeHidesIt) {
  ctl().insertText(0, "one");
  // Focused: the menu opens at once.
  rightClick(QPoint(5, 5));
  EXPECT_TRUE(menu());
  editor()->hideSelectionMenu();
  settle();
  ASSERT_FALSE(menu());
  // Unfocused: the same gesture gives the focus and the menu follows.
  elsewhere->setFocus();
  QApplication::processEvents();
  ASSERT_NE(root->focusWidget(), editor());
  rightClick(QPoint(5, 5));
  EXPECT_FALSE(menu());
  settle();
  // The open menu holds the keyboard; the editor is its window's focus.
  EXPECT_EQ(root->focusWidget(), editor());
  ASSERT_TRUE(menu());
  EXPECT_EQ(menu()->size(),
            QSize(PcBottomEditorView::kMenuRowWidth, 5 * PcBottomEditorView::kMenuRowHeight));
  QTest::keyClick(editor(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(menu());
}

TEST_F(PcBottomEditorClipboardTest, DoubleClickSelectsEverythingAndADragOnlySelects) {
  ctl().insertText(0, "first line\nsecond line\nthird");
  QWidget* vp = editor()->viewport();
  const QRect second = editor()->cursorRect([&] {
    QTextCursor c(ctl().document());
    c.setPosition(13);
    return c;
  }());
  QTest::mouseDClick(vp, Qt::LeftButton, {}, second.center());
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "first line\nsecond line\nthird");

  ctl().setCursor(0);
  const auto at = [&](int pos) {
    QTextCursor c(ctl().document());
    c.setPosition(pos);
    return editor()->cursorRect(c).center();
  };
  QTest::mousePress(vp, Qt::LeftButton, {}, at(0));
  QTest::mouseMove(vp, at(5));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, at(5));
  settle();
  EXPECT_FALSE(ctl().collapsed());
  EXPECT_EQ(QuillUtil::getSelectionText(ctl()), "first");
  EXPECT_FALSE(menu());
}

}  // namespace
