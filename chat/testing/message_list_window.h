// The message list of one conversation mounted in a page as a real window
// under the test's X server, over a real store (optionally inside a navigator,
// where the message menus open), with screenshots to <build>/screenshots/.
#pragma once

#include "models/conversation.h"
#include "module/message_list/message_list_component.h"
#include "module/message_list/message_list_view.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"
#include "utils/emotion/emotion_util.h"

#include "platform/navigator/navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include "suite_test_path.h"

#include <functional>
#include <memory>
#include <optional>

namespace testing_support {

struct ListWindowPageState {
  MessageListComponentState list;
  std::shared_ptr<Conversation> current;
};

class ListWindowPageView : public platform::pages::View<ListWindowPageState> {
 public:
  void build() override {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(slot("messageList"));
  }
  void render(const ListWindowPageState&) override {}
};

inline bool listWindowPump(const std::function<bool()>& done, int limitMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void listWindowSettle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class MessageListWindowTest : public store_test::StoreTest {
 protected:
  static void SetUpTestSuite() {
    // Without a display the test says so instead of the toolkit aborting.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
      testing_support::widgetApp(testing_support::Display::kXServer);
  }
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under xvfb-run";
    StoreTest::SetUp();
    platform::async::testing::wait(EmotionUtil::getDefaultEmotion());
  }
  void TearDown() override {
    closeWindow();
    EmotionUtil::resetForTest();
    StoreTest::TearDown();
  }

  // Shows `conv`'s list in a window of `size`; with `inNavigator` the page is
  // the first route of a navigator, so that menus can open over it.
  void openWindow(std::shared_ptr<Conversation> conv, QSize size, bool inNavigator = false) {
    auto page = std::make_shared<platform::pages::Page<ListWindowPageState>>();
    page->initState = [conv](const QVariantMap&) {
      ListWindowPageState s;
      s.list.conversation = conv;
      s.current = conv;
      return s;
    };
    page->addSlot<MessageListComponentState>(
        "messageList", MessageListComponent::create(),
        {[](const ListWindowPageState& p) {
           MessageListComponentState s = p.list;
           s.currentDesktopConversation = p.current;
           return s;
         },
         [](ListWindowPageState& p, const MessageListComponentState& s) { p.list = s; }});
    page->view = platform::pages::viewOf<ListWindowPageState, ListWindowPageView>();
    QWidget* root = page->build();
    if (inNavigator) {
      auto* nav = new platform::navigator::Navigator();
      nav_ = nav;
      window_ = nav;
      window_->resize(size);
      window_->show();
      route_.emplace(nav->push(root));
    } else {
      window_ = root;
      window_->resize(size);
      window_->show();
    }
    list_ = window_->findChild<MessageListView*>(QStringLiteral("messageListView"));
    ASSERT_TRUE(list_);
  }
  void closeWindow() {
    route_.reset();
    delete window_;
    window_ = nullptr;
    nav_ = nullptr;
    list_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QImage shot(const QString& name) {
    listWindowSettle(400);
    const QImage image = window_->grab().toImage();
    const QString dir = QString(SUITE_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + name)) << name.toStdString();
    return image;
  }

  QWidget* window_ = nullptr;
  platform::navigator::Navigator* nav_ = nullptr;
  MessageListView* list_ = nullptr;
  std::optional<QCoro::Task<QVariant>> route_;
};

}  // namespace testing_support
