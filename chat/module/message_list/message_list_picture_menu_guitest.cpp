// A right click inside a text bubble of the list: on a picture it opens the
// picture's menu (its address decides the sticker entry; a copy copies that
// picture alone), on the text beside it the bubble's own menu.
#include "module/message_list/message_list_view.h"

#include "generated/l10n.h"
#include "models/conversation.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "utils/chat_text_helper.h"
#include "utils/klipset.h"
#include "views/custom_popup_menu.h"
#include "widgets/load_image.h"
#include "widgets/richtextfield/custom_text_selection_controls.h"

#include "platform/async/clock.h"
#include "platform/channel/channel.h"
#include "platform/navigator/navigator.h"
#include "testing/widget_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

using platform::navigator::Navigator;

class LppCache : public ImageCacheManager {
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

void lppPress(QWidget* w, Qt::MouseButton button, QPoint at) {
  const QPointF global = w->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, button, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

class ListPictureMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    platform::async::Clock::setCurrent(&clock_);
    clock_.setWallMs(1'765'000'000'000);
    nav_ = std::make_unique<Navigator>();
    nav_->resize(760, 700);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MessageListView();
    layout->addWidget(view_);
    view_->build();
    route_ = std::make_unique<QCoro::Task<QVariant>>(nav_->push(page));
    nav_->show();
    platform::channel::MethodChannel(messenger_, "klipset")
        .setMethodCallHandler(
            [this](const platform::channel::MethodCall& call, platform::channel::MethodResult r) {
              if (call.method == "Klipset.setData")
                writes_.push_back(call.arguments.toList());
              r.success();
            });
    Klipset::setMessengerForTest(&messenger_);
    CustomTextSelectionControls::setImageCacheForTest(&cache_);
  }
  void TearDown() override {
    CustomTextSelectionControls::setImageCacheForTest(nullptr);
    Klipset::setMessengerForTest(nullptr);
    nav_.reset();
    pump();
    platform::async::Clock::setCurrent(nullptr);
  }
  static void pump() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // A received text: a 600 x 400 picture, then a caption in a line of its own.
  void show(const std::string& id, const QString& picture) {
    auto r = std::make_shared<DialogueProvider>();
    r->msgid = id;
    r->type = 1;
    r->direction = 0;
    r->mFrom = "bob@d1";
    r->name = "Bob";
    r->showTime = false;
    r->lastUpdateTime = clock_.wallMs() - 1000;
    r->content = (ChatTextHelper::textToImgHtml(picture, 600, 400) + "\nthe caption").toStdString();
    r->mixContent = std::make_shared<const TextParts>(
        ChatTextHelper::analysis(QString::fromStdString(*r->content)));
    MessageListComponentState s;
    s.isMessagesLoaded = true;
    s.conversation = std::make_shared<Conversation>();
    s.messages = {r};
    view_->render(s);
    view_->list()->doItemsLayout();
  }
  // The bubble's text area of the only row, in the viewport.
  QRect textArea() const {
    const QModelIndex at = view_->model()->index(0);
    const QRect cell = view_->list()->visualRect(at);
    return view_->delegate()
        ->layout(*view_->model()->at(0), cell.width())
        .text.translated(cell.topLeft());
  }
  std::vector<PopupCustomMenuItem*> entries() const {
    std::vector<PopupCustomMenuItem*> out;
    for (QWidget* w : nav_->currentWidget()->findChildren<QWidget*>())
      if (auto* item = dynamic_cast<PopupCustomMenuItem*>(w))
        out.push_back(item);
    return out;
  }
  static QString textOf(PopupCustomMenuItem* item) {
    auto* label = item->findChild<QLabel*>("menuEntryText");
    return label ? label->text() : QString();
  }

  platform::async::ManualClock clock_;
  std::unique_ptr<Navigator> nav_;
  std::unique_ptr<QCoro::Task<QVariant>> route_;
  MessageListView* view_ = nullptr;
  platform::channel::Messenger messenger_;
  std::vector<QVariantList> writes_;
  LppCache cache_;
  QTemporaryDir dir_;
};

TEST_F(ListPictureMenuTest, RightClickOnAPictureOpensItsMenuAndCopiesThatPicture) {
  const QString address = QStringLiteral("https://pictures.invalid/p.png");
  const QByteArray png("\x89PNG-picture", 12);
  const QString file = dir_.filePath("p.png");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
  }
  cache_.files[address] = file;
  const S s = S::current();
  struct Case {
    const char* name;
    QString picture;  // as written in the message
    bool sticker;     // the picture has an address to add from
  };
  const Case cases[] = {
      {"a picture at an address", address, true},
      // Not a file the client may read nor an http(s) address: the menu still
      // offers saving and QR recognition, not the stickers.
      {"a picture without a usable address", QStringLiteral("file:///nowhere/p.png"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "pic-" + std::to_string(n++);
    show(id, c.picture);
    const QRect text = textArea();
    ASSERT_GE(text.height(), 200);
    QWidget* viewport = view_->list()->viewport();
    lppPress(viewport, Qt::RightButton, text.topLeft() + QPoint(100, 100));
    pump();
    ASSERT_EQ(nav_->depth(), 2) << "the picture's menu opens over the list";
    ASSERT_TRUE(MessageMenuPopup::openMenuRow());
    EXPECT_EQ(MessageMenuPopup::openMenuRow()->msgid.value_or(""), id);
    EXPECT_EQ(view_->findChild<QWidget*>("inMessageMenuLayer"), nullptr);
    std::vector<QString> want{s.copy(), s.forward(), s.save_as(), s.recognize_qr_code()};
    if (c.sticker)
      want.push_back(s.pc_add_stickers());
    for (const QString& t : {s.multiple(), s.quote(), s.collection(), s.set_todo(), s.delete_()})
      want.push_back(t);
    std::vector<QString> got;
    for (auto* item : entries())
      got.push_back(textOf(item));
    EXPECT_EQ(got, want);

    if (c.sticker) {
      // Copy: the picture alone, fetched from the cache, in one write.
      writes_.clear();
      PopupCustomMenuItem* copy = entries().front();
      QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
      ASSERT_TRUE(QTest::qWaitFor([&] { return !writes_.empty(); }, 2000));
      ASSERT_EQ(writes_.size(), 1u);
      ASSERT_EQ(writes_[0].size(), 1);
      const QVariantMap entry = writes_[0][0].toMap();
      EXPECT_EQ(entry.value("type").toString(), "image");
      EXPECT_EQ(entry.value("value").toString(), QString::fromLatin1(png.toBase64()));
    } else {
      nav_->pop();
    }
    pump();
    EXPECT_EQ(nav_->depth(), 1);
    EXPECT_EQ(MessageMenuPopup::openMenuRow(), nullptr);
  }

  // Beside the picture, on the caption: the bubble's own menu, no popup route.
  const QRect text = textArea();
  lppPress(view_->list()->viewport(), Qt::RightButton, text.bottomLeft() + QPoint(4, -6));
  pump();
  EXPECT_EQ(nav_->depth(), 1);
  QWidget* layer = view_->findChild<QWidget*>("inMessageMenuLayer");
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->isVisible());
}

}  // namespace
