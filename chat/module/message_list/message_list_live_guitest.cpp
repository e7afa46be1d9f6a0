// The message list mounted in a page over a real store: what it opens with and
// how revokes reach its rows.
#include "module/message_list/message_list_component.h"

#include "models/conversation.h"
#include "models/zv_message_model.h"
#include "module/message_list/message_list_view.h"
#include "testing/store_fixture.h"
#include "testing/widget_app.h"
#include "utils/event_bus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

namespace {

using MllState = MessageListComponentState;

struct MllPageState {
  MllState list;
  std::shared_ptr<Conversation> current;
};

class MllPageView : public platform::pages::View<MllPageState> {
 public:
  void build() override {
    auto* v = new QVBoxLayout(this);
    v->addWidget(slot("messageList"));
  }
  void render(const MllPageState&) override {}
};

bool mllPump(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limitMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class MessageListLive : public store_test::StoreTest {
 protected:
  void SetUp() override {
    testing_support::widgetApp();
    StoreTest::SetUp();
  }
  void TearDown() override {
    delete root_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StoreTest::TearDown();
  }

  // Opens the one-to-one conversation with `peer` (its title known, so no
  // card is asked for).
  void open(const QString& peer, const QString& recordAt = {}) {
    auto conv = std::make_shared<Conversation>();
    conv->isSelectRecoder = !recordAt.isEmpty();
    conv->msgId = recordAt;
    conv->id = peer;
    conv->realJid = peer;
    conv->title = QStringLiteral("Peer");
    conv->chatType = 0;
    conv->unreadCount = 0;
    auto page = std::make_shared<platform::pages::Page<MllPageState>>();
    page->initState = [conv](const QVariantMap&) {
      MllPageState s;
      s.list.conversation = conv;
      s.list.isSelectRecoder = conv->isSelectRecoder;
      s.current = conv;
      return s;
    };
    page->addSlot<MllState>("messageList", MessageListComponent::create(),
                            {[](const MllPageState& p) {
                               MllState s = p.list;
                               s.currentDesktopConversation = p.current;
                               return s;
                             },
                             [](MllPageState& p, const MllState& s) { p.list = s; }});
    page->view = platform::pages::viewOf<MllPageState, MllPageView>();
    root_ = page->build();
    root_->resize(600, 800);
    list_ = root_->findChild<MessageListView*>(QStringLiteral("messageListView"));
    ASSERT_TRUE(list_);
  }
  // msgid, type and content of the rows shown.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->model()->rowCount(); ++i) {
      const DialogueProvider& r = *list_->model()->at(i);
      out.push_back(r.msgid.value_or("") + ":" + std::to_string(r.type.value_or(0)) + ":" +
                    r.content.value_or(""));
    }
    return out;
  }
  static ZVMessageModel revokeOf(const std::string& id,
                                 const std::string& sender,
                                 const std::string& conversation) {
    ZVMessageModel m;
    m.msgid = id;
    m.mFrom = sender;
    m.xmppid = conversation;
    m.type = -1;
    m.direction = 2;
    m.content = sender + " 撤回了一条消息";
    m.extendInfo = nlohmann::json{{"fromId", sender}, {"messageId", id}}.dump();
    return m;
  }

  QWidget* root_ = nullptr;
  MessageListView* list_ = nullptr;
};

TEST_F(MessageListLive, ARevokeChangesOnlyTheSendersOwnListedMessage) {
  receive(received("b1", "bob@d1", 1000));
  send(own("m1", "bob@d1", 2000));
  receive(received("c1", "carol@d1", 3000));  // another conversation
  open("bob@d1");
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 2; }));
  const std::vector<std::string> before = shown();

  struct Case {
    const char* what;
    ZVMessageModel revoke;
  };
  const std::vector<Case> ignored = {
      {"carol revokes bob's message", revokeOf("b1", "carol@d1", "bob@d1")},
      {"bob revokes the user's message", revokeOf("m1", "bob@d1", "bob@d1")},
      {"bob names his message in a group", revokeOf("b1", "bob@d1", "g@conference.d1")},
      {"a message not listed", revokeOf("c1", "carol@d1", "carol@d1")},
  };
  for (const Case& c : ignored) {
    EventBus::instance().commit(QStringLiteral("message_revoke"), c.revoke);
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), before) << c.what;
  }

  EventBus::instance().commit(QStringLiteral("message_revoke"), revokeOf("b1", "bob@d1", "bob@d1"));
  ASSERT_TRUE(mllPump([&] { return list_->model()->at(0)->type.value_or(0) == -1; }))
      << testing::PrintToString(shown());
  EXPECT_EQ(shown()[0], "b1:-1:bob@d1 撤回了一条消息");
  EXPECT_EQ(shown()[1], before[1]);
}

TEST_F(MessageListLive, ARecordWindowShowsItsTargetAndLoadsNewerRowsAtTheBottom) {
  for (std::int64_t t = 1000; t <= 1300; t += 10)
    receive(received("m" + std::to_string(t), "bob@d1", t));
  open("bob@d1", "m1020");
  root_->resize(600, 400);  // fewer rows than the window fit
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 18; }));
  EXPECT_EQ(list_->model()->at(2)->msgid.value_or(""), "m1020");
  auto* view = list_->findChild<QListView*>();
  ASSERT_TRUE(view);
  // Near the bottom: the store's newer messages follow, oldest first.
  ASSERT_TRUE(mllPump([&] {
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    return list_->model()->rowCount() == 31;
  }));
  EXPECT_EQ(list_->model()->at(30)->msgid.value_or(""), "m1300");
  EXPECT_EQ(list_->model()->at(18)->msgid.value_or(""), "m1180");
  settle();
}

TEST_F(MessageListLive, ANewMessageScrollsTheListOnlyNearTheBottomOrWhenItIsOwn) {
  // Tall rows, so that the list is several thousand pixels high.
  std::string tall;
  for (int i = 0; i < 12; ++i)
    tall += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i) {
    ZVMessageModel m = received("t" + std::to_string(i), "bob@d1", 1000 + i);
    m.content = tall;
    receive(m);
  }
  open("bob@d1");
  root_->show();
  ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == 20; }));
  auto* view = list_->findChild<QListView*>();
  ASSERT_TRUE(view);
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_TRUE(mllPump([&] { return bar->maximum() > 3000 && bar->value() == bar->maximum(); }));

  struct Case {
    const char* what;
    int fromBottom;  // where the user has scrolled to
    bool own;
    bool follows;
  };
  const Case cases[] = {
      {"received, 1000 away", 1000, false, false},
      {"received, far away", 3000, false, false},
      {"received, 999 away", 999, false, true},
      {"own, far away", 3000, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int rows = list_->model()->rowCount();
    bar->setValue(bar->maximum() - c.fromBottom);
    const int at = bar->value();
    ZVMessageModel m = c.own ? own("n" + std::to_string(n), "bob@d1", 5000 + n)
                             : received("n" + std::to_string(n), "bob@d1", 5000 + n);
    ++n;
    EventBus::instance().commit(QStringLiteral("chat_message_rec"), m);
    ASSERT_TRUE(mllPump([&] { return list_->model()->rowCount() == rows + 1; }));
    if (c.follows) {
      EXPECT_TRUE(mllPump([&] { return bar->value() == bar->maximum(); }));
    } else {
      for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
      EXPECT_EQ(bar->value(), at);
    }
  }
  settle();
}

}  // namespace
